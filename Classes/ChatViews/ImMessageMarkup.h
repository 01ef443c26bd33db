// Message markup of chat bodies: written from the chat input's content and read back for the
// received-message view.
//
// Contract: pure functions, any thread. The writer gives one well-formed element (or nothing)
// so the core's tag parser and the reader below agree on it. The reader never runs or fetches
// anything a peer sent: unknown elements contribute only their text, pictures are named by a
// bare local file name or shown as "[图片]", declarations end the parse, and element nesting
// deeper than kMaxMarkupDepth is not interpreted. Bad markup is shown as text; nothing throws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chatmarkup {

struct MarkupFont {
    std::wstring postScriptName;
    double pointSize = 11.0;
    int weight = 5;  // 5 regular, 9 bold
    bool bold = false;
    double italicAngle = 0.0;
};

struct MarkupColor {
    double r = 0, g = 0, b = 0, a = 1;
};

// One character of the input: a run of text, or one attachment (an object character).
struct MarkupPiece {
    enum Kind { Text, Attachment } kind = Text;
    std::wstring text;
    // Attachment: its file name (empty when it has none), and for an emoticon that the
    // emoticon manager resolved: kind 0 system, 1 custom (-1 not an emoticon).
    std::wstring fileName;
    int emoticonKind = -1;
    std::wstring emoticonName, emoticonId, emoticonShortcut;

    static MarkupPiece text_(std::wstring t) {
        MarkupPiece p;
        p.text = std::move(t);
        return p;
    }
    static MarkupPiece emoticon(std::wstring name, std::wstring id, std::wstring shortcut,
                                int kind = 0) {
        MarkupPiece p;
        p.kind = Attachment;
        p.fileName = id + L".gif";
        p.emoticonKind = kind;
        p.emoticonName = std::move(name);
        p.emoticonId = std::move(id);
        p.emoticonShortcut = std::move(shortcut);
        return p;
    }
    static MarkupPiece picture(std::wstring path) {
        MarkupPiece p;
        p.kind = Attachment;
        p.fileName = std::move(path);
        return p;
    }
};

struct MarkupInput {
    std::vector<MarkupPiece> pieces;
    std::optional<MarkupFont> font;    // none: the system font of size 11
    std::optional<MarkupColor> color;  // none: opaque black
    bool underline = false;            // any character underlined
    bool strike = false;               // any character struck through
};

// A = alpha truncated (1 opaque, 0 otherwise) << 24 | R << 16 | G << 8 | B, each ×255 truncated.
uint32_t PackColor(const std::optional<MarkupColor>& color);
// The point size × 72 ÷ 96 in single precision as "%2.0f" (11 when it is 0).
std::string FormatSize(double pointSize);

// The markup of the input; the filters are upper-cased in place. Empty for an empty body.
std::wstring GetHtml(const MarkupInput& input, std::vector<std::wstring>& filters);
// The unescaped text with emoticons as their shortcuts and pictures as "图片".
std::wstring GetPlainText(const MarkupInput& input);

// ---- reading ----

constexpr int kMaxMarkupDepth = 64;

struct ReceivedRun {
    enum Kind { Text, Emoticon, Picture, PictureText } kind = Text;
    std::wstring value;  // the text, the emoticon id, or the picture's local file name
    bool operator==(const ReceivedRun& o) const { return kind == o.kind && value == o.value; }
};

struct ReceivedMessage {
    bool plain = false;  // no element was met: shown as plain text
    std::wstring face;   // as written; the view maps it to an installed family
    int viewSize = 12;   // Size × 96 ÷ 72 truncated
    int weight = 3;
    uint32_t rgb = 0;  // opaque, alpha bits dropped
    bool bold = false, italic = false, underline = false, strike = false;
    std::vector<ReceivedRun> runs;
};

// shortcuts: emoticon shortcut -> id, recognised only in a plain-text body.
ReceivedMessage ReadMarkup(const std::wstring& body,
                           const std::map<std::wstring, std::wstring>* shortcuts = nullptr);
// The same reading done by the XML reader alone, for every body. ReadMarkup reads the shape the
// input view writes without it and must agree with this on every body (a test compares them).
ReceivedMessage ReadMarkupWithXmlReader(const std::wstring& body,
                                        const std::map<std::wstring, std::wstring>* shortcuts);
// A file name that may be looked up in the user's picture folder: letters, digits, '.', '_',
// '-', no leading dot, at most 255 characters. Anything else (URLs, paths) is never opened.
bool IsLocalPictureName(const std::wstring& name);
// The text the runs show (emoticons by nothing, pictures as "[图片]").
std::wstring RunsText(const std::vector<ReceivedRun>& runs);

}  // namespace chatmarkup
