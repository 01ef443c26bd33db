/*
 * Takes the text, pictures and emoticons a user composes, keeps them all in one style, and turns
 * them into pieces for the markup writer. Text from the keyboard, an input method, a paste or a
 * drop is measured by fitting() before it goes in, and files and picture data are handed to
 * callbacks set by the owner. Style changes alter the member fields first, then reformat() lays
 * them over the whole document, and font and colours are also saved to the configuration. The
 * panel holds no style of its own: it calls the input and reads the result back. inputContentOf()
 * finally walks the document's blocks and fragments in order.
 */
#include "Classes/ChatViews/ImSendRichEditView.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include "Classes/ChatViews/ImChatRichEdit.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Utility/ApplicationUtility.h"

namespace chatwnd {

namespace {

// Saving and InitSendTextAttribute share these keys, so changing one on its own would leave a
// user's stored choice unread.
const char* const kFontKey = "LOCAL_CHAT_FONT_ATTR";
const char* const kColorKey = "LOCAL_CHAT_COLOR";
const char* const kBackgroundKey = "LOCAL_CHAT_BACKGROUND_COLOR";
const char* const kFontName = "NSFontNameAttribute";
const char* const kFontSize = "NSFontSizeAttribute";

// The stored font name is a face name: the family, with "-Bold", "-Italic" or "-BoldItalic"
// for a styled face, as such names are written.
QString faceName(const QFont& f) {
    // Bold goes before Italic, since fontOfFaceName knows the joined style only as "BoldItalic".
    QString style;
    if (f.bold()) style += "Bold";
    if (f.italic()) style += "Italic";
    return style.isEmpty() ? f.family() : f.family() + "-" + style;
}

// The order is red, green, blue, alpha, each from 0 to 1, as storedColor reads it back. #c00000
// gives about 0.753, 0, 0, 1.
QVariantList components(const QColor& color) {
    const QColor c = color.toRgb();
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

// A stored colour: four numbers from 0 to 1; anything else is no colour.
QColor storedColor(const QVariant& value) {
    // Only the count of entries rejects a value. An entry outside the range is clamped and one
    // that is not a number reads as 0, so {2, 0, 0, 1} becomes full red.
    const QVariantList rgba = value.toList();
    if (rgba.size() != 4) return {};
    const auto unit = [&](int i) { return std::clamp(rgba[i].toDouble(), 0.0, 1.0); };
    return QColor::fromRgbF(unit(0), unit(1), unit(2), unit(3));
}

// Reverses faceName: "Helvetica-BoldItalic" gives the family Helvetica with both flags set. Only
// the three known endings are split off, so a family that has a dash of its own, such as
// "Foo-Light", stays whole. The size must be above 0, which the caller checks.
QFont fontOfFaceName(const QString& name, double size) {
    QString family = name;
    bool bold = false, italic = false;
    const int dash = name.lastIndexOf('-');
    if (dash > 0) {
        const QString style = name.mid(dash + 1);
        if (style == "Bold" || style == "Italic" || style == "BoldItalic") {
            family = name.left(dash);
            bold = style.startsWith("Bold");
            italic = style.endsWith("Italic");
        }
    }
    QFont f(family);
    f.setPointSizeF(size);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

}  // namespace

// Starts from built-in defaults without touching the configuration; stored choices arrive only
// when InitSendTextAttribute is called.
ImSendRichEditView::ImSendRichEditView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    m_font = QFont(QStringLiteral("Helvetica"));
    m_font.setPointSizeF(14.0);
    reformat();
}

// Qt counts the closing paragraph separator, so an empty document reports 1 and this gives 0.
int ImSendRichEditView::characterCount() const { return document()->characterCount() - 1; }

// Counts in UTF-16 units, as QString does. With a limit of 10, 8 characters in the input and 3 of
// them selected, n is 5 and room is 5, so a text of 7 is cut to its first 5. Without a lengthLimit
// callback the text passes whole.
QString ImSendRichEditView::fitting(const QString& text) const {
    if (!lengthLimit) return text;
    const int limit = lengthLimit();
    const QTextCursor c = textCursor();
    // The selection is replaced, so it does not count against the room.
    const int n = characterCount() - (c.selectionEnd() - c.selectionStart());
    if (n >= limit) return {};
    const int room = limit - n;
    if (text.size() <= room) return text;
    QString cut = text.left(room);
    // If the cut falls inside a surrogate pair, its first half is dropped too, since half a pair
    // is no character. The result can then be one shorter than the room, or empty.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

// The order of the tests matters: Return is settled first, then the style shortcuts, then
// printable text against the limit. Whatever is left, such as arrows, Backspace or the paste
// shortcut, goes to QTextEdit, whose paste comes back through insertFromMimeData and is measured
// there.
void ImSendRichEditView::keyPressEvent(QKeyEvent* e) {
    const bool command =
        e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (command) {
            // The separator counts as a character, so it needs room like any other. It breaks the
            // line without starting a new block.
            if (!fitting(QString(QChar(0x2028))).isEmpty())
                textCursor().insertText(QString(QChar(0x2028)));
            return;
        }
        // Shift is not among the command modifiers, so Shift+Return sends as well. Without an
        // onSend callback the key is still swallowed and no line break gets in.
        if (onSend) onSend();
        return;
    }
    // Alt is excluded because some keyboard layouts report AltGr as Control with Alt, and such a
    // key is meant to type a character.
    if ((e->modifiers() & Qt::ControlModifier) && !(e->modifiers() & Qt::AltModifier)) {
        switch (e->key()) {
            case Qt::Key_B:
                toggleBold();
                return;
            case Qt::Key_I:
                toggleItalic();
                return;
            case Qt::Key_U:
                toggleUnderline();
                return;
            default:
                break;
        }
    }
    const QString text = e->text();
    // Text that fits whole goes on to QTextEdit as an ordinary key. Text that fits in part is
    // inserted here, and text that does not fit at all ends here.
    if (!command && !text.isEmpty() && text.at(0).isPrint()) {
        const QString fit = fitting(text);
        if (fit.isEmpty()) return;
        if (fit != text) {
            insertPlainText(fit);
            return;
        }
    }
    QTextEdit::keyPressEvent(e);
}

void ImSendRichEditView::inputMethodEvent(QInputMethodEvent* e) {
    // A composed text (pinyin and the like) enters under the same limit as typed keys.
    const QString commit = e->commitString();
    // An event without a commit string only updates the composition on show, so it is passed on
    // unmeasured.
    const QString fit = commit.isEmpty() ? commit : fitting(commit);
    if (fit == commit) {
        QTextEdit::inputMethodEvent(e);
        return;
    }
    // The shortened text travels in a new event with the same preedit, attributes and replacement
    // range. It is delivered even when nothing fits, because QTextEdit needs the event to update
    // the composition it shows.
    QInputMethodEvent cut(e->preeditString(), e->attributes());
    cut.setCommitString(fit, e->replacementStart(), e->replacementLength());
    QTextEdit::inputMethodEvent(&cut);
}

namespace {
// Keeps only URLs that name a local path. A dragged web link therefore yields no files and can
// still enter as text.
QStringList localFiles(const QMimeData* source) {
    QStringList paths;
    if (!source->hasUrls()) return paths;
    for (const QUrl& url : source->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}
}  // namespace

// Qt asks this before it offers a drop or a paste, and insertFromMimeData then does the work. A
// kind of data added to one has to be added to the other, or it is refused here or accepted and
// then ignored.
bool ImSendRichEditView::canInsertFromMimeData(const QMimeData* source) const {
    return (dropFile && !localFiles(source).isEmpty()) ||
           (dropPicture && source->hasFormat(QString::fromLatin1(kOwnDragFormat))) ||
           source->hasText() || (source->hasImage() && pastePicture);
}

QMimeData* ImSendRichEditView::createMimeDataFromSelection() const {
    // Copies and drags out of the input take the selected range in the program's own form. Without
    // a selection both ends are equal and the range is empty.
    const QTextCursor c = textCursor();
    return chatMimeData(*document(), c.selectionStart(), c.selectionEnd());
}

void ImSendRichEditView::dropEvent(QDropEvent* e) {
    // Qt gives a source object only for a drag begun in this application. The base handler calls
    // insertFromMimeData before it returns, so the flag is set around that call and cleared
    // afterwards; left set, it would make a later paste look like the program's own.
    m_dropFromApp = e->source() != nullptr;
    QTextEdit::dropEvent(e);
    m_dropFromApp = false;
}

// One source can offer several forms at once, so the order decides: own pictures, then files, then
// image data, then text. The first form that applies ends the method, and nothing is inserted
// twice.
void ImSendRichEditView::insertFromMimeData(const QMimeData* source) {
    // Pictures dragged or copied out of this program's chat views are pictures, not files to
    // send; a drag from another program's window hands its files on.
    const bool own = m_dropFromApp || source->hasFormat(QString::fromLatin1(kOwnDragFormat));
    const QStringList files = localFiles(source);
    // Own data without files, such as text dragged within the program, falls through to the later
    // cases. Own files stop here even without a dropPicture callback, so they are never offered as
    // files to send.
    if (own && !files.isEmpty()) {
        if (dropPicture)
            for (const QString& path : files) dropPicture(path);
        return;
    }
    if (dropFile && !files.isEmpty()) {
        for (const QString& path : files) dropFile(path);
        return;
    }
    if (source->hasImage() && pastePicture) {
        pastePicture(qvariant_cast<QImage>(source->imageData()));
        return;
    }
    if (!source->hasText()) return;
    // Line breaks in the text become new blocks when inserted, and inputContentOf joins the blocks
    // again with U+2028.
    const QString fit = fitting(source->text());
    // Pasted text takes the message's one style.
    if (!fit.isEmpty()) textCursor().insertText(fit, currentCharFormat());
}

// Lays the fields' font, marks and colour over all of the document and over the format for the
// next typed character. Every change of style has to end here, because the fields alone change
// nothing on screen.
void ImSendRichEditView::reformat() {
    QTextCharFormat f;
    f.setFont(m_font);
    // setFont also writes the font's own underline and strikeout, so the message's marks are set
    // after it to prevail.
    f.setFontUnderline(m_underline);
    f.setFontStrikeOut(m_strike);
    f.setForeground(m_color);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    // Merging touches only the properties set in f. Replacing the format instead would wipe the
    // name and size that make a character a picture.
    all.mergeCharFormat(f);
    mergeCurrentCharFormat(f);
    document()->setDefaultFont(m_font);
}

// Bold and italic can be gained here but not lost: a bold message stays bold when a plain face is
// chosen. Only the toggles switch them off.
void ImSendRichEditView::applyFont(const QFont& font) {
    const bool bold = m_font.bold(), italic = m_font.italic();
    m_font = font;
    m_font.setBold(font.bold() || bold);
    m_font.setItalic(font.italic() || italic);
    // A font sized in pixels reports a point size of -1, which could not be stored usefully, so 14
    // takes its place.
    if (m_font.pointSizeF() <= 0) m_font.setPointSizeF(14.0);
    reformat();
    saveFont();
}

void ImSendRichEditView::applyColor(const QColor& color) {
    // A cancelled colour dialog returns an invalid colour. Stopping here keeps both the current
    // colour and the stored one.
    if (!color.isValid()) return;
    m_color = color;
    reformat();
    saveColor();
}

void ImSendRichEditView::toggleBold() {
    m_font.setBold(!m_font.bold());
    reformat();
    saveFont();
}

void ImSendRichEditView::toggleItalic() {
    m_font.setItalic(!m_font.italic());
    reformat();
    saveFont();
}

// Underline and strikethrough are the message's marks, not stored settings.
void ImSendRichEditView::toggleUnderline() {
    m_underline = !m_underline;
    reformat();
}

void ImSendRichEditView::toggleStrike() {
    m_strike = !m_strike;
    reformat();
}

QString ImSendRichEditView::messageFaceName() const { return faceName(m_font); }

// The background is a property of the widget and not of the text, so no reformat is needed. An
// invalid colour, as from a cancelled dialog, changes and stores nothing.
void ImSendRichEditView::applyBackgroundColor(const QColor& color) {
    if (!color.isValid()) return;
    m_background = color;
    showBackground();
    IMConfigHandler::getConfigHandler()->saveConfigPlistDataWithObject(components(color),
                                                                       kBackgroundKey);
}

void ImSendRichEditView::showBackground() {
    // The view's own style wins over the window's white.
    const QColor c = m_background.toRgb();
    setStyleSheet(QStringLiteral("QTextEdit{background:rgba(%1,%2,%3,%4)}")
                      .arg(c.red())
                      .arg(c.green())
                      .arg(c.blue())
                      .arg(c.alpha()));
}

// Bold and italic have no entry of their own; they are stored inside the face name and recovered
// from it by fontOfFaceName.
void ImSendRichEditView::saveFont() {
    IMConfigHandler::getConfigHandler()->saveConfigPlistDataWithObject(
        QVariantMap{{kFontName, faceName(m_font)}, {kFontSize, m_font.pointSizeF()}}, kFontKey);
}

void ImSendRichEditView::saveColor() {
    IMConfigHandler::getConfigHandler()->saveConfigPlistDataWithObject(components(m_color),
                                                                       kColorKey);
}

void ImSendRichEditView::InitSendTextAttribute() {
    // With anything already in the input nothing is read, not even the background, so a message
    // being written keeps its look.
    if (!document()->isEmpty()) return;
    IMConfigHandler* config = IMConfigHandler::getConfigHandler();
    const QVariantMap font = config->getConfigPlistDataWithObject(kFontKey).toMap();
    const QString name = font.value(kFontName).toString();
    const double size = font.value(kFontSize).toDouble();
    // Name and size are taken together or not at all. A missing name or a size outside the range
    // above 0 up to 288 leaves the current font in place.
    if (!name.isEmpty() && size > 0 && size <= 288) m_font = fontOfFaceName(name, size);
    const QColor color = storedColor(config->getConfigPlistDataWithObject(kColorKey));
    if (color.isValid()) m_color = color;
    const QColor background = storedColor(config->getConfigPlistDataWithObject(kBackgroundKey));
    // Unlike font and colour, which keep their current values, a missing or malformed background
    // goes back to white.
    m_background = background.isValid() ? background : QColor(Qt::white);
    showBackground();
    reformat();
}

void ImSendRichEditView::insertPicture(const QString& path) {
    // A picture takes one character in the document, so asking whether a single letter fits
    // answers for it too.
    if (fitting(QStringLiteral("x")).isEmpty()) return;
    const QImage image(path);
    if (image.isNull()) return;
    QTextImageFormat f;
    // The path serves as the picture's name. The resource below is registered under the same path
    // so that the document finds it, and inputContentOf reads the path back from the name.
    f.setName(path);
    // Large pictures are shown smaller; the file itself goes unchanged.
    const int width = std::min(image.width(), 240);
    f.setWidth(width);
    // The height follows the width in whole numbers: a picture of 480 by 300 is shown at 240 by
    // 150, and one 100 wide keeps its size.
    f.setHeight(image.height() * width / std::max(1, image.width()));
    markObject(f, QFileInfo(path).fileName(), path);
    document()->addResource(QTextDocument::ImageResource, QUrl(path), image);
    textCursor().insertImage(f);
    reformat();
}

// Does nothing for a null image or when there is no room for one more character. The id goes into
// the picture's name behind a fixed prefix, by which inputContentOf tells an emoticon from a
// picture file and finds the id again.
void ImSendRichEditView::insertEmoticon(const QString& id, const QImage& image) {
    if (image.isNull() || fitting(QStringLiteral("x")).isEmpty()) return;
    const QUrl url(QStringLiteral("talvex-emoticon:") + id);
    document()->addResource(QTextDocument::ImageResource, url, image);
    QTextImageFormat f;
    f.setName(url.toString());
    f.setWidth(image.width());
    f.setHeight(image.height());
    f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    markObject(f, id + QStringLiteral(".gif"));
    textCursor().insertImage(f);
    reformat();
}

void ImSendRichEditView::Clear() {
    // QTextEdit's clear can reset the current character format, so the style is laid on again for
    // the next message. Underline and strikethrough stay on as well, since their fields are not
    // touched.
    clear();
    reformat();
}

std::wstring ImSendRichEditView::GetRawText(int start, int length) const {
    // The namespace is needed here and in the two methods below: the bare name would find the
    // member itself and not the free function.
    return chatwnd::GetRawText(*document(), start, length);
}

std::wstring ImSendRichEditView::GetText(int start, int length, int textType) const {
    return chatwnd::GetText(*document(), start, length, textType);
}

std::wstring ImSendRichEditView::GetPlainText(int start, int length) const {
    return chatwnd::GetPlainText(*document(), start, length);
}

// ---- the font panel ----

namespace {

// The object name is more than a label, as ImFontPanel::button finds the button by it.
QToolButton* toggle(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setFixedSize(26, 26);
    return b;
}

}  // namespace

// As a popup the panel closes on a click outside it. It keeps only a reference to the input, so
// the input must outlive it.
ImFontPanel::ImFontPanel(ImSendRichEditView& input, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_input(input) {
    setObjectName("fontPanel");
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* row = new QHBoxLayout;
    m_face = new QFontComboBox(this);
    m_face->setObjectName("fontFaceBox");
    m_face->setMaximumWidth(170);
    m_size = new QComboBox(this);
    m_size->setObjectName("fontSizeBox");
    for (int s : {9, 10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 36})
        m_size->addItem(QString::number(s));
    row->addWidget(m_face);
    row->addWidget(m_size);
    // Each mark's button shows its letter in that mark and toggles it on the input.
    struct TMark {
        const char* letter;
        const char* name;
    };
    // The position in this table selects both the look of the letter and the toggle called on a
    // click, so a change of order must be carried through the loop below.
    static const TMark kMarks[] = {{"B", "boldButton"},
                                   {"I", "italicButton"},
                                   {"U", "underlineButton"},
                                   {"S", "strikeButton"}};
    for (int i = 0; i < 4; ++i) {
        QToolButton* b = toggle(kMarks[i].letter, kMarks[i].name, this);
        QFont f = b->font();
        f.setBold(i == 0);
        f.setItalic(i == 1);
        f.setUnderline(i == 2);
        f.setStrikeOut(i == 3);
        b->setFont(f);
        connect(b, &QToolButton::clicked, this, [this, i] {
            if (i == 0) m_input.toggleBold();
            if (i == 1) m_input.toggleItalic();
            if (i == 2) m_input.toggleUnderline();
            if (i == 3) m_input.toggleStrike();
            // The click has already flipped the button by itself; reading the state back from the
            // input keeps the two in step.
            refresh();
        });
        row->addWidget(b);
    }
    layout->addLayout(row);

    auto* colours = new QHBoxLayout;
    static const char* const kColours[] = {"#000000", "#808080", "#c00000", "#e46c0a", "#9c6500",
                                           "#00a000", "#0070c0", "#002080", "#7030a0", "#ff00ff"};
    for (const char* name : kColours) {
        auto* b = new QToolButton(this);
        // Adding 1 skips the "#", so the red button is named "color_c00000".
        b->setObjectName(QString("color_") + (name + 1));
        b->setFixedSize(20, 20);
        b->setToolTip(name);
        b->setStyleSheet(
            QString("QToolButton{background:%1;border:1px solid #b0b0b0;border-radius:3px}"
                    "QToolButton:hover{border:1px solid #303030}")
                .arg(name));
        const QColor c(name);
        connect(b, &QToolButton::clicked, this, [this, c] { m_input.applyColor(c); });
        colours->addWidget(b);
    }
    auto* more = new QToolButton(this);
    more->setObjectName("moreColorsButton");
    more->setText(QStringLiteral("更多颜色…"));
    more->setAutoRaise(true);
    connect(more, &QToolButton::clicked, this, [this] {
        // An open popup holds mouse and keyboard, so it is hidden before the modal dialog runs.
        // The dialog's parent is the input's window for the same reason, the panel being hidden by
        // then.
        hide();
        const QColor c = QColorDialog::getColor(m_input.messageColor(), m_input.window(),
                                                QStringLiteral("颜色"));
        m_input.applyColor(c);
    });
    colours->addWidget(more);
    auto* background = new QToolButton(this);
    background->setObjectName("backgroundColorButton");
    background->setText(QStringLiteral("背景色…"));
    background->setAutoRaise(true);
    connect(background, &QToolButton::clicked, this, [this] {
        hide();
        const QColor c = QColorDialog::getColor(m_input.backgroundColor(), m_input.window(),
                                                QStringLiteral("背景色"));
        m_input.applyBackgroundColor(c);
    });
    colours->addWidget(background);
    layout->addLayout(colours);

    connect(m_face, &QFontComboBox::currentFontChanged, this, [this](const QFont& chosen) {
        // refresh() sets the boxes from the input, which raises this same signal. Without the
        // guard, merely showing the panel would apply and save the font again.
        if (m_refreshing) return;
        // Starting from the message's font changes the family alone and keeps size, bold and
        // italic.
        QFont next = m_input.messageFont();
        next.setFamily(chosen.family());
        m_input.applyFont(next);
    });
    connect(m_size, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (m_refreshing || text.toDouble() <= 0) return;
        QFont next = m_input.messageFont();
        next.setPointSizeF(text.toDouble());
        m_input.applyFont(next);
    });
}

// Gives null for an unknown name. refresh() uses the four mark buttons without a check, so their
// names must match those in kMarks.
QToolButton* ImFontPanel::button(const char* name) const { return findChild<QToolButton*>(name); }

void ImFontPanel::refresh() {
    m_refreshing = true;
    const QFont f = m_input.messageFont();
    m_face->setCurrentFont(f);
    // The box shows whole points only: 13.5 appears as 14, while the message keeps 13.5 because
    // the guard stops the signal.
    const QString size = QString::number(qRound(f.pointSizeF()));
    // A box that is not editable can select only an item it holds, so a size outside the list,
    // such as 15, is appended first.
    if (m_size->findText(size) < 0) m_size->addItem(size);
    m_size->setCurrentText(size);
    // setChecked does not raise clicked, so these calls do not toggle the input's marks.
    button("boldButton")->setChecked(f.bold());
    button("italicButton")->setChecked(f.italic());
    button("underlineButton")->setChecked(m_input.underlined());
    button("strikeButton")->setChecked(m_input.struck());
    m_refreshing = false;
}

void ImFontPanel::popUpAt(QWidget* anchor) {
    refresh();
    // The position depends on width() and height(), so the panel takes its final size before they
    // are read.
    adjustSize();
    const QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    int x = at.x() - width() / 2;
    const QRect screen = (anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen())
                             ->availableGeometry();
    // Centred on the anchor, then pushed inside the screen with a gap of 10. With the screen
    // starting at 0, an anchor centred at 100 and a panel 300 wide, x is -50 and becomes 10.
    if (x < screen.left()) x = screen.left() + 10;
    if (x + width() > screen.right()) x = screen.right() - width() - 10;
    move(x, std::max(screen.top(), at.y() - height() - 2));
    show();
}

chatmarkup::MarkupInput inputContentOf(const ImSendRichEditView& input) {
    chatmarkup::MarkupInput in;
    const QFont font = input.messageFont();
    in.font = chatmarkup::MarkupFont{ApplicationUtility::toWide(input.messageFaceName()),
                                     font.pointSizeF() > 0 ? font.pointSizeF() : 14.0,
                                     font.bold() ? 9 : 5, font.bold(), font.italic() ? 12.0 : 0.0};
    const QColor color = input.messageColor();
    in.color = chatmarkup::MarkupColor{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
    in.underline = input.underlined();
    in.strike = input.struck();
    for (QTextBlock b = input.document()->begin(); b.isValid(); b = b.next()) {
        // A separator goes before each block but the first, so the blocks "a" and "b" give the
        // pieces "a", U+2028 and "b".
        if (b != input.document()->begin())
            in.pieces.push_back(chatmarkup::MarkupPiece::text_(L"\u2028"));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // Neighbouring characters of one format form one fragment, so the same emoticon
            // inserted twice in a row can arrive as a single fragment of length 2.
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            if (f.isImageFormat()) {
                // The name tells which method inserted the picture: insertEmoticon writes a prefix
                // of 16 characters, which mid(16) removes to leave the id, and insertPicture
                // writes the file's path.
                const QString name = f.toImageFormat().name();
                const ImCustomEmotion* e =
                    name.startsWith(QStringLiteral("talvex-emoticon:"))
                        ? ImFaceManager::sharedInstance().GetTalvexEmoticonByID(
                              ApplicationUtility::toWide(name.mid(16)))
                        : nullptr;
                // One piece per picture character of the fragment.
                for (int i = 0; i < frag.length(); ++i)
                    in.pieces.push_back(
                        e ? chatmarkup::MarkupPiece::emoticon(e->faceName, e->faceID,
                                                              e->faceShortcut, e->emoticonType)
                          : chatmarkup::MarkupPiece::picture(ApplicationUtility::toWide(name)));
            } else {
                QString t = frag.text();
                t.replace(QChar(QChar::LineSeparator), QChar(0x2028));
                in.pieces.push_back(chatmarkup::MarkupPiece::text_(ApplicationUtility::toWide(t)));
            }
        }
    }
    // An input of blank lines only is empty.
    if (input.document()->isEmpty()) in.pieces.clear();
    return in;
}

}  // namespace chatwnd
