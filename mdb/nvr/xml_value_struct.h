// Structs of the XML value codec: named members, each a value object of the family.
//
// A struct type T derives from CXmlVeltoValueStruct<T> and supplies one static member table,
// `T::memberTable`: entries of a member name and the accessor of that member within T, in the
// order the members are written, closed by an entry whose name is null. Reading takes the
// members in any order, comparing whole names with case; an unknown name makes the document
// malformed, a member read twice keeps the later value, a member not read keeps its value.
//
// Threading: as every value object, owned and used by one thread.
#ifndef VELTO_MDB_NVR_XML_VALUE_STRUCT_H
#define VELTO_MDB_NVR_XML_VALUE_STRUCT_H

#include <string.h>

#include <string>

#include "mdb/nvr/xml_element.h"
#include "mdb/nvr/xml_value.h"
#include "mdb/nvr/xml_value_error.h"

// One entry of a member table: the member's name and how to reach its value object in a T.
template <typename T>
struct CXmlVeltoMember {
    const char* name;
    CXmlVeltoValue& (*value)(T& owner);
};

// The class a pointer to member belongs to.
template <typename Pointer>
struct CXmlVeltoMemberOwner;

template <typename T, typename M>
struct CXmlVeltoMemberOwner<M T::*> {
    using Type = T;
};

// The accessor of a member table entry: XmlVeltoMember<&T::member>.
template <auto Member>
CXmlVeltoValue& XmlVeltoMember(typename CXmlVeltoMemberOwner<decltype(Member)>::Type& owner) {
    return owner.*Member;
}

// The base of every struct type T: reads and writes T's members through T::memberTable.
template <typename T>
class CXmlVeltoValueStruct : public CXmlVeltoValue {
public:
    ~CXmlVeltoValueStruct() override {}

    const char* ReadContent(const char* text) override {
        const char* p = After(text, "<struct>");
        if (p == nullptr) return nullptr;
        while (const char* member = After(p, "<member>")) {
            char name[32];
            const char* r = ReadElement(member, "name", name);
            if (r == nullptr) throw CXmlVeltoError("member without a name");
            CXmlVeltoValue* value = Find(name);
            if (value == nullptr) throw CXmlVeltoError("unknown member " + std::string(name));
            r = value->ReadXml(r);
            if (r == nullptr) {
                throw CXmlVeltoError("member " + std::string(name) + " without value");
            }
            p = Expect(r, "</member>");
        }
        return Expect(p, "</struct>");
    }

    void WriteContent(CXmlTextWriter& out) override {
        out.Append("<struct>");
        for (const CXmlVeltoMember<T>* entry = T::memberTable; entry->name != nullptr; ++entry) {
            out.Append("<member><name>");
            out.Append(entry->name);
            out.Append("</name>");
            entry->value(Self()).WriteXml(out);
            out.Append("</member>");
        }
        out.Append("</struct>");
    }

protected:
    CXmlVeltoValueStruct() = default;

private:
    T& Self() { return static_cast<T&>(*this); }

    CXmlVeltoValue* Find(const char* name) {
        for (const CXmlVeltoMember<T>* entry = T::memberTable; entry->name != nullptr; ++entry) {
            if (strcmp(entry->name, name) == 0) return &entry->value(Self());
        }
        return nullptr;
    }
};

#endif  // VELTO_MDB_NVR_XML_VALUE_STRUCT_H
