/*
 * Puts a fixed prefix before the detail of the error.
 */
#include "mdb/nvr/xml_value_error.h"

CXmlVeltoError::CXmlVeltoError(const std::string& what)
    : std::runtime_error("malformed XML-RPC value: " + what) {}
