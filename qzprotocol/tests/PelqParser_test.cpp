// The streaming parser beyond the corpus: round trips through the writer in every cut, XML
// bodies, the size limit, and what a failed parser does with later input.
#include <gtest/gtest.h>

#include <mutex>

#include "qzprotocol/tests/PelqTestDump.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlDocument.h"

namespace {

using namespace qzprotocol::pelq;
using pelqtest::TRecorder;

std::vector<PelqMessagePtr> SampleMessages() {
    auto presence = std::make_shared<CPelqRequest>(L"BN", L"sip:100@t.example");
    presence->AddHeader(new CPelqFromHeader(L"sip:200@t.example", L"ep-1"));
    presence->AddHeader(new CPelqCallIdHeader(7));
    presence->AddHeader(new CPelqCSeqHeader(1, L"BN"));
    presence->AddHeader(new CPelqEventHeader(L"PresenceV4"));
    presence->SetBody(L"<events><event type=\"PresenceChanged\"><contacts/></event></events>");

    auto ok = std::make_shared<CPelqResponse>(200, L"OK");
    ok->AddHeader(new CPelqCallIdHeader(3));
    ok->AddHeader(new CPelqCSeqHeader(1, L"S"));

    auto chat = std::make_shared<CPelqRequest>(L"M", L"sip:300@t.example;p=5060");
    chat->AddHeader(new CPelqCallIdHeader(9));
    chat->AddHeader(new CPelqCSeqHeader(4, L"M"));
    chat->AddHeader(new CPelqContentTypeHeader(L"text/plain"));
    chat->AddHeader(new CPelqSupportedHeader(L"SaveHistory"));
    chat->AddHeader(new CPelqHeader(L"SN", L"\u5c0f\u660e"));  // dropped on receipt
    chat->AddHeader(new CPelqToHeader(L"sip:300@t.example;\u540d=\u5c0f\u660e"));
    chat->SetBody(L"\u4f60\u597d \xd83d\xde00\r\nsecond line");

    auto challenge = std::make_shared<CPelqResponse>(401, L"Unauthoried \u672a\u6388\u6743");
    auto www = new CPelqWWWAuthenticateHeader();
    www->Method(L"Digest", false);
    www->Algorithm(L"SHA1-sess-v4", false);
    www->Nonce(L"3B1A", true);
    challenge->AddHeader(www);
    challenge->AddHeader(new CPelqCSeqHeader(1, L"R"));
    return {presence, ok, chat, challenge};
}

std::string Wire(const std::vector<PelqMessagePtr>& messages) {
    std::string wire;
    for (const auto& message : messages) wire += message->ToUtf8String();
    return wire;
}

TEST(PelqParser, ReadsBackWhatTheWriterWroteInEveryCut) {
    const std::string wire = Wire(SampleMessages());
    TRecorder whole;
    whole.Feed(wire);
    ASSERT_EQ(whole.messages.size(), 4u);
    EXPECT_EQ(whole.errors, 0);
    // Written again, each message gives the same bytes, except the header the receiver drops.
    std::string rewritten = Wire(whole.messages);
    std::string expected = wire;
    const std::string dropped = "SN: \xe5\xb0\x8f\xe6\x98\x8e\r\n";
    expected.erase(expected.find(dropped), dropped.size());
    EXPECT_EQ(rewritten, expected);

    for (std::size_t first = 0; first < wire.size(); first += 7) {
        for (std::size_t second = first; second < wire.size(); second += 13) {
            TRecorder cut;
            cut.Feed(std::string_view(wire).substr(0, first));
            cut.Feed(std::string_view(wire).substr(first, second - first));
            cut.Feed(std::string_view(wire).substr(second));
            ASSERT_EQ(cut.dump, whole.dump) << "cuts at " << first << " and " << second;
        }
    }
}

TEST(PelqParser, DeliversEachMessageDuringTheCallThatCompletesIt) {
    TRecorder recorder;
    recorder.Feed("M sip:1 PELQ/4.0\r\nL: 5\r\n\r\nabcd");
    EXPECT_TRUE(recorder.messages.empty());
    recorder.Feed("e");
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0]->GetBody(), L"abcde");
    // Delivered, it is its receivers' alone: a large body is not pinned by the parser until the
    // next message starts.
    EXPECT_FALSE(recorder.parser.Message());
    EXPECT_EQ(recorder.messages[0].use_count(), 1);
    recorder.parser.EndOfStream();
    EXPECT_EQ(recorder.errors, 0);
}

TEST(PelqParser, ParsesXmlBodiesByCSeqMethodAndContentType) {
    struct {
        const char* headers;
        bool xml;
    } cases[] = {
        {"Q: 1 M\r\n", true},
        {"Q: 1 M\r\nC: text/plain\r\n", false},
        {"Q: 1 M\r\nC: text/xml\r\n", true},
        {"Q: 1 I\r\n", false},
        {"Q: 1 I\r\nC: text/xml\r\n", true},
        {"Q: 1 I\r\nC: text/plain;x=xml\r\n", false},  // only the value before ";" counts
        {"Q: 1 I\r\nC: text/XML\r\n", false},          // and case counts
        {"", false},                                   // no CSeq, no tree
    };
    for (const auto& c : cases) {
        TRecorder recorder;
        recorder.Feed(std::string("PELQ/4.0 200 OK\r\nI: 1\r\n") + c.headers +
                      "L: 16\r\n\r\n<a><b>x</b></a>\n");
        ASSERT_EQ(recorder.messages.size(), 1u) << c.headers;
        const auto& xml = recorder.messages[0]->GetXmlBody();
        ASSERT_EQ(bool(xml), c.xml) << c.headers;
        if (xml) {
            EXPECT_EQ(xml->RootElement()->Value(), L"a");
        }
    }
}

std::mutex g_logMutex;
std::vector<std::wstring> g_logRecords;
void CaptureLog(const wchar_t* record) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logRecords.push_back(record);
}

TEST(PelqParser, DeliversABodyThatIsNotWellFormedXmlAsTextAndLogsIt) {
    // Logging to the host callback only, so no log folder is made.
    ASSERT_TRUE(qzsys::ClientLogger::InitClientLogger({L"", L"", 255, 20, 2, &CaptureLog}));
    TRecorder recorder;
    const std::string body = "<a><b></a>" + std::string(5000, 'z');
    recorder.Feed("PELQ/4.0 200 OK\r\nQ: 1 S\r\nL: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body);
    qzsys::ClientLogger::TermClientLogger();

    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.errors, 0);
    EXPECT_EQ(pelqtest::Utf8(recorder.messages[0]->GetBody()), body);
    EXPECT_FALSE(recorder.messages[0]->GetXmlBody());
    std::lock_guard<std::mutex> lock(g_logMutex);
    ASSERT_EQ(g_logRecords.size(), 1u);
    const std::wstring& record = g_logRecords[0];
    EXPECT_NE(record.find(L"xml解析失败"), std::wstring::npos) << pelqtest::Utf8(record);
    EXPECT_NE(record.find(L"<a><b>"), std::wstring::npos) << pelqtest::Utf8(record);
    // The start of the body, not all of it.
    EXPECT_NE(record.find(L"(5010 characters)"), std::wstring::npos) << pelqtest::Utf8(record);
    EXPECT_EQ(record.find(std::wstring(600, L'z')), std::wstring::npos);
}

TEST(PelqParser, StatusCodesOutsideTheirRangeAreParseErrors) {
    for (const char* line : {"PELQ/4.0 800 X", "PELQ/4.0 99 X", "PELQ/4.0 0 X", "PELQ/4.0 701 X"}) {
        SCOPED_TRACE(line);
        TRecorder recorder;
        recorder.Feed(std::string(line) + "\r\nI: 1\r\n\r\n");
        EXPECT_EQ(recorder.errors, 1);
        EXPECT_TRUE(recorder.messages.empty());
    }
    TRecorder recorder;
    recorder.Feed("PELQ/4.0 100 Trying\r\nI: 1\r\n\r\nPELQ/4.0 700 Last\r\nI: 1\r\n\r\n");
    EXPECT_EQ(recorder.errors, 0);
    EXPECT_EQ(recorder.messages.size(), 2u);
}

void ThrowOutOfMemory(const std::shared_ptr<CPelqRequest>&) { throw std::bad_alloc(); }

TEST(PelqParser, AnExceptionWhileParsingFailsTheStreamOnce) {
    TRecorder recorder;
    // A plain function, not an empty lambda: g++ misreads an empty functor's copy as uninitialised.
    recorder.parser.RequestReceived().connect(&ThrowOutOfMemory);
    const std::string two = "M sip:1 PELQ/4.0\r\nI: 1\r\n\r\nM sip:1 PELQ/4.0\r\nI: 2\r\n\r\n";
    EXPECT_NO_THROW(recorder.parser.Parse(two.data(), 0, two.size()));
    // Left mid-stream it cannot be framed again: one parse error, nothing after it.
    EXPECT_EQ(recorder.errors, 1);
    EXPECT_TRUE(recorder.parser.HasFailed());
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST(PelqParser, StopsForGoodAtTheFirstParseError) {
    TRecorder recorder;
    recorder.Feed("M sip:1 PELQ/4.0\r\nI: 2\r\nbroken\r\nT: x\r\n\r\n");
    EXPECT_EQ(recorder.errors, 1);
    EXPECT_TRUE(recorder.messages.empty());
    // The headers before the bad line stay on the message being read.
    ASSERT_TRUE(recorder.parser.Message());
    EXPECT_EQ(recorder.parser.Message()->Headers().size(), 1u);
    EXPECT_TRUE(recorder.parser.HasFailed());

    const std::string valid = "PELQ/4.0 200 OK\r\nI: 1\r\n\r\n";
    EXPECT_FALSE(recorder.parser.Parse(valid.data(), 0, valid.size()));
    recorder.Feed("garbage\r\n\r\n");
    recorder.parser.EndOfStream();
    EXPECT_EQ(recorder.errors, 1);
    EXPECT_TRUE(recorder.messages.empty());
}

// Only CR LF ends a header line: a CR or an LF anywhere else in the block, at the end of its last
// line included, fails the message, and nothing of it or after it is delivered. Fed whole and a
// byte at a time, so that the search for the block end also resumes next to each of them.
TEST(PelqParser, RefusesACrOrAnLfOutsideAPairAnywhereInTheHeaderBlock) {
    const char* const blocks[] = {
        "I: 1\rx\r\nT: t\r\n\r\n",  // a CR inside a value
        "I: 1\r\n\rT: t\r\n\r\n",   // a CR starting a line
        "I: 1\r\nT: t\r\r\n\r\n",   // a CR ending the last line
        "I: 1\nT: t\r\n\r\n",       // an LF alone
        "I: 1\n\rT: t\r\n\r\n",     // an LF before its CR
        "I: 1\r\nT: t\n\r\n\r\n",   // an LF ending the last line
    };
    for (const char* block : blocks) {
        const std::string wire =
            std::string("PELQ/4.0 200 OK\r\n") + block + "PELQ/4.0 200 OK\r\nI: 2\r\n\r\n";
        TRecorder whole;
        whole.Feed(wire);
        EXPECT_EQ(whole.errors, 1) << block;
        EXPECT_TRUE(whole.messages.empty()) << block;
        TRecorder bytes;
        for (const char byte : wire) bytes.Feed(std::string_view(&byte, 1));
        EXPECT_EQ(bytes.errors, 1) << block;
        EXPECT_TRUE(bytes.messages.empty()) << block;
    }
}

// A line is a request when the protocol tag stands after its first blank, whatever the tag's
// characters; a tag that no UTF-8 text can hold (here a lone surrogate) is found in no line,
// not even in one holding the U+FFFD it would be written as.
TEST(PelqParser, TellsRequestsByTheProtocolTagItIsGiven) {
    TRecorder tagged;
    tagged.parser.ProtocolTag(L"\u00c9X/");
    tagged.Feed("M sip:\xc3\xa9 \xc3\x89X/1\r\nI: 1\r\n\r\n\xc3\x89X/1 200 OK\r\nI: 2\r\n\r\n");
    EXPECT_EQ(tagged.dump.substr(0, tagged.dump.find('\n')), "request M sip:\xc3\xa9");
    ASSERT_EQ(tagged.messages.size(), 2u);
    EXPECT_EQ(tagged.errors, 0);
    EXPECT_EQ(std::static_pointer_cast<CPelqResponse>(tagged.messages[1])->StatusCode(), 200);

    TRecorder unmatchable;
    unmatchable.parser.ProtocolTag(L"\xD800");
    unmatchable.Feed("M sip:1 \xef\xbf\xbd\r\nI: 1\r\n\r\n");
    EXPECT_TRUE(unmatchable.messages.empty());
    EXPECT_EQ(unmatchable.errors, 1);
}

TEST(PelqParser, TakesBytesFromTheGivenOffset) {
    TRecorder recorder;
    const std::string bytes = "xxxPELQ/4.0 200 OK\r\nI: 1\r\n\r\nyyy";
    EXPECT_TRUE(recorder.parser.Parse(bytes.data(), 3, bytes.size() - 6));
    ASSERT_EQ(recorder.messages.size(), 1u);
    recorder.parser.EndOfStream();
    EXPECT_EQ(recorder.errors, 0);
}

// The size limit holds whatever the cut: nothing waits forever for a CR LF or a body that would
// make a message over 16 MiB.
class PelqParserLimit : public testing::Test {
protected:
    static constexpr std::size_t kMax = CPelqParser::kMaxMessageBytes;

    static std::string MessageOf(std::size_t total) {
        const std::string start = "M sip:1 PELQ/4.0\r\n";
        std::string head;
        std::size_t body = 0;
        // The L line's own digits count, so settle the body size that fills exactly `total`.
        for (std::size_t digits = 1; digits < 10; ++digits) {
            body = total - start.size() - (std::string("L: \r\n\r\n").size() + digits);
            if (std::to_string(body).size() == digits) break;
        }
        head = start + "L: " + std::to_string(body) + "\r\n\r\n";
        return head + std::string(body, 'b');
    }

    static int FeedInReads(const std::string& bytes, TRecorder& recorder) {
        for (std::size_t at = 0; at < bytes.size() && !recorder.parser.HasFailed(); at += 65536) {
            recorder.Feed(std::string_view(bytes).substr(at, 65536));
        }
        return recorder.errors;
    }
};

TEST_F(PelqParserLimit, AcceptsAMessageOfExactlyTheLimit) {
    TRecorder recorder;
    const std::string message = MessageOf(kMax);
    ASSERT_EQ(message.size(), kMax);
    EXPECT_EQ(FeedInReads(message, recorder), 0);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0]->GetBody().size(), message.size() - message.find("bbb"));
}

TEST_F(PelqParserLimit, RefusesOneByteMoreAsSoonAsTheLengthIsRead) {
    TRecorder recorder;
    const std::string message = MessageOf(kMax + 1);
    recorder.Feed(message.substr(0, message.find("bbb")));
    EXPECT_EQ(recorder.errors, 1);
}

TEST_F(PelqParserLimit, RefusesALineOrHeaderBlockThatNeverEnds) {
    TRecorder line;
    EXPECT_EQ(FeedInReads(std::string(kMax + 1, 'a'), line), 1);
    TRecorder block;
    EXPECT_EQ(FeedInReads("M sip:1 PELQ/4.0\r\nT: " + std::string(kMax, 'a'), block), 1);
}

}  // namespace
