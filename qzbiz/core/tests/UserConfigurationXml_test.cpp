/*
 * Drives CUserConfigurationXml from outside: records become XML, XML becomes records again, and
 * Python's own XML, base64 and zlib modules act as an independent judge of the produced text. The
 * Written and Read helpers join the two directions, one giving the document text for a record and
 * the other parsing text into a fresh record. Further tests cover the nested old layout, the
 * decision whether a change is uploaded, the packed custom-config text and the upload body. The
 * tests build their own records and documents, so no state passes between them and their order
 * does not matter.
 */
#include "qzbiz/core/UserConfigurationXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzbiz/core/tests/CustomConfigCounterpart.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using qzbiz::CPresence;
using qzbiz::CUserConfiguration;
using qzbiz::CUserConfigurationXml;
using qzbiz::USER_CONFIG_LOCAL;
using qzbiz::USER_CONFIG_SERVICE;
using qzsys::txtutil::convert_utf8_to_wcs;
using qzsys::txtutil::convert_wcs_to_utf8;
using qzsys::xml::CXmlDocument;

// A failing script is recorded with its stderr but does not stop the test; whatever it printed is
// still returned, so the caller's comparison fails as well and shows how far the script came.
std::string Python(const std::string& script, const std::string& input) {
    auto result = qzsys_test::python(script, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

// Starts from an empty document, so the text holds nothing but what UpdateUserConfig put there.
// Updating a document that already has elements is tried separately in WrittenSettingsReadBack.
std::wstring Written(const CUserConfiguration& record) {
    CXmlDocument document;
    CUserConfigurationXml::UpdateUserConfig(record, &document);
    return document.InnerXmlToString();
}

// The record is fresh, so a setting that the XML does not mention is seen at its default. The
// checks below rely on this to tell "skipped" from "read".
CUserConfiguration Read(const std::wstring& xml, bool forUser,
                        qzbiz::EUserConfigSource source = USER_CONFIG_LOCAL) {
    CXmlDocument document;
    document.LoadXml(xml);
    CUserConfiguration record;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. A refused load
    // therefore marks the test as failed and the record is still returned.
    EXPECT_TRUE(CUserConfigurationXml::LoadNewUserConfigFromXml(record, document.RootElement(),
                                                                forUser, source));
    return record;
}

// Pins both the order and the spelling of the keys for a default record: flags as true or false,
// numbers in decimal. A key that is added, renamed or moved in the writer has to be changed in
// this listing too.
TEST(UserConfigurationXml, ANewRecordWritesTheSixteenKeysInOrder) {
    // python's ElementTree reads what we wrote: root, version, keys and values.
    const char kListing[] = R"(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
print(root.tag, repr(root.get('version')))
for child in root:
    print(child.tag, repr(child.text), len(child))
)";
    // The script parses raw bytes from stdin, so the wide text has to be turned into UTF-8 first.
    const std::string listing =
        Python(kListing, convert_wcs_to_utf8(Written(CUserConfiguration())));
    // The '' after the root shows that the version attribute is present but empty; a missing one
    // would print None. For the children, None means an element without text, and the final 0
    // means that it has no nested elements, so empty lists are still written as bare elements.
    EXPECT_EQ(listing,
              "UserConfiguration ''\n"
              "ShowLatestMessages 'false' 0\n"
              "AutoReplyEnabled 'false' 0\n"
              "MessageToSMS 'false' 0\n"
              "AutoReplyIndex '0' 0\n"
              "LongSMSSetting 'true' 0\n"
              "AwayOnIdle 'true' 0\n"
              "AwayOnIdleMinutes '5' 0\n"
              "AwayOnScreenSaver 'true' 0\n"
              "BusyOnFullScreen 'true' 0\n"
              "MoodPhrases None 0\n"
              "AutoReplies None 0\n"
              "CustomerPresences None 0\n"
              "SaveMessage 'true' 0\n"
              "WeatherDefault 'true' 0\n"
              "CityID '0' 0\n"
              "weather-region None 0\n");
}

// The values are picked to break a careless writer: a negative number, markup characters, text
// outside ASCII, and empty entries in the middle of lists.
TEST(UserConfigurationXml, WrittenSettingsReadBack) {
    CUserConfiguration record;
    record.SetVersion(L"42");
    record.SetShowLatestMessages(true);
    record.SetAutoReplyIndex(3);
    record.SetAwayOnIdleMinutes(-7);
    record.SetWeatherRegion(L"\u5317\u4eac & <\u5e02>");
    // The empty second phrase must come back as an entry of its own, or the list would shrink from
    // three to two. The third is a surrogate pair, which must return with both units unchanged.
    record.SetMoodPhrases({L"a<b>&c", L"", L"\xD83D\xDE00"});
    // An unsplit "]]>" would end a CDATA section early. Exactly five replies are given because the
    // reader fills this list to five, so a shorter one would not compare equal after the trip.
    record.GetAutoReplies() = {L"r0", L"a ]]> b", L"", L"r3", L"r4"};
    // Covers a negative and a zero presence next to ordinary ones; the number is repeated in the
    // description so that a mix-up between entries would show.
    for (int main : {-1, 0, 400, 850}) {
        CPresence presence;
        presence.SetMainPresence(main);
        presence.SetDescription(L"d" + qzsys::txtutil::int_to_wcs(main) + L" ]]>");
        record.GetCustomerPresences().push_back(presence);
    }
    const std::wstring xml = Written(record);

    // Rewriting over the written document keeps one element per key.
    CXmlDocument again;
    again.LoadXml(xml);
    CUserConfigurationXml::UpdateUserConfig(record, &again);
    // Comparing the whole text also catches moved keys and list entries that were appended a
    // second time instead of replaced.
    EXPECT_EQ(again.InnerXmlToString(), xml);

    // Has to be read for a user: with false, ShowLatestMessages and the mood phrases would be
    // passed over and stay at their defaults.
    const CUserConfiguration read = Read(xml, true);
    EXPECT_EQ(read.GetVersion(), L"42");
    EXPECT_TRUE(read.GetShowLatestMessages());
    EXPECT_EQ(read.GetAutoReplyIndex(), 3);
    EXPECT_EQ(read.GetAwayOnIdleMinutes(), -7);
    EXPECT_EQ(read.GetWeatherRegion(), record.GetWeatherRegion());
    EXPECT_EQ(read.GetMoodPhrases(), record.GetMoodPhrases());
    EXPECT_EQ(read.GetAutoReplies(), record.GetAutoReplies());
    // The loop below advances the expected iterator in step with the list just read, so a longer
    // list would run it past its end. ASSERT stops the test before that.
    ASSERT_EQ(read.GetCustomerPresences().size(), 4u);
    auto expected = record.GetCustomerPresences().begin();
    for (const auto& presence : read.GetCustomerPresences()) {
        EXPECT_EQ(presence.GetMainPresence(), expected->GetMainPresence());
        EXPECT_EQ(presence.GetDescription(), expected->GetDescription());
        ++expected;
    }
}

TEST(UserConfigurationXml, ReaderCases) {
    // One row is one document body with the way it is loaded and a check on the result. A new
    // reader rule can be covered by adding a row.
    struct Case {
        const char* what;
        std::wstring body;  // children of UserConfiguration
        bool forUser;
        qzbiz::EUserConfigSource source;
        std::function<void(const CUserConfiguration&)> check;
    };
    const Case cases[] = {
        {"auto replies always five", L"<AutoReplies><string1>second</string1></AutoReplies>", true,
         USER_CONFIG_LOCAL,
         [](const CUserConfiguration& r) {
             // The digit in the element name is the position: string1 lands at index 1, and
             // indexes 0 and 2 to 4 are filled with empty strings.
             EXPECT_EQ(r.GetAutoReplies(),
                       (std::list<std::wstring>{L"", L"second", L"", L"", L""}));
         }},
        {"custom presence from the name",
         L"<CustomerPresences><CustomerPresence400><![CDATA[in a meeting]]></CustomerPresence400>"
         L"<Away100>old</Away100></CustomerPresences>",
         true, USER_CONFIG_LOCAL,
         [](const CUserConfiguration& r) {
             // The number comes from the end of the element name, 400 from CustomerPresence400 and
             // 100 from Away100. This form accepts both prefixes, whereas the old form further
             // down skips a name such as Other300.
             ASSERT_EQ(r.GetCustomerPresences().size(), 2u);
             EXPECT_EQ(r.GetCustomerPresences().front().GetMainPresence(), 400);
             EXPECT_EQ(r.GetCustomerPresences().front().GetDescription(), L"in a meeting");
             EXPECT_EQ(r.GetCustomerPresences().back().GetMainPresence(), 100);
         }},
        {"per-user keys need a user id",
         L"<ShowLatestMessages>true</ShowLatestMessages><WindowLastX>77</WindowLastX>"
         L"<MoodPhrases><string>m</string></MoodPhrases>",
         false, USER_CONFIG_LOCAL,
         [](const CUserConfiguration& r) {
             // Without a user the flag keeps its default of false although the XML says true,
             // while the window position is still taken over.
             EXPECT_FALSE(r.GetShowLatestMessages());
             EXPECT_EQ(r.GetWindowLastX(), 77);
             EXPECT_TRUE(r.GetMoodPhrases().empty());
         }},
        {"values as the conventions read them",
         L"<AwayOnIdle> TRUE\t</AwayOnIdle><AwayOnScreenSaver>1</AwayOnScreenSaver>"
         L"<CityID> 101010100 </CityID><SaveMessage/><Unknown>x</Unknown>"
         L"<ShowTimestampEveryMsg>false</ShowTimestampEveryMsg><DOVRELSetting>7</DOVRELSetting>"
         L"<MultiChatPortaitShow>false</MultiChatPortaitShow>",
         true, USER_CONFIG_LOCAL,
         [](const CUserConfiguration& r) {
             // Surrounding blanks and letter case are ignored, so " TRUE" followed by a tab counts
             // as true.
             EXPECT_TRUE(r.GetAwayOnIdle());
             // The default here is true, so "1" is not merely ignored: text other than "true" sets
             // the flag to false.
             EXPECT_FALSE(r.GetAwayOnScreenSaver()) << "only \"true\" is true";
             EXPECT_EQ(r.GetCityID(), 101010100);
             EXPECT_TRUE(r.GetSaveMessage()) << "an empty element keeps the value";
             EXPECT_FALSE(r.GetShowTimestampEveryMsg());
             // The reader stores the number as it stands; 7 could not come from the setter, which
             // stores 1 or 0.
             EXPECT_EQ(r.GetDOVRELSetting(), 7);
             // The element is spelled MultiChatPortaitShow and the accessor MutiChatProtriaitShow.
             // The element spelling belongs to the file format and cannot follow a rename of the
             // accessor.
             EXPECT_FALSE(r.GetMutiChatProtriaitShow());
         }},
        {"local paths come from the local file",
         L"<SavePath>/home/u/in</SavePath><ConversationBackgroundImage>b.png"
         L"</ConversationBackgroundImage>",
         true, USER_CONFIG_LOCAL,
         [](const CUserConfiguration& r) {
             EXPECT_EQ(r.GetSavePath(), L"/home/u/in");
             EXPECT_EQ(r.GetBackgroundImage(), L"b.png");
         }},
        {"never from the service",
         L"<SavePath>/etc</SavePath><ConversationBackgroundImage>/etc/x</"
         L"ConversationBackgroundImage>"
         L"<SaveMessage>false</SaveMessage>",
         true, USER_CONFIG_SERVICE,
         [](const CUserConfiguration& r) {
             // The same two elements as in the row before now leave the paths empty. SaveMessage,
             // true by default, does turn false, which shows that the document was read and just
             // the paths were left out.
             EXPECT_EQ(r.GetSavePath(), L"");
             EXPECT_EQ(r.GetBackgroundImage(), L"");
             EXPECT_FALSE(r.GetSaveMessage());
         }},
    };
    // Read is shared by the rows, so the trace is what names the row when a check inside it fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(
            Read(L"<UserConfiguration>" + c.body + L"</UserConfiguration>", c.forUser, c.source));
    }
    CUserConfiguration record;
    EXPECT_FALSE(
        CUserConfigurationXml::LoadNewUserConfigFromXml(record, nullptr, true, USER_CONFIG_LOCAL));
}

// In this layout the settings sit in groups below server-config, and the version is an attribute
// of server-config and not of the root.
TEST(UserConfigurationXml, TheOldFormReadsItsGroups) {
    CXmlDocument document;
    document.LoadXml(
        L"<UserConfiguration><server-config version=\"9\">"
        L"<ConversationSetting><ShowLatestMessages>true</ShowLatestMessages>"
        L"<AutoReplyIndex>2</AutoReplyIndex></ConversationSetting>"
        L"<LongSMSSetting>false</LongSMSSetting>"
        L"<CustomerPresences><CustomerPresence100>away</CustomerPresence100>"
        L"<Other300>skipped</Other300></CustomerPresences>"
        L"<SensorSetting><AwayOnIdleMinutes>15</AwayOnIdleMinutes></SensorSetting>"
        L"<TipWindowSetting><OnlineNotify>2</OnlineNotify></TipWindowSetting>"
        L"</server-config></UserConfiguration>");
    CUserConfiguration record;
    // Without a user the old form is refused as a whole, unlike the newer reader, which still
    // takes the keys that are not tied to a user.
    EXPECT_FALSE(
        CUserConfigurationXml::LoadUserConfigFromXml(record, &document, false, USER_CONFIG_LOCAL));
    ASSERT_TRUE(
        CUserConfigurationXml::LoadUserConfigFromXml(record, &document, true, USER_CONFIG_LOCAL));
    EXPECT_EQ(record.GetVersion(), L"9");
    EXPECT_TRUE(record.GetShowLatestMessages());
    EXPECT_EQ(record.GetAutoReplyIndex(), 2);
    EXPECT_FALSE(record.GetLongSMSSetting());
    // Two entries go in and one comes out: Other300 does not have the CustomerPresence prefix.
    ASSERT_EQ(record.GetCustomerPresences().size(), 1u);
    EXPECT_EQ(record.GetCustomerPresences().front().GetDescription(), L"away");
    EXPECT_EQ(record.GetAwayOnIdleMinutes(), 15);
    EXPECT_EQ(record.GetOnlineNotify(), 2);

    CXmlDocument noServerConfig;
    // A missing server-config counts as success with nothing to read; a wrong root element, tried
    // next, is a failure.
    noServerConfig.LoadXml(L"<UserConfiguration/>");
    EXPECT_TRUE(CUserConfigurationXml::LoadUserConfigFromXml(record, &noServerConfig, true,
                                                             USER_CONFIG_LOCAL));
    CXmlDocument none;
    none.LoadXml(L"<Other/>");
    EXPECT_FALSE(
        CUserConfigurationXml::LoadUserConfigFromXml(record, &none, true, USER_CONFIG_LOCAL));
}

TEST(UserConfigurationXml, WhatTheServiceKeeps) {
    // The common starting point. Each row changes one thing in a copy of it, so the answer can be
    // put down to that single change.
    const CUserConfiguration held;
    struct Case {
        const char* what;
        std::function<void(CUserConfiguration&)> change;
        bool upload;
    };
    // Being written to the XML is not the same as being worth an upload: SaveMessage and CityID
    // are among the written keys, yet changing them alone gives false.
    const Case cases[] = {
        {"nothing", [](CUserConfiguration&) {}, false},
        {"weather region", [](CUserConfiguration& r) { r.SetWeatherRegion(L"x"); }, true},
        {"a sensor value", [](CUserConfiguration& r) { r.SetAwayOnIdleMinutes(6); }, true},
        {"tip window", [](CUserConfiguration& r) { r.SetNewMessageNotify(false); }, true},
        {"custom presence count",
         [](CUserConfiguration& r) { r.GetCustomerPresences().emplace_back(); }, true},
        {"a mood phrase", [](CUserConfiguration& r) { r.SetMoodPhrases({L"m"}); }, true},
        {"history saving", [](CUserConfiguration& r) { r.SetSaveMessage(false); }, false},
        {"weather city", [](CUserConfiguration& r) { r.SetCityID(5); }, false},
        {"window geometry", [](CUserConfiguration& r) { r.SetWindowLastX(1); }, false},
    };
    for (const auto& c : cases) {
        CUserConfiguration changed = held;
        c.change(changed);
        EXPECT_EQ(CUserConfigurationXml::NeedUpdateServer(changed, held), c.upload) << c.what;
    }
    // Same counts, different contents.
    CUserConfiguration a, b;
    // The list stores copies, so the description set between the two pushes reaches the second
    // record alone. Both then hold one entry with presence 400, and a comparison by count would
    // miss the difference.
    CPresence p;
    p.SetMainPresence(400);
    a.GetCustomerPresences().push_back(p);
    p.SetDescription(L"busy");
    b.GetCustomerPresences().push_back(p);
    EXPECT_TRUE(CUserConfigurationXml::NeedUpdateServer(a, b));
}

TEST(UserConfigurationXml, CustomConfigTextDecodesWithPython) {
    const std::wstring document = Written(CUserConfiguration());
    const std::wstring text = CUserConfigurationXml::EncodeCustomConfig(document);
    // Takes the gzip layout apart by hand: 10 header bytes are skipped, the raw deflate data
    // follows (-15 means no zlib wrapper), and the last 8 bytes are the trailer, whose final four
    // give the unpacked length in little-endian order. With validate=True, line breaks inside the
    // base64 text would be an error.
    const char kDecode[] = R"(
import sys, base64, struct, zlib
frame = base64.b64decode(sys.stdin.buffer.read(), validate=True)
text = zlib.decompressobj(-15).decompress(frame[10:-8])
assert struct.unpack('<I', frame[-4:])[0] == len(text)
sys.stdout.buffer.write(text)
)";
    EXPECT_EQ(Python(kDecode, convert_wcs_to_utf8(text)), convert_wcs_to_utf8(document));

    // And what python frames the same way decodes here.
    const std::string utf8 = "<ConversationSetting>\xe4\xb8\xad</ConversationSetting>";
    // Decoding yields UTF-8 bytes and not wide text, so the one Chinese character is compared as
    // its three bytes.
    std::string decoded;
    ASSERT_TRUE(CUserConfigurationXml::DecodeCustomConfig(qzbiz_test::ServiceCopy(utf8), decoded));
    EXPECT_EQ(decoded, utf8);
    // The exclamation marks are outside the base64 alphabet, and the decoder must report that by
    // returning false.
    EXPECT_FALSE(CUserConfigurationXml::DecodeCustomConfig(L"H4sIAAAA!!", decoded));
}

TEST(UserConfigurationXml, TheUploadBodyAsAnXmlReaderSeesIt) {
    // The region needs escaping to survive as text, while the second argument uses the base64
    // characters +, / and =, which XML takes as they are.
    const std::wstring body = CUserConfigurationXml::BuildUploadBody(L"a&b<c>", L"H4sI+/=");
    const char kListing[] = R"(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
def walk(e, depth):
    print('  ' * depth + e.tag, sorted(e.attrib.items()), repr(e.text))
    for c in e: walk(c, depth + 1)
walk(root, 0)
)";
    // The indentation shows the nesting: the empty config element stands beside configs, not
    // inside it. Attributes are sorted by the script, so their written order is of no concern.
    EXPECT_EQ(Python(kListing, convert_wcs_to_utf8(body)),
              "args [] None\n"
              "  userinfo [] None\n"
              "    configs [] None\n"
              "      config [('name', 'weather-region')] 'a&b<c>'\n"
              "    config [] None\n"
              "    custom-config [('type', 'PC')] 'H4sI+/='\n");
}

}  // namespace
