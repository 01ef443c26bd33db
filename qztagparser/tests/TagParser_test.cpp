// The facade: filtering, plain text and markup of whole messages, checked
// against python3's html.parser and xmllint on generated documents.
#include "qztagparser/TagParser.h"

#include <gtest/gtest.h>

#include <random>

#include "qztagparser/TagDocument.h"
#include "qztagparser/TagObjectElement.h"
#include "qztagparser/TxtUtil.h"
#include "qztagparser/tests/TagTestUtil.h"

namespace qztagparser {
namespace {

using testing::Dump;
using testing::FromHex16;
using testing::RunOracle;

// The tree strings follow the Dump notation: name, flags, attributes, then children in brackets.
// Filtering drops the unknown x element but keeps its text, which moves up into Font at the place
// x had, after b. Attribute values come back in double quotes though the source used single ones.
TEST(TagParserFacade, FilterKeepsKnownTagsAndEveryTextRun) {
    const std::wstring markup = L"<Font Face='A'><b>hi</b><x>!</x></Font>";
    auto filtered = CTagParser::CreateInstance(markup, true);
    EXPECT_EQ(Dump(filtered->Nodes()), L"Font!(Face=A)[b![\"hi\"] \"!\"]");
    EXPECT_EQ(filtered->GetText(), L"hi!");
    EXPECT_EQ(filtered->GetHTML(), L"<Font Face=\"A\"><b>hi</b>!</Font>");
    auto plain = CTagParser::CreateInstance(markup, false);
    EXPECT_EQ(plain->GetHTML(), L"<Font Face=\"A\"><b>hi</b><x>!</x></Font>");
    EXPECT_EQ(plain->GetText(), L"hi!");

    // The lifted text names the element that now holds it, never the dropped one.
    const auto& font = static_cast<CTagElement&>(*filtered->Nodes().GetAt(0));
    // Lifting has to rewire a node fully. Parent, index, previous sibling and ancestor search must
    // all agree with the new position, because code walking the tree from the text relies on these
    // links.
    const auto& lifted = font.Nodes().GetAt(1);
    EXPECT_EQ(lifted->GetParent(), &font);
    EXPECT_EQ(lifted->Index(), 1);
    EXPECT_EQ(lifted->Previous(), font.Nodes().GetAt(0));
    EXPECT_EQ(lifted->GetAncestor(L"x"), nullptr);
    // This text came from an ordinary element, so it must still be escaped on writing. Raw script
    // text is the case covered by ScriptBodyLiftedByTheFilterStaysText.
    EXPECT_FALSE(static_cast<CTagTextNode&>(*lifted).NoEscaping());
    // Remove goes through the parent link checked above. With a stale link to x, the count in font
    // would stay at 2.
    lifted->Remove();
    EXPECT_EQ(font.Nodes().Count(), 1);
}

// The table fixes what plain text means. A br adds nothing, so its neighbours join up; a bare
// greater-than sign is text; a less-than sign opens a tag, and when that tag is not finished the
// rest of the message yields no text. Entities stay undecoded inside script, and outside it &nbsp;
// and &#39; stay as written because they are not among the four known ones.
TEST(TagParserFacade, Texts) {
    struct Case {
        const wchar_t *markup, *text;
        // Passed on as the second argument of CreateInstance. The row with the comment and the
        // doctype runs unfiltered, which shows that such parts yield no text even when no filter
        // removes them.
        bool filter;
    } cases[] = {
        {L"a&amp;b<br>c", L"a&bc", true},
        {L"I <3 you", L"I ", true},
        {L"a > b", L"a > b", true},
        {L"one\r\ntwo\tthree", L"one\r\ntwo\tthree", true},
        {L"", L"", true},
        {L"<p>x", L"x", true},
        {L"<OBJECT TYPE=\"CE\" NAME=\"x\" ID=\"1\">:-)</OBJECT>", L":-)", true},
        {L"<script>a &amp; <b></script>&nbsp;&#39;", L"a &amp; <b>&nbsp;&#39;", true},
        {L"<!-- hidden --><!DOCTYPE x>shown", L"shown", false},
        {L"<div><p><span>deep</span></p></div>!", L"deep!", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTagParser::CreateInstance(c.markup, c.filter)->GetText(), c.text) << c.markup;
    }
    // The unclosed p is dropped and its text becomes the single top-level node. Empty markup gives
    // an empty collection, not one empty text node.
    EXPECT_EQ(CTagParser::CreateInstance(L"<p>x", true)->Nodes().Count(), 1);
    EXPECT_EQ(CTagParser::CreateInstance(L"", true)->Nodes().Count(), 0);

    auto object = CTagParser::CreateInstance(L"<OBJECT TYPE=\"CE\">:-)</OBJECT>", true);
    // The dynamic cast proves that the object tag gets its own element class, and the assertion
    // keeps a null pointer from being used below. The pointer is borrowed from the tree, so the
    // parser held in object has to outlive it.
    auto* element = dynamic_cast<CTagObjectElement*>(object->Nodes().GetAt(0).get());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetObjectType(), 1);
}

// IsKnownTag compares exactly and wants lower-case names. The filter nevertheless keeps FONT with
// its spelling intact, so a caller who asks IsKnownTag directly must lower the name first.
TEST(TagParserFacade, KnownTagsAndLifecycle) {
    EXPECT_TRUE(CTagParser::IsKnownTag(L"font"));
    EXPECT_FALSE(CTagParser::IsKnownTag(L"FONT"));
    EXPECT_FALSE(CTagParser::IsKnownTag(L"p"));
    EXPECT_EQ(Dump(CTagParser::CreateInstance(L"<FONT>x</FONT>", true)->Nodes()), L"FONT![\"x\"]");

    // Constructing a parser does not parse. Nodes, text and markup are empty until Create runs,
    // whereas CreateInstance hands back a parser that is ready to read.
    CTagParser unparsed(L"<b>x</b>", true);
    EXPECT_EQ(unparsed.Nodes().Count(), 0);
    EXPECT_EQ(unparsed.GetText(), L"");
    EXPECT_EQ(unparsed.GetHTML(), L"");
    unparsed.Create();
    EXPECT_EQ(unparsed.GetText(), L"x");
}

TEST(TagParserFacade, FilteringTwiceChangesNothing) {
    // Filtered by hand here, so the tree is parsed without the filter. Dropping p, span, q and z
    // leaves b and u at the top; b receives the three children of span in their old order, and the
    // empty z leaves nothing behind.
    auto parser = CTagParser::CreateInstance(
        L"<p><b>a<span><i>b</i>c</span></b></p><u><q>d</q></u><z>", false);
    CTagNodeCollection once = CTagParser::GetFilteredNodes(parser->Nodes());
    const std::wstring first = Dump(once);
    EXPECT_EQ(first, L"b![\"a\" i![\"b\"] \"c\"] u![\"d\"]");
    EXPECT_EQ(Dump(CTagParser::GetFilteredNodes(once)), first);
    // Runs after the second filtering, so it also shows that this pass did not take children away
    // from the first result. The cast holds because both top nodes, b and u, are elements; a text
    // at the top level would make it invalid.
    for (const auto& node : once) {
        for (const auto& child : static_cast<CTagElement&>(*node).Nodes()) {
            EXPECT_EQ(child->GetParent(), node.get());
        }
    }
}

// A script body is raw text, so the img inside it is never parsed as an element. Once the filter
// drops the script element, that text sits in normal content and has to be escaped on writing, or
// it would turn into a tag. The entities after the script take the other route: decoded for the
// text, encoded again for the markup.
TEST(TagParserFacade, ScriptBodyLiftedByTheFilterStaysText) {
    auto parser = CTagParser::CreateInstance(
        L"<b>x</b><script><img src=x onerror=alert(1)></script>&lt;i&gt;", true);
    EXPECT_EQ(parser->GetText(), L"x<img src=x onerror=alert(1)><i>");
    EXPECT_EQ(parser->GetHTML(), L"<b>x</b>&lt;img src=x onerror=alert(1)&gt;&lt;i&gt;");
}

// Builds 200000 nested elements. Parsing, filtering, reading, writing and destroying the tree must
// all cope with that depth, so a change that adds one recursive call per level to any of them
// risks exhausting the stack here.
TEST(TagParserFacade, DeepHostileMessagesAreLinearAndSafe) {
    std::wstring markup;
    for (int i = 0; i < 100000; ++i) markup += L"<b><p>";
    markup += L"x";
    for (int i = 0; i < 100000; ++i) markup += L"</p></b>";
    auto parser = CTagParser::CreateInstance(markup, true);
    EXPECT_EQ(parser->GetText(), L"x");
    // The p tags are gone. Each b level adds 3 characters to open and 4 to close, and the x adds
    // one: 7 * 100000 + 1 = 700001.
    EXPECT_EQ(parser->GetHTML().size(), 7u * 100000 + 1);
}

// Well-formed messages: balanced tags, quoted attributes, the four entities.
class CDocumentGenerator {
public:
    // The output of mt19937 is fixed by the C++ standard and is used here without library
    // distributions, so a seed gives the same documents on each run and a failure can be repeated.
    // Adding, removing or reordering draws changes the documents that follow.
    explicit CDocumentGenerator(unsigned seed) : m_rng(seed) {}

    std::wstring Document() {
        std::wstring body;
        Content(body, 0);
        std::wstring head = Chance(4) ? L"<!DOCTYPE html>\r\n" : L"";
        return head + L"<html><body>" + body + L"</body></html>";
    }

private:
    // True for about one draw in oneIn, which must be above zero because it is the divisor.
    bool Chance(int oneIn) { return m_rng() % oneIn == 0; }
    // N is deduced from the array, so a list can grow without a count to keep in step.
    template <size_t N>
    const wchar_t* Pick(const wchar_t* const (&items)[N]) {
        return items[m_rng() % N];
    }

    std::wstring Text() {
        // No piece holds a bare less-than sign or ampersand, since parsers may differ on how to
        // read those. The emoji is written as two surrogate units because the tests exchange text
        // as 16-bit units; one wide character above 0xFFFF would be cut by ToHex16.
        static const wchar_t* const pieces[] = {L"hello",
                                                L" ",
                                                L"\r\n",
                                                L"\t",
                                                L"&amp;",
                                                L"&lt;",
                                                L"&gt;",
                                                L"&quot;",
                                                L">",
                                                L"'",
                                                L"\"",
                                                L"\u00E9t\u00E9",
                                                L"\u4E2D\u6587",
                                                L"\xD83D\xDE00",
                                                L":-)",
                                                L"a=b",
                                                L"/",
                                                L"&lt;img src=x onerror=alert(1)&gt;",
                                                L"&lt;script&gt;",
                                                L"x;y"};
        std::wstring out;
        for (int n = 1 + m_rng() % 4; n > 0; --n) out += Pick(pieces);
        return out;
    }

    // Gives up to two attributes, each with a leading space so that the result can follow a tag
    // name directly.
    std::wstring Attributes() {
        static const wchar_t* const names[] = {L"color", L"Face", L"size", L"href",
                                               L"title", L"src",  L"type", L"data-x"};
        static const wchar_t* const values[] = {L"red",    L"Arial Black", L"12", L"a>b",
                                                L"&amp;c", L"x<y",         L"",   L"\u4E2D",
                                                L"q'q",    L"&quot;"};
        std::wstring out;
        std::vector<std::wstring> used;
        for (int n = m_rng() % 3; n > 0; --n) {
            std::wstring name = Pick(names);
            // A repeated name uses up its turn, so the element may end up with fewer attributes
            // than drawn. Repeats would make the document ill-formed.
            if (std::find(used.begin(), used.end(), name) != used.end()) continue;
            used.push_back(name);
            std::wstring value = Pick(values);
            // A value containing an apostrophe, such as q'q, must take double quotes, or it would
            // end early.
            bool single = value.find(L'\'') == std::wstring::npos && Chance(2);
            std::wstring quote = single ? L"'" : L"\"";
            if (!single) {
                // Ends because the replacement contains no double quote itself.
                for (size_t p; (p = value.find(L'"')) != std::wstring::npos;)
                    value.replace(p, 1, L"&quot;");
            }
            out += L" " + name + L"=" + quote + value + quote;
        }
        return out;
    }

    // Appends one to four random items. Nested elements come from calling itself between an
    // opening and a closing tag of the same name, which keeps the tags balanced.
    void Content(std::wstring& out, int depth) {
        static const wchar_t* const tags[] = {L"font",   L"b",    L"i", L"u",    L"s",  L"a",
                                              L"object", L"FONT", L"p", L"span", L"div"};
        for (int n = 1 + m_rng() % 4; n > 0; --n) {
            switch (m_rng() % 8) {
                case 0:
                case 1:
                case 2:
                    out += Text();
                    break;
                case 3:
                    // Bounds the recursion: at depth 6 this item adds nothing.
                    if (depth < 6) {
                        std::wstring tag = Pick(tags);
                        out += L"<" + tag + Attributes() + L">";
                        Content(out, depth + 1);
                        out += L"</" + tag + L">";
                    }
                    break;
                case 4:
                    out += Chance(2) ? L"<br/>" : L"<img src=\"p.png\" />";
                    break;
                case 5:
                    out += L"<!-- note " + std::to_wstring(m_rng() % 100) + L" -->";
                    break;
                case 6:
                    // These bodies hold signs that would be markup elsewhere, and an entity that
                    // must not be decoded. They test that script and style content is taken
                    // literally.
                    out += Chance(2) ? L"<script type=\"text/javascript\">if (a<b && c>d) "
                                       L"x = '&amp;';\r\n</script>"
                                     : L"<style>p > b { color: red }</style>";
                    break;
                default:
                    out += L"<b><i>" + Text() + L"</i></b>";
                    break;
            }
        }
    }

    std::mt19937 m_rng;
};

// The fixed seed makes shorter lists a prefix of longer ones: the 200 documents used by other
// tests are the first 200 of the 300 used for plain text.
std::vector<std::wstring> GeneratedDocuments(int count) {
    CDocumentGenerator generator(7);
    std::vector<std::wstring> documents;
    for (int i = 0; i < count; ++i) documents.push_back(generator.Document());
    return documents;
}

TEST(TagParserFacade, PlainTextEqualsWhatHtmlParserExtracts) {
    const auto documents = GeneratedDocuments(300);
    const auto expected = RunOracle("text", documents);
    // Stops the test if the script failed or lost a line, since the loop indexes both lists
    // together.
    ASSERT_EQ(expected.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) {
        const std::wstring want = FromHex16(expected[i]);
        EXPECT_EQ(CTagParser::CreateInstance(documents[i], true)->GetText(), want) << documents[i];
        // Compared with the same expected text as the filtered run, because filtering may remove
        // elements but no text.
        EXPECT_EQ(CTagParser::CreateInstance(documents[i], false)->GetText(), want);
    }
}

TEST(TagParserFacade, WrittenMarkupOpensOnlyTheTagsItWasGiven) {
    // Text that spells markup through entities must stay text when written back.
    auto documents = GeneratedDocuments(200);
    std::vector<std::wstring> written;
    for (const auto& d : documents)
        written.push_back(CTagParser::CreateInstance(d, false)->GetHTML());
    // The script lists the opening tags of the source and of the rewritten markup. An extra name
    // afterwards means that some text was written unescaped, a missing one that an element was
    // lost.
    const auto before = RunOracle("starttags", documents);
    const auto after = RunOracle("starttags", written);
    ASSERT_EQ(before.size(), documents.size());
    ASSERT_EQ(after.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) EXPECT_EQ(after[i], before[i]) << documents[i];

    // And the filtered form opens only the known ones.
    std::vector<std::wstring> filtered;
    for (const auto& d : documents)
        filtered.push_back(CTagParser::CreateInstance(d, true)->GetHTML());
    for (const auto& tags : RunOracle("starttags", filtered)) {
        std::istringstream words(tags);
        // Python's html.parser reports tag names in lower case, which is the form IsKnownTag
        // needs. Widening byte by byte is enough for the ASCII names the generator uses.
        for (std::string tag; words >> tag;) {
            EXPECT_TRUE(CTagParser::IsKnownTag(std::wstring(tag.begin(), tag.end()))) << tags;
        }
    }
}

TEST(TagParserFacade, EntityEncodingMatchesHtmlEscape) {
    const wchar_t alphabet[] = L"&<>\"'a ;#\u00E9\u4E2D";
    std::mt19937 rng(3);
    std::vector<std::wstring> texts{L"", L"&amp;", L"\xD83D\xDE00<"};
    for (int i = 0; i < 200; ++i) {
        std::wstring t;
        // The -1 leaves out the terminating null of the literal. Lengths run from 0 to 15.
        for (int n = rng() % 16; n > 0; --n) t += alphabet[rng() % (std::size(alphabet) - 1)];
        texts.push_back(t);
    }
    const auto expected = RunOracle("escape", texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(HtmlEncode(texts[i]), FromHex16(expected[i])) << i;
        // Encoding must be reversible even for text that already looks encoded, such as the fixed
        // entry &amp;.
        EXPECT_EQ(HtmlDecode(HtmlEncode(texts[i])), texts[i]);
    }
}

TEST(TagParserFacade, XhtmlPassesXmllint) {
    std::vector<std::wstring> xhtml;
    for (const auto& d : GeneratedDocuments(200))
        xhtml.push_back(CTagDocument::Create(d, true)->GetXHTML());

    // Hostile soups too: odd names, bare and repeated attributes, controls.
    const wchar_t* pieces[] = {L"<3 you>",
                               L"<a:b c:d=1>",
                               L"<x.png>",
                               L"<>",
                               L"</>",
                               L"<font color>",
                               L"<b c=1 C=2 c=3>",
                               L"<-x>",
                               L"\x01\x1F",
                               L"\xDC00",
                               L"<i \xD800=1>",
                               L"text",
                               L"<img src=c:/x.png>",
                               L"</b>",
                               L"<b>",
                               L"<html>",
                               L"&lt;&amp;",
                               L"<script>]]></script>",
                               L"<\u00E9l\u00E9ment>"};
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        std::wstring text;
        // Joins 0 to 11 pieces, so a round can also be empty.
        for (int n = rng() % 12; n > 0; --n) text += pieces[rng() % std::size(pieces)];
        auto document = CTagDocument::Create(text, round % 2 == 0);
        document->SetDocTypeXHTML(L"");
        // XML needs exactly one root, while a soup may give bare text, several elements or
        // nothing. The r element supplies the root, and since XML allows no doctype inside an
        // element, the doctype is set before the markup is read.
        xhtml.push_back(L"<r>" + document->GetXHTML() + L"</r>");
    }
    // This mode gives one verdict for the whole batch, unlike the others, which answer line by
    // line.
    const auto verdict = RunOracle("xmllint", xhtml);
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_EQ(verdict[0], "ok");
}

}  // namespace
}  // namespace qztagparser
