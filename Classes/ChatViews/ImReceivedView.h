// The received-message view of the chat windows (one-to-one and group): a read-only text
// where bodies, sender lines, notices and file notices are appended as inert runs, each in
// the paragraph of its kind; emoticons show as their pictures, a peer's pictures as files of
// its picture folder, a picture not there yet as a waiting image until it arrives.
//
// Contract: main thread only; a child widget of the window that made it. It draws a peer's
// markup only through ReadMarkup's runs: it never takes markup as HTML, opens a link only when
// the user clicks it and only for web addresses, and loads no resource except pictures read by
// bare file name from the picture folders it was given. A peer's picture is judged by the size
// its header declares before it is decoded, kept no larger than the view needs, and decoded
// once however often messages name it.
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextImageFormat>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Classes/ChatViews/ImMessageMarkup.h"

struct ImCustomEmotion;
class QMimeData;
class QTextCursor;

namespace chatwnd {

// The paragraph a piece of the received view goes into ("msgmode" of its drawing
// information): sender lines, message bodies, notices, send failures and file notices.
enum class MsgMode { Name, Normal, Notice, SendFailed, TransferInfo, Other };

class ImReceivedView : public QTextBrowser {
public:
    explicit ImReceivedView(QWidget* parent = nullptr);
    // The own pictures (echoes) and the contact's received ones, which the transfer manager
    // keeps in a folder of their sender's.
    void setPictureFolder(const QString& folder) { m_pictures = folder; }
    void setPeerPictureFolder(const QString& folder) { m_peerPictures = folder; }
    // Off (the group window): a picture object shows "[图片]" and nothing waits for a file.
    void setShowDirectImage(bool show) { m_showDirectImage = show; }
    bool showDirectImage() const { return m_showDirectImage; }
    // Appends a received or echoed body (markup, or text for content type 0) as inert runs,
    // then a line end; web addresses in its text become links. A received body's pictures are
    // looked up in the contact's folder, an echo's in the own one.
    // `read` is the body's markup when the caller has read it already.
    void appendBody(const std::wstring& body, int contentType,
                    const chatmarkup::ReceivedMessage* read = nullptr, bool fromPeer = false,
                    MsgMode mode = MsgMode::Normal);
    // A failed message quoted inside a notice: its text in `format`, each run cut short as
    // the mode says (see appendLine), emoticons as their pictures and pictures as "[图片]";
    // no line end.
    void appendQuote(const std::wstring& markup, const QTextCharFormat& format, MsgMode mode);
    // A piece of text at the end, in the paragraph of its mode. A "sendfailed" piece longer
    // than 12 characters shows its first 12 and "...", a "transferinfo" piece its first 52.
    void appendLine(const QString& text, const QTextCharFormat& format,
                    MsgMode mode = MsgMode::Other);
    void appendLine(const QString& text, const QColor& color, MsgMode mode = MsgMode::Other);
    // A named image of the window's set (warning, nudge) before a notice.
    void appendImage(const QString& name, MsgMode mode = MsgMode::Notice);
    // A picture that has arrived replaces every waiting image shown for its id.
    void updateFinishDirectImage(const QString& path, const QString& id);
    int waitingPictures() const;
    // Picture files decoded so far: a picture named again is shown from its first decode.
    int decodedPictures() const { return m_decodedPictures; }
    QVariant loadResource(int type, const QUrl& name) override;

    // Reads of a range of the text, as the input view gives them (see ImChatRichEdit.h).
    std::wstring GetRawText(int start, int length) const;
    std::wstring GetText(int start, int length, int textType) const;
    std::wstring GetPlainText(int start, int length) const;
    int GetLastPosition() const;

protected:
    // A selection dragged or copied out carries the files of its pictures.
    QMimeData* createMimeDataFromSelection() const override;

private:
    struct FontKey {
        std::wstring face;
        int size;
        uint32_t rgb;
        bool bold, italic, underline, strike;
        bool operator==(const FontKey& o) const {
            return size == o.size && rgb == o.rgb && bold == o.bold && italic == o.italic &&
                   underline == o.underline && strike == o.strike && face == o.face;
        }
    };
    // The text format of a body's font, made once for each font the conversation uses.
    const QTextCharFormat& bodyFormat(const chatmarkup::ReceivedMessage& m);
    void appendRuns(QTextCursor& c, const std::vector<chatmarkup::ReceivedRun>& runs,
                    const QTextCharFormat& f, MsgMode mode, const QString& pictures,
                    bool showPictures);
    void appendText(QTextCursor& c, const QString& text, const QTextCharFormat& f);
    void appendPlain(QTextCursor& c, QStringView text, const QTextCharFormat& f);
    // Inserts text, or `count` copies of one object, giving a long run without break
    // opportunities one every so many characters.
    void insertBreakable(QTextCursor& c, QStringView text, const QTextCharFormat& f);
    // Text for the end of the document, kept together while its format stays the same and
    // inserted by flush: one insertion for the runs of a body that look alike.
    void put(QTextCursor& c, QStringView text, const QTextCharFormat& f);
    void flush(QTextCursor& c);
    void beginParagraph(QTextCursor& c, MsgMode mode);
    void insertObjects(QTextCursor& c, int count, const QTextCharFormat& f);
    void insertEmoticon(QTextCursor& c, const ImCustomEmotion& e, const QTextCharFormat& f);
    // The shared image format of an emoticon in a text format; null without its picture.
    const QTextImageFormat* emoticonFormat(const ImCustomEmotion& e, const QTextCharFormat& f);
    // The picture as a document resource under its id, and the format that shows it.
    QTextImageFormat pictureFormat(const QString& id, const QImage& image);
    // The picture at `path` under its id, decoded the first time only (a message may name
    // one picture thousands of times); null while the file is absent or unreadable.
    std::optional<QTextImageFormat> shownPicture(const QString& path, const QString& id);
    QString m_pictures, m_peerPictures;
    QHash<QString, QTextImageFormat> m_shownPictures;  // by path
    int m_decodedPictures = 0;
    bool m_showDirectImage = true;
    int m_unbroken = 0;  // characters since the last break opportunity of the current piece
    QString m_batch;
    QTextCharFormat m_batchFormat;
    MsgMode m_paragraphMode = MsgMode::Other;  // the settings of the last paragraph
    bool m_followEnd = true, m_scrolling = false;
    QHash<QString, QList<int>> m_waiting;  // picture id -> positions of its waiting images
    std::vector<std::pair<FontKey, QTextCharFormat>> m_bodyFormats;
    // Emoticon image formats by id and text format: made once, shared by every insertion.
    QHash<QString, std::vector<std::pair<QTextCharFormat, QTextImageFormat>>> m_emoticonFormats;
};

}  // namespace chatwnd
