// The error the XML value codec raises for a malformed document.
#ifndef VELTO_MDB_NVR_XML_VALUE_ERROR_H
#define VELTO_MDB_NVR_XML_VALUE_ERROR_H

#include <stdexcept>
#include <string>

// Raised where a reader finds a document it cannot take: a missing or misplaced tag inside a
// value, an unknown member name, or a content longer than the reader's element buffer. What was
// read before that point keeps its new value. The recorder reply handlers catch it, and only
// it, around their reading.
class CXmlVeltoError : public std::runtime_error {
public:
    explicit CXmlVeltoError(const std::string& what);
};

#endif  // VELTO_MDB_NVR_XML_VALUE_ERROR_H
