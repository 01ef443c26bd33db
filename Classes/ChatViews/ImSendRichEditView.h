// The chat input view and its font panel. One font, one colour and the underline and
// strikethrough marks hold for the whole message, as the markup carries them: every choice
// from the panel or the keyboard (Ctrl+B, Ctrl+I, Ctrl+U) is applied to all of the input and
// to what is typed next, and the font and colour are kept in the user's settings.
//
// Contract: main thread only. The length limit is asked of the owner before any text enters
// (typing and pasting alike): a text that does not fit is cut at a whole character and
// inserted at the caret, so nothing beyond the limit is ever in the input. Pasted styles are
// dropped. Pictures inserted here are files in the user's picture folder. Files dropped or
// pasted from another program go to the owner to be sent as files; pictures dragged out of
// the program's own chat views go in as pictures, through the owner's checks.
#pragma once

#include <QFrame>
#include <QTextEdit>
#include <functional>
#include <string>

#include "Classes/ChatViews/ImMessageMarkup.h"

class QFontComboBox;
class QComboBox;
class QToolButton;

namespace chatwnd {

class ImSendRichEditView : public QTextEdit {
public:
    explicit ImSendRichEditView(QWidget* parent = nullptr);

    // Return sends; Return with Control or Alt inserts a line separator.
    std::function<void()> onSend;
    // The length limit of the current message mode.
    std::function<int()> lengthLimit;
    // Pasted picture data goes here (the owner saves and inserts it); without it, and for
    // pasted text, only text is taken.
    std::function<bool(const QImage&)> pastePicture;
    // Local files and folders dropped or pasted here go to the owner to be offered, one call
    // per item; without it they are not taken.
    std::function<void(const QString& path)> dropFile;
    // A picture file dragged or pasted from the program's own views; without it (the group
    // window) such pictures are not taken.
    std::function<bool(const QString& path)> dropPicture;

    // Characters in the input, each object counting one.
    int characterCount() const;
    // What of `text` may enter at the caret under the limit: all, a leading part cut at a
    // whole character, or nothing.
    QString fitting(const QString& text) const;

    // Applies to the whole input and to what is typed next.
    void applyFont(const QFont& font);
    void applyColor(const QColor& color);
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();
    void toggleStrike();
    // The input's background, kept in the user's settings; it never enters the markup.
    void applyBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_background; }
    QFont messageFont() const { return m_font; }
    // The face's full name as the markup and the settings carry it: the family, with
    // "-Bold", "-Italic" or "-BoldItalic" for a styled face.
    QString messageFaceName() const;
    QColor messageColor() const { return m_color; }
    bool underlined() const { return m_underline; }
    bool struck() const { return m_strike; }

    // Reads the stored font, colour and background (14-point Helvetica in black on white
    // without them) and applies them when the input is empty. Stores nothing.
    void InitSendTextAttribute();
    // Inserts a picture file (already in the picture folder) at the caret.
    void insertPicture(const QString& path);
    // An emoticon of the emoticon manager, shown by its picture, sent as its markup object.
    void insertEmoticon(const QString& id, const QImage& image);
    // Empties the input, keeping the message's font and colour.
    void Clear();

    // Reads of a range of the input (see ImChatRichEdit.h).
    std::wstring GetRawText(int start, int length) const;
    std::wstring GetText(int start, int length, int textType) const;
    std::wstring GetPlainText(int start, int length) const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    QMimeData* createMimeDataFromSelection() const override;
    void dropEvent(QDropEvent* e) override;

private:
    void reformat();
    void saveFont();
    void saveColor();
    void showBackground();
    QFont m_font;
    QColor m_color = Qt::black;
    QColor m_background = Qt::white;
    bool m_dropFromApp = false;  // the drop under way comes from this program
    bool m_underline = false, m_strike = false;
};

// The font panel over the chat window's font button: face, size, bold, italic, underline,
// strikethrough and a row of colours with a "more colours" dialog. It edits the input view
// directly, which keeps and stores the choices.
class ImFontPanel : public QFrame {
public:
    explicit ImFontPanel(ImSendRichEditView& input, QWidget* parent = nullptr);
    // Shows the panel's current values from the input, above `anchor`.
    void popUpAt(QWidget* anchor);
    QFontComboBox* faceBox() const { return m_face; }
    QComboBox* sizeBox() const { return m_size; }
    QToolButton* button(const char* name) const;

private:
    void refresh();
    ImSendRichEditView& m_input;
    QFontComboBox* m_face;
    QComboBox* m_size;
    bool m_refreshing = false;
};

// The input's text, emoticons and pictures with its one font and colour, as the markup
// writer takes them; the one-to-one and the group windows send what this reads.
chatmarkup::MarkupInput inputContentOf(const ImSendRichEditView& input);

}  // namespace chatwnd
