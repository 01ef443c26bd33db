/*
 * Turns a chat input's content into markup, and a received body back into runs of text, emoticons
 * and pictures. GetHtml escapes the texts, makes OBJECT elements of attachments and, given
 * filters, wraps the result in the elements they name. ReadMarkup tries CommonShapeReader, which
 * walks the wide text with one cursor and stops at the first thing outside its shape; the
 * half-filled message is then dropped and ReadMarkupWithXmlReader starts over, scanning for
 * shortcuts when it meets no element. Both readers repeat the same rules for attributes, objects
 * and text runs, so a change to one belongs in the other.
 */
#include "Classes/ChatViews/ImMessageMarkup.h"

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"

namespace chatmarkup {

namespace {

// Each byte becomes one wide character, which holds for ASCII only; the callers pass numbers and
// attribute names printed by snprintf.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// "/tmp/a.png" gives "a.png"; a path without '/' comes back whole and one ending in '/' gives an
// empty name.
std::wstring baseName(const std::wstring& path) {
    const auto slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The comparison is exact, so it relies on GetHtml having upper-cased the filters before wrap
// runs.
bool hasFilter(const std::vector<std::wstring>& filters, const wchar_t* name) {
    return std::find(filters.begin(), filters.end(), name) != filters.end();
}

std::wstring objectText(const MarkupPiece& p) {
    if (p.fileName.empty()) return {};
    if (p.emoticonKind == 0 || p.emoticonKind == 1)
        // Escaped: shortcuts such as "<3" would otherwise break the body the peer parses.
        return L"<OBJECT TYPE=\"CE\" NAME=\"" + CStringHelper::HtmlEncode(p.emoticonName) +
               L"\" ID=\"" + CStringHelper::HtmlEncode(p.emoticonId) + L"\">" +
               CStringHelper::HtmlEncode(p.emoticonShortcut) + L"</OBJECT>";
    if (p.emoticonKind >= 0) return {};  // an emoticon of a kind nobody reads
    // Only the base name goes out: the readers turn a name holding '/' into a picture run without
    // a name.
    return L"<OBJECT TYPE=\"IMG\" ID=\"" + baseName(p.fileName) + L"\">[图片]</OBJECT>";
}

std::wstring body(const MarkupInput& in) {
    std::wstring out;
    for (const auto& p : in.pieces)
        out += p.kind == MarkupPiece::Text ? CStringHelper::HtmlEncode(p.text) : objectText(p);
    return out;
}

// Opens Font, B, I, U, S in that order and closes them in reverse so that they nest. A style needs
// both its filter and the matching property of the input; with no filter recognised, b comes back
// unwrapped.
std::wstring wrap(const MarkupInput& in, const std::wstring& b,
                  const std::vector<std::wstring>& filters) {
    const MarkupFont font = in.font.value_or(MarkupFont{L".SFNS-Regular", 11.0, 5, false, 0});
    std::wstring out;
    const bool f = hasFilter(filters, L"FONT");
    if (f) {
        char buf[96];
        out += L"<Font Face='" + font.postScriptName + L"'";
        // Opaque red packs to 0x01FF0000 and is written as 33488896; the readers keep the low 24
        // bits and get 0xFF0000 back.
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

uint32_t PackColor(const std::optional<MarkupColor>& color) {
    const MarkupColor c = color.value_or(MarkupColor{});
    // Clamped before scaling, so 1.2 gives 255 instead of wrapping round in the mask; 0.5 gives
    // 127.
    auto comp = [](double v) {
        return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255) & 0xff;
    };
    const uint32_t a = c.a >= 1.0 ? 1u : 0u;
    return a << 24 | comp(c.r) << 16 | comp(c.g) << 8 | comp(c.b);
}

// 11 points become 8.25 and print as " 8", padded to two characters; the readers make 8 × 96 ÷ 72
// = 10.67 of it, cut to 10. 12 points print as " 9" and come back as 12.
std::string FormatSize(double pointSize) {
    float v = static_cast<float>(pointSize) * 72.0f / 96.0f;
    if (v == 0.0f) v = 11.0f;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.0f", v);
    return buf;
}

std::wstring GetHtml(const MarkupInput& input, std::vector<std::wstring>& filters) {
    if (input.pieces.empty()) return {};
    const std::wstring b = body(input);
    if (filters.empty()) return b;
    // Done before the check for an empty body, so the caller's filters change even when the result
    // is empty.
    for (auto& f : filters)
        for (auto& ch : f) ch = static_cast<wchar_t>(std::towupper(ch));
    // Pieces can be present and still write nothing, such as an attachment without a file name;
    // this avoids a Font element around nothing.
    if (b.empty()) return {};
    return wrap(input, b, filters);
}

// Follows the same cases as objectText: an attachment without a file name, or of an emoticon kind
// above 1, adds nothing here either.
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

// These characters leave out '/', ':' and '%', and the rule on the first one excludes "." and
// "..". Later dots are allowed, so "a..b.gif" passes.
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

// Extends a text run at the end instead of adding another, so two text runs never stand side by
// side.
void appendText(std::vector<ReceivedRun>& runs, const std::wstring& t) {
    if (t.empty()) return;
    if (!runs.empty() && runs.back().kind == ReceivedRun::Text)
        runs.back().value += t;
    else
        runs.push_back({ReceivedRun::Text, t});
}

// Cuts a plain body at its shortcuts, taking the longest one that matches at each position: with
// ":)" and ":))" known, ":))x" gives the emoticon of ":))" and then the text "x". Without
// shortcuts the body becomes one text run.
void plainRuns(const std::wstring& body, const std::map<std::wstring, std::wstring>* shortcuts,
               std::vector<ReceivedRun>& runs) {
    std::wstring pending;
    for (size_t i = 0; i < body.size();) {
        // Starting at 0 with a strict comparison means an empty shortcut never matches, so each
        // round moves i forward.
        size_t best = 0;
        const std::wstring* id = nullptr;
        if (shortcuts)
            for (const auto& [sc, eid] : *shortcuts)
                if (sc.size() > best && body.compare(i, sc.size(), sc) == 0) {
                    best = sc.size();
                    id = &eid;
                }
        if (id) {
            // The text gathered so far must go in before the emoticon to keep the order of the
            // body.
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

// Parses 64 bits and keeps the low 32, so a colour written unsigned as 4294967295 is not refused
// but becomes -1, whose low 24 bits are still 0xFFFFFF. Only text that is no number gives the
// fallback.
int toInt(const QStringView v, int fallback) {
    bool ok = false;
    const long long n = v.toLongLong(&ok);
    return ok ? static_cast<int>(n) : fallback;
}

// The UTF-16 units of a view appended to a wide string, one unit a character, as the client
// interface carries text.
void appendUnits(std::wstring& out, QStringView units) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(units.size()));
    for (qsizetype i = 0; i < units.size(); ++i)
        out[at + static_cast<size_t>(i)] = static_cast<wchar_t>(units[i].unicode());
}

std::wstring wide(QStringView units) {
    std::wstring out;
    appendUnits(out, units);
    return out;
}

// The same joining as appendText, but the units are written straight into the run without a string
// in between.
void appendTextUnits(std::vector<ReceivedRun>& runs, QStringView t) {
    if (t.isEmpty()) return;
    if (runs.empty() || runs.back().kind != ReceivedRun::Text)
        runs.push_back({ReceivedRun::Text, {}});
    appendUnits(runs.back().value, t);
}

// The body as UTF-8 for the XML reader, straight from its UTF-16 units (surrogate pairs
// joined, a lone surrogate as U+FFFD), into a buffer kept for the next body.
void toUtf8(const std::wstring& body, QByteArray& out) {
    // Room for the worst case, as the loop writes without checking: a single unit needs at most
    // three bytes, and a pair needs four where six are reserved.
    out.resize(static_cast<qsizetype>(body.size() * 3));
    char* p = out.data();
    for (size_t i = 0; i < body.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(body[i]) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < body.size() &&
            (static_cast<uint32_t>(body[i + 1]) & 0xFC00) == 0xDC00) {
            // Ten bits come from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) +
                ((static_cast<uint32_t>(body[i + 1]) & 0xFFFF) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(p - out.data());
}

bool named(QStringView name, QLatin1StringView want) {
    return name.compare(want, Qt::CaseInsensitive) == 0;
}

}  // namespace

ReceivedMessage ReadMarkupWithXmlReader(const std::wstring& body,
                                        const std::map<std::wstring, std::wstring>* shortcuts) {
    ReceivedMessage m;
    // One reader and one byte buffer for every body a thread reads: a reader is costly to make.
    thread_local QXmlStreamReader xml;
    thread_local QByteArray bytes;
    toUtf8(body, bytes);
    xml.clear();
    xml.addData(bytes);
    bool metElement = false;
    int depth = 0;
    int objectDepth = 0;  // > 0 inside an OBJECT: its text is never shown
    // The reader is also at its end after an error, so bad markup stops the loop and the runs
    // collected before it stay.
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // When this comes before the first element, metElement is still false and the whole body
        // is shown as plain text.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) break;
        if (token == QXmlStreamReader::StartElement) {
            metElement = true;
            ++depth;
            // Nested elements are counted so that their end tags do not close the OBJECT: in
            // "<OBJECT><b>x</b>y</OBJECT>" the depth goes 1, 2, 1, 0 and "y" stays hidden.
            if (objectDepth > 0) {
                ++objectDepth;
                continue;
            }
            // Only the element's meaning is skipped; its text still reaches the runs, even that of
            // an OBJECT nested this deep.
            if (depth > kMaxMarkupDepth) continue;
            const QStringView name = xml.name();
            if (named(name, QLatin1StringView("font"))) {
                for (const QXmlStreamAttribute& a : xml.attributes()) {
                    const QStringView n = a.name(), v = a.value();
                    // Attribute names must match in case, unlike element names. For U and S the
                    // presence alone counts, whatever the value.
                    if (n == QLatin1StringView("Face"))
                        m.face = wide(v);
                    else if (n == QLatin1StringView("Size"))
                        m.viewSize = static_cast<int>(v.toDouble() * 96.0 / 72.0);
                    else if (n == QLatin1StringView("weight"))
                        m.weight = toInt(v, 3);
                    else if (n == QLatin1StringView("Color"))
                        m.rgb = static_cast<uint32_t>(toInt(v, 0)) & 0xffffff;
                    else if (n == QLatin1StringView("U") || n == QLatin1StringView("u"))
                        m.underline = true;
                    else if (n == QLatin1StringView("S") || n == QLatin1StringView("s"))
                        m.strike = true;
                }
            } else if (named(name, QLatin1StringView("b"))) {
                // The style flags belong to the whole message and no end tag resets them, so
                // "a<b>b</b>" shows both letters bold.
                m.bold = true;
            } else if (named(name, QLatin1StringView("i"))) {
                m.italic = true;
            } else if (named(name, QLatin1StringView("object"))) {
                // Set before TYPE is looked at, so an object of an unknown type adds no run and
                // its text is dropped too.
                objectDepth = 1;
                // Kept in a local because the views taken from it below point into its strings.
                const auto attrs = xml.attributes();
                const QStringView type = attrs.value(QLatin1StringView("TYPE"));
                std::wstring id = wide(attrs.value(QLatin1StringView("ID")));
                if (type == QLatin1StringView("CE")) {
                    m.runs.push_back({ReceivedRun::Emoticon, std::move(id)});
                } else if (type == QLatin1StringView("IMG")) {
                    // A name that fails the test is discarded here; the run says only that there
                    // was a picture.
                    const bool local = IsLocalPictureName(id);
                    m.runs.push_back({local ? ReceivedRun::Picture : ReceivedRun::PictureText,
                                      local ? std::move(id) : std::wstring()});
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (objectDepth > 0) --objectDepth;
        } else if (token == QXmlStreamReader::Characters) {
            if (objectDepth == 0) appendTextUnits(m.runs, xml.text());
        }
    }
    // The reader keeps no text of this body for the next one.
    xml.clear();
    if (!metElement) {
        // Starts afresh from the raw body, so in plain text "&amp;" stays as it was typed.
        m = ReceivedMessage{};
        m.plain = true;
        plainRuns(body, shortcuts, m.runs);
    }
    return m;
}

namespace {

// The bodies chat inputs write have one shape: elements with plain names and attribute
// values, text with the five predefined entities, nothing else. This reads exactly that shape
// straight from the wide text, to the same result as the XML reader; it gives up (false) on
// anything outside it (declarations, comments, CDATA, character references, carriage returns,
// namespaces, bad or truncated markup, deep nesting, ...), which the XML reader then reads.
class CommonShapeReader {
public:
    // The pointers run into body, which must outlive the reader. The message is filled while
    // reading, so after a failed read() its content is to be thrown away.
    CommonShapeReader(const std::wstring& body, ReceivedMessage& m)
        : m_p(body.data()), m_end(body.data() + body.size()), m_m(m) {}

    // The element must span the whole body: plain text fails at the first character, and even one
    // blank after the end tag leaves the body to the XML reader.
    bool read() {
        if (m_p == m_end || *m_p != L'<') return false;
        if (!element()) return false;
        return m_p == m_end;
    }

private:
    // Bounds the recursion of element() and content(). It has to stay at or below kMaxMarkupDepth,
    // since this reader has no rule for elements too deep to interpret.
    static constexpr int kMaxDepth = 32;
    struct Attribute {
        const wchar_t *name, *nameEnd, *value, *valueEnd;
        // Both names must end together, so neither "Siz" nor "Sizes" passes for "Size".
        bool is(const char* n) const {
            const wchar_t* q = name;
            for (; *n && q != nameEnd; ++n, ++q)
                if (*q != static_cast<wchar_t>(*n)) return false;
            return !*n && q == nameEnd;
        }
        // The view points into the caller's buffer and holds until the next call that fills it.
        QStringView text(QString& buffer) const {
            buffer = ApplicationUtility::fromWide(std::wstring(value, valueEnd));
            return buffer;
        }
    };

    static bool letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
    static bool nameChar(wchar_t c) { return letter(c) || (c >= L'0' && c <= L'9'); }
    // A character XML allows in text and values; pairs of surrogates are checked by the caller.
    static bool plainChar(wchar_t c) {
        // Carriage returns are left out because XML turns them into line feeds, which this reader
        // does not do.
        return c == L'\t' || c == L'\n' || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c < 0xFFFE);
    }

    bool name(const wchar_t*& from, const wchar_t*& to) {
        if (m_p == m_end || !letter(*m_p)) return false;
        from = m_p;
        while (m_p != m_end && nameChar(*m_p)) ++m_p;
        to = m_p;
        return true;
    }

    // Only spaces are skipped; a tab or line break inside a tag fails the next check and goes to
    // the XML reader.
    void blanks() {
        while (m_p != m_end && *m_p == L' ') ++m_p;
    }

    // Folds only the first name, so the one compared with must be given in lower case.
    static bool same(const wchar_t* a, const wchar_t* aEnd, const char* lower) {
        for (; a != aEnd; ++a, ++lower) {
            if (!*lower) return false;
            wchar_t c = *a;
            if (c >= L'A' && c <= L'Z') c += 32;
            if (c != static_cast<wchar_t>(*lower)) return false;
        }
        return !*lower;
    }

    // One element from its "<" to the end of its end tag.
    bool element() {
        ++m_p;  // '<'
        const wchar_t *n, *nEnd;
        if (!name(n, nEnd)) return false;
        std::vector<Attribute> attrs;
        for (;;) {
            // XML wants white space before each attribute, so a='1'b='2' is refused.
            const bool spaced = m_p != m_end && *m_p == L' ';
            blanks();
            if (m_p == m_end) return false;
            if (*m_p == L'>' || *m_p == L'/') break;
            if (!spaced) return false;
            Attribute a{};
            if (!name(a.name, a.nameEnd)) return false;
            // The XML reader treats these as namespace declarations and not as attributes.
            if (a.nameEnd - a.name >= 5 && same(a.name, a.name + 5, "xmlns")) return false;
            for (const auto& b : attrs)
                if (std::equal(a.name, a.nameEnd, b.name, b.nameEnd)) return false;
            blanks();
            if (m_p == m_end || *m_p != L'=') return false;
            ++m_p;
            blanks();
            if (m_p == m_end || (*m_p != L'\'' && *m_p != L'"')) return false;
            const wchar_t quote = *m_p++;
            a.value = m_p;
            // validAt() in the condition below does the stepping, so it must stay the last test
            // there. The other kind of quote may stand inside the value.
            while (m_p != m_end && *m_p != quote) {
                // Values that XML would normalise or decode are left to the reader.
                if (*m_p == L'<' || *m_p == L'&' || *m_p == L'\t' || *m_p == L'\n' || !validAt())
                    return false;
            }
            if (m_p == m_end) return false;
            a.valueEnd = m_p++;
            attrs.push_back(a);
        }
        const bool empty = *m_p == L'/';
        if (empty && (++m_p == m_end || *m_p != L'>')) return false;
        ++m_p;  // '>'
        if (++m_depth > kMaxDepth) return false;
        // Must come before the content, so that an OBJECT already hides its text when content()
        // reads it.
        start(n, nEnd, attrs);
        if (!empty && !content(n, nEnd)) return false;
        // Undoes what start() added: it is above 0 here only for an OBJECT or an element inside
        // one.
        if (m_objectDepth > 0) --m_objectDepth;
        --m_depth;
        return true;
    }

    // Steps over one valid character (a surrogate pair counts as one).
    bool validAt() {
        const wchar_t c = *m_p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A lone surrogate is left to the XML reader, whose input carries U+FFFD in its place.
            if (m_p + 1 == m_end || m_p[1] < 0xDC00 || m_p[1] > 0xDFFF) return false;
            m_p += 2;
            return true;
        }
        if (!plainChar(c)) return false;
        ++m_p;
        return true;
    }

    void start(const wchar_t* n, const wchar_t* nEnd, const std::vector<Attribute>& attrs) {
        if (m_objectDepth > 0) {
            ++m_objectDepth;
            return;
        }
        QString buffer;
        if (same(n, nEnd, "font")) {
            for (const auto& a : attrs) {
                if (a.is("Face"))
                    m_m.face.assign(a.value, a.valueEnd);
                else if (a.is("Size"))
                    m_m.viewSize = static_cast<int>(a.text(buffer).toDouble() * 96.0 / 72.0);
                else if (a.is("weight"))
                    m_m.weight = toInt(a.text(buffer), 3);
                else if (a.is("Color"))
                    m_m.rgb = static_cast<uint32_t>(toInt(a.text(buffer), 0)) & 0xffffff;
                else if (a.is("U") || a.is("u"))
                    m_m.underline = true;
                else if (a.is("S") || a.is("s"))
                    m_m.strike = true;
            }
        } else if (same(n, nEnd, "b")) {
            m_m.bold = true;
        } else if (same(n, nEnd, "i")) {
            m_m.italic = true;
        } else if (same(n, nEnd, "object")) {
            m_objectDepth = 1;
            const Attribute* type = nullptr;
            const Attribute* id = nullptr;
            for (const auto& a : attrs) {
                if (a.is("TYPE")) type = &a;
                if (a.is("ID")) id = &a;
            }
            // A missing ID reads as empty: a CE object still gives an emoticon run, and an IMG
            // object a picture without a name.
            std::wstring value = id ? std::wstring(id->value, id->valueEnd) : std::wstring();
            const auto typeIs = [&](const wchar_t* t) {
                return type && std::wstring(type->value, type->valueEnd) == t;
            };
            if (typeIs(L"CE")) {
                m_m.runs.push_back({ReceivedRun::Emoticon, std::move(value)});
            } else if (typeIs(L"IMG")) {
                const bool local = IsLocalPictureName(value);
                m_m.runs.push_back({local ? ReceivedRun::Picture : ReceivedRun::PictureText,
                                    local ? std::move(value) : std::wstring()});
            }
        }
    }

    // The element's content up to and with its end tag.
    bool content(const wchar_t* n, const wchar_t* nEnd) {
        std::wstring text;
        // Moves the gathered text to the runs, joining it to a text run at the end, so
        // "a<b>b</b>c" gives the single run "abc". Inside an OBJECT the text is checked like any
        // other but then dropped.
        const auto flush = [&] {
            if (text.empty()) return;
            if (m_objectDepth == 0) {
                if (m_m.runs.empty() || m_m.runs.back().kind != ReceivedRun::Text)
                    m_m.runs.push_back({ReceivedRun::Text, {}});
                m_m.runs.back().value += text;
            }
            text.clear();
        };
        while (m_p != m_end) {
            const wchar_t c = *m_p;
            if (c == L'<') {
                // Needed before the child is read, or the child's runs would land ahead of the
                // text that precedes it.
                flush();
                if (m_p + 1 == m_end) return false;
                if (m_p[1] != L'/') {
                    // Comments, CDATA and processing instructions fail here too, since no letter
                    // follows their '<'.
                    if (!element()) return false;
                    continue;
                }
                m_p += 2;
                const wchar_t *e, *eEnd;
                // The end tag must repeat the name in the same case, as XML demands: "<b></B>" is
                // refused.
                if (!name(e, eEnd) || !std::equal(n, nEnd, e, eEnd)) return false;
                if (m_p == m_end || *m_p != L'>') return false;
                ++m_p;
                return true;
            }
            if (c == L'&') {
                static const struct {
                    const wchar_t* entity;
                    wchar_t ch;
                } kEntities[] = {{L"&amp;", L'&'},
                                 {L"&lt;", L'<'},
                                 {L"&gt;", L'>'},
                                 {L"&quot;", L'"'},
                                 {L"&apos;", L'\''}};
                bool known = false;
                for (const auto& e : kEntities) {
                    const size_t len = std::wcslen(e.entity);
                    if (static_cast<size_t>(m_end - m_p) >= len &&
                        std::equal(e.entity, e.entity + len, m_p)) {
                        // The decoded character is not looked at again, so "&amp;lt;" gives the
                        // text "&lt;" and not "<".
                        text += e.ch;
                        m_p += len;
                        known = true;
                        break;
                    }
                }
                // Character references such as "&#65;" and a bare '&' end up here.
                if (!known) return false;
                continue;
            }
            // "]]>" may not stand in text.
            if (c == L'>' && text.size() >= 2 && text[text.size() - 1] == L']' &&
                text[text.size() - 2] == L']')
                return false;
            const wchar_t* from = m_p;
            if (!validAt()) return false;
            text.append(from, m_p);
        }
        return false;  // no end tag
    }

    const wchar_t* m_p;
    const wchar_t* m_end;
    ReceivedMessage& m_m;
    int m_depth = 0;
    int m_objectDepth = 0;
};

}  // namespace

ReceivedMessage ReadMarkup(const std::wstring& body,
                           const std::map<std::wstring, std::wstring>* shortcuts) {
    ReceivedMessage m;
    // A failed attempt may have left styles and runs in m, so the second reader builds its own
    // message.
    if (CommonShapeReader(body, m).read()) return m;
    return ReadMarkupWithXmlReader(body, shortcuts);
}

}  // namespace chatmarkup
