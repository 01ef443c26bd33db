/*
 * Turns the pieces of an outgoing message into the marked-up body that the peer parses, and a
 * received body back into runs of text, emoticons and pictures. On the way out GetHtml joins the
 * pieces and adds the font and style tags that the filters allow, while GetPlainText gives the
 * same pieces without markup. On the way in ReadMarkup parses the body as XML; one without any
 * element is taken as plain text and searched for shortcuts. PackColor and FormatSize have to
 * agree with the way ReadMarkup reads the font element.
 */
#include "Classes/ChatWindow/ImMessageMarkup.h"

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"

namespace chatmarkup {

namespace {

// Widens byte by byte, which is right only for ASCII; wrap passes it nothing but formatted numbers
// and attribute names.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring baseName(const std::wstring& path) {
    const auto slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool hasFilter(const std::vector<std::wstring>& filters, const wchar_t* name) {
    return std::find(filters.begin(), filters.end(), name) != filters.end();
}

// A piece without a file name gives nothing, even if it is an emoticon. Kinds 0 and 1 become CE
// objects, and a negative kind marks a picture.
std::wstring objectText(const MarkupPiece& p) {
    if (p.fileName.empty()) return {};
    if (p.emoticonKind == 0 || p.emoticonKind == 1)
        // Escaped: shortcuts such as "<3" would otherwise break the body the peer parses.
        return L"<OBJECT TYPE=\"CE\" NAME=\"" + CStringHelper::HtmlEncode(p.emoticonName) +
               L"\" ID=\"" + CStringHelper::HtmlEncode(p.emoticonId) + L"\">" +
               CStringHelper::HtmlEncode(p.emoticonShortcut) + L"</OBJECT>";
    if (p.emoticonKind >= 0) return {};  // an emoticon of a kind nobody reads
    // Only the last path component is sent: "/a/b/c.png" goes out as "c.png". The receiving side
    // takes no id with a slash as a picture name.
    return L"<OBJECT TYPE=\"IMG\" ID=\"" + baseName(p.fileName) + L"\">[图片]</OBJECT>";
}

std::wstring body(const MarkupInput& in) {
    std::wstring out;
    for (const auto& p : in.pieces)
        out += p.kind == MarkupPiece::Text ? CStringHelper::HtmlEncode(p.text) : objectText(p);
    return out;
}

// The filters say which tags may appear, the font and the input whether they are needed: bold text
// gets no B tag unless "B" is among the filters. The closing tags run in reverse order, which
// keeps the nesting valid for an XML parser.
std::wstring wrap(const MarkupInput& in, const std::wstring& b,
                  const std::vector<std::wstring>& filters) {
    const MarkupFont font = in.font.value_or(MarkupFont{L".SFNS-Regular", 11.0, 5, false, 0});
    std::wstring out;
    const bool f = hasFilter(filters, L"FONT");
    if (f) {
        char buf[96];
        out += L"<Font Face='" + font.postScriptName + L"'";
        // The top byte of the packed colour is at most 1, so the value stays positive when printed
        // as a signed int.
        std::snprintf(buf, sizeof buf, " Color='%d'", static_cast<int>(PackColor(in.color)));
        out += widen(buf);
        std::snprintf(buf, sizeof buf, " weight = '%d'", font.weight);
        out += widen(buf) + L" Size='" + widen(FormatSize(font.pointSize)) + L"'>";
    }
    const bool B = hasFilter(filters, L"B") && font.bold;
    const bool I = hasFilter(filters, L"I") && font.italicAngle != 0.0;
    const bool U = hasFilter(filters, L"U") && in.underline;
    const bool S = hasFilter(filters, L"S") && in.strike;
    if (B) out += L"<B>";
    if (I) out += L"<I>";
    if (U) out += L"<U>";
    if (S) out += L"<S>";
    out += b;
    if (S) out += L"</S>";
    if (U) out += L"</U>";
    if (I) out += L"</I>";
    if (B) out += L"</B>";
    if (f) out += L"</Font>";
    return out;
}

}  // namespace

// Packs alpha, red, green and blue from the high byte down. Alpha is 1 for a fully opaque colour
// and otherwise 0. The other components are clamped and cut, not rounded: red 1.0, green 0.5, blue
// 0 and alpha 1.0 give 127 for green and 0x01FF7F00 in all.
uint32_t PackColor(const std::optional<MarkupColor>& color) {
    const MarkupColor c = color.value_or(MarkupColor{});
    auto comp = [](double v) {
        return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255) & 0xff;
    };
    const uint32_t a = c.a >= 1.0 ? 1u : 0u;
    return a << 24 | comp(c.r) << 16 | comp(c.g) << 8 | comp(c.b);
}

// Scales by 72/96, the reverse of the 96/72 in ReadMarkup: 16 is written as "12" and read back as
// 16. One-digit results are padded with a space, so 8 gives " 6".
std::string FormatSize(double pointSize) {
    float v = static_cast<float>(pointSize) * 72.0f / 96.0f;
    // The default for a zero size is set after the scaling, so it is written as 11.
    if (v == 0.0f) v = 11.0f;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.0f", v);
    return buf;
}

// Upper-cases the caller's filters in place, because wrap compares them with upper-case names.
// Without filters the bare body is returned, objects included; with filters an empty body gives an
// empty string instead of a pair of empty tags.
std::wstring GetHtml(const MarkupInput& input, std::vector<std::wstring>& filters) {
    if (input.pieces.empty()) return {};
    const std::wstring b = body(input);
    if (filters.empty()) return b;
    for (auto& f : filters)
        for (auto& ch : f) ch = static_cast<wchar_t>(std::towupper(ch));
    if (b.empty()) return {};
    return wrap(input, b, filters);
}

// Follows the rules of objectText: a piece without a file name or with a kind above 1 is left out.
std::wstring GetPlainText(const MarkupInput& input) {
    std::wstring out;
    for (const auto& p : input.pieces) {
        if (p.kind == MarkupPiece::Text)
            out += p.text;
        else if (p.fileName.empty())
            continue;
        else if (p.emoticonKind == 0 || p.emoticonKind == 1)
            out += p.emoticonShortcut;
        else if (p.emoticonKind < 0)
            out += L"图片";
    }
    return out;
}

// Accepts 1 to 255 ASCII letters, digits, dots, underscores and hyphens, with no dot in front.
// Slashes and ".." are refused, so an accepted name cannot lead to another folder.
bool IsLocalPictureName(const std::wstring& name) {
    if (name.empty() || name.size() > 255 || name[0] == L'.') return false;
    for (wchar_t c : name) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                        (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' || c == L'-';
        if (!ok) return false;
    }
    return true;
}

std::wstring RunsText(const std::vector<ReceivedRun>& runs) {
    std::wstring out;
    for (const auto& r : runs)
        if (r.kind == ReceivedRun::Text)
            out += r.value;
        else if (r.kind == ReceivedRun::PictureText || r.kind == ReceivedRun::Picture)
            out += L"[图片]";
    return out;
}

namespace {

// Keeps text runs from standing next to each other, since the XML reader may hand over one stretch
// of text in several tokens.
void appendText(std::vector<ReceivedRun>& runs, const std::wstring& t) {
    if (t.empty()) return;
    if (!runs.empty() && runs.back().kind == ReceivedRun::Text)
        runs.back().value += t;
    else
        runs.push_back({ReceivedRun::Text, t});
}

// The longest shortcut that matches at a position wins: with ":)" and ":))" known, the text ":))"
// gives one emoticon. An empty shortcut cannot win, as it is not longer than the starting value 0.
// With a null map the whole body is text.
void plainRuns(const std::wstring& body, const std::map<std::wstring, std::wstring>* shortcuts,
               std::vector<ReceivedRun>& runs) {
    std::wstring pending;
    for (size_t i = 0; i < body.size();) {
        size_t best = 0;
        const std::wstring* id = nullptr;
        if (shortcuts)
            for (const auto& [sc, eid] : *shortcuts)
                if (sc.size() > best && body.compare(i, sc.size(), sc) == 0) {
                    best = sc.size();
                    id = &eid;
                }
        if (id) {
            appendText(runs, pending);
            pending.clear();
            runs.push_back({ReceivedRun::Emoticon, *id});
            i += best;
        } else {
            pending += body[i++];
        }
    }
    appendText(runs, pending);
}

// Text that is not a number gives the fallback. A number beyond the int range still parses and is
// then narrowed.
int toInt(const QStringView v, int fallback) {
    bool ok = false;
    const long long n = v.toLongLong(&ok);
    return ok ? static_cast<int>(n) : fallback;
}

}  // namespace

// Styles belong to the message as a whole: one b element anywhere sets bold for all of it. A
// syntax error ends the loop, and what was read before it is kept if an element had been seen. The
// shortcuts serve only a plain body.
ReceivedMessage ReadMarkup(const std::wstring& body,
                           const std::map<std::wstring, std::wstring>* shortcuts) {
    ReceivedMessage m;
    QXmlStreamReader xml(ApplicationUtility::fromWide(body).toUtf8());
    bool metElement = false;
    int depth = 0;
    int objectDepth = 0;  // > 0 inside an OBJECT: its text is never shown
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Stopping here keeps entities declared in the body from being expanded. If no element
        // came before, the body is then taken as plain text.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) break;
        if (token == QXmlStreamReader::StartElement) {
            metElement = true;
            ++depth;
            if (objectDepth > 0) {
                // Elements inside an object are only counted, so that its end is found: with one b
                // element inside, the counter goes 1, 2, 1, 0.
                ++objectDepth;
                continue;
            }
            // Tags beyond the limit are not interpreted, but depth has been raised already so that
            // their end tags balance.
            if (depth > kMaxMarkupDepth) continue;
            const QString name = xml.name().toString().toLower();
            const auto attrs = xml.attributes();
            if (name == QLatin1String("font")) {
                if (attrs.hasAttribute(QLatin1String("Face")))
                    m.face =
                        ApplicationUtility::toWide(attrs.value(QLatin1String("Face")).toString());
                if (attrs.hasAttribute(QLatin1String("Size")))
                    m.viewSize = static_cast<int>(attrs.value(QLatin1String("Size")).toDouble() *
                                                  96.0 / 72.0);
                if (attrs.hasAttribute(QLatin1String("weight")))
                    m.weight = toInt(attrs.value(QLatin1String("weight")), 3);
                // The mask drops the alpha byte that PackColor puts on top: 0x01FF7F00 becomes
                // 0xFF7F00.
                if (attrs.hasAttribute(QLatin1String("Color")))
                    m.rgb = static_cast<uint32_t>(toInt(attrs.value(QLatin1String("Color")), 0)) &
                            0xffffff;
                for (const char* u : {"U", "u"})
                    if (attrs.hasAttribute(QLatin1String(u))) m.underline = true;
                for (const char* s : {"S", "s"})
                    if (attrs.hasAttribute(QLatin1String(s))) m.strike = true;
            } else if (name == QLatin1String("b")) {
                m.bold = true;
            } else if (name == QLatin1String("i")) {
                m.italic = true;
            } else if (name == QLatin1String("object")) {
                objectDepth = 1;
                const QString type = attrs.value(QLatin1String("TYPE")).toString();
                const std::wstring id =
                    ApplicationUtility::toWide(attrs.value(QLatin1String("ID")).toString());
                // A picture whose id is not an accepted local name is kept as PictureText without
                // the id, so its place in the message is not lost. Other types add no run, and
                // their text is skipped as well.
                if (type == QLatin1String("CE"))
                    m.runs.push_back({ReceivedRun::Emoticon, id});
                else if (type == QLatin1String("IMG"))
                    m.runs.push_back(
                        {IsLocalPictureName(id) ? ReceivedRun::Picture : ReceivedRun::PictureText,
                         IsLocalPictureName(id) ? id : std::wstring()});
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (objectDepth > 0) --objectDepth;
        } else if (token == QXmlStreamReader::Characters) {
            if (objectDepth == 0)
                appendText(m.runs, ApplicationUtility::toWide(xml.text().toString()));
        }
    }
    // A body such as "a <3 b" is an XML error before any start tag and so ends up here. The body
    // itself is scanned, not what the parser made of it.
    if (!metElement) {
        m = ReceivedMessage{};
        m.plain = true;
        plainRuns(body, shortcuts, m.runs);
    }
    return m;
}

}  // namespace chatmarkup
