// The typed headers: the fields each class reads from text, builds from values and writes.
#include <gtest/gtest.h>

#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/PelqCSeqHeader.h"
#include "qzprotocol/PelqCallIdHeader.h"
#include "qzprotocol/PelqContentLengthHeader.h"
#include "qzprotocol/PelqEndPointsHeader.h"
#include "qzprotocol/PelqExpiresHeader.h"
#include "qzprotocol/PelqFromHeader.h"
#include "qzprotocol/PelqSourceHeader.h"
#include "qzprotocol/PelqToHeader.h"
#include "qzprotocol/PelqWWWAuthenticateHeader.h"
#include "qzsys/TxtUtil.h"

namespace {

using namespace qzprotocol::pelq;

TEST(PelqTypedHeaders, FixTheirNames) {
    EXPECT_EQ(CPelqAuthorizationHeader().Name(), L"A");
    EXPECT_EQ(CPelqCallIdHeader().Name(), L"I");
    EXPECT_EQ(CPelqContentLengthHeader().Name(), L"L");
    EXPECT_EQ(CPelqCSeqHeader().Name(), L"Q");
    EXPECT_EQ(CPelqEndPointsHeader().Name(), L"EP");
    EXPECT_EQ(CPelqExpiresHeader().Name(), L"X");
    EXPECT_EQ(CPelqFromHeader().Name(), L"F");
    EXPECT_EQ(CPelqSourceNicknameHeader().Name(), L"SN");
    EXPECT_EQ(CPelqWWWAuthenticateHeader().Name(), L"W");
    // Plain classes keep the text as passed; classes with a syntax of their own do not.
    EXPECT_EQ(CPelqToHeader(L" t ;p=1").RawValue(), L" t ;p=1");
    EXPECT_EQ(CPelqCallIdHeader(L"5").RawValue(), L"");
}

// A value without parameters is held once as both value and raw value; changing the value must
// still leave the raw value as it came, in the header and in a copy made before.
TEST(PelqTypedHeaders, KeepTheRawValueWhenTheValueChanges) {
    CPelqToHeader header(L"sip:1@t.example");
    EXPECT_EQ(header.Value(), L"sip:1@t.example");
    EXPECT_EQ(header.RawValue(), L"sip:1@t.example");
    const CPelqToHeader before = header;
    header.Value(L"sip:2@t.example");
    EXPECT_EQ(header.RawValue(), L"sip:1@t.example");
    header.Parse(L"sip:3@t.example;p=1");
    EXPECT_EQ(header.Value(), L"sip:3@t.example");
    EXPECT_EQ(header.RawValue(), L"sip:1@t.example");
    EXPECT_EQ(header.ToString(), L"T: sip:3@t.example;p=1");
    EXPECT_EQ(before.Value(), L"sip:1@t.example");
    EXPECT_EQ(before.RawValue(), L"sip:1@t.example");
    // Blanks around the text make it differ from the value, so both are kept.
    const CPelqToHeader padded(L" sip:4 ");
    EXPECT_EQ(padded.Value(), L"sip:4");
    EXPECT_EQ(padded.RawValue(), L" sip:4 ");
}

TEST(PelqTypedHeaders, ReadTheNumberAtTheStartOfTheText) {
    struct {
        std::wstring text;
        int callId, length, seconds;
    } cases[] = {
        {L"17", 17, 17, 17},
        {L"5;x=1", 5, 5, 5},
        {L" 42x", 42, 42, 42},
        {L"-3", -3, -3, -3},
        // Without a number: 0 for I and X, and for L a count no body has.
        {L"abc", 0, -1, 0},
        {L"", 0, -1, 0},
        {L"99999999999", 0, -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPelqCallIdHeader(c.text).CallId(), c.callId) << c.text.size();
        EXPECT_EQ(CPelqContentLengthHeader(c.text).Length(), c.length) << c.text.size();
        EXPECT_EQ(CPelqExpiresHeader(c.text).Seconds(), c.seconds) << c.text.size();
    }
    EXPECT_EQ(CPelqCallIdHeader(17).Value(), L"17");
    EXPECT_EQ(CPelqContentLengthHeader(3).ToString(), L"L: 3");
    CPelqExpiresHeader expires(L"600;refresh");
    EXPECT_EQ(expires.ToString(), L"X: 600;refresh");
    expires.Seconds(30);
    EXPECT_EQ(expires.ToString(), L"X: 30;refresh");
}

// What the base class keeps of a header, for comparing two built different ways.
void ExpectSameBase(const CPelqHeader& fromWire, const CPelqHeader& fromText,
                    const std::string& utf8) {
    EXPECT_EQ(fromWire.Name(), fromText.Name()) << utf8;
    EXPECT_EQ(fromWire.StoredValue(), fromText.StoredValue()) << utf8;
    EXPECT_EQ(fromWire.Value(), fromText.Value()) << utf8;
    EXPECT_EQ(fromWire.RawValue(), fromText.RawValue()) << utf8;
    EXPECT_EQ(fromWire.Parameters(), fromText.Parameters()) << utf8;
    EXPECT_EQ(fromWire.ToString(), fromText.ToString()) << utf8;
}

// The parser builds headers from the received bytes; each class must hold what it holds when
// built from the same text decoded, with or without parameters, in any script.
TEST(PelqTypedHeaders, BuiltFromReceivedBytesEqualTheSameTextDecoded) {
    const std::string values[] = {// Numbers, with and without parameters.
                                  "", "17", "-3", "42x", "99999999999", "5;x=1", ";5",
                                  // Sequence forms.
                                  "12 M", "3  BN", "7 i;p=1",
                                  // Addresses and parameter lists, empty pieces included.
                                  "sip:1@t.example", "sip:1@t.example;p=3;EPID=ep-1",
                                  "a ; B = 1 ;; c", ";;", "x;", "text/xml; charset=utf-8",
                                  "600;refresh",
                                  // Another script in the value and in a parameter.
                                  "\xE4\xBD\xA0\xE5\xA5\xBD;\xE5\x90\x8D=\xF0\x9F\x98\x80"};
    using qzsys::txtutil::convert_utf8_to_wcs;
    for (const std::string& utf8 : values) {
        // The flag the parser gives: the block around a value is ASCII when the value is.
        const TPelqWireValue wire{utf8, qzsys::txtutil::is_ascii(utf8)};
        const std::wstring text = convert_utf8_to_wcs(utf8);
        ExpectSameBase(CPelqToHeader(wire), CPelqToHeader(text), utf8);
        // The class built both ways, with a field of its own syntax compared too.
        const auto same = [&](const auto& fromWire, const auto& fromText, auto field) {
            ExpectSameBase(fromWire, fromText, utf8);
            EXPECT_EQ(field(fromWire), field(fromText)) << utf8;
        };
        same(CPelqFromHeader(wire), CPelqFromHeader(text), [](auto& h) { return h.Epid(); });
        same(CPelqCallIdHeader(wire), CPelqCallIdHeader(text), [](auto& h) { return h.CallId(); });
        same(CPelqContentLengthHeader(wire), CPelqContentLengthHeader(text),
             [](auto& h) { return h.Length(); });
        same(CPelqExpiresHeader(wire), CPelqExpiresHeader(text),
             [](auto& h) { return h.Seconds(); });
        same(CPelqCSeqHeader(wire), CPelqCSeqHeader(text), [](auto& h) { return h.Number(); });
        same(CPelqCSeqHeader(wire), CPelqCSeqHeader(text), [](auto& h) { return h.Method(); });
    }
}

TEST(PelqTypedHeaders, CSeqReadsNumberAndMethodFromExactlyTwoPieces) {
    CPelqCSeqHeader parsed(L"2 r;x=1");
    EXPECT_EQ(parsed.Number(), 2);
    EXPECT_EQ(parsed.Method(), L"R");
    EXPECT_EQ(parsed.Value(), L"2 r");
    EXPECT_EQ(parsed.GetParameter(std::wstring(L"x"))->Value(), L"1");
    EXPECT_EQ(parsed.ToString(), L"Q: 2 r;x=1");

    for (const wchar_t* text : {L"1 R extra", L"1", L""}) {
        CPelqCSeqHeader odd(text);
        EXPECT_EQ(odd.Number(), 0);
        EXPECT_EQ(odd.Method(), L"");
    }

    CPelqCSeqHeader built(3, L" m ");
    EXPECT_EQ(built.Value(), L"3 m");
    EXPECT_FALSE(built.Equals(CPelqCSeqHeader(L"3 M")));
    EXPECT_TRUE(CPelqCSeqHeader(3, L"M").Equals(CPelqCSeqHeader(L"3 m")));
    built.Number(4);
    EXPECT_EQ(built.ToString(), L"Q: 4 m");

    // A copy keeps the typed fields.
    const CPelqCSeqHeader copy = parsed;
    EXPECT_TRUE(copy.Equals(parsed));
    EXPECT_EQ(copy.ToString(), parsed.ToString());
}

TEST(PelqTypedHeaders, EndPointsAreTheTrimmedCommaPieces) {
    CPelqEndPointsHeader parsed(L" a , b,,c ");
    EXPECT_EQ(parsed.EndPoints(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(parsed[2], L"c");
    EXPECT_EQ(parsed[3], L"");  // past the end of a list the server sent
    CPelqEndPointsHeader built(std::vector<std::wstring>{L"x", L"y"});
    EXPECT_EQ(built.ToString(), L"EP: x, y");
    EXPECT_EQ(CPelqEndPointsHeader(built.Value()).EndPoints(), built.EndPoints());
}

TEST(PelqTypedHeaders, FromPutsEpidBeforePInItsValue) {
    CPelqFromHeader built(L" sip:1@t.example ", L"");
    EXPECT_EQ(built.ToString(), L"F: sip:1@t.example;epid=");
    EXPECT_EQ(built.Epid(), L"");

    CPelqFromHeader parsed(L"sip:1@t.example;p=3;x=0;epid=9");
    EXPECT_EQ(parsed.Epid(), L"9");
    EXPECT_EQ(parsed.Value(), L"sip:1@t.example;epid=9;p=3");
    EXPECT_EQ(parsed.ToString(), L"F: sip:1@t.example;p=3;x=0;epid=9");
    EXPECT_EQ(CPelqFromHeader(L"a").Value(), L"a");
}

TEST(PelqTypedHeaders, AuthorizationWritesItsFieldsInAFixedOrder) {
    CPelqAuthorizationHeader fiveFields(L"Verify", L"picc", L"GeneralPic", L"\"resp\"", L"c1");
    EXPECT_EQ(fiveFields.Value(),
              L"Verify algorithm=\"picc\",response=\"resp\",chid=\"c1\",type=\"GeneralPic\"");
    EXPECT_EQ(CPelqAuthorizationHeader(L"Digest", L"SHA1-sess-v4", L"r").Value(),
              L"Digest algorithm=\"SHA1-sess-v4\",response=\"r\"");
    CPelqAuthorizationHeader eight(L"Digest", L"a", L"r", L"cn", L"s", L"ss", L"pd", L"pc");
    EXPECT_EQ(eight.Value(),
              L"Digest algorithm=\"a\",response=\"r\",cnonce=\"cn\",salt=\"s\",ssic=\"ss\","
              L"pid=\"pd\",pic=\"pc\"");

    // What was written reads back field by field.
    CPelqAuthorizationHeader read(eight.Value());
    EXPECT_EQ(read.Method(), L"Digest");
    EXPECT_EQ(read.Cnonce(), L"cn");
    EXPECT_EQ(read.Pic(), L"pc");
    EXPECT_EQ(read.Value(), eight.Value());

    // A request repeated after a new challenge changes its answer in place.
    read.Response(L"r2", false);
    EXPECT_EQ(read.Value(), eight.Value());
    read.Chid(L"c9", true);
    EXPECT_EQ(read.Value(),
              L"Digest algorithm=\"a\",response=\"r2\",cnonce=\"cn\",salt=\"s\",ssic=\"ss\","
              L"pid=\"pd\",pic=\"pc\",chid=\"c9\"");
}

TEST(PelqTypedHeaders, ChallengeFormSetsFieldsOnlyAfterAScheme) {
    CPelqAuthorizationHeader word(L"Verify");
    EXPECT_EQ(word.Method(), L"");
    EXPECT_EQ(word.Value(), L"Verify");

    CPelqAuthorizationHeader keys(
        L"Digest RESPONSE = \"r\" ,address=\"a.example:80\",credential=\"c;d\",junk");
    EXPECT_EQ(keys.Response(), L"r");
    EXPECT_EQ(keys.GetParameter(std::wstring(L"address"))->Value(), L"a.example:80");
    // Not split at ";": the credential keeps its text.
    EXPECT_EQ(keys.GetParameter(std::wstring(L"credential"))->Value(), L"c;d");
    EXPECT_EQ(keys.Parameters().size(), 2u);

    CPelqWWWAuthenticateHeader challenge(
        L"Digest algorithm=\"SHA1-sess-v4\",nonce=\"N1\",key=\"K1\",signature=\"S1\",realm=\"x\"");
    EXPECT_EQ(challenge.Method(), L"Digest");
    EXPECT_EQ(challenge.Algorithm(), L"SHA1-sess-v4");
    EXPECT_EQ(challenge.Nonce(), L"N1");
    EXPECT_EQ(challenge.Key(), L"K1");
    EXPECT_EQ(challenge.Signature(), L"S1");
    EXPECT_EQ(challenge.Type(), L"");
    EXPECT_EQ(challenge.GetParameter(std::wstring(L"realm"))->Value(), L"x");
}

TEST(PelqTypedHeaders, WWWAuthenticateRebuildsWhatItReads) {
    CPelqWWWAuthenticateHeader built;
    built.Method(L"Verify", false);
    built.Algorithm(L"picc", false);
    built.Nonce(L"n", false);
    built.Type(L" GeneralPic ", true);
    EXPECT_EQ(built.Value(), L"Verify algorithm=\"picc\",nonce=\"n\",type=\"GeneralPic\"");
    CPelqWWWAuthenticateHeader read(built.Value());
    EXPECT_EQ(read.Type(), L"GeneralPic");
    EXPECT_EQ(read.Nonce(), L"n");
}

}  // namespace
