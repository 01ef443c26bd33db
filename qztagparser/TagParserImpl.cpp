#include "qztagparser/TagParserImpl.h"

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qztagparser/TagBoldElement.h"
#include "qztagparser/TagFontElement.h"
#include "qztagparser/TagHyperlinkElement.h"
#include "qztagparser/TagImageElement.h"
#include "qztagparser/TagItalicElement.h"
#include "qztagparser/TagObjectElement.h"
#include "qztagparser/TagStrikeElement.h"
#include "qztagparser/TagUnderlineElement.h"
#include "qztagparser/TxtUtil.h"

namespace qztagparser {

namespace {

// Script and style bodies travel through comment removal and tokenizing with
// a mask in place of each character that would split them. PreprocessScript
// writes the readable placeholders below; Parse itself uses one unit per
// character from above the UTF-16 range instead, so a body costs no extra
// memory (placeholders would make it 19 times larger) and no text a sender
// writes can spell a mask.
const wchar_t kPlaceholderStem[] = L"[WINTZEL-SCRIPT-";
const struct {
    wchar_t character;
    const wchar_t* suffix;
} kPlaceholders[] = {{L'<', L"LT]"}, {L'>', L"GT]"}, {L'\r', L"CR]"}, {L'\n', L"LF]"}};
const uint32_t kMaskBase = 0x110000;  // + the character's row in kPlaceholders

enum class EMask { Placeholders, Units };

bool IsMaskUnit(wchar_t c) {
    return static_cast<uint32_t>(c) - kMaskBase < std::size(kPlaceholders);
}

bool IsWhite(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// What trimming a text run drops at its ends once line breaks are removed and
// tabs are blanks: any run of these.
bool IsBlankOrBreak(wchar_t c) { return IsWhite(c); }

// text[p..p+word.size()) equals word (lower case) ignoring ASCII case.
bool MatchesAt(const std::wstring& text, size_t p, const std::wstring& word) {
    if (p + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (txtutil::wcs_to_lower(text[p + i]) != word[i]) return false;
    }
    return true;
}

void AppendMasked(std::wstring& out, const std::wstring& text, size_t from, size_t to, EMask mask) {
    for (size_t i = from; i < to; ++i) {
        wchar_t c = text[i];
        size_t row = 0;
        while (row < std::size(kPlaceholders) && kPlaceholders[row].character != c) ++row;
        if (row == std::size(kPlaceholders)) {
            out += c;
        } else if (mask == EMask::Units) {
            out += static_cast<wchar_t>(kMaskBase + row);
        } else {
            out.append(kPlaceholderStem).append(kPlaceholders[row].suffix);
        }
    }
}

void Unmask(std::wstring& run) {
    for (wchar_t& c : run) {
        if (IsMaskUnit(c)) c = kPlaceholders[static_cast<uint32_t>(c) - kMaskBase].character;
    }
}

bool IsRunMark(wchar_t c, bool inTag) {
    return c == L'<' || c == L'>' || (inTag && (c == L'"' || c == L'\''));
}

// The comment walk shared by comment and declaration removal: open..close
// runs are dropped, quoted runs inside a tag are copied whole, and an
// unterminated run of either kind drops the rest of the text.
std::wstring RemoveRuns(const std::wstring& text, const wchar_t* open, size_t openLength,
                        const wchar_t* close, size_t closeLength) {
    const size_t L = text.size();
    std::wstring out;
    out.reserve(L);
    bool inTag = false;
    size_t p = 0;
    while (p < L) {
        if (text[p] == L'<' && p + openLength < L &&
            text.compare(p, openLength, open, openLength) == 0) {
            size_t end = text.find(close, p + openLength, closeLength);
            if (end == std::wstring::npos) break;
            p = end + closeLength;
            continue;
        }
        wchar_t c = text[p];
        if (!IsRunMark(c, inTag)) {
            size_t stop = p + 1;
            while (stop < L && !IsRunMark(text[stop], inTag)) ++stop;
            out.append(text, p, stop - p);
            p = stop;
            continue;
        }
        if (c == L'<' || c == L'>') {
            inTag = (c == L'<');
        } else if (inTag && (c == L'"' || c == L'\'')) {
            size_t end = text.find(c, p + 1);
            if (end == std::wstring::npos) break;
            out.append(text, p, end - p + 1);
            p = end + 1;
            continue;
        }
        out += c;
        ++p;
    }
    return out;
}

// The tokenizer's cursor over one text.
class CTokenizer {
public:
    explicit CTokenizer(const std::wstring& text) : m_text(text), m_length(text.size()) {}

    // The tokens, and beside them which ones are runs of text.
    std::pair<std::vector<std::wstring_view>, std::vector<bool>> Run() {
        while (m_p < m_length) {
            switch (m_state) {
                case kText:
                    Text();
                    break;
                case kClosingName:
                    ClosingName();
                    break;
                case kTagName:
                    TagName();
                    break;
                case kAttributeName:
                    AttributeName();
                    break;
                case kAttributeValue:
                    AttributeValue();
                    break;
            }
        }
        return {std::move(m_tokens), std::move(m_isText)};
    }

private:
    enum State { kText, kClosingName, kTagName, kAttributeName, kAttributeValue };

    bool At(wchar_t c) const { return m_p < m_length && m_text[m_p] == c; }
    bool AtSelfClose() const {
        return m_p + 1 < m_length && m_text[m_p] == L'/' && m_text[m_p + 1] == L'>';
    }
    void SkipWhite() {
        while (m_p < m_length && IsWhite(m_text[m_p])) ++m_p;
    }
    static bool IsStop(wchar_t c, const wchar_t* stops) {
        // wcschr would find the terminator for a NUL in the text.
        return c != L'\0' && std::wcschr(stops, c) != nullptr;
    }
    // The run from the cursor up to white space or one of stops.
    void TakeRun(const wchar_t* stops) {
        size_t start = m_p;
        while (m_p < m_length && !IsWhite(m_text[m_p]) && !IsStop(m_text[m_p], stops)) ++m_p;
        Token(m_text.substr(start, m_p - start));
    }
    void Token(std::wstring_view token, bool isText = false) {
        m_tokens.push_back(token);
        m_isText.push_back(isText);
    }
    void Emit(const wchar_t* token, size_t advance, State next) {
        Token(token);
        m_p += advance;
        m_state = next;
    }
    // After a tag name, attribute name or value: "/>" or ">" end the tag.
    bool TagEnd() {
        if (AtSelfClose()) {
            Emit(L"/>", 2, kText);
            return true;
        }
        if (At(L'>')) {
            Emit(L">", 1, kText);
            return true;
        }
        return false;
    }

    void Text() {
        if (m_p + 2 < m_length && m_text[m_p] == L'<' && m_text[m_p + 1] == L'/') {
            Emit(L"</", 2, kClosingName);
        } else if (m_text[m_p] == L'<') {
            Emit(L"<", 1, kTagName);
        } else {
            size_t next = m_text.find(L'<', m_p);
            if (next == std::wstring_view::npos) next = m_length;
            Token(m_text.substr(m_p, next - m_p), true);
            m_p = next;
        }
    }

    void ClosingName() {
        SkipWhite();
        TakeRun(L">");
        SkipWhite();
        if (At(L'>')) Emit(L">", 1, kText);
    }

    void TagName() {
        SkipWhite();
        TakeRun(L"/>");
        SkipWhite();
        if (!TagEnd()) m_state = kAttributeName;
    }

    void AttributeName() {
        SkipWhite();
        TakeRun(L"/>=");
        SkipWhite();
        if (TagEnd()) return;
        if (At(L'=')) {
            Emit(L"=", 1, kAttributeValue);
        } else if (At(L'/')) {
            ++m_p;
        }
    }

    void AttributeValue() {
        SkipWhite();
        if (At(L'"') || At(L'\'')) {
            size_t close = m_text.find(m_text[m_p], m_p + 1);
            if (close == std::wstring_view::npos) {
                // Everything after the quote but the text's last character.
                size_t start = m_p + 1;
                Token(m_text.substr(start, m_length - start > 0 ? m_length - start - 1 : 0));
                m_p = m_length;
                return;
            }
            Token(m_text.substr(m_p + 1, close - m_p - 1));
            m_p = close + 1;
        } else {
            TakeRun(L"/>");
            SkipWhite();
        }
        if (!TagEnd()) m_state = kAttributeName;
    }

    const std::wstring_view m_text;
    const size_t m_length;
    size_t m_p = 0;
    State m_state = kText;
    // Views into the text (or of the literal tag marks): no copy per token.
    std::vector<std::wstring_view> m_tokens;
    std::vector<bool> m_isText;
};

// Whether MaskBodies would find a start tag of tag (lower case) to mask after.
bool HasTagStart(const std::wstring& text, const std::wstring& tag) {
    for (size_t p = text.find(L'<'); p != std::wstring::npos; p = text.find(L'<', p + 1)) {
        if (p + tag.size() + 1 < text.size() && MatchesAt(text, p + 1, tag)) return true;
    }
    return false;
}

std::wstring MaskBodies(const std::wstring& text, const std::wstring& tag, EMask mask) {
    const size_t L = text.size();
    const size_t N = tag.size();
    const std::wstring closing = L"</" + tag + L">";
    std::wstring out;
    out.reserve(L);
    size_t p = 0;
    while (p < L) {
        if (text[p] != L'<') {
            size_t next = text.find(L'<', p);
            if (next == std::wstring::npos) next = L;
            out.append(text, p, next - p);
            p = next;
            continue;
        }
        if (!(p + N + 1 < L && MatchesAt(text, p + 1, tag))) {
            out += text[p++];
            continue;
        }
        // Copy the start tag; quoted runs may hold ">" and "/>".
        bool bodyFollows = false;
        bool tagEnded = false;
        while (p < L && !tagEnded) {
            wchar_t c = text[p];
            if (c == L'>') {
                out += c;
                ++p;
                bodyFollows = tagEnded = true;
            } else if (c == L'/' && p + 1 < L && text[p + 1] == L'>') {
                out += L"/>";
                p += 2;
                tagEnded = true;
            } else if (c == L'"' || c == L'\'') {
                size_t close = text.find(c, p + 1);
                size_t end = close == std::wstring::npos ? L : close + 1;
                out.append(text, p, end - p);
                p = end;
            } else {
                out += c;
                ++p;
            }
        }
        if (!bodyFollows || p >= L) continue;
        // The body runs to the first closing tag that does not end the text.
        size_t q = p;
        while (q + N + 3 < L && !MatchesAt(text, q, closing)) ++q;
        bool closed = q + N + 3 < L;
        AppendMasked(out, text, p, q, mask);
        out += closing;
        p = closed ? q + N + 3 : q;
    }
    return out;
}

}  // namespace

const std::set<std::wstring>& CTagParserImpl::GetKnownTags() {
    static const std::set<std::wstring> g_KnownTags{L"font", L"a", L"img", L"b",
                                                    L"i",    L"u", L"s",   L"object"};
    return g_KnownTags;
}

std::shared_ptr<CTagElement> CTagParserImpl::CreateElementByTagName(const std::wstring& name) {
    const std::wstring lower = txtutil::wcs_lower_copy(name);
    if (lower == L"font") return std::make_shared<CTagFontElement>(name);
    if (lower == L"a") return std::make_shared<CTagHyperlinkElement>(name);
    if (lower == L"img") return std::make_shared<CTagImageElement>(name);
    if (lower == L"b") return std::make_shared<CTagBoldElement>(name);
    if (lower == L"i") return std::make_shared<CTagItalicElement>(name);
    if (lower == L"u") return std::make_shared<CTagUnderlineElement>(name);
    if (lower == L"s") return std::make_shared<CTagStrikeElement>(name);
    if (lower == L"object") return std::make_shared<CTagObjectElement>(name);
    return std::make_shared<CTagElement>(name);
}

std::wstring CTagParserImpl::PreprocessScript(const std::wstring& text, const std::wstring& tag) {
    return MaskBodies(text, tag, EMask::Placeholders);
}

std::wstring CTagParserImpl::RemoveComments(const std::wstring& text) {
    return RemoveRuns(text, L"<!--", 4, L"-->", 3);
}

std::wstring CTagParserImpl::RemoveSGMLComments(const std::wstring& text) {
    return RemoveRuns(text, L"<!", 2, L">", 1);
}

std::vector<std::wstring> CTagParserImpl::GetTokens(const std::wstring& text) {
    std::vector<std::wstring> tokens;
    for (std::wstring_view token : CTokenizer(text).Run().first) tokens.emplace_back(token);
    return tokens;
}

bool CTagParserImpl::AwaitsEndTag(const CTagElement& element) {
    return element.Nodes().Empty() && !element.IsSelfClosed() && !element.IsExplicitlyTerminated();
}

int CTagParserImpl::FindTagOpenNodeIndex(const CTagNodeCollection& nodes,
                                         const std::wstring& name) {
    for (int i = nodes.Count() - 1; i >= 0; --i) {
        const auto& node = nodes.GetAt(i);
        if (!node->IsElement()) continue;
        const auto& element = static_cast<const CTagElement&>(*node);
        if (txtutil::wcs_equal_nocase(element.GetName(), name) && AwaitsEndTag(element)) {
            return i;
        }
    }
    return -1;
}

void CTagParserImpl::MoveNodesDown(CTagNodeCollection& nodes, int index, CTagElement& element) {
    nodes.MoveTailTo(index, element.Nodes());
    element.SetExplicitlyTerminated(true);
}

CTagNodeCollection CTagParserImpl::Parse(const std::wstring& text) const {
    std::wstring s = text;
    // Units that UTF-16 cannot hold are no text; they must not pass for masks.
    for (wchar_t& c : s) {
        if (static_cast<uint32_t>(c) >= kMaskBase) c = 0xFFFD;
    }
    // Masking copies the whole text; ordinary messages have no script or
    // style and skip it instead of paying a text-sized copy that changes
    // nothing. (The comment passes also cut at an unterminated quote, so
    // they always run.)
    if (HasTagStart(s, L"script")) s = MaskBodies(s, L"script", EMask::Units);
    if (HasTagStart(s, L"style")) s = MaskBodies(s, L"style", EMask::Units);
    s = RemoveComments(s);
    s = RemoveSGMLComments(s);
    auto [tokens, isText] = CTokenizer(s).Run();
    return BuildTree(tokens, isText);
}

void CTagParserImpl::AppendText(CTagNodeCollection& nodes, std::wstring_view token,
                                const CTagElement* current) const {
    // One string per text node, built in place: on a long message every
    // temporary freed here is heap that a later large allocation must sweep.
    std::wstring run;
    if (m_removeEmptyElementText) {
        size_t first = 0, last = token.size();
        while (first < last && IsBlankOrBreak(token[first])) ++first;
        while (last > first && IsBlankOrBreak(token[last - 1])) --last;
        run.reserve(last - first);
        for (size_t i = first; i < last; ++i) {
            const wchar_t c = token[i];
            if (c == L'\r' || c == L'\n') continue;
            run += (c == L'\t') ? L' ' : c;
        }
    } else {
        run.assign(token);
    }
    Unmask(run);
    if (m_removeEmptyElementText && run.empty()) return;
    if (!(current && current->NoEscaping()) && run.find(L'&') != std::wstring::npos) {
        run = HtmlDecode(run);
    }
    nodes.Add(std::make_shared<CTagTextNode>(std::move(run)));
}

CTagNodeCollection CTagParserImpl::BuildTree(const std::vector<std::wstring_view>& tokens,
                                             const std::vector<bool>& isText) const {
    CTagNodeCollection result;
    // Elements that a closing tag may still close, by lower-cased name, in the
    // order they were opened. An entry goes stale for good once its element
    // gets children, is closed or is moved below another element; stale
    // entries are dropped when they reach the top, so each costs O(1) overall
    // where a backward scan of the list would make long runs of tags quadratic.
    struct OpenTag {
        int position;
        CTagElement* element;
    };
    std::unordered_map<std::wstring, std::vector<OpenTag>> open;
    auto stillOpen = [&result](const OpenTag& tag) {
        return tag.position < result.Count() && result.GetAt(tag.position).get() == tag.element &&
               AwaitsEndTag(*tag.element);
    };

    std::wstring key;  // reused: a lookup allocates nothing
    const size_t n = tokens.size();
    CTagElement* current = nullptr;  // decides only whether text is entity-decoded
    size_t i = 0;
    while (i < n) {
        const std::wstring_view token = tokens[i];
        if (isText[i]) {
            // Also a run that is only ">": it is the sender's text, not a tag end.
            AppendText(result, token, current);
            ++i;
        } else if (token == L"<") {
            if (i + 1 == n) break;
            std::shared_ptr<CTagElement> element =
                CreateElementByTagName(std::wstring(tokens[i + 1]));
            current = element.get();
            size_t j = i + 2;
            while (j < n && tokens[j] != L">" && tokens[j] != L"/>") {
                if (j + 1 < n && tokens[j + 1] == L"=") {
                    std::wstring value(j + 2 < n ? tokens[j + 2] : std::wstring_view());
                    if (value.find(L'&') != std::wstring::npos) value = HtmlDecode(value);
                    element->Attributes().Add(std::wstring(tokens[j]), std::move(value));
                    j += 3;
                } else {
                    if (j + 1 < n) element->Attributes().Add(std::wstring(tokens[j]), L"");
                    j += 1;
                }
            }
            const bool selfClosed = j < n && tokens[j] == L"/>";
            if (selfClosed) {
                element->SetTerminated(true);
                current = nullptr;
            } else {
                key.assign(element->GetName());
                open[txtutil::wcs_make_lower(key)].push_back({result.Count(), element.get()});
            }
            result.Add(std::move(element));
            i = j < n ? j + 1 : j;
        } else if (token == L">") {
            ++i;
        } else if (token == L"</") {
            if (i + 1 == n) break;
            key.assign(tokens[i + 1]);
            auto found = open.find(txtutil::wcs_make_lower(key));
            if (found != open.end()) {
                std::vector<OpenTag>& candidates = found->second;
                while (!candidates.empty() && !stillOpen(candidates.back())) candidates.pop_back();
                if (!candidates.empty()) {
                    const OpenTag tag = candidates.back();
                    candidates.pop_back();
                    MoveNodesDown(result, tag.position + 1, *tag.element);
                }
            }
            size_t j = i + 2;
            while (j < n && tokens[j] != L">") ++j;
            i = j < n ? j + 1 : j;
            current = nullptr;
        } else {
            AppendText(result, token, current);
            ++i;
        }
    }
    return result;
}

}  // namespace qztagparser
