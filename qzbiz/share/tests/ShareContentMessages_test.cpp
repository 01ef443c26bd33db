/*
 * Checks the text the share-content builders write and what the readers make of text that arrives.
 * Builder output is compared as canonical XML in one batch, and attribute order is then checked on
 * the raw text. The other tests cover address lists and connection candidates, the rule for who
 * starts as sender, and the values readers fall back to when something is absent or malformed.
 * Most sample records start from one helper and are changed per case.
 */
#include "qzbiz/share/ShareContentMessages.h"

#include <gtest/gtest.h>

#include "qzbiz/core/tests/CanonicalXml.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

using namespace qzbiz;
using namespace qzbiz::sharemsg;
using qzsys::txtutil::convert_wcs_to_utf8;

namespace {

using qzbiz_test::Canonical;

// Attribute order is part of the wire form; C14N sorts attributes, so order is checked apart.
void ExpectOrder(const std::wstring& body, std::vector<std::wstring> names) {
    // The search position moves forward through the body, so the names must occur in the order
    // given. A name listed twice has to be found twice.
    std::size_t at = 0;
    for (const auto& n : names) {
        // The space before and the equals sign after make this match a whole attribute name: "id"
        // is not found inside "session-id=", where a hyphen stands before it.
        const std::size_t p = body.find(L" " + n + L"=", at);
        // A failed ASSERT leaves this helper only, so the calling test goes on with its next
        // check.
        ASSERT_NE(p, std::wstring::npos)
            << convert_wcs_to_utf8(n) << " in " << convert_wcs_to_utf8(body);
        at = p + 1;
    }
}

// Gives a record whose values strain the writers: the name holds characters that XML must escape,
// and so does the address. Fields not set here keep their defaults, which the plain cases below
// rely on.
CFileShareInfo Info() {
    CFileShareInfo i;
    i.m_shareContentId = L"ab-CD";
    i.m_sessionId = L"TALVEXS00112233";
    i.m_fileName = L"a&b <c>.txt";
    // This is above 4294967295, so a size cut to 32 bits would come out as 705032704 and fail the
    // comparison.
    i.m_fileSize = 5000000000ULL;
    i.m_downloadUrl = L"http://127.0.0.1:1/d?id=1&x=2";
    i.m_md5 = L"0123abcd";
    return i;
}

}  // namespace

// Pairs each built body with the XML it must equal. A new builder case needs just one more pair,
// but its attribute order has to be checked separately below.
TEST(ShareContentMessages, BodiesMatchTheirTables) {
    CFileShareInfo preview = Info();
    preview.m_previewImage = L"AAEC";
    // With this set, file-type becomes "direct-send-image". The preview text goes into an element
    // of its own after the file, not into an attribute.
    preview.m_directSendImage = 1;
    CFileShareInfo converted = Info();
    // In these cases p2ptorelay="1" needs this flag, the word ScV2 among the modes and a transmit
    // type of relay. The cases below take away one condition at a time.
    converted.m_convertedToRelay = true;
    converted.m_modes = L"block;relay;p2p;relayV2;ScV2";
    // Differs from the record above in its modes alone, so a change in the output can only come
    // from them.
    CFileShareInfo lowerScv2 = converted;
    lowerScv2.m_modes = L"block;scV2";

    CP2PTransportArgs own;
    own.m_ownInnerAddresses = {L"192.168.0.1", L"10.0.0.2"};
    own.m_ownOuterAddress = L"1.2.3.4";
    own.m_ownTcpPort = 4000;
    own.m_ownUdpInnerPort = 4001;
    own.m_ownUdpOuterPort = 4002;
    // Written as hex without a prefix, so this becomes "330000". When no transport data is passed,
    // the accept body carries "200001" and empty address and port attributes instead.
    own.m_ownPreferTypes = 0x330000;

    const std::vector<std::pair<std::wstring, std::string>>
        cases =
            {
                {BuildReadyBody(L"AB-Cd"),
                 R"(<share-content action="ready"><file id="ab-cd"/></share-content>)"},
                {BuildReconnectBody(L"AB", 0),
                 R"(<share-content action="reconnect"><file id="AB" operate="p2ptorelay" url=""/></share-content>)"},
                {BuildReconnectBody(L"AB", 77),
                 R"(<share-content action="reconnect"><file id="AB" operate="p2ptorelay" url="" completesize="77"/></share-content>)"},
                {BuildCompleteBody(L"id", L"u&1"),
                 R"(<share-content action="complete"><file id="id" url="u&amp;1"/></share-content>)"},
                {BuildCancelBody(L"id", L"", L""),
                 R"(<share-content action="cancel"><file id="id" url="" reason="cancel"/></share-content>)"},
                {BuildCancelBody(L"id", L"u", L"image-exist"),
                 R"(<share-content action="cancel"><file id="id" url="u" reason="image-exist"/></share-content>)"},
                {BuildHttpRelayInfoBody(Info(), {true, false, false}),
                 R"(<action type="share-content" method="request"><transmit type="block" session-id="TALVEXS00112233"/><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="http://127.0.0.1:1/d?id=1&amp;x=2" md5="0123abcd" id="ab-CD" file-type="unknown"/></action>)"},
                {BuildHttpRelayInfoBody(converted, {false, false, false}),
                 R"(<action type="share-content" method="request"><transmit type="relay" session-id="TALVEXS00112233"/><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="http://127.0.0.1:1/d?id=1&amp;x=2" md5="0123abcd" id="ab-CD" p2ptorelay="1" file-type="unknown"/></action>)"},
                // Only the capitalised word asks for the flag; block mode never carries it.
                {BuildHttpRelayInfoBody(lowerScv2, {false, false, false}),
                 R"(<action type="share-content" method="request"><transmit type="relay" session-id="TALVEXS00112233"/><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="http://127.0.0.1:1/d?id=1&amp;x=2" md5="0123abcd" id="ab-CD" file-type="unknown"/></action>)"},
                {BuildHttpRelayInfoBody(converted, {true, false, false}),
                 R"(<action type="share-content" method="request"><transmit type="block" session-id="TALVEXS00112233"/><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="http://127.0.0.1:1/d?id=1&amp;x=2" md5="0123abcd" id="ab-CD" file-type="unknown"/></action>)"},
                {BuildHttpRelayInfoBody(preview, {false, false, true}),
                 R"(<action type="share-content" method="request"><transmit type="relay" session-id="TALVEXS00112233"/><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="http://127.0.0.1:1/d?id=1&amp;x=2" md5="0123abcd" id="ab-CD" file-type="direct-send-image"/><preview-image>AAEC</preview-image></action>)"},
                {BuildWapPushBody(Info()),
                 R"(<action type="share-content"><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="http://127.0.0.1:1/d?id=1&amp;x=2"/></action>)"},
                {BuildInvitationBody(preview, kDefaultModes, {L"192.168.0.1", L"10.0.0.2"}), R"(<share-content id="ab-CD"><caps modes="block;relay;p2p;relayV2;scV2;p2pudpv4" max-size="4194303"/><client outer-ip="" inner-ip="192.168.0.1:9999;10.0.0.2:9999;" port="0"/><fileinfo><transmit type="p2p" session-id="TALVEXS00112233"/><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="" md5="0123abcd" id="ab-CD" file-type="direct-send-image"/><preview-image>AAEC</preview-image></fileinfo></share-content>)"},
                {BuildInvitationBody(Info(), kDefaultModes, {}),
                 R"(<share-content id="ab-CD"><caps modes="block;relay;p2p;relayV2;scV2;p2pudpv4" max-size="4194303"/><client outer-ip="" inner-ip="" port="0"/><fileinfo><transmit type="p2p" session-id="TALVEXS00112233"/><file name="a&amp;b &lt;c&gt;.txt" size="5000000000" url="" md5="0123abcd" id="ab-CD"/></fileinfo></share-content>)"},
                {BuildInvitationAnswerBody(L"x", kPlainModes),
                 R"(<share-content id="x"><caps modes="block;relay;p2p;relayV2" max-size="4194303"><client outer-ip="" inner-ip="" port="0"/></caps></share-content>)"},
                {BuildAcceptBody(L"id", L"", 0, nullptr),
                 R"(<share-content action="accept"><file id="id"/><client prefer-types="200001" inner-ip="" outer-ip="" net-type="" udp-inner-port="" udp-outer-port="" tcp-port=""/></share-content>)"},
                {BuildAcceptBody(L"id", L"u", 12, &own),
                 R"(<share-content action="accept"><file id="id" url="u" completesize="12"/><client prefer-types="330000" inner-ip="C0A80001;0A000002" outer-ip="1.2.3.4" net-type="7" udp-inner-port="4001" udp-outer-port="4002" tcp-port="4000"/></share-content>)"},
                {BuildCandidateAnswer(own),
                 R"(<share-content><client prefer-types="330000" inner-ip="C0A80001;0A000002" outer-ip="1.2.3.4" net-type="7" udp-inner-port="4001" udp-outer-port="4002" tcp-port="4000"/></share-content>)"},
                {BuildFixedAnswer(),
                 R"(<share-content><client prefer-types="200001" inner-ip="00000000;" outer-ip="" net-type="7" udp-inner-port="0" udp-outer-port="0" tcp-port="0"/></share-content>)"},
                {kPlainAcceptAnswer,
                 R"(<share-content><client prefer-types="200001"/></share-content>)"},
                {BuildAutoAcceptBody(L"", L"id", 0),
                 R"(<share-content action="accept"><file url="" id="id"/></share-content>)"},
                {BuildAutoAcceptBody(L"u", L"id", 9),
                 R"(<share-content action="accept"><file url="u" id="id" completesize="9"/></share-content>)"},
            };
    const auto results = Canonical(cases);
    // The loop below runs over the results, not the cases, so a short or empty result list would
    // pass unnoticed without this check. The last entry is printed to help explain a mismatch.
    ASSERT_EQ(results.size(), cases.size()) << (results.empty() ? "" : results.back());
    // The index in the failure message is the pair's place in the list above, counted from 0.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "same") << i;

    ExpectOrder(BuildReconnectBody(L"AB", 77), {L"id", L"operate", L"url", L"completesize"});
    // The automatic accept writes url before id, while the accept checked next writes id first.
    // Canonical comparison would not notice if the two were swapped.
    ExpectOrder(BuildAutoAcceptBody(L"u", L"id", 9), {L"url", L"id", L"completesize"});
    // One list covers two elements here: the first three names belong to the file, the rest to the
    // client that follows it.
    ExpectOrder(BuildAcceptBody(L"id", L"u", 12, &own),
                {L"id", L"url", L"completesize", L"prefer-types", L"inner-ip", L"outer-ip",
                 L"net-type", L"udp-inner-port", L"udp-outer-port", L"tcp-port"});
    // "type" is listed twice on purpose: the first is the action's, the second the transmit's.
    // With no flag set the transmit type is relay, so p2ptorelay must appear, between id and
    // file-type.
    ExpectOrder(BuildHttpRelayInfoBody(converted, {}),
                {L"type", L"method", L"type", L"session-id", L"name", L"size", L"url", L"md5",
                 L"id", L"p2ptorelay", L"file-type"});
    // The empty reason still yields a reason attribute, since "cancel" is written in its place.
    ExpectOrder(BuildCancelBody(L"i", L"u", L""), {L"action", L"id", L"url", L"reason"});
    // The invitation's client follows caps; the answer's lies inside it.
    EXPECT_NE(BuildInvitationBody(Info(), kDefaultModes, {}).find(L"/><client"),
              std::wstring::npos);
    // A quote followed directly by ">" ends an opening tag, so the client is a child of caps. In
    // the invitation "/>" closes caps first, which makes the two siblings.
    EXPECT_NE(BuildInvitationAnswerBody(L"x", kPlainModes).find(L"\"><client"), std::wstring::npos);
}

TEST(ShareContentMessages, AddressesAndPreferTypes) {
    // The first part of the address lands in the highest byte: 192 is C0, 168 is A8, then 00 and
    // 01.
    EXPECT_EQ(convert_ip_unlong(L"192.168.0.1"), 0xC0A80001u);
    EXPECT_EQ(convert_ip_unlong(L"::1"), 0u);
    EXPECT_EQ(convert_ip_unlong(L"300.1.1.1"), 0u);
    EXPECT_EQ(convert_ip_unlong(L""), 0u);
    EXPECT_EQ(convert_ip_wstring(L"C0A80001"), L"192.168.0.1");
    EXPECT_EQ(convert_ip_wstring(L"zz"), L"0.0.0.0");
    EXPECT_EQ(convert_ip_wstring(L"1FFFFFFFF"), L"0.0.0.0");  // too wide is no address

    // An address that does not convert is skipped; the separator rule looks at list places.
    EXPECT_EQ(WriteAddressList({L"192.168.0.1", L"10.0.0.2"}), L"C0A80001;0A000002");
    // The separator is written after an address that is not last in the input, even if what
    // follows is skipped. That leaves the trailing one here, which the reader below accepts.
    EXPECT_EQ(WriteAddressList({L"192.168.0.1", L"fe80::1"}), L"C0A80001;");
    EXPECT_EQ(WriteAddressList({}), L"");
    EXPECT_EQ(ReadAddressList(L"C0A80001;"), (std::vector<std::wstring>{L"192.168.0.1"}));
    // Empty pieces between separators are dropped and the order of the rest is kept.
    EXPECT_EQ(ReadAddressList(L";;0A000002;;C0A80001"),
              (std::vector<std::wstring>{L"10.0.0.2", L"192.168.0.1"}));
    EXPECT_TRUE(ReadAddressList(L"").empty());

    // The net-type and the inner UDP port are malformed on purpose. They must read as 0 without
    // spoiling the values around them.
    qzsys::xml::CXmlDocument doc;
    doc.LoadXml(
        L"<share-content><client prefer-types=\"330000\" inner-ip=\"C0A80001;\" "
        L"outer-ip=\"5.6.7.8\" "
        L"net-type=\"x\" udp-inner-port=\"-1\" udp-outer-port=\"9\" tcp-port=\"4000\" "
        L"udp-punch-method=\"2\" udp-punch-id=\"77\"/></share-content>");
    const auto* client = Child(doc.RootElement(), L"client");
    CP2PTransportArgs a;
    ReadCandidates(client, a, false);
    EXPECT_EQ(a.m_peerPreferTypes, 0x330000u);
    EXPECT_EQ(a.m_peerInnerAddresses, (std::vector<std::wstring>{L"192.168.0.1"}));
    EXPECT_EQ(a.m_peerOuterAddress, L"5.6.7.8");
    EXPECT_EQ(a.m_peerNetType, 0u);
    EXPECT_EQ(a.m_peerUdpInnerPort, 0);
    EXPECT_EQ(a.m_peerUdpOuterPort, 9);
    EXPECT_EQ(a.m_peerTcpPort, 4000);
    EXPECT_EQ(a.m_peerUdpPunchMethod, 0xFFFFFFFFu);  // the accept carries no punch values
    ReadCandidates(client, a, true);
    EXPECT_EQ(a.m_peerUdpPunchMethod, 2u);
    EXPECT_EQ(a.m_udpPunchId, 77u);
    // Without a client element the peer fields go back to their defaults. The same struct is
    // reused, so the 4000 read before must not survive.
    ReadCandidates(nullptr, a, true);
    EXPECT_EQ(a.m_peerTcpPort, 0);
    EXPECT_TRUE(a.m_peerInnerAddresses.empty());

    CP2PTransportArgs own;
    // Shows the fixed width: 0x2a is padded to six lower-case hex digits, "00002a".
    own.m_ownPreferTypes = 0x2a;
    EXPECT_NE(BuildCandidateAnswer(own).find(L"prefer-types=\"00002a\""), std::wstring::npos);
}

// Both ends work out on their own who starts, so their answers are tested together. With the
// default modes on both sides, the id that sorts higher as text starts.
TEST(ShareContentMessages, ExactlyOneSideStartsAsSender) {
    struct Case {
        const wchar_t *a, *b, *modesOfA, *modesOfB;
        bool accepting, offering;
    };
    // The accepting side is A; the offering side is B. Each side sees the other's modes.
    const Case cases[] = {
        {L"900", L"100", kDefaultModes, kDefaultModes, true, false},
        {L"100", L"900", kDefaultModes, kDefaultModes, false, true},
        {L"9", L"10", kDefaultModes, kDefaultModes, true, false},  // compared as text
        // Without UDP punching on A, B always starts; A never does.
        {L"900", L"100", L"block;scV2", kDefaultModes, true, true},
    };
    for (const auto& c : cases) {
        // The arguments are the own id, the peer's id and the peer's modes. The offering call
        // below therefore swaps the ids and passes the modes of A.
        EXPECT_EQ(StartAsSenderOnAccepting(c.a, c.b, c.modesOfB), c.accepting) << c.a << c.b;
        EXPECT_EQ(StartAsSenderOnOffering(c.b, c.a, c.modesOfA), c.offering) << c.a << c.b;
    }
    // Equal ids with the default modes: nobody starts.
    EXPECT_FALSE(StartAsSenderOnAccepting(L"5", L"5", kDefaultModes));
    // Neither id sorts higher than the other, so both ends answer no.
    EXPECT_FALSE(StartAsSenderOnOffering(L"5", L"5", kDefaultModes));
}

TEST(ShareContentMessages, ReadersTakeWhatIsThereAndDefaultTheRest) {
    qzsys::xml::CXmlDocument doc;
    // The size is 2 to the power of 64, one more than 64 bits can hold. It has to read as 0, not
    // as a wrapped or largest value.
    doc.LoadXml(
        L"<share-content id=\"S1\"><caps modes=\"block;scV2\"/><fileinfo><transmit "
        L"session-id=\"sid\"/><file name=\"../x\" md5=\"m\" size=\"18446744073709551616\" "
        L"file-type=\"direct-send-image\"/><preview-image>AAA</preview-image></fileinfo>"
        L"</share-content>");
    auto inv = ReadInvitation(*doc.RootElement());
    EXPECT_EQ(inv.id, L"S1");
    EXPECT_EQ(inv.modes, L"block;scV2");
    EXPECT_TRUE(inv.hasFileInfo);
    EXPECT_EQ(inv.sessionId, L"sid");
    EXPECT_EQ(inv.name, L"../x");  // made safe where it becomes a path, not here
    EXPECT_EQ(inv.size, 0u);       // overflow
    EXPECT_TRUE(inv.directSendImage);
    EXPECT_EQ(inv.preview, L"AAA");

    // An invitation may carry nothing but its id. hasFileInfo then tells a missing fileinfo from
    // one whose values are empty.
    qzsys::xml::CXmlDocument bare;
    bare.LoadXml(L"<share-content id=\"S2\"/>");
    inv = ReadInvitation(*bare.RootElement());
    EXPECT_FALSE(inv.hasFileInfo);
    EXPECT_EQ(inv.modes, L"");

    qzsys::xml::CXmlDocument action;
    // The transmit type arrives in capitals and must come back in lower case. The absent file-type
    // must read as "unknown", the same word the builder writes.
    action.LoadXml(
        L"<action type=\"share-content\" method=\"request\"><transmit type=\"BLOCK\" "
        L"session-id=\"s\"/><file id=\"\" name=\"n\" size=\"12\" md5=\"m\" url=\"u\"/></action>");
    auto act = ReadActionRequest(*action.RootElement());
    EXPECT_TRUE(act.isRequest);
    EXPECT_EQ(act.transmitType, L"block");
    EXPECT_EQ(act.size, 12u);
    EXPECT_EQ(act.fileType, L"unknown");
    qzsys::xml::CXmlDocument notify;
    notify.LoadXml(L"<action type=\"share-content\" method=\"notify\"/>");
    EXPECT_FALSE(ReadActionRequest(*notify.RootElement()).isRequest);

    // One wrong character makes the whole text 0: "12x" does not give 12, and neither a sign nor a
    // leading space is accepted.
    for (const wchar_t* bad : {L"", L"-1", L"+3", L"12x", L" 4"})
        EXPECT_EQ(ParseSize(bad), 0u) << bad;
    // The largest 64-bit value is still valid, so the limit lies exactly between this and the
    // overflowing size above.
    EXPECT_EQ(ParseSize(L"18446744073709551615"), 18446744073709551615ULL);

    // 36 characters are the 32 hex digits and four hyphens of a UUID. Braces and upper-case digits
    // are ruled out.
    const std::wstring id = NewShareContentId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_of(L"{}ABCDEF"), std::wstring::npos);
}
