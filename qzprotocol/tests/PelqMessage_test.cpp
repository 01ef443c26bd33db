// The message model and the writer: wire text byte for byte, the L rule, the refusal of CR and
// LF, header look-ups and parameters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qzprotocol/PelqFromHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzprotocol/PelqToHeader.h"

namespace {

using namespace qzprotocol::pelq;

// Adds no L header, so any L line in the written text comes from the writer itself.
std::shared_ptr<CPelqResponse> OkResponse(const std::wstring& body) {
    auto response = std::make_shared<CPelqResponse>(200, L"OK");
    response->AddHeader(new CPelqCallIdHeader(5));
    response->AddHeader(new CPelqCSeqHeader(L"1 R"));
    response->SetBody(body);
    return response;
}

// With no L header in the message, the body decides: an empty one gives no L line at all, while
// "abc" makes the writer add "L: 3" after the headers already there. ToString must give the same
// text in wide characters.
TEST(PelqWriter, WritesTheResponseExamplesByteForByte) {
    EXPECT_EQ(OkResponse(L"")->ToUtf8String(), "PELQ/4.0 200 OK\r\nI: 5\r\nQ: 1 R\r\n\r\n");
    EXPECT_EQ(OkResponse(L"abc")->ToUtf8String(),
              "PELQ/4.0 200 OK\r\nI: 5\r\nQ: 1 R\r\nL: 3\r\n\r\nabc");
    EXPECT_EQ(OkResponse(L"abc")->ToString(),
              L"PELQ/4.0 200 OK\r\nI: 5\r\nQ: 1 R\r\nL: 3\r\n\r\nabc");
}

// The method is trimmed and upper-cased ("r " becomes "R"); the URI is only trimmed and keeps its
// case.
TEST(PelqWriter, WritesARequestLineFromTrimmedMethodAndUri) {
    CPelqRequest request(L"r ", L"  uri\t");
    EXPECT_EQ(request.Method(), L"R");
    EXPECT_EQ(request.Uri(), L"uri");
    EXPECT_EQ(request.GetFirstLine(), L"R uri PELQ/4.0");
    EXPECT_EQ(request.GetType(), L"CPelqRequest");
    // A missing URI still leaves both separators, hence the two spaces after S.
    EXPECT_EQ(CPelqRequest(L"S").GetFirstLine(), L"S  PELQ/4.0");
    // Without headers, the line end of the first line is followed directly by the blank line that
    // closes the head.
    EXPECT_EQ(request.ToUtf8String(), "R uri PELQ/4.0\r\n\r\n");
}

// L must count encoded bytes, not wide characters: the first body has two characters but three
// bytes. The surrogate cases check that the count is taken from what is really sent, after a pair
// is joined or a lone half is replaced.
TEST(PelqWriter, CountsTheBodyInUtf8Bytes) {
    struct {
        std::wstring body;
        std::string length;
    } cases[] = {
        {L"\u00e9a", "L: 3"},              // e acute is two bytes
        {L"\u4f60\u597d", "L: 6"},         // two CJK characters, three bytes each
        {L"\xd83d\xde00", "L: 4"},         // a surrogate pair is one four-byte character
        {std::wstring(1, 0xd800), "L: 3"}  // a lone surrogate goes out as U+FFFD
    };
    for (const auto& c : cases) {
        CPelqRequest request(L"M", L"u");
        request.SetBody(c.body);
        const std::string text = request.ToUtf8String();
        const std::string head = "M u PELQ/4.0\r\n" + c.length + "\r\n\r\n";
        // Has to be an ASSERT: the next line subtracts the head's size from the text's, which
        // would wrap round if the text were shorter.
        ASSERT_EQ(text.substr(0, head.size()), head);
        // substr(3) drops "L: " and leaves the digits, so the announced number is compared with
        // the bytes that really follow the head.
        EXPECT_EQ(std::to_string(text.size() - head.size()), c.length.substr(3));
    }
}

TEST(PelqWriter, WritesExactlyOneLengthLineWithTheTrueCount) {
    // A stale or repeated count would make the peer read the body wrong; the count is always
    // the body's, in the place of the first L header the message holds.
    CPelqRequest request(L"M", L"u");
    request.AddHeader(new CPelqContentLengthHeader(99));
    request.AddHeader(new CPelqCallIdHeader(1));
    request.AddHeader(new CPelqContentLengthHeader(7));
    request.SetBody(L"abc");
    EXPECT_EQ(request.ToUtf8String(), "M u PELQ/4.0\r\nL: 3\r\nI: 1\r\n\r\nabc");
    // An L header held by the message keeps its line even when the body is empty, as "L: 0"; a
    // message without one writes no L line in that case.
    request.SetBody(L"");
    EXPECT_EQ(request.ToUtf8String(), "M u PELQ/4.0\r\nL: 0\r\nI: 1\r\n\r\n");
}

TEST(PelqWriter, RefusesAMessageWithALineBreakOutsideTheBody) {
    const auto withHeader = [](CPelqHeader* header) {
        auto request = std::make_shared<CPelqRequest>(L"M", L"u");
        request->AddHeader(header);
        return request;
    };
    // The break sits in a parameter added after construction, so checking only the value given to
    // the constructor would miss it.
    auto parameter = new CPelqHeader(L"T", L"a");
    parameter->AddParameter(L"p", L"1\r\nL: 0");
    // One case for each place a break can enter: header value, header name, parameter, URI, method
    // and reason phrase. CR LF, a lone LF and a lone CR all count. "M\n" also shows that trimming
    // the method does not quietly remove a trailing line feed.
    std::shared_ptr<CPelqMessage> refused[] = {
        withHeader(new CPelqHeader(L"SN", L"nick\r\nI: 666")),
        withHeader(new CPelqHeader(L"SN", L"nick\nI: 666")),
        withHeader(new CPelqHeader(L"SN", L"nick\r")),
        withHeader(new CPelqHeader(L"X\r\nY", L"v")),
        withHeader(parameter),
        std::make_shared<CPelqRequest>(L"M", L"u\r\nI: 1"),
        std::make_shared<CPelqRequest>(L"M\n", L"u"),
        std::make_shared<CPelqResponse>(200, L"OK\r\nL: 5"),
    };
    // Refusal is the whole message or nothing. Empty text is unambiguous, since even a message
    // without headers or body has a first line.
    for (const auto& message : refused) {
        EXPECT_FALSE(message->IsWritable());
        EXPECT_EQ(message->ToUtf8String(), "");
        EXPECT_EQ(message->ToString(), L"");
    }
    // The body is framed by its length, so line breaks are its own business.
    auto body = OkResponse(L"line\r\nI: 1\r\n\r\n");
    EXPECT_TRUE(body->IsWritable());
    // 14 is "line" (4) + CR LF (2) + "I: 1" (4) + two CR LF pairs (4).
    EXPECT_EQ(body->ToUtf8String(),
              "PELQ/4.0 200 OK\r\nI: 5\r\nQ: 1 R\r\nL: 14\r\n\r\nline\r\nI: 1\r\n\r\n");
}

TEST(PelqWriter, WritesParametersAfterTheValue) {
    CPelqHeader from(L"F", L"a");
    from.AddParameter(L"epid", L"x");
    from.AddParameter(L"p", L"1");
    // A parameter with an empty name is written as its value alone, without an equals sign.
    from.AddParameter(L"", L"bare");
    EXPECT_EQ(from.ToString(), L"F: a;epid=x;p=1;bare");
    EXPECT_EQ(from.ToUtf8String(), "F: a;epid=x;p=1;bare");
}

TEST(PelqHeader, SplitsValueAndParametersWithTheBaseRule) {
    // The text is cut at semicolons and each piece trimmed: "a" becomes the value, "b = 1" a named
    // parameter, the empty piece between ";;" is dropped, and "c" has no equals sign, so it gets
    // an empty name. RawValue keeps the input untouched, while ToString rebuilds the line from the
    // pieces.
    CPelqHeader header(L" x ", L" a ; b = 1 ;; c ");
    EXPECT_EQ(header.Name(), L"X");
    EXPECT_EQ(header.Value(), L"a");
    EXPECT_EQ(header.RawValue(), L" a ; b = 1 ;; c ");
    ASSERT_EQ(header.Parameters().size(), 2u);
    EXPECT_EQ(header.Parameters()[0], CPelqParameter(L"b", L"1"));
    EXPECT_EQ(header.Parameters()[1], CPelqParameter(L"", L"c"));
    EXPECT_EQ(header.ToString(), L"X: a;b=1;c");

    // Nothing but separators leaves no piece to serve as the value, so the whole text is kept as
    // it is.
    CPelqHeader onlySemicolons(L"X", L";;");
    EXPECT_EQ(onlySemicolons.Value(), L";;");
    // Only the first equals sign separates name from value; later ones belong to the value.
    CPelqHeader equalsInValue(L"X", L"v;k=a=b");
    EXPECT_EQ(equalsInValue.GetParameter(std::wstring(L"k"))->Value(), L"a=b");
}

TEST(PelqHeader, FindsParametersByNameInAnyCaseAndByIndexInRange) {
    CPelqHeader header(L"F");
    header.AddParameter(L"Epid", L"9");
    header.AddParameter(L"p", L"1");
    EXPECT_EQ(header.GetParameter(std::wstring(L"EPID"))->Value(), L"9");
    // Added as "Epid" but given back as "epid": parameter names come out in lower case, whereas
    // header names come out in upper case.
    EXPECT_EQ(header.GetParameter(std::wstring(L"epid"))->Name(), L"epid");
    EXPECT_FALSE(header.GetParameter(std::wstring(L"x")));
    EXPECT_EQ(header.GetParameter(1)->Value(), L"1");
    // Two parameters make 0 and 1 the valid indexes; one past the end and a negative index both
    // give an empty result.
    EXPECT_FALSE(header.GetParameter(2));
    EXPECT_FALSE(header.GetParameter(-1));
}

TEST(PelqMessage, LooksHeadersUpByNameInMessageOrder) {
    CPelqRequest request(L"M", L"u");
    // Kept as shared pointers because the checks below compare objects, not text.
    auto first = std::make_shared<CPelqFromHeader>(L"a");
    auto second = std::make_shared<CPelqFromHeader>(L"b");
    request.AddHeader(first);
    request.AddHeader(new CPelqToHeader(L"t"));
    request.AddHeader(second);
    // A look-up by name ignores case and gives the first match; GetHeaders gives every match in
    // message order.
    EXPECT_EQ(request[L"f"], first);
    EXPECT_EQ(request.From(), first);
    EXPECT_EQ(request.GetHeaders(L"F"), (std::vector<CPelqMessage::HeaderPtr>{first, second}));
    EXPECT_TRUE(request.GetHeaders(L"Q").empty());
    EXPECT_FALSE(request[L"Q"]);
    EXPECT_FALSE(request.CSeq());
    EXPECT_EQ(request.ToUtf8String(), "M u PELQ/4.0\r\nF: a\r\nT: t\r\nF: b\r\n\r\n");

    CPelqResponse other(200, L"OK");
    // Removal goes by object identity, so a header that merely reads the same leaves all three in
    // place.
    request.RemoveHeader(std::make_shared<CPelqFromHeader>(L"a"));  // equal text, other object
    EXPECT_EQ(request.Headers().size(), 3u);
    request.RemoveHeader(first);
    EXPECT_EQ(request.From(), second);
}

TEST(PelqMessage, TypedGettersGiveTheTypedClassOnly) {
    CPelqResponse response(200, L"OK");
    response.AddHeader(new CPelqHeader(L"I", L"5"));  // not built through its class
    EXPECT_FALSE(response.CallId());
    response.AddHeader(new CPelqCSeqHeader(4, L"M"));
    EXPECT_EQ(response.CSeq()->Number(), 4);
    // A response takes its method from its CSeq header, and gives an empty one when it has none.
    EXPECT_EQ(response.Method(), L"M");
    EXPECT_EQ(CPelqResponse().Method(), L"");
}

// Both ends of the range are accepted. A code outside it is ignored, not clamped: the constructor
// leaves 0, and the setter keeps the previous code, as 701 after 700 shows.
TEST(PelqResponse, StoresOnlyCodesFrom100To700) {
    EXPECT_EQ(CPelqResponse().StatusCode(), 0);
    EXPECT_EQ(CPelqResponse(99, L"x").StatusCode(), 0);
    CPelqResponse response(700, L" OK ");
    EXPECT_EQ(response.StatusCode(), 700);
    EXPECT_EQ(response.ReasonPhrase(), L"OK");
    response.StatusCode(701);
    EXPECT_EQ(response.StatusCode(), 700);
    response.StatusCode(100);
    EXPECT_EQ(response.GetFirstLine(), L"PELQ/4.0 100 OK");
    EXPECT_EQ(response.GetType(), L"CPelqResponse");
}

TEST(PelqMessage, AppendsToTheBody) {
    CPelqResponse response(188, L"Partial");
    response.SetBody(L"<a>");
    response.AppendBody(L"</a>");
    EXPECT_EQ(response.GetBody(), L"<a></a>");
}

// Python's e-mail header parser and its UTF-8 codec, which know nothing of our code, read what
// the writer wrote: the header lines, and the body length that L announces.
TEST(PelqWriter, IsReadByPythonsHeaderParser) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("pelq-writer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto request = std::make_shared<CPelqRequest>(L"S", L"sip:1@t.example");
    auto from = new CPelqFromHeader(L"sip:2@t.example", L"e1");
    request->AddHeader(from);
    request->AddHeader(new CPelqCallIdHeader(3));
    request->AddHeader(new CPelqCSeqHeader(1, L"S"));
    request->AddHeader(new CPelqToHeader(L"\u5f20\u4e09"));
    // The L value must come to 25: 15 ASCII characters, two of three bytes each, and a surrogate
    // pair of four.
    request->SetBody(L"<args nick=\"\u4f60\u597d\xd83d\xde00\"/>");
    {
        // Binary mode keeps the line ends as written, and the block closes the file so that its
        // content is complete before Python opens it.
        std::ofstream out(dir / "message", std::ios::binary);
        out << request->ToUtf8String();
    }
    // The start line is cut off first because the parser understands header lines only. L is
    // expected last, as the writer adds it after the four headers set above. Decoding and
    // re-encoding the body shows that it is valid UTF-8. A failed assert ends Python with a
    // non-zero exit code, which is what the test checks.
    const std::string script =
        "import sys, email.parser, email.policy\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "head, body = data.split(b'\\r\\n\\r\\n', 1)\n"
        "start, block = head.split(b'\\r\\n', 1)\n"
        "assert start == b'S sip:1@t.example PELQ/4.0', start\n"
        "h = email.parser.BytesHeaderParser(policy=email.policy.HTTP).parsebytes(block + "
        "b'\\r\\n\\r\\n')\n"
        "assert h.keys() == ['F', 'I', 'Q', 'T', 'L'], h.keys()\n"
        "assert h['F'] == 'sip:2@t.example;epid=e1' and h['Q'] == '1 S', dict(h)\n"
        "assert h['T'] == '\\u5f20\\u4e09', h['T']\n"
        "assert int(h['L']) == len(body) == len(body.decode('utf-8').encode('utf-8'))\n";
    {
        std::ofstream out(dir / "check.py");
        out << script;
    }
    const std::string command = std::string(TALVEX_PYTHON) + " " + (dir / "check.py").string() +
                                " " + (dir / "message").string();
    // EXPECT rather than ASSERT, so the directory is removed even when the check fails.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
