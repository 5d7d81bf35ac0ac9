/*
 * Converts between element text and the held integer, boolean, text or time. Each reader lets
 * ReadElement copy the content into a local buffer and touches the value only once that has
 * succeeded. Integers and the fields of a time share ReadDecimal, so both follow the same rules
 * for signs and clamping.
 */
#include "mdb/nvr/xml_value_scalars.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "mdb/nvr/xml_element.h"

namespace {

// Plain comparisons depend on no locale and also take negative char values, which isspace does
// not.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal number at `text`. Contents are at most 31 characters, but the digits are still
// bounded here so that no content can overflow the accumulator.
int ReadDecimal(const char* text) {
    while (IsWhiteSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Bounds the magnitude, one larger after a minus: 2147483648 against 2147483647. It needs long
    // long because INT_MIN negated does not fit in an int.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Clamping after each digit keeps the next multiplication small: 9999999999 becomes
        // 2147483647, and further digits leave it there.
        if (value > limit) value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

SYSTEMTIME InitialTime() {
    SYSTEMTIME time = {};
    time.wYear = 2000;
    time.wMonth = 1;
    time.wDayOfWeek = 6;
    time.wDay = 1;
    return time;
}

}  // namespace

CXmlVeltoValueInt::CXmlVeltoValueInt() : CXmlVeltoValueImpl<int>(0) {}

CXmlVeltoValueInt::~CXmlVeltoValueInt() {}

const char* CXmlVeltoValueInt::ReadContent(const char* text) {
    char content[16];
    const char* p = ReadElement(text, "int", content);
    // Untagged content is already taken by the first call, so this one matters only for text that
    // starts with a tag.
    if (p == nullptr) p = ReadElement(text, "i4", content);
    if (p == nullptr) return nullptr;
    Value() = ReadDecimal(content);
    return p;
}

void CXmlVeltoValueInt::WriteContent(CXmlTextWriter& out) {
    // The longest number, -2147483648, makes 22 characters with its tags, so the element is not
    // cut.
    char element[32];
    snprintf(element, sizeof element, "<int>%d</int>", Value());
    out.Append(element);
}

CXmlVeltoValueBool::CXmlVeltoValueBool() : CXmlVeltoValueImpl<bool>(false) {}

CXmlVeltoValueBool::~CXmlVeltoValueBool() {}

const char* CXmlVeltoValueBool::ReadContent(const char* text) {
    char content[16];
    const char* p = ReadElement(text, "boolean", content);
    if (p == nullptr) return nullptr;
    Value() = content[0] == '1';
    return p;
}

void CXmlVeltoValueBool::WriteContent(CXmlTextWriter& out) {
    out.Append(Value() ? "<boolean>1</boolean>" : "<boolean>0</boolean>");
}

CXmlVeltoValueString::CXmlVeltoValueString() : CXmlVeltoValueImpl<char*>(nullptr) {}

CXmlVeltoValueString::~CXmlVeltoValueString() { delete[] Value(); }

const char* CXmlVeltoValueString::ReadContent(const char* text) {
    // Read into a buffer of our own first, so that a missing element leaves the text as it was.
    char content[16];
    const char* p = ReadElement(text, "string", content);
    if (p == nullptr) return nullptr;
    SetText(content);
    return p;
}

void CXmlVeltoValueString::WriteContent(CXmlTextWriter& out) {
    // Appending in three parts keeps the text's length free of any local buffer; only the writer's
    // space limits it.
    out.Append("<string>");
    if (Text() != nullptr) out.Append(Text());
    out.Append("</string>");
}

void CXmlVeltoValueString::SetText(const char* text) {
    char* copy = nullptr;
    if (text != nullptr) {
        const size_t n = strlen(text) + 1;
        copy = new char[n];
        memcpy(copy, text, n);
    }
    // Freed only after the copy is made, so a failed allocation keeps the old text and the
    // object's own text may be passed in.
    delete[] Value();
    Value() = copy;
}

CXmlVeltoValueTime::CXmlVeltoValueTime() : CXmlVeltoValueImpl<SYSTEMTIME>(InitialTime()) {}

CXmlVeltoValueTime::~CXmlVeltoValueTime() {}

const char* CXmlVeltoValueTime::ReadContent(const char* text) {
    char content[32];
    const char* p = ReadElement(text, "dateTime.iso8601", content);
    if (p == nullptr) return nullptr;
    // Keeps the offsets below, up to 20, inside the content. Content that fails the test still
    // counts as read: the position moves on and the time stays.
    if (strlen(content) >= 22 && content[10] == 'T') {
        SYSTEMTIME& time = Value();
        // Each number ends at its separator: 2024-05-06T07:08:09.123 gives 2024 at offset 0, 5 at
        // offset 5 and 123 at offset 20.
        time.wYear = static_cast<WORD>(ReadDecimal(content + 0));
        time.wMonth = static_cast<WORD>(ReadDecimal(content + 5));
        time.wDay = static_cast<WORD>(ReadDecimal(content + 8));
        time.wHour = static_cast<WORD>(ReadDecimal(content + 11));
        time.wMinute = static_cast<WORD>(ReadDecimal(content + 14));
        time.wSecond = static_cast<WORD>(ReadDecimal(content + 17));
        time.wMilliseconds = static_cast<WORD>(ReadDecimal(content + 20));
    }
    return p;
}

void CXmlVeltoValueTime::WriteContent(CXmlTextWriter& out) {
    const SYSTEMTIME& time = Value();
    // Room for the widest fields a WORD can give, so that no time is cut.
    char element[64];
    // Seven fields of five digits, six separators and 17 characters of tags make 58, which fits
    // with the zero.
    snprintf(element, sizeof element, "<string>%04d-%02d-%02dT%02d:%02d:%02d.%03d</string>",
             time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
             time.wMilliseconds);
    out.Append(element);
}
