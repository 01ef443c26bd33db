/*
 * Checks both directions of the transfer signalling text: the builders' bodies for outgoing
 * actions, and the reader that turns a peer's connection action into engine calls. Bodies are
 * compared as canonical XML against literal expectations. The reader is fed parsed action elements
 * together with this side's own relay list, which decides the servers a call may carry. Neither
 * test needs a session or an engine, since both halves are plain functions of their arguments.
 */
#include "qzbiz/transfer/TransferSignalling.h"

#include <gtest/gtest.h>

#include "qzbiz/core/tests/CanonicalXml.h"
#include "qzsys/XmlDocument.h"

using namespace qzbiz;

namespace {

using qzbiz_test::Canonical;

// Shared by both tests: the builders derive the announced relay hosts from it, and the reader
// matches a peer's host list against it. CUC has 8080 before 443 on purpose, so a reordering of
// ports becomes visible.
const std::wstring kOwn = L"{CTC|10.1.2.3:443,8080;CUC|10.9.9.9:8080,443;}";

}  // namespace

// Each case pairs a built body with the XML expected for it. The two image cases sit on either
// side of a size limit: 204799 bytes still gets method="direct", 204800 (200 * 1024) does not. The
// data case shows that end is inclusive: three bytes from 40960 end at 40960 + 3 - 1 = 40962, and
// 00 FF 10 becomes AP8Q in base64. With several listen candidates the addresses are joined by
// semicolons, but port and key come from the first one alone.
TEST(TransferSignalling, BodiesMatchTheActionTables) {
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {BuildAskBody(L"file", L"id1", L"a&b <c>.txt", 5000000000ULL),
         R"(<args action="ask"><file transfer-id="id1" name="a&amp;b &lt;c&gt;.txt" size="5000000000"/></args>)"},
        {BuildAskBody(L"image", L"id2", L"p.png", 204799),
         R"(<args action="ask"><image method="direct" transfer-id="id2" name="p.png" size="204799"/></args>)"},
        {BuildAskBody(L"image", L"id3", L"p.png", 204800),
         R"(<args action="ask"><image transfer-id="id3" name="p.png" size="204800"/></args>)"},
        {BuildAskBody(L"folder", L"id4", L"docs", 0),
         R"(<args action="ask"><folder transfer-id="id4" name="docs" size="0"/></args>)"},
        {BuildAcceptBody(L"id1"), R"(<args action="accept"><file transfer-id="id1"/></args>)"},
        {BuildListenBody({{L"10.0.0.2", 4000, L"k1", false}, {L"192.168.1.2", 4001, L"k2", false}},
                         true),
         R"(<args action="connection"><listen ip="10.0.0.2;192.168.1.2" port="4000" key="k1" direction="out"/></args>)"},
        {BuildListenBody({{L"10.0.0.2", 4000, L"k1", false}}, false),
         R"(<args action="connection"><listen ip="10.0.0.2" port="4000" key="k1" direction="in"/></args>)"},
        {BuildListenPleaseBody(true, L"k", true),
         R"(<args action="connection"><listen-please type="upnp" key="k" direction="out"/></args>)"},
        {BuildTsBody(kOwn, L"rk"),
         R"(<args action="connection"><ts host="CTC|10.1.2.3:443,8080;CUC|10.9.9.9:8080,443;;" key="rk" direction="out"/></args>)"},
        {BuildTsBody(L"", L"rk"),
         R"(<args action="connection"><ts key="rk" direction="out"/></args>)"},
        {BuildTsHttpBody(kOwn, L"hk"),
         R"(<args action="connection"><tshttp host="CTC|10.1.2.3:80;CUC|10.9.9.9:80;" key="hk"/></args>)"},
        {BuildDirectDataBody(L"id2", 40960, std::string("\x00\xff\x10", 3)),
         R"(<args action="direct-data"><data transfer-id="id2" start="40960" end="40962">AP8Q</data></args>)"},
        {BuildCompleteBody(L"id2"),
         R"(<args action="direct-data"><complete transfer-id="id2"/></args>)"},
        {BuildCancelBody(L"id1", 502),
         R"(<args action="cancel"><item transfer-id="id1" reason="502"/></args>)"},
    };
    const auto results = Canonical(cases);
    // Must hold before the loop, which indexes by result; on a mismatch the last result is printed
    // as the explanation, if there is one.
    ASSERT_EQ(results.size(), cases.size()) << (results.empty() ? "" : results.back());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "same") << i;
    // Without candidates there is nothing to announce, so the body is empty and not an action
    // without addresses. It is compared directly because an empty string is no XML document.
    EXPECT_EQ(BuildListenBody({}, true), L"");
}

TEST(TransferSignalling, ConnectionActionsBecomeEngineCalls) {
    using Call = TEngineConnectionCall;
    // Parses the text and reads its root element while the document is still alive. The default
    // override leaves the methods used below switched on.
    auto read = [](const std::wstring& xml, TTransferOverride methods = {}) {
        qzsys::xml::CXmlDocument doc;
        doc.LoadXml(xml);
        return ReadConnectionAction(*doc.RootElement(), methods, kOwn);
    };
    // Seven child elements go in and five calls come out, since the upnp request and the unknown
    // element yield none. The input also holds an empty address between two semicolons, a port
    // that is no number, and a relay server absent from kOwn.
    auto calls = read(
        L"<args action=\"connection\"><listen ip=\"10.0.0.2;;10.0.0.3\" port=\"4000\" key=\"k\" "
        L"direction=\"out\"/><listen ip=\"10.0.0.4\" port=\"x\" key=\"k\" direction=\"in\"/>"
        L"<listen-please type=\"upnp\" key=\"u\" direction=\"out\"/>"
        L"<listen-please type=\"local\" key=\"l\" direction=\"out\"/>"
        L"<ts host=\"CUC|10.9.9.9:8080,443;CTC|10.1.2.3:443,8080;CTC|10.66.6.6:443;\" key=\"r\"/>"
        L"<tshttp key=\"h\"/><other/></args>");
    ASSERT_EQ(calls.size(), 5u);  // the "upnp" request asks for nothing
    EXPECT_EQ(calls[0].kind, Call::kReceiverCreateConnector);
    ASSERT_EQ(calls[0].candidates.size(), 2u);
    EXPECT_EQ(calls[0].candidates[1].address, L"10.0.0.3");
    EXPECT_EQ(calls[0].candidates[1].port, 4000);
    EXPECT_EQ(calls[0].candidates[1].key, L"k");
    // The direction picks the side: "out" gave a receiver's connector above, "in" gives a
    // sender's.
    EXPECT_EQ(calls[1].kind, Call::kSenderCreateConnector);
    // An unreadable port becomes 0 and does not drop the call.
    EXPECT_EQ(calls[1].candidates[0].port, 0);
    EXPECT_EQ(calls[2].kind, Call::kReceiverCreateListener);
    EXPECT_EQ(calls[2].key, L"l");
    EXPECT_EQ(calls[3].kind, Call::kReceiverTcpRelay);
    // Operator order, 443 first; the server our own list lacks is dropped.
    EXPECT_EQ(calls[3].servers, (std::vector<std::wstring>{L"10.1.2.3:443", L"10.1.2.3:8080",
                                                           L"10.9.9.9:443", L"10.9.9.9:8080"}));
    EXPECT_EQ(calls[4].kind, Call::kReceiverCreateHttpTunnel);
    EXPECT_TRUE(calls[4].servers.empty());  // no host: still called, with no server

    // A switched-off method ends the walk; an override without its root ignores the action.
    TTransferOverride noTcp{true, true, false, true};
    // The listen stands after the refused ts, so an empty result covers the elements that follow
    // it as well as the ts itself.
    EXPECT_TRUE(
        read(L"<args><ts host=\"\" key=\"r\"/><listen ip=\"1.2.3.4\" port=\"1\"/></args>", noTcp)
            .empty());
    EXPECT_TRUE(read(L"<args><listen ip=\"1.2.3.4\" port=\"1\"/></args>", {false, true, true, true})
                    .empty());
}
