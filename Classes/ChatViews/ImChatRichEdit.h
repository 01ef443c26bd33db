// What the two chat text views share: the objects of a chat text (emoticons and pictures,
// each one object character of the document with an image format naming its file), reads of
// a range of the text as raw characters, as the body of the message markup or as plain text,
// and the data a selection carries when it is dragged or copied out.
//
// Contract: main thread only; pure reads of the document, nothing is changed or loaded. An
// object's file name is what the view wrote when it inserted it (kObjectFile): an emoticon's
// "<id>.gif", a picture's file name in the picture folder. Images without it (the window's
// notice icons) are no objects and contribute nothing.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextFormat>
#include <string>

class QMimeData;
class QTextDocument;
class QTextImageFormat;

namespace chatwnd {

constexpr int kObjectFile = QTextFormat::UserProperty + 1;
// The object's file on disk, when it has one a drag may carry.
constexpr int kObjectPath = QTextFormat::UserProperty + 2;
// A zero-width break opportunity the received view puts into long runs that have none (see
// ImReceivedView); reads of the text skip it.
constexpr int kSoftBreak = QTextFormat::UserProperty + 3;
// The drag data of the chat views carries this format, so a drop can tell a picture dragged
// from the program's own views from a file of another program.
inline constexpr const char* kOwnDragFormat = "application/x-talvex-chat-object";

// Marks an image format as an object with that file name and, when given, its path.
void markObject(QTextImageFormat& f, const QString& fileName, const QString& path = {});

// Positions count characters of the document, a line end one; the text has
// GetLastPosition characters. A length of -1 (or a start + length of -1) reads to the end.
int GetLastPosition(const QTextDocument& d);
// One wide character for each character of the range, U+FFFC at each object, "\n" at each
// line end.
std::wstring GetRawText(const QTextDocument& d, int start, int length);
// The body of the range: textType 1 gives the markup body (text escaped, objects as their
// markup objects), 0 the plain text (emoticons as their shortcuts, pictures as "图片").
std::wstring GetText(const QTextDocument& d, int start, int length, int textType);
inline std::wstring GetPlainText(const QTextDocument& d, int start, int length) {
    return GetText(d, start, length, 0);
}
// The text of one object of a format (empty for anything that is no object).
std::wstring GetTextFromObject(const QTextFormat& f, int textType);
// The files on disk of the objects in [start, end).
QStringList objectFiles(const QTextDocument& d, int start, int end);
// The drag and copy data of [start, end): its plain text, the files of its pictures and the
// own-drag mark.
QMimeData* chatMimeData(const QTextDocument& d, int start, int end);

}  // namespace chatwnd
