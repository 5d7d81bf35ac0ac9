// The scalar kinds of the XML value codec: integer, boolean, text and time.
//
// Each reads its content either from its own element or untagged, into an element buffer of
// fixed size (integer, boolean and text 16 bytes, time 32); a longer content makes the document
// malformed (see ReadElement). A missing element gives null and leaves the value as it was.
//
// Threading: as every value object, owned and used by one thread.
#ifndef VELTO_MDB_NVR_XML_VALUE_SCALARS_H
#define VELTO_MDB_NVR_XML_VALUE_SCALARS_H

#include "mdb/nvr/xml_value.h"
#include "platform/platform.h"

// An integer, 0 at first. Read from "int" or, failing that, "i4"; written as "<int>%d</int>".
// The content is a decimal number: leading white space, an optional sign, then the digits up to
// the first other character (none: 0); a number beyond the range of int is clamped to it.
class CXmlVeltoValueInt : public CXmlVeltoValueImpl<int> {
public:
    CXmlVeltoValueInt();
    ~CXmlVeltoValueInt() override;
    const char* ReadContent(const char* text) override;
    void WriteContent(CXmlTextWriter& out) override;
};

// A boolean, false at first. Read from "boolean", true exactly when the content begins with "1";
// written as "<boolean>1</boolean>" or "<boolean>0</boolean>".
class CXmlVeltoValueBool : public CXmlVeltoValueImpl<bool> {
public:
    CXmlVeltoValueBool();
    ~CXmlVeltoValueBool() override;
    const char* ReadContent(const char* text) override;
    void WriteContent(CXmlTextWriter& out) override;
};

// A text, none at first; the object owns its copy. Read from "string"; written as
// "<string>", the text as it stands (nothing when there is none), "</string>".
class CXmlVeltoValueString : public CXmlVeltoValueImpl<char*> {
public:
    CXmlVeltoValueString();
    ~CXmlVeltoValueString() override;
    const char* ReadContent(const char* text) override;
    void WriteContent(CXmlTextWriter& out) override;

    // The text, or null when there is none.
    const char* Text() const { return Value(); }
    // Replaces the text with a copy of `text` (null: none).
    void SetText(const char* text);

private:
    // The owned pointer changes only through SetText.
    using CXmlVeltoValueImpl<char*>::Value;
};

// A calendar time, 2000-01-01 00:00:00.000 (a Saturday, day of week 6) at first. Read from
// "dateTime.iso8601" or untagged: a content of at least 22 characters with "T" at position 10
// gives year, month, day, hour, minute, second and milliseconds from positions 0, 5, 8, 11, 14,
// 17 and 20 (each by the integer rule); another content leaves the time and its day of week as
// they were. Written in a string element as "%04d-%02d-%02dT%02d:%02d:%02d.%03d", which the time
// reader itself does not take.
class CXmlVeltoValueTime : public CXmlVeltoValueImpl<SYSTEMTIME> {
public:
    CXmlVeltoValueTime();
    ~CXmlVeltoValueTime() override;
    const char* ReadContent(const char* text) override;
    void WriteContent(CXmlTextWriter& out) override;
};

#endif  // VELTO_MDB_NVR_XML_VALUE_SCALARS_H
