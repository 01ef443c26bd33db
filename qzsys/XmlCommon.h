// Shared vocabulary of the core's XML facility (namespace qzsys::xml).
//
// Contract: every XML failure, from the pull reader or the tree builder, is a
// CXmlException carrying one XmlError code; nothing else leaves the reader.
// Wide text holds UTF-16 code units; callers convert UTF-8 with qzsys::txtutil
// before parsing and after writing.
#pragma once

#include <string>

#include "qzsys/QzException.h"

namespace qzsys {
namespace xml {

enum XmlError {
    XML_ERROR_NO_CONTENT = 1,  // raised by callers: a parsed body holds no node
    XML_ERROR_OPEN_FILE = 2,
    XML_ERROR_PARSE_ELEMENT = 3,
    XML_ERROR_PARSE_TEXT = 4,
    XML_ERROR_PARSE_COMMENT = 5,
    XML_ERROR_PARSE_DECLARATION = 6,
    XML_ERROR_PARSE_CDATA = 7,
    XML_ERROR_DOCUMENT_EMPTY = 8,
    XML_ERROR_DOCUMENT_ILLEGAL = 9,
};

// Deepest element nesting the tree builder accepts; deeper input is
// XML_ERROR_DOCUMENT_ILLEGAL, so hostile input cannot exhaust memory or the
// stack of code that walks trees recursively.
constexpr int kMaxXmlDepth = 256;

class CXmlException : public qz_exception {
public:
    explicit CXmlException(XmlError error);

    XmlError GetError() const noexcept { return m_error; }
    std::wstring ToErrorMessage() const;
    // The message of any code; unknown codes have an empty message.
    static const wchar_t* ConvertToErrorMessage(int error);

    std::wstring get_msg() const override;

private:
    XmlError m_error;
};

class CXmlNode;
class CXmlDocument;
class CXmlElement;
class CXmlText;
class CXmlComment;
class CXmlDeclaration;
class CXmlReader;
class CXmlWriter;

}  // namespace xml
}  // namespace qzsys
