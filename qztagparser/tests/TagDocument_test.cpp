// The document model: how nodes write themselves, navigation, searches,
// typed getters, and trees deeper than any stack.
#include "qztagparser/TagDocument.h"

#include <gtest/gtest.h>

#include "qztagparser/TagElement.h"
#include "qztagparser/TagFontElement.h"
#include "qztagparser/TagObjectElement.h"
#include "qztagparser/tests/TagTestUtil.h"

namespace qztagparser {
namespace {

using testing::Dump;

std::shared_ptr<CTagElement> Element(const std::wstring& name) {
    return std::make_shared<CTagElement>(name);
}

std::shared_ptr<CTagTextNode> Text(const std::wstring& text) {
    return std::make_shared<CTagTextNode>(text);
}

// Each row fixes one combination of child and flags. The HTML form follows the flags and keeps the
// case of the name, while the XHTML form lower-cases it and closes a childless element as "<br/>"
// whatever the flags say.
TEST(TagModel, ElementWritersFollowTheFlags) {
    struct Case {
        const wchar_t* name;
        bool child, terminated, explicitly;
        const wchar_t *html, *xhtml, *str;
    } cases[] = {
        {L"B", true, false, true, L"<B>x</B>", L"<b>x</b>", L"<B>"},
        {L"BR", false, false, false, L"<BR>", L"<br/>", L"<BR>"},
        {L"BR", false, true, false, L"<BR/>", L"<br/>", L"<BR>"},
        {L"BR", false, false, true, L"<BR></BR>", L"<br/>", L"<BR>"},
    };
    for (const auto& c : cases) {
        auto e = Element(c.name);
        if (c.child) e->Nodes().Add(Text(L"x"));
        e->SetTerminated(c.terminated);
        e->SetExplicitlyTerminated(c.explicitly);
        EXPECT_EQ(e->GetHTML(), c.html);
        EXPECT_EQ(e->GetXHTML(), c.xhtml);
        EXPECT_EQ(e->ToString(), c.str);
        EXPECT_EQ(e->GetText(), c.child ? L"x" : L"");
        // A child outweighs both flags: the B row is explicitly terminated, yet IsTerminated must
        // be false for it.
        EXPECT_EQ(e->IsTerminated(), !c.child && (c.terminated || c.explicitly));
    }
}

TEST(TagModel, TextIsEscapedWhereverItIsWrittenAsMarkup) {
    auto t = Text(L"a<b & \"c\" 'd'");
    EXPECT_EQ(t->GetText(), L"a<b & \"c\" 'd'");
    EXPECT_EQ(t->ToString(), L"a<b & \"c\" 'd'");
    EXPECT_EQ(t->GetHTML(), L"a&lt;b &amp; &quot;c&quot; 'd'");
    EXPECT_EQ(t->GetXHTML(), L"a&lt;b &amp; &quot;c&quot; 'd'");

    // Inside script and style the body stays as written, but it can never
    // close its element early.
    auto script = Element(L"Script");
    script->Nodes().Add(Text(L"if (a<b && c>d) s='</SCRIPT><img src=x>';"));
    // Only the "</" in front of the element's own name gets a backslash, and that name is matched
    // without regard to case: "Script" against "SCRIPT". The other "<" and "&" stay raw, because
    // HTML does not decode entities inside a script.
    EXPECT_EQ(script->GetHTML(), L"<Script>if (a<b && c>d) s='<\\/SCRIPT><img src=x>';</Script>");
    // XML does decode entities in a script body, so here the ordinary escaping applies and no
    // backslash is needed.
    EXPECT_EQ(
        script->GetXHTML(),
        L"<script>if (a&lt;b &amp;&amp; c&gt;d) s='&lt;/SCRIPT&gt;&lt;img src=x&gt;';</script>");
}

TEST(TagModel, AttributeWriters) {
    // ToString is the plain reading form and leaves inner quotes alone; the two writers must
    // escape them, or the value would end early. With a value the name keeps its case, but the
    // XHTML form of a bare attribute lower-cases it.
    CTagAttribute color(L"COLOR", L"red \"x\" <&>");
    EXPECT_EQ(color.ToString(), L"COLOR=\"red \"x\" <&>\"");
    EXPECT_EQ(color.GetHTML(), L"COLOR=\"red &quot;x&quot; &lt;&amp;&gt;\"");
    EXPECT_EQ(color.GetXHTML(), L"COLOR=\"red &quot;x&quot; &lt;&amp;&gt;\"");
    CTagAttribute bare(L"COLOR", L"");
    EXPECT_EQ(bare.ToString(), L"COLOR");
    EXPECT_EQ(bare.GetHTML(), L"COLOR");
    EXPECT_EQ(bare.GetXHTML(), L"color=\"\"");  // XML has no bare attributes
    EXPECT_EQ(CTagAttribute().GetName(), L"Unnamed");
}

// Names go through the rules of IsXhtmlName. The elements "" and "3" fail, so only their content
// is written; the attributes "", "a:b" and "3d" fail and vanish, while "x.png" passes because a
// dot is allowed after the first character.
TEST(TagModel, XhtmlIsWellFormedWhateverTheNames) {
    auto outer = Element(L"");  // names XML cannot spell keep only their content
    auto font = Element(L"Font");
    font->Attributes().Add(L"Color", L"red");
    font->Attributes().Add(L"color", L"blue");   // different case: another XML name
    font->Attributes().Add(L"Color", L"green");  // repeated: dropped
    font->Attributes().Add(L"x.png", L"");
    font->Attributes().Add(L"", L"v");
    font->Attributes().Add(L"a:b", L"v");
    font->Attributes().Add(L"3d", L"v");
    // The literal is split because a hex escape takes every hex digit that follows: the "b" after
    // \x01 would otherwise become part of the number. The control character, the lone surrogate
    // and U+FFFE each turn into U+FFFD, and the complete pair at the end survives.
    font->Nodes().Add(
        Text(L"a\x01"
             L"b\xD800"
             L"c\xFFFE"
             L"d\xD83D\xDE00"));
    outer->Nodes().Add(font);
    auto three = Element(L"3");
    three->Nodes().Add(Text(L"!"));
    outer->Nodes().Add(three);
    EXPECT_EQ(outer->GetXHTML(),
              L"<font Color=\"red\" color=\"blue\" x.png=\"\">"
              L"a\xFFFD"
              L"b\xFFFD"
              L"c\xFFFD"
              L"d\xD83D\xDE00</font>!");
}

TEST(TagModel, HtmlElementGetsTheNamespaceOnce) {
    auto html = Element(L"html");
    // Writing XHTML adds the xmlns attribute to the element itself, so this first call changes the
    // node and the second one must find the attribute instead of adding another.
    html->GetXHTML();
    EXPECT_EQ(html->GetXHTML(), L"<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
    EXPECT_EQ(html->Attributes().Count(), 1);
    // The element name is compared exactly, so the upper-case spelling gets no namespace.
    auto upper = Element(L"HTML");
    EXPECT_EQ(upper->GetXHTML(), L"<html/>");
    auto own = Element(L"html");
    // An existing attribute counts in whatever case it is written, hence nothing is added beside
    // XMLNS.
    own->Attributes().Add(L"XMLNS", L"urn:x");
    own->GetXHTML();
    EXPECT_EQ(own->Attributes().Count(), 1);

    CTagDocument document;
    document.Nodes().Add(Element(L"html"));
    EXPECT_EQ(document.GetXHTML(),
              L"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
              L"\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
              L"<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
    // An empty document type drops the whole declaration together with its line break.
    document.SetDocTypeXHTML(L"");
    EXPECT_EQ(document.GetXHTML(), L"<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
    // The namespace shows up in plain HTML only because GetXHTML ran before and left the attribute
    // on the node.
    EXPECT_EQ(document.GetHTML(), L"<html xmlns=\"http://www.w3.org/1999/xhtml\">");
}

TEST(TagModel, Navigation) {
    // html > (body > (p > ("a", b > "x"), "tail"))
    auto html = Element(L"html"), body = Element(L"BODY"), p = Element(L"p"), b = Element(L"b");
    auto a = Text(L"a"), x = Text(L"x"), tail = Text(L"tail");
    html->Nodes().Add(body);
    body->Nodes().Add(p);
    body->Nodes().Add(tail);
    p->Nodes().Add(a);
    p->Nodes().Add(b);
    b->Nodes().Add(x);

    // Parents come back as raw pointers and siblings as shared ones, which is why this line
    // compares with get() and the lines for Next and Previous do not.
    EXPECT_EQ(x->GetParent(), b.get());
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(a->Next(), b);
    EXPECT_EQ(b->Next(), nullptr);
    EXPECT_EQ(b->Previous(), a);
    EXPECT_EQ(a->Previous(), nullptr);
    EXPECT_EQ(x->GetAncestor(L"body"), body.get());
    EXPECT_EQ(x->GetAncestor(L"B"), b.get());
    EXPECT_EQ(x->GetAncestor(L"table"), nullptr);
    EXPECT_EQ(p->FirstChild(), a);
    EXPECT_EQ(p->LastChild(), b);
    EXPECT_EQ(x->FirstChild(), nullptr);
    EXPECT_FALSE(b->HasChild());  // its only child is text
    EXPECT_TRUE(b->IsParent());
    EXPECT_TRUE(p->HasChild());
    EXPECT_FALSE(x->HasChild());
    EXPECT_TRUE(html->IsRoot());
    EXPECT_TRUE(x->IsChild());
    EXPECT_TRUE(x->IsDescendentOf(html.get()));
    EXPECT_FALSE(html->IsDescendentOf(x.get()));
    EXPECT_TRUE(html->IsAncestorOf(x.get()));
    EXPECT_FALSE(html->IsAncestorOf(nullptr));
    // The ancestors of x are b, p, body and html; tail hangs directly under body, so body is the
    // nearest one they share. In this search a node counts as its own ancestor, as the next two
    // lines show.
    EXPECT_EQ(x->GetCommonAncestor(tail.get()), body.get());
    EXPECT_EQ(x->GetCommonAncestor(x.get()), x.get());
    EXPECT_EQ(b->GetCommonAncestor(x.get()), b.get());
    EXPECT_EQ(x->GetCommonAncestor(Text(L"other").get()), nullptr);

    // The local pointer keeps the node alive after it leaves the list. Its parent link is left in
    // place, so Index has to look the node up in the parent's list, where the answer is now -1,
    // and Next depends on that answer.
    a->Remove();
    EXPECT_EQ(p->Nodes().Count(), 1);
    EXPECT_EQ(a->GetParent(), p.get());  // the link stays
    EXPECT_EQ(a->Index(), -1);
    EXPECT_EQ(a->Next(), nullptr);
}

// A document is not an element, so its direct children have no parent to ask for a position or a
// sibling. Remove goes through the parent too and therefore does nothing here; if it did take
// nodes out, the range loop would be walking a list that shrinks beneath it.
TEST(TagModel, TopLevelNodesHaveNoParent) {
    auto document = CTagDocument::Create(L"<b>x</b>y", true);
    ASSERT_EQ(document->Nodes().Count(), 2);
    for (const auto& node : document->Nodes()) {
        EXPECT_EQ(node->GetParent(), nullptr);
        EXPECT_EQ(node->Index(), -1);
        EXPECT_EQ(node->Next(), nullptr);
        EXPECT_EQ(node->Previous(), nullptr);
        node->Remove();
    }
    EXPECT_EQ(document->Nodes().Count(), 2);
}

TEST(TagModel, ParentLinkOfADroppedElementReadsNull) {
    // Held outside the block so that the child outlives its parent. The link must not own the
    // parent, and it has to read null afterwards rather than point at freed memory; NoEscaping is
    // called because it must cope with that null as well.
    auto child = Text(L"x");
    {
        auto parent = Element(L"b");
        parent->Nodes().Add(child);
        EXPECT_EQ(child->GetParent(), parent.get());
    }
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(child->Index(), -1);
    EXPECT_FALSE(child->NoEscaping());
}

TEST(TagModel, ListsKeepOrderAndParentRules) {
    auto owner = Element(L"p");
    CTagNodeCollection& list = owner->Nodes();
    auto a = Text(L"a"), b = Text(L"b"), c = Text(L"c");
    list.Add(a);
    list.Insert(0, b);  // parent unchanged
    list.SetAt(1, c);   // parent set, inserted, nothing replaced
    // The list grows from a to b a, and then SetAt puts c at index 1 and pushes a to index 2.
    EXPECT_EQ(Dump(list), L"\"b\" \"c\" \"a\"");
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(c->GetParent(), owner.get());
    EXPECT_EQ(list.IndexOf(a.get()), 2);
    EXPECT_EQ(list.IndexOf(Text(L"a").get()), -1);

    CTagNodeCollection clone = list.Clone();
    EXPECT_EQ(clone.GetOwner(), nullptr);
    EXPECT_EQ(clone.GetAt(0), b);  // shared, not copied
    // Taking a node out of the original must not shorten the clone: the nodes are shared, the
    // lists are not.
    list.RemoveAt(0);
    EXPECT_EQ(clone.Count(), 3);
    CTagNodeCollection loose;
    // SetAt hands on the owner of its list, and a loose list has none, so the earlier link from c
    // to the paragraph is cleared.
    loose.SetAt(0, c);
    EXPECT_EQ(c->GetParent(), nullptr);
    // One node plus the three of the clone makes four. c is now in the list twice, so duplicates
    // are allowed, and AddNodes leaves the parent of a as it was.
    loose.AddNodes(clone);
    EXPECT_EQ(loose.Count(), 4);
    EXPECT_EQ(a->GetParent(), owner.get());
    loose.Clear();
    EXPECT_EQ(loose.Count(), 0);
}

TEST(TagModel, SearchesAreInDocumentOrder) {
    auto document = CTagDocument::Create(
        L"<font id=1><b Color=RED color=blue><FONT id=2>x</FONT></b></font>"
        L"<i COLOR=Red/><font>y</font>",
        true);
    auto& nodes = document->Nodes();
    // Joins the names as they were written, so the expectations show both order and case. The cast
    // relies on the searches returning elements only.
    auto ids = [](const CTagNodeCollection& found) {
        std::wstring out;
        for (const auto& n : found) {
            out += static_cast<const CTagElement&>(*n).GetName() + L";";
        }
        return out;
    };
    // An element comes before its descendants, and those before its next sibling: the nested FONT
    // therefore stands between the two outer ones. Without the deep flag only the top level is
    // looked at.
    EXPECT_EQ(ids(nodes.FindByName(L"font", true)), L"font;FONT;font;");
    EXPECT_EQ(ids(nodes.FindByName(L"font", false)), L"font;font;");
    EXPECT_EQ(ids(nodes.FindByAttributeName(L"color", true)), L"b;i;");
    EXPECT_EQ(ids(nodes.FindByAttributeNameValue(L"color", L"red", true)), L"b;i;");
    EXPECT_EQ(ids(nodes.FindByAttributeNameValue(L"color", L"blue", true)),
              L"");  // first one decides
    EXPECT_EQ(ids(nodes.FindByName(L"b", false)), L"");
    EXPECT_EQ(nodes.GetAt(L"FONT"), nodes.GetAt(0));
    EXPECT_EQ(nodes.GetAt(L"b"), nullptr);  // children are not searched
    auto found = nodes.FindByName(L"font", true);
    EXPECT_EQ(found.GetAt(1)->GetParent()->GetName(), L"b");  // links kept
}

TEST(TagModel, TypedGetters) {
    // A size that cannot be read falls back to 10.5, just like a missing one, but a color that is
    // present and empty stays empty instead of becoming black. In the third row -1.5e1 is read as
    // -15, and the first of the two size attributes decides.
    struct FontCase {
        const wchar_t* markup;
        double size;
        const wchar_t *color, *face;
    } fonts[] = {
        {L"<font size=12pt>", 12, L"black", L"Arial"},
        {L"<font size=big color=''>", 10.5, L"", L"Arial"},
        {L"<font SIZE='-1.5e1' Face=Tahoma size=3>", -15, L"black", L"Tahoma"},
        {L"<font>", 10.5, L"black", L"Arial"},
    };
    for (const auto& c : fonts) {
        auto doc = CTagDocument::Create(c.markup, true);
        auto* font = dynamic_cast<CTagFontElement*>(doc->Nodes().GetAt(0).get());
        ASSERT_NE(font, nullptr) << c.markup;
        EXPECT_DOUBLE_EQ(font->GetSize(), c.size);
        EXPECT_EQ(font->GetColor(), c.color);
        EXPECT_EQ(font->GetFace(), c.face);
    }

    // The attribute name is matched in any case but its value exactly: "IMG" gives 2, while "img",
    // "e" and a missing type all give 3.
    struct TypeCase {
        const wchar_t* type;
        int expect;
    } types[] = {{L"E", 0},     {L"Emotion", 0}, {L"CE", 1},  {L"CustomizedEmotion", 1},
                 {L"Image", 2}, {L"IMG", 2},     {L"img", 3}, {L"e", 3},
                 {nullptr, 3}};
    for (const auto& c : types) {
        CTagObjectElement object(L"object");
        if (c.type) object.Attributes().Add(L"TYPE", c.type);
        EXPECT_EQ(object.GetObjectType(), c.expect) << (c.type ? c.type : L"(none)");
    }

    auto doc = CTagDocument::Create(
        L"<object shortcut='' width=abc height=' 20px' id=7 name=n data=d title=t>:)</object>",
        true);
    auto* object = dynamic_cast<CTagObjectElement*>(doc->Nodes().GetAt(0).get());
    ASSERT_NE(object, nullptr);
    // An empty shortcut attribute counts as absent, so the text inside the element is used.
    EXPECT_EQ(object->GetShortCut(), L":)");
    // "abc" holds no number and gives -1; " 20px" is read up to the unit and gives 20.
    EXPECT_EQ(object->GetWidth(), -1);
    EXPECT_EQ(object->GetHeight(), 20);
    EXPECT_EQ(object->GetId() + object->GetObjName() + object->GetData() + object->GetTitle(),
              L"7ndt");
    object->Attributes().SetAt(0, std::make_shared<CTagAttribute>(L"ShortCut", L":-)"));
    EXPECT_EQ(object->GetShortCut(), L":-)");

    CTagElement e(L"x");
    // The first entry names std::pair so that the list has a type to deduce; the others convert to
    // it. The flag is read as a number and only 1 means true, so 2 is false and " 1px" is true.
    for (auto [value, expect] :
         {std::pair{L"1", true}, {L"0", false}, {L"2", false}, {L" 1px", true}}) {
        e.Attributes().SetAt(0, std::make_shared<CTagAttribute>(L"flag", value));
        EXPECT_EQ(e.GetAttributeBoolen(L"FLAG", false), expect) << value;
    }
    e.Attributes().SetAt(0, std::make_shared<CTagAttribute>(L"flag", L"true"));
    // The word "true" is no number, so the caller's default comes back, whichever it is.
    EXPECT_TRUE(e.GetAttributeBoolen(L"flag", true));
    EXPECT_FALSE(e.GetAttributeBoolen(L"flag", false));
    EXPECT_TRUE(e.GetAttributeBoolen(L"absent", true));
    EXPECT_EQ(e.GetAttributeString(L"absent", L"d"), L"d");
    EXPECT_EQ(e.GetAttributeInt(L"flag", 5), 5);
    EXPECT_EQ(e.Attributes().IndexOf(L"FLAG"), 0);
    EXPECT_EQ(e.Attributes().FindByName(L"nope"), nullptr);
}

TEST(TagModel, TreesDeeperThanTheStackAreWrittenSearchedAndFreed) {
    const int depth = 300000;
    auto root = Element(L"b");
    CTagElement* deepest = root.get();
    for (int i = 0; i < depth; ++i) {
        auto child = Element(i % 2 ? L"b" : L"font");
        // Taken before the move below, which leaves child empty.
        CTagElement* raw = child.get();
        deepest->Nodes().Add(std::move(child));
        deepest = raw;
    }
    deepest->Nodes().Add(Text(L"<x>"));
    EXPECT_EQ(root->GetText(), L"<x>");
    // <b></b> around every b, <font></font> around every font, then &lt;x&gt;
    EXPECT_EQ(root->GetHTML().size(), 7u * (depth / 2 + 1) + 13u * (depth / 2) + 9u);
    EXPECT_EQ(root->GetXHTML().size(), root->GetHTML().size());
    CTagNodeCollection top;
    top.Add(root);
    EXPECT_EQ(top.FindByName(L"font", true).Count(), depth / 2);
    EXPECT_EQ(deepest->GetAncestor(L"none"), nullptr);
    EXPECT_TRUE(deepest->IsDescendentOf(root.get()));
    EXPECT_EQ(deepest->GetCommonAncestor(root.get()), root.get());
    // The list shares ownership of root, so it has to let go first; only then does the reset free
    // the whole chain in this statement. The raw pointer deepest dangles from there on.
    top.Clear();
    root.reset();  // must not overflow the stack
}

}  // namespace
}  // namespace qztagparser
