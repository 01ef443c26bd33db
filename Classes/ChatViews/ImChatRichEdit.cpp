/*
 * Turns a range of a rich text document into raw text, text with its images written out, or
 * clipboard data. range() clamps what the caller passes, and walk() hands the pieces on in
 * document order to GetRawText(), GetText() and objectFiles(); chatMimeData() joins the last two.
 * An image is a character whose format carries the file name and path set by markObject(), and
 * without a file name it adds nothing to GetText().
 */
#include "Classes/ChatViews/ImChatRichEdit.h"

#include <QFileInfo>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <algorithm>

#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"

namespace chatwnd {

namespace {

// [start, end) of a range given as start and length.
std::pair<int, int> range(const QTextDocument& d, int start, int length) {
    const int last = GetLastPosition(d);
    const int s = std::clamp(start, 0, last);
    // A negative length, or a sum of -1, means up to the end. With last at 10, (3, 4) gives [3,
    // 7), (3, -1) gives [3, 10), and (8, 5) is cut to [8, 10).
    if (length < 0 || start + length == -1) return {s, last};
    return {s, std::clamp(start + length, s, last)};
}

// Calls fn(text, format, position) for the pieces of [start, end) in order: each fragment's
// part in the range and "\n" for each line end.
template <class Fn>
void walk(const QTextDocument& d, int start, int end, Fn&& fn) {
    if (start >= end) return;
    static const QString kLineEnd = QStringLiteral("\n");
    for (QTextBlock b = d.findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = fragment.position(), to = from + fragment.length();
            // Cuts the fragment to the range: a fragment at 5 to 12 with a range of 8 to 20 gives
            // s = 8 and e = 12, so mid(3, 4) is passed on.
            const int s = std::max(from, start), e = std::min(to, end);
            if (s >= e || fragment.charFormat().hasProperty(kSoftBreak)) continue;
            const QString text = fragment.text();
            fn(QStringView(text).mid(s - from, e - s), fragment.charFormat(), s);
        }
        // A block's length counts its separator: "abc" at position 4 has length 4, so its line end
        // is at 7. The last block has no next one and adds no line end.
        const int lineEnd = b.position() + b.length() - 1;
        if (lineEnd >= start && lineEnd < end && b.next().isValid())
            fn(QStringView(kLineEnd), QTextCharFormat(), lineEnd);
    }
}

void appendUnits(std::wstring& out, QStringView units) {
    out.reserve(out.size() + static_cast<size_t>(units.size()));
    for (const QChar c : units) out.push_back(static_cast<wchar_t>(c.unicode()));
}

}  // namespace

void markObject(QTextImageFormat& f, const QString& fileName, const QString& path) {
    f.setProperty(kObjectFile, fileName);
    if (!path.isEmpty()) f.setProperty(kObjectPath, path);
}

// characterCount() includes the final paragraph separator, so "abc" counts 4 and gives 3, and an
// empty document gives 0.
int GetLastPosition(const QTextDocument& d) { return std::max(0, d.characterCount() - 1); }

std::wstring GetRawText(const QTextDocument& d, int start, int length) {
    const auto [s, e] = range(d, start, length);
    std::wstring out;
    out.reserve(static_cast<size_t>(e - s));
    walk(d, s, e, [&](QStringView text, const QTextCharFormat&, int) { appendUnits(out, text); });
    return out;
}

std::wstring GetTextFromObject(const QTextFormat& f, int textType) {
    if (!f.isImageFormat()) return {};
    const QString name = f.property(kObjectFile).toString();
    if (name.isEmpty()) return {};
    const std::wstring file = ApplicationUtility::toWide(name);
    if (const ImCustomEmotion* e = ImFaceManager::sharedInstance().GetTalvexEmoticonByID(file)) {
        if (e->emoticonType != 0 && e->emoticonType != 1) return {};
        return textType == 1 ? e->ToXml() : e->faceShortcut;
    }
    return textType != 0 ? ImCollectionModal::directImageToXML(file) : std::wstring(L"图片");
}

std::wstring GetText(const QTextDocument& d, int start, int length, int textType) {
    const auto [s, e] = range(d, start, length);
    std::wstring out, run;
    // Plain text is gathered in run and encoded here, while an object's XML is appended as it is;
    // flushing before each object keeps the order and keeps that XML from being encoded.
    const auto flush = [&] {
        out += textType != 0 ? CStringHelper::HtmlEncode(run) : run;
        run.clear();
    };
    walk(d, s, e, [&](QStringView text, const QTextCharFormat& f, int) {
        if (!f.isImageFormat()) {
            appendUnits(run, text);
            return;
        }
        // An image fragment is one object character per object, all of one format.
        flush();
        const std::wstring object = GetTextFromObject(f, textType);
        for (qsizetype i = 0; i < text.size(); ++i) out += object;
    });
    flush();
    return out;
}

QStringList objectFiles(const QTextDocument& d, int start, int end) {
    QStringList files;
    walk(d, start, end, [&](QStringView, const QTextCharFormat& f, int) {
        if (!f.isImageFormat()) return;
        const QString path = f.property(kObjectPath).toString();
        // Resources of the program itself are no files another program could open.
        if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || files.contains(path)) return;
        if (QFileInfo(path).isFile()) files << path;
    });
    return files;
}

QMimeData* chatMimeData(const QTextDocument& d, int start, int end) {
    auto* data = new QMimeData;
    data->setText(ApplicationUtility::fromWide(GetText(d, start, end - start, 0)));
    QList<QUrl> urls;
    for (const QString& path : objectFiles(d, start, end)) urls << QUrl::fromLocalFile(path);
    // Set only when there are files, so that plain text does not offer an empty file list to the
    // receiver.
    if (!urls.isEmpty()) data->setUrls(urls);
    data->setData(QString::fromLatin1(kOwnDragFormat), QByteArray("1"));
    return data;
}

}  // namespace chatwnd
