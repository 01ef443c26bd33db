/*
 * Checks the codes and messages of the exceptions. The full message is the module and the code in
 * hex, each padded with spaces to four places in brackets, followed by the message text if there
 * is one. CXmlException supplies the module itself and finds its text by code.
 */
#include "qzsys/XmlCommon.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qzsys {
namespace xml {
namespace {

TEST(QzException, BaseKeepsBothCodesAndHasNoMessage) {
    qz_exception e(qzerror_db, 0xbeef);
    EXPECT_EQ(e.get_module(), 0x102);
    EXPECT_EQ(e.get_code(), 0xbeef);
    EXPECT_EQ(e.get_msg(), L"");
    EXPECT_EQ(e.get_full_msg(), L"[ 102][beef]");
    EXPECT_STREQ(e.what(), "[ 102][beef]");
}

TEST(XmlException, FullMessageOfEveryCode) {
    const struct {
        int code;
        const wchar_t* full;
    } cases[] = {
        {1, L"[ 101][   1]"},
        {2, L"[ 101][   2]Open File Error"},
        {3, L"[ 101][   3]Parse Element Error"},
        {4, L"[ 101][   4]Parse Text Node Error"},
        {5, L"[ 101][   5]Parse Comment Error"},
        {6, L"[ 101][   6]Parse Declaration Error"},
        {7, L"[ 101][   7]Parse CData Error"},
        {8, L"[ 101][   8]Document Empty"},
        {9, L"[ 101][   9]Document Illegal"},
        {10, L"[ 101][   a]"},
    };
    // Code 1 and the unknown code 10 have no text, so their full message ends at the bracket; 10
    // prints as hex a.
    for (const auto& c : cases) {
        CXmlException e(static_cast<XmlError>(c.code));
        EXPECT_EQ(e.get_full_msg(), c.full) << c.code;
        EXPECT_EQ(e.GetError(), c.code);
        EXPECT_EQ(e.get_code(), c.code);
        EXPECT_EQ(e.get_module(), qzerror_xml);
    }
    EXPECT_STREQ(CXmlException::ConvertToErrorMessage(-1), L"");
}

TEST(XmlException, CaughtThroughTheBase) {
    try {
        throw CXmlException(XML_ERROR_DOCUMENT_EMPTY);
    } catch (const qz_exception& e) {
        EXPECT_EQ(e.get_msg(), L"Document Empty");
        // 0x101 shifted left by 16 bits is 0x1010000, and code 8 makes it 0x1010008.
        EXPECT_EQ((unsigned{e.get_module()} << 16) | e.get_code(), 0x1010008u);
    }
}

}  // namespace
}  // namespace xml
}  // namespace qzsys
