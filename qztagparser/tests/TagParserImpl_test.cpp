// The parser: each pipeline step as a table, the trees that markup gives
// (repairs included), and the closing-tag index against the plain backward
// scan that defines it.
#include "qztagparser/TagParserImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <typeinfo>

#include "qztagparser/TagBoldElement.h"
#include "qztagparser/TagDocument.h"
#include "qztagparser/TagFontElement.h"
#include "qztagparser/TagHyperlinkElement.h"
#include "qztagparser/TagImageElement.h"
#include "qztagparser/TagItalicElement.h"
#include "qztagparser/TagObjectElement.h"
#include "qztagparser/TagStrikeElement.h"
#include "qztagparser/TagUnderlineElement.h"
#include "qztagparser/TxtUtil.h"
#include "qztagparser/tests/TagTestUtil.h"

namespace qztagparser {
namespace {

using testing::Dump;

// Puts a bar before each token and one at the end, so an empty token shows up as two bars in a
// row.
std::wstring Tokens(const std::wstring& text) {
    std::wstring out;
    for (const auto& t : CTagParserImpl::GetTokens(text)) out += L"|" + t;
    return out + L"|";
}

// In the dumps "!" marks an element closed by its own end tag and "/" one that closed itself;
// attributes stand in parentheses, children in square brackets and text in quotes.
std::wstring Tree(const std::wstring& text, bool keepText = true) {
    return Dump(CTagDocument::Create(text, keepText)->Nodes());
}

// The rows fix how a tag is cut up. An unquoted value ends at a slash, so "c:/x.png" becomes "c:",
// an empty token and "x.png", and a missing name or value still yields an empty token, which keeps
// the positions the tree builder counts on.
TEST(TagParser, Tokens) {
    struct Case {
        const wchar_t *in, *tokens;
    } cases[] = {
        {L"<b>hi</b>", L"|<|b|>|hi|</|b|>|"},
        {L"<img src=c:/x.png>", L"|<|img|src|=|c:||x.png|>|"},
        {L"<br/>", L"|<|br|/>|"},
        {L"<br />", L"|<|br|/>|"},
        {L"<p title='a>b' x=\"1\"y>", L"|<|p|title|=|a>b|x|=|1|y|>|"},
        {L"</b c d>t", L"|</|b|c|d|>|t|"},
        {L"</>", L"|</||>|"},
        {L"<>", L"|<||>|"},
        {L"a < b", L"|a |<|b|"},
        {L"x</", L"|x|<|||"},  // "</" needs a character after it
        {L"<font color=>", L"|<|font|color|=||>|"},
        {L"<font color=", L"|<|font|color|=|"},
        {L"<font color=  ", L"|<|font|color|=||"},
        {L"<a href='x", L"|<|a|href|=||"},  // unterminated: all but the last character
        {L"<a href='xyz", L"|<|a|href|=|xy|"},
        {L"<a href='", L"|<|a|href|=||"},
        {L"<a b = 'c' / d/>", L"|<|a|b|=|c||d|/>|"},
        {L"<a\tb\r\n=\nc>", L"|<|a|b|=|c|>|"},
        {L"", L"|"},
        {L"plain", L"|plain|"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tokens(c.in), c.tokens) << c.in;
}

TEST(TagParser, NulIsACharacterLikeAnyOther) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal; a plain pointer would end at the first
    // NUL.
    EXPECT_EQ(Tokens(L"<a \0b\0=\0>\0 \0"s), L"|<|a|\0b\0|=|\0|>|\0 \0|"s);
    EXPECT_EQ(Tokens(L"<a \0 \0/>"s), L"|<|a|\0|\0|/>|"s);
    EXPECT_EQ(Tree(L"<b \0>\0</b>"s), L"b!(\0=)[\"\0\"]"s);
}

// The second step runs on the output of the first, in the order the pipeline uses. Quotes matter
// only inside a tag: the apostrophe in "it's" is ignored, but an unclosed quote after "title="
// cuts the text off from that quote on.
TEST(TagParser, CommentsAndDeclarations) {
    struct Case {
        const wchar_t *in, *comments, *declarations;
    } cases[] = {
        {L"<!-- c -->x<!DOCTYPE html>y", L"x<!DOCTYPE html>y", L"xy"},
        {L"x<!-- c", L"x", L"x"},
        {L"a<!--x-->", L"a", L"a"},
        {L"a<!--", L"a<!--", L"a"},  // "<!--" ending the text is no comment
        {L"<p title='<!--'>z", L"<p title='<!--'>z", L"<p title='<!--'>z"},
        {L"<p title='x>z", L"<p title=", L"<p title="},
        {L"it's \"<b\">", L"it's \"<b", L"it's \"<b"},  // a quote in a tag runs to the next one
        {L"<!x>y<!", L"<!x>y<!", L"y<!"},
    };
    for (const auto& c : cases) {
        std::wstring once = CTagParserImpl::RemoveComments(c.in);
        EXPECT_EQ(once, c.comments) << c.in;
        EXPECT_EQ(CTagParserImpl::RemoveSGMLComments(once), c.declarations) << c.in;
    }
}

// Angle brackets and line breaks in a script body are swapped for markers, so that the later steps
// do not take them for markup. A body without a closing tag counts as empty: the end tag is
// inserted at once and "abc" ends up behind it. The row with "scripts" shows that the start tag is
// matched by its first letters only.
TEST(TagParser, ScriptBodiesAreMasked) {
    const std::wstring LT = L"[WINTZEL-SCRIPT-LT]", GT = L"[WINTZEL-SCRIPT-GT]",
                       CR = L"[WINTZEL-SCRIPT-CR]", LF = L"[WINTZEL-SCRIPT-LF]";
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"<script>a<b>\r\n</script>t", L"<script>a" + LT + L"b" + GT + CR + LF + L"</script>t"},
        {L"<SCRIPT type='a>b'>x<y</Script>!", L"<SCRIPT type='a>b'>x" + LT + L"y</script>!"},
        {L"<script/>a<b>", L"<script/>a<b>"},
        {L"<script>abc", L"<script></script>abc"},
        {L"<script>a</script>", L"<script>a</script></script>"},  // the closing tag ends the text
        {L"<script", L"<script"},
        {L"<script>", L"<script>"},
        {L"<scripts>a<b</script>!", L"<scripts>a" + LT + L"b</script>!"},
        {L"<script x='>", L"<script x='>"},
    };
    for (const auto& c : cases) EXPECT_EQ(CTagParserImpl::PreprocessScript(c.in, L"script"), c.out);
}

// An end tag pulls everything after its start tag into that element. In the third row the end tag
// of b takes the i element and "x"; i was still open and stays empty, with "x" beside it rather
// than inside. The later end tag of i finds no open i at the top level and is dropped, so "y"
// remains on its own.
TEST(TagParser, Trees) {
    struct Case {
        const wchar_t *in, *tree;
    } cases[] = {
        {L"<b>hi</b>", L"b![\"hi\"]"},
        {L"<Font Face='Arial' Size=12>x</FONT>", L"Font!(Face=Arial Size=12)[\"x\"]"},
        {L"<b><i>x</b>y</i>", L"b![i[] \"x\"] \"y\""},
        {L"x</b>y", L"\"x\" \"y\""},
        {L"<br>a", L"br[] \"a\""},
        {L"<br/>", L"br/[]"},
        {L"<br />", L"br/[]"},
        {L"a < b", L"\"a \" b[]"},
        {L"&lt;b&gt; &amp;amp;", L"\"<b> &amp;\""},
        {L"<img src=c:/x.png>", L"img(src=c: = x.png=)[]"},
        {L"<font color>", L"font(color=)[]"},
        {L"<font color=>", L"font(color=)[]"},
        {L"<font color", L"font[]"},
        {L"<p title='a>b'>", L"p(title=a>b)[]"},
        {L"<p title=\"&lt;&quot;&amp;amp;\">", L"p(title=<\"&amp;)[]"},
        {L"<!-- c -->x<!DOCTYPE html>y", L"\"xy\""},
        {L"x<!-- c", L"\"x\""},
        {L"<font face='Arial>x", L"font(face=)[]"},
        {L"<script>if (a<b) x='</p>';</script>t", L"script![\"if (a<b) x='</p>';\"] \"t\""},
        {L"<style>p{}</style>", L"style![\"p{}\"]"},
        {L"<script>&amp;</script>&amp;", L"script![\"&amp;\"] \"&\""},
        {L"<>", L"[]"},
        {L"<b><></>", L"b[] ![]"},
        {L"<script>abc", L"script![] \"abc\""},
        {L"a[WINTZEL-SCRIPT-LT]b", L"\"a[WINTZEL-SCRIPT-LT]b\""},  // a sender's text is no mask
        {L"<script>[WINTZEL-SCRIPT-GT]</script>!", L"script![\"[WINTZEL-SCRIPT-GT]\"] \"!\""},
        {L"x\x110000y\x110001", L"\"x\xFFFDy\xFFFD\""},  // not UTF-16: no mask either
        {L"<b>x</B></b>", L"b![\"x\"]"},
        {L"<b><b></b></b>", L"b![b![]]"},
        {L"<b/>x</b>", L"b/[] \"x\""},
        {L"<b>x<i>y</b>z", L"b![\"x\" i[] \"y\"] \"z\""},
        {L"<", L""},
        {L"a</", L"\"a\" []"},
        {L"<b>>x", L"b[] \">x\""},
        {L"<b>></b>", L"b![\">\"]"},  // a text run of only ">" is text, not a tag end
        {L">", L"\">\""},
        {L"<b c=\"1\"/>", L"b/(c=1)[]"},
        {L"<b c>", L"b(c=)[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tree(c.in), c.tree) << c.in;
}

// Without keepText a run is trimmed and its inner white space becomes a space, so " a\tb\r\n"
// gives "a b", and a run of nothing but white space produces no node. A script body loses its
// outer spaces too, but its inner line break survives.
TEST(TagParser, CleanedTextRuns) {
    EXPECT_EQ(Tree(L"<b> a\tb\r\n</b>", false), L"b![\"a b\"]");
    EXPECT_EQ(Tree(L"<b> a\tb\r\n</b>", true), L"b![\" a\tb\r\n\"]");
    EXPECT_EQ(Tree(L"  \r\n\t<i>x</i>  ", false), L"i![\"x\"]");
    EXPECT_EQ(Tree(L"<script> a\r\nb </script>", false), L"script![\"a\r\nb\"]");
}

TEST(TagParser, ElementClassFollowsTheLowerCasedName) {
    auto document = CTagDocument::Create(L"<FONT><A><IMG><B><I><U><S><OBJECT><SPAN><Bx>", true);
    const auto& n = document->Nodes();
    // None of the ten tags is closed, and an unclosed element takes no children, so they all stay
    // side by side at the top level.
    ASSERT_EQ(n.Count(), 10);
    EXPECT_NE(dynamic_cast<CTagFontElement*>(n.GetAt(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTagHyperlinkElement*>(n.GetAt(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTagImageElement*>(n.GetAt(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTagBoldElement*>(n.GetAt(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTagItalicElement*>(n.GetAt(4).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTagUnderlineElement*>(n.GetAt(5).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTagStrikeElement*>(n.GetAt(6).get()), nullptr);
    EXPECT_NE(dynamic_cast<CTagObjectElement*>(n.GetAt(7).get()), nullptr);
    // A dynamic_cast to CTagElement would also succeed for a subclass; typeid proves that the
    // plain class was made. Bx shows that the whole name must match, not just its first letter.
    EXPECT_EQ(typeid(*n.GetAt(8)), typeid(CTagElement));
    EXPECT_EQ(typeid(*n.GetAt(9)), typeid(CTagElement));
    EXPECT_EQ(static_cast<CTagElement&>(*n.GetAt(0)).GetName(), L"FONT");
    EXPECT_EQ(CTagParserImpl::GetKnownTags(),
              (std::set<std::wstring>{L"font", L"a", L"img", L"b", L"i", L"u", L"s", L"object"}));
}

// Nodes start out at the top level and move when an end tag arrives: "x" goes under b first, then
// b and "y" go under p. Each move has to reset the parent link, or navigation from the children
// would fail.
TEST(TagParser, MovedNodesNameTheirNewParent) {
    auto document = CTagDocument::Create(L"<p><b>x</b>y</p>", true);
    auto& p = static_cast<CTagElement&>(*document->Nodes().GetAt(0));
    ASSERT_EQ(p.Nodes().Count(), 2);
    EXPECT_EQ(p.Nodes().GetAt(0)->GetParent(), &p);
    EXPECT_EQ(p.Nodes().GetAt(1)->GetParent(), &p);
    EXPECT_EQ(p.Nodes().GetAt(1)->Previous(), p.Nodes().GetAt(0));
}

// The tree builder as the plain backward scan of the open-element search
// defines it, to hold the indexed builder to.
std::wstring ReferenceTree(const std::wstring& text) {
    // Script and style bodies are masked before comments and declarations are removed, so that a
    // "<!--" inside a body is not taken for a comment.
    std::wstring s = CTagParserImpl::PreprocessScript(text, L"script");
    s = CTagParserImpl::RemoveSGMLComments(
        CTagParserImpl::RemoveComments(CTagParserImpl::PreprocessScript(s, L"style")));
    auto tokens = CTagParserImpl::GetTokens(s);
    CTagNodeCollection result;
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i] == L"<" && i + 1 < tokens.size()) {
            auto e = CTagParserImpl::CreateElementByTagName(tokens[i + 1]);
            size_t j = i + 2;
            while (j < tokens.size() && tokens[j] != L">" && tokens[j] != L"/>") {
                // A name followed by "=" uses three tokens, and a value missing at the end of the
                // text counts as empty. Any other token is a name alone, but the very last token
                // of a cut-off tag is dropped: "<font color" gives no attribute.
                if (j + 1 < tokens.size() && tokens[j + 1] == L"=") {
                    e->Attributes().Add(tokens[j],
                                        j + 2 < tokens.size() ? HtmlDecode(tokens[j + 2]) : L"");
                    j += 3;
                } else {
                    if (j + 1 < tokens.size()) e->Attributes().Add(tokens[j], L"");
                    ++j;
                }
            }
            if (j < tokens.size() && tokens[j] == L"/>") e->SetTerminated(true);
            result.Add(e);
            i = j < tokens.size() ? j + 1 : j;
        } else if (tokens[i] == L"</" && i + 1 < tokens.size()) {
            // Gives the nearest element of that name that is still open, or -1. Everything behind
            // it becomes its content; without a match the end tag leaves no trace.
            int k = CTagParserImpl::FindTagOpenNodeIndex(result, tokens[i + 1]);
            if (k >= 0) {
                CTagParserImpl::MoveNodesDown(result, k + 1,
                                              static_cast<CTagElement&>(*result.GetAt(k)));
            }
            size_t j = i + 2;
            while (j < tokens.size() && tokens[j] != L">") ++j;
            // In a cut-off end tag j stops at the size and i goes one past it, which the loop
            // condition also accepts as the end.
            i = j + 1;
        } else if (tokens[i] == L"<" || tokens[i] == L"</") {
            // A bracket as the last token has no name after it and ends the build without adding a
            // node.
            break;
        } else {
            result.Add(std::make_shared<CTagTextNode>(L"T"));
            ++i;
        }
    }
    return Dump(result);
}

std::wstring ShapeOnly(const std::wstring& text) {
    // Text contents differ only by decoding, which the reference leaves out.
    auto document = CTagDocument::Create(text, true);
    CTagNodeCollection shaped;
    // A std::function, because the lambda has to call itself by name for the nested lists.
    std::function<void(CTagNodeCollection&)> relabel = [&](CTagNodeCollection& nodes) {
        for (int i = 0; i < nodes.Count(); ++i) {
            if (nodes.GetAt(i)->IsText()) {
                // Removed and inserted in two steps because SetAt on a node list inserts without
                // replacing. The count is the same again afterwards, so the loop index stays
                // valid.
                nodes.RemoveAt(i);
                nodes.Insert(i, std::make_shared<CTagTextNode>(L"T"));
            } else {
                relabel(static_cast<CTagElement&>(*nodes.GetAt(i)).Nodes());
            }
        }
    };
    relabel(document->Nodes());
    return Dump(document->Nodes());
}

TEST(TagParser, IndexedClosingMatchesTheBackwardScan) {
    // Few names in mixed case make matches frequent, while self-closed tags, empty names and end
    // tags without a start tag exercise the cases where the closing search must skip or fail.
    const wchar_t* pieces[] = {L"<b>",     L"</b>",  L"<B>",    L"</B >",   L"<i>",
                               L"</i>",    L"<b/>",  L"x",      L"</u>",    L"<u>",
                               L"</>",     L"<>",    L"</b x>", L"<i a=1>", L"<font face='f'>",
                               L"</font>", L"&amp;", L" "};
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 2000; ++round) {
        std::wstring text;
        // Draws 0 to 23 pieces, so the empty text is covered as well.
        for (int n = rng() % 24; n > 0; --n) text += pieces[pick(rng)];
        ASSERT_EQ(ShapeOnly(text), ReferenceTree(text)) << text;
    }
}

TEST(TagParser, DeepNestingAndLongRunsParse) {
    const int n = 200000;
    std::wstring deep, flat;
    for (int i = 0; i < n; ++i) deep += L"<b>";
    deep += L"x";
    for (int i = 0; i < n; ++i) deep += L"</b>";
    auto document = CTagDocument::Create(deep, true);
    ASSERT_EQ(document->Nodes().Count(), 1);
    // Balanced markup comes back unchanged in length: 3n + 1 + 4n characters, which is 1400001 for
    // n = 200000.
    EXPECT_EQ(document->GetHTML().size(), deep.size());
    EXPECT_EQ(document->Nodes().GetAt(0)->GetText(), L"x");
    // Frees the nested tree at this point, which must work without one stack frame per level.
    document.reset();

    // Every closing tag finds no open element of its name.
    for (int i = 0; i < n; ++i) flat += L"<i>";
    // A plain backward scan would pass all 200000 open elements for each of the 200000 end tags,
    // some 40 billion steps; the index has to answer each miss directly. The misses add no node,
    // so the count stays n.
    for (int i = 0; i < n; ++i) flat += L"</b>";
    EXPECT_EQ(CTagDocument::Create(flat, true)->Nodes().Count(), n);
}

}  // namespace
}  // namespace qztagparser
