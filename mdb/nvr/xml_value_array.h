// Arrays of the XML value codec: an ordered list of struct values of one type T.
//
// Reading appends to the elements already held; Clear() empties the list, so that a holder that
// reads one reply after another can take each reply on its own. "<array><data></data></array>",
// "<array></array>" and an empty value element read as no element.
//
// Threading: as every value object, owned and used by one thread.
#ifndef VELTO_MDB_NVR_XML_VALUE_ARRAY_H
#define VELTO_MDB_NVR_XML_VALUE_ARRAY_H

#include <stddef.h>

#include <memory>
#include <utility>
#include <vector>

#include "mdb/nvr/xml_value.h"
#include "mdb/nvr/xml_value_error.h"

template <typename T>
class CXmlVeltoValueArray : public CXmlVeltoValue {
public:
    CXmlVeltoValueArray() = default;
    ~CXmlVeltoValueArray() override {}

    const char* ReadContent(const char* text) override {
        const char* p = After(text, "<array>");
        if (p == nullptr) {
            if (After(text, "</value>") != nullptr) return text;
            throw CXmlVeltoError("expected <array>");
        }
        const char* data = After(p, "<data>");
        if (data == nullptr) return Expect(p, "</array>");
        p = data;
        while (After(p, "<value>") != nullptr) {
            // Held here until read in full, so that an element of a malformed document is freed.
            std::unique_ptr<T> element(new T);
            p = element->ReadXml(p);
            if (p == nullptr) throw CXmlVeltoError("array element without end");
            elements_.push_back(std::move(element));
        }
        p = Expect(p, "</data>");
        return Expect(p, "</array>");
    }

    void WriteContent(CXmlTextWriter& out) override {
        out.Append("<array><data>");
        for (const std::unique_ptr<T>& element : elements_) element->WriteXml(out);
        out.Append("</data></array>");
    }

    size_t Count() const { return elements_.size(); }
    T& operator[](size_t index) { return *elements_[index]; }
    const T& operator[](size_t index) const { return *elements_[index]; }

    // Takes `element` as the last element.
    void Append(std::unique_ptr<T> element) { elements_.push_back(std::move(element)); }

    // Destroys every element.
    void Clear() { elements_.clear(); }

private:
    std::vector<std::unique_ptr<T>> elements_;
};

#endif  // VELTO_MDB_NVR_XML_VALUE_ARRAY_H
