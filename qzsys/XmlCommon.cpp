/*
 * Carries an XmlError code in an exception and turns it into a fixed English message. The
 * constructor also hands the code to the base class, narrowed to 16 bits, and both message getters
 * go through one static lookup.
 */
#include "qzsys/XmlCommon.h"

namespace qzsys {
namespace xml {

CXmlException::CXmlException(XmlError error)
    : qz_exception(qzerror_xml, static_cast<std::uint16_t>(error)), m_error(error) {}

std::wstring CXmlException::ToErrorMessage() const { return ConvertToErrorMessage(m_error); }

const wchar_t* CXmlException::ConvertToErrorMessage(int error) {
    switch (error) {
        case XML_ERROR_OPEN_FILE:
            return L"Open File Error";
        case XML_ERROR_PARSE_ELEMENT:
            return L"Parse Element Error";
        case XML_ERROR_PARSE_TEXT:
            return L"Parse Text Node Error";
        case XML_ERROR_PARSE_COMMENT:
            return L"Parse Comment Error";
        case XML_ERROR_PARSE_DECLARATION:
            return L"Parse Declaration Error";
        case XML_ERROR_PARSE_CDATA:
            return L"Parse CData Error";
        case XML_ERROR_DOCUMENT_EMPTY:
            return L"Document Empty";
        case XML_ERROR_DOCUMENT_ILLEGAL:
            return L"Document Illegal";
        // XML_ERROR_NO_CONTENT has no case above, so code 1 gives the empty text just as an
        // unknown 42 does.
        default:
            return L"";
    }
}

std::wstring CXmlException::get_msg() const { return ToErrorMessage(); }

}  // namespace xml
}  // namespace qzsys
