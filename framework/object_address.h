// The text of an object's address as every log line writes it: the pointer value in
// upper-case hexadecimal, at least eight digits ("%8.8X"; a 64-bit pointer gives more digits
// when its value needs them).
//
//     Quarl_Log::GetInstancePtr()->LogMessageEx("DeviceSearch", "thread",
//                                               velto::ObjectAddress(this).c_str(), 3, "BEGIN");
#ifndef VELTO_FRAMEWORK_OBJECT_ADDRESS_H
#define VELTO_FRAMEWORK_OBJECT_ADDRESS_H

#include <stdint.h>

namespace velto {

class ObjectAddress {
public:
    explicit ObjectAddress(const void* object) {
        static const char kDigits[] = "0123456789ABCDEF";
        char reversed[kMaxDigits];
        int count = 0;
        uintptr_t value = reinterpret_cast<uintptr_t>(object);
        do {
            reversed[count++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count < kMinDigits) reversed[count++] = '0';
        for (int i = 0; i < count; ++i) text_[i] = reversed[count - 1 - i];
        text_[count] = '\0';
    }

    const char* c_str() const { return text_; }

private:
    static constexpr int kMinDigits = 8;
    static constexpr int kMaxDigits = static_cast<int>(sizeof(uintptr_t) * 2);

    char text_[kMaxDigits + 1];
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_OBJECT_ADDRESS_H
