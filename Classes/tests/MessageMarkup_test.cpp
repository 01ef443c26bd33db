// Chat body markup: what the input writes, that the core's tag parser reads it back to the
// same text, and that the received-message reader keeps hostile markup inert.
#include <gtest/gtest.h>

#include <QString>

#include "Classes/ChatViews/ImMessageMarkup.h"
#include "qztagparser/TagParser.h"

using namespace chatmarkup;

namespace {

const std::vector<std::wstring> kFilters = {L"font", L"b", L"i", L"u", L"s", L"weight"};

std::wstring html(const MarkupInput& in, std::vector<std::wstring> filters = kFilters) {
    return GetHtml(in, filters);
}

MarkupInput textInput(std::wstring text, MarkupFont font = {L"Helvetica", 14.0, 5, false, 0}) {
    MarkupInput in;
    in.pieces.push_back(MarkupPiece::text_(std::move(text)));
    in.font = font;
    return in;
}

std::wstring tagText(const std::wstring& markup) {
    auto parser = qztagparser::CTagParser::CreateInstance(markup, true);
    return parser->GetText();
}

}  // namespace

TEST(MessageMarkupWrite, EmptyInputHasNoFontElement) {
    MarkupInput empty;
    EXPECT_EQ(html(empty), L"");
    EXPECT_EQ(GetPlainText(empty), L"");
    // An attachment without a file writes nothing, so the body is empty too.
    MarkupInput fileless;
    MarkupPiece p;
    p.kind = MarkupPiece::Attachment;
    fileless.pieces.push_back(p);
    EXPECT_EQ(html(fileless), L"");
}

TEST(MessageMarkupWrite, RedBoldFontAroundEscapedText) {
    MarkupInput in = textInput(L"a<b", {L"Helvetica-Bold", 14.0, 9, true, 0});
    in.color = MarkupColor{1, 0, 0, 1};
    EXPECT_EQ(html(in),
              L"<Font Face='Helvetica-Bold' Color='33488896' weight = '9' Size='10'>"
              L"<B>a&lt;b</B></Font>");
}

TEST(MessageMarkupWrite, ColourPackingAndSizes) {
    EXPECT_EQ(PackColor(std::nullopt), 16777216u);
    EXPECT_EQ(PackColor(MarkupColor{1, 1, 1, 1}), 33554431u);
    EXPECT_EQ(PackColor(MarkupColor{1, 0, 0, 1}) - PackColor(MarkupColor{1, 0, 0, 0.5}), 16777216u);
    struct {
        double points;
        const char* text;
    } sizes[] = {{12, " 9"}, {14, "10"}, {18, "14"}, {0, "11"}, {2, " 2"}, {10, " 8"}};
    for (const auto& s : sizes) EXPECT_EQ(FormatSize(s.points), s.text) << s.points;
}

TEST(MessageMarkupWrite, StylesFiltersAndObjects) {
    MarkupInput in = textInput(L"x", {L"Courier", 12.0, 5, false, 11.0});
    in.underline = true;
    in.strike = true;
    EXPECT_EQ(html(in),
              L"<Font Face='Courier' Color='16777216' weight = '5' Size=' 9'>"
              L"<I><U><S>x</S></U></I></Font>");
    // Upper-cased in place; no filters gives the bare body; unknown filters do nothing.
    std::vector<std::wstring> filters = {L"b", L"weight"};
    EXPECT_EQ(GetHtml(in, filters), L"x");
    EXPECT_EQ(filters[0], L"B");
    EXPECT_EQ(html(in, {}), L"x");

    MarkupInput objects = textInput(L"hi \"you\" & me");
    objects.pieces.push_back(MarkupPiece::emoticon(L"smile", L"e100", L"/:)"));
    objects.pieces.push_back(
        MarkupPiece::picture(L"/home/u/tmp/0123456789abcdef0123456789abcdef.png"));
    objects.pieces.push_back(MarkupPiece::emoticon(L"odd", L"e9", L"/x", 2));
    EXPECT_EQ(
        html(objects, {}),
        L"hi &quot;you&quot; &amp; me<OBJECT TYPE=\"CE\" NAME=\"smile\" ID=\"e100\">/:)</OBJECT>"
        L"<OBJECT TYPE=\"IMG\" ID=\"0123456789abcdef0123456789abcdef.png\">[图片]</OBJECT>");
    EXPECT_EQ(GetPlainText(objects), L"hi \"you\" & me/:)图片");
}

// The core reduces a body to plain text with its tag parser: the text must survive the trip.
TEST(MessageMarkupWrite, CoreTagParserReadsTheSameText) {
    const std::wstring texts[] = {L"plain", L"a<b>&c\"d'e", L"line\u2028two\ttab", L"中文 ü"};
    for (const auto& t : texts) {
        MarkupInput in = textInput(t, {L"Helvetica-Bold", 14.0, 9, true, 0});
        in.underline = true;
        EXPECT_EQ(tagText(html(in)), t);
        const ReceivedMessage back = ReadMarkup(html(in));
        EXPECT_FALSE(back.plain);
        ASSERT_EQ(back.runs.size(), 1u);
        EXPECT_EQ(back.runs[0].value, t);
        EXPECT_TRUE(back.bold);
    }
    MarkupInput in = textInput(L"hey ");
    in.pieces.push_back(MarkupPiece::emoticon(L"smile", L"e100", L"/:)"));
    EXPECT_EQ(tagText(html(in)), L"hey /:)");
}

// A body from the core carries a character beyond the BMP as a surrogate pair of units; it
// must come back as that pair, in the text and in the face's name.
TEST(MessageMarkupRead, PairsBeyondTheBasicPlaneComeBackWhole) {
    const std::wstring smile{0xD83D, 0xDE00};
    const ReceivedMessage m = ReadMarkup(L"<font Face='F" + smile + L"'>a" + smile + L"b</font>");
    EXPECT_EQ(m.face, L"F" + smile);
    EXPECT_EQ(RunsText(m.runs), L"a" + smile + L"b");
}

TEST(MessageMarkupRead, FontAttributesComeBack) {
    MarkupInput in = textInput(L"x", {L"Georgia", 12.0, 9, true, 5.0});
    in.color = MarkupColor{0, 128.0 / 255, 1, 1};
    const ReceivedMessage m = ReadMarkup(html(in));
    EXPECT_EQ(m.face, L"Georgia");
    EXPECT_EQ(m.viewSize, 12);  // " 9" × 96 ÷ 72
    EXPECT_EQ(m.weight, 9);
    EXPECT_EQ(m.rgb, 0x0080ffu);
    EXPECT_TRUE(m.bold);
    EXPECT_TRUE(m.italic);

    const ReceivedMessage defaults = ReadMarkup(L"<font U='1'><u>y</u></font>");
    EXPECT_EQ(defaults.viewSize, 12);
    EXPECT_EQ(defaults.weight, 3);
    EXPECT_EQ(defaults.rgb, 0u);
    EXPECT_TRUE(defaults.underline);  // only the attribute underlines
    EXPECT_FALSE(defaults.strike);
    EXPECT_EQ(RunsText(defaults.runs), L"y");
}

TEST(MessageMarkupRead, ObjectsAndPlainBodies) {
    const ReceivedMessage m = ReadMarkup(
        L"<Font Face='A'>a<OBJECT TYPE=\"CE\" ID=\"e1\">/:)</OBJECT>"
        L"<OBJECT TYPE=\"IMG\" ID=\"abc.png\">[图片]</OBJECT><OBJECT "
        L"TYPE=\"X\">hidden</OBJECT>b</Font>");
    const std::vector<ReceivedRun> want = {{ReceivedRun::Text, L"a"},
                                           {ReceivedRun::Emoticon, L"e1"},
                                           {ReceivedRun::Picture, L"abc.png"},
                                           {ReceivedRun::Text, L"b"}};
    EXPECT_EQ(m.runs, want);

    const std::map<std::wstring, std::wstring> shortcuts = {{L"/:", L"e0"}, {L"/:)", L"e1"}};
    const ReceivedMessage plain = ReadMarkup(L"hi /:) there /: a < b", &shortcuts);
    EXPECT_TRUE(plain.plain);
    const std::vector<ReceivedRun> plainWant = {{ReceivedRun::Text, L"hi "},
                                                {ReceivedRun::Emoticon, L"e1"},
                                                {ReceivedRun::Text, L" there "},
                                                {ReceivedRun::Emoticon, L"e0"},
                                                {ReceivedRun::Text, L" a < b"}};
    EXPECT_EQ(plain.runs, plainWant);
}

// A peer's markup is data: nothing in it runs, loads or reaches outside the picture folder.
TEST(MessageMarkupRead, HostileMarkupStaysInert) {
    struct {
        const wchar_t* body;
        const wchar_t* shown;
    } cases[] = {
        {L"<font><script>alert(1)</script>ok</font>", L"alert(1)ok"},
        {L"<font onload='steal()'><b onclick='x()'>t</b></font>", L"t"},
        {L"<font><img src='http://198.51.100.1/a.png'/>x</font>", L"x"},
        {L"<font><OBJECT TYPE=\"IMG\" ID=\"http://198.51.100.1/a.png\">z</OBJECT></font>",
         L"[图片]"},
        {L"<font><OBJECT TYPE=\"IMG\" ID=\"../../.ssh/id_rsa\">z</OBJECT></font>", L"[图片]"},
        // A declaration ends the parse before any element: the body shows as written.
        {L"<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><font>&e;</font>",
         L"<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><font>&e;</font>"},
        {L"<font>unclosed <b>", L"unclosed "},
    };
    for (const auto& c : cases) {
        const ReceivedMessage m = ReadMarkup(c.body);
        EXPECT_EQ(RunsText(m.runs), c.shown)
            << std::string(c.body, c.body + wcslen(c.body)).c_str();
        for (const auto& r : m.runs) {
            if (r.kind == ReceivedRun::Picture) {
                EXPECT_TRUE(IsLocalPictureName(r.value));
            }
        }
    }
    for (const wchar_t* bad : {L"", L".hidden", L"a/b.png", L"c:\\x.png", L"http://h/x.png"})
        EXPECT_FALSE(IsLocalPictureName(bad)) << bad;
    EXPECT_TRUE(IsLocalPictureName(L"0123456789abcdef0123456789abcdef.png"));
}

TEST(MessageMarkupRead, TenThousandNestedTagsDoNotHang) {
    std::wstring body;
    for (int i = 0; i < 10000; ++i) body += L"<b>";
    body += L"deep";
    for (int i = 0; i < 10000; ++i) body += L"</b>";
    const ReceivedMessage m = ReadMarkup(body);
    EXPECT_EQ(RunsText(m.runs), L"deep");
    EXPECT_TRUE(m.bold);
    // The core's own parser meets the same body on the receive path.
    EXPECT_EQ(tagText(body), L"deep");
}

// The quick reading of the shape inputs write agrees with the XML reader on every body: the
// bodies here are made of pieces at random, well formed or not, with entities, objects, style
// elements, odd characters and cut-off ends.
TEST(MessageMarkupRead, QuickReadingAgreesWithTheXmlReader) {
    const std::vector<std::wstring> pieces = {
        L"<Font Face='Helvetica' Color='16711680' weight = '5' Size='10'>",
        L"<Font Face=\"DejaVu Sans-Bold\" Color='33554431' Size='14' U='1'>",
        L"<font s='' Size='x'>",
        L"</Font>",
        L"</font>",
        L"<B>",
        L"</B>",
        L"<b/>",
        L"<I>",
        L"</I>",
        L"<U>",
        L"</U>",
        L"<S>",
        L"</S>",
        L"<span a='1' b=\"2\">",
        L"</span>",
        L"<OBJECT TYPE=\"CE\" NAME=\"smile\" ID=\"smile\">:)</OBJECT>",
        L"<OBJECT TYPE=\"IMG\" ID=\"0123456789abcdef0123456789abcdef.png\">[图片]</OBJECT>",
        L"<OBJECT TYPE=\"IMG\" ID=\"../etc/passwd\">x</OBJECT>",
        L"<OBJECT TYPE='CE'>",
        L"</OBJECT>",
        L"<object ID='q' TYPE='CE'/>",
        L"hello",
        L" ",
        L"中文",
        L"a&amp;b",
        L"&lt;&gt;&quot;&apos;",
        L"&#65;",
        L"&nbsp;",
        L"&",
        L"<",
        L">",
        L"]]>",
        L"\n",
        L"\r\n",
        L"\t",
        L"\u2028",
        L"\U0001F600",
        std::wstring(1, wchar_t(0xD800)),
        L"\x01",
        L"<!-- c -->",
        L"<![CDATA[x]]>",
        L"<?pi x?>",
        L"<a xmlns='u'>",
        L"<x:y>",
        L"<Font a='1' a='2'>",
        L"<Font\tFace='t'>",
        L"</Font >",
        L"<B >",
        L"<1>",
        L"'",
        L"\""};
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    const auto same = [](const ReceivedMessage& a, const ReceivedMessage& b) {
        return a.plain == b.plain && a.face == b.face && a.viewSize == b.viewSize &&
               a.weight == b.weight && a.rgb == b.rgb && a.bold == b.bold && a.italic == b.italic &&
               a.underline == b.underline && a.strike == b.strike && a.runs == b.runs;
    };
    int quick = 0;
    for (int i = 0; i < 20000; ++i) {
        std::wstring body;
        // Most bodies have the writer's frame, so the quick reading is tried on many.
        const bool framed = next() % 4 != 0;
        if (framed) body = pieces[next() % 2];
        const int n = static_cast<int>(next() % 8);
        for (int k = 0; k < n; ++k) body += pieces[next() % pieces.size()];
        if (framed && next() % 8 != 0) body += L"</Font>";
        const ReceivedMessage a = ReadMarkup(body), b = ReadMarkupWithXmlReader(body, nullptr);
        ASSERT_TRUE(same(a, b)) << QString::fromStdWString(body).toStdString();
        if (!a.plain && framed) ++quick;
    }
    EXPECT_GT(quick, 1000);
    // The writer's own bodies read back to what was written.
    MarkupInput in = textInput(L"a<b & \"c\" 'd'");
    in.pieces.push_back(MarkupPiece::emoticon(L"smile", L"smile", L":)"));
    in.pieces.push_back(MarkupPiece::picture(L"/x/0123456789abcdef0123456789abcdef.png"));
    const ReceivedMessage back = ReadMarkup(html(in));
    EXPECT_EQ(back.face, L"Helvetica");
    EXPECT_EQ(back.viewSize, 13);
    EXPECT_EQ(RunsText(back.runs), L"a<b & \"c\" 'd'[图片]");
    ASSERT_EQ(back.runs.size(), 3u);
    EXPECT_EQ(back.runs[1], (ReceivedRun{ReceivedRun::Emoticon, L"smile"}));
}
