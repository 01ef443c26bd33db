#include "Classes/ChatWindow/ImChatWindow.h"

#include <QAbstractAnimation>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/ChatViews/ImChatRichEdit.h"
#include "Classes/ChatViews/ImChatWndButtons.h"
#include "Classes/ChatViews/ImCollectWndController.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/Controller/IMShellClock.h"
#include "Classes/Controller/ImAudioPlayer.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/CustomControl/IMImageButton.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPlainText.h"
#include "qzbiz/transfer/InlinePicture.h"
#include "qzlib/QzConversation.h"
#include "qzlib/QzMessage.h"

namespace chatwnd {

namespace {
// Pictures are shown at most this wide (pictureFormat).
constexpr int kShownPictureWidth = 320;
// A peer's picture declaring more pixels than this is never decoded.
constexpr qint64 kMaxPeerPicturePixels = 4096LL * 4096;

// A peer's picture file is judged by the size its header declares before a pixel is decoded
// (a file of a few bytes can declare gigapixels), and a large one is decoded no larger than
// twice the width it is shown at and 4,096 pixels high: a conversation's pictures then hold a
// bounded amount of memory however large their files say they are. A null image when the
// file is absent, unreadable or declares too much.
QImage ReadPeerPicture(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty() ||
        static_cast<qint64>(declared.width()) * declared.height() > kMaxPeerPicturePixels)
        return {};
    const QSize bound(2 * kShownPictureWidth, 4096);
    if (declared.width() > bound.width() || declared.height() > bound.height())
        reader.setScaledSize(declared.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}
}  // namespace

namespace {

QString pictureFolder() {
    const QString user = IMUserInfoReader::getUserInfoReader()->userID;
    if (user.isEmpty()) return {};
    return TalvexPaths::cacheFolder() + user + "/tmp";
}

// Where the transfer manager keeps the pictures a contact sent: a folder of the sender's own
// under the picture folder, named by the manager's one rule.
QString peerPictureFolder(const QString& senderUri) {
    const QString own = pictureFolder();
    if (own.isEmpty() || senderUri.isEmpty()) return {};
    return own + "/" +
           ApplicationUtility::convertwcharString(
               qzbiz::PictureSenderFolder(ApplicationUtility::toWide(senderUri)));
}

// The received view's text attributes.
QTextCharFormat attr(int pixelSize, const QColor& colour) {
    return chatwnd::TextAttr(pixelSize, colour);
}
QTextCharFormat defaultTextAttr() { return attr(14, QColor(0, 0, 0)); }
QTextCharFormat splashTextAttr() { return attr(11, QColor(153, 102, 0)); }
QTextCharFormat selfTextAttr() { return attr(12, QColor(121, 167, 33)); }
QTextCharFormat otherTextAttr() { return attr(12, QColor(17, 121, 174)); }
QTextCharFormat dateAttr() { return attr(12, QColor(153, 153, 153)); }
QTextCharFormat sendFailedAttr() { return attr(12, QColor(179, 59, 29)); }

// Web addresses in received text; the match stops at blanks, quotes and angle brackets.
const QRegularExpression& linkPattern() {
    static const QRegularExpression re(
        QStringLiteral("(?:https?://|www\\.)[^\\s<>\"'\\x{3000}-\\x{303f}\\x{ff00}-\\x{ffef}]+"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The waiting image of a picture that has not arrived yet.
QImage waitingImage() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter g(&image);
    g.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 8; ++i) {
        g.save();
        g.translate(16, 16);
        g.rotate(i * 45.0);
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(120, 120, 120, 60 + i * 24));
        g.drawRoundedRect(QRectF(-2, -14, 4, 8), 2, 2);
        g.restore();
    }
    return image;
}

QImage grey(const QImage& image) {
    QImage g = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < g.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(g.scanLine(y));
        for (int x = 0; x < g.width(); ++x) {
            const int v = qGray(line[x]);
            line[x] = qRgba(v, v, v, qAlpha(line[x]));
        }
    }
    return g;
}

// The window asks before it lets the user close it, and is released once closed.
class ChatFrame : public QWidget {
public:
    std::function<bool()> shouldClose;
    std::function<void()> closed;

protected:
    void closeEvent(QCloseEvent* e) override {
        if (shouldClose && !shouldClose()) {
            e->ignore();
            return;
        }
        e->accept();
        if (closed) closed();
    }
};

// The picture check of a stranger chat: the verification window's pictures come from the
// client interface as for sign-in, its answer goes to the stranger dialog instead.
class CStrangerCodeCore : public IIdentifyCodeCore {
public:
    CStrangerCodeCore(IIdentifyCodeCore& pictures, std::function<void(QString, QString)> answer)
        : m_pictures(pictures), m_answer(std::move(answer)) {}
    int getPicCode(int agent, const QString& algorithm,
                   std::function<void(int, QString, QByteArray)> done) override {
        return m_pictures.getPicCode(agent, algorithm, std::move(done));
    }
    int inputCode(int, uint32_t, uint8_t, const QString&, const QString& pictureId,
                  const QString& code) override {
        m_answered = true;
        m_answer(pictureId, code);
        return 0;
    }
    int cancelCode(int, uint32_t) override { return 0; }
    bool answered() const { return m_answered; }

private:
    IIdentifyCodeCore& m_pictures;
    std::function<void(QString, QString)> m_answer;
    bool m_answered = false;
};

// What the tip of a control says while the window it opens is not there yet.
QString notYet(const QString& window) { return window + QStringLiteral("（尚未提供）"); }

// Whether a face is installed, asked of the font configuration once per face, not once per
// message. Any change the application's font database announces (a font added while the program
// runs) forgets every answer, and a "no" is asked again after a few seconds, so a face installed
// on the system meanwhile is found too. Main thread only.
bool faceExists(const QString& face) {
    struct Answer {
        bool exists;
        qint64 askedAt;
    };
    static QHash<QString, Answer> answers;
    static QElapsedTimer clock;
    static bool watching = false;
    constexpr qint64 kRetryNoMs = 5000;
    if (!clock.isValid()) clock.start();
    if (!watching && qGuiApp) {
        watching = true;
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [] { answers.clear(); });
    }
    const qint64 now = clock.elapsed();
    auto it = answers.find(face);
    if (it != answers.end() && (it->exists || now - it->askedAt < kRetryNoMs)) return it->exists;
    const bool exists = QFontDatabase::hasFamily(face);
    answers.insert(face, {exists, now});
    return exists;
}

}  // namespace

// ---- the received-message view ----

namespace {

// The paragraph settings of each mode. Image pieces take the "normal" settings in "normal",
// the "notice" ones in the notice modes and the plain paragraph otherwise.
const QTextBlockFormat& paragraph(MsgMode mode) {
    static const std::array<QTextBlockFormat, 6> formats = [] {
        std::array<QTextBlockFormat, 6> f;
        QTextBlockFormat& name = f[static_cast<int>(MsgMode::Name)];
        name.setTopMargin(6.0);
        name.setBottomMargin(6.0);
        name.setAlignment(Qt::AlignLeft);
        QTextBlockFormat& normal = f[static_cast<int>(MsgMode::Normal)];
        normal.setLeftMargin(14.0);  // the first line and the others alike
        normal.setTextIndent(0.0);
        normal.setLineHeight(2.0, QTextBlockFormat::LineDistanceHeight);
        normal.setBottomMargin(8.0);
        normal.setAlignment(Qt::AlignLeft);
        QTextBlockFormat notice;
        notice.setTopMargin(6.0);
        notice.setBottomMargin(8.0);
        notice.setAlignment(Qt::AlignLeft);
        f[static_cast<int>(MsgMode::Notice)] = notice;
        f[static_cast<int>(MsgMode::SendFailed)] = notice;
        f[static_cast<int>(MsgMode::TransferInfo)] = notice;
        return f;
    }();
    return formats[static_cast<int>(mode)];
}

MsgMode imageParagraph(MsgMode mode) {
    switch (mode) {
        case MsgMode::Normal:
            return MsgMode::Normal;
        case MsgMode::Notice:
        case MsgMode::SendFailed:
        case MsgMode::TransferInfo:
            return MsgMode::Notice;
        default:
            return MsgMode::Other;
    }
}

// Send failures quote at most 12 characters of a piece, file notices 52; a line end that
// closes the piece is kept and not counted.
QString cutPiece(const QString& text, MsgMode mode) {
    const int limit = mode == MsgMode::SendFailed ? 12 : mode == MsgMode::TransferInfo ? 52 : -1;
    if (limit < 0) return text;
    const bool lineEnd = text.endsWith(QLatin1Char('\n'));
    const qsizetype length = text.size() - (lineEnd ? 1 : 0);
    if (length <= limit) return text;
    QString cut = text.left(limit);
    if (cut.back().isHighSurrogate()) cut.chop(1);
    return cut + QStringLiteral("...") + (lineEnd ? QStringLiteral("\n") : QString());
}

// Web addresses can only start where the text has one of these.
bool mayHoldLink(QStringView text) {
    return text.contains(u"://") || text.contains(u"www.", Qt::CaseInsensitive);
}

const QTextCharFormat& sharedDefaultTextAttr() {
    static const QTextCharFormat f = defaultTextAttr();
    return f;
}

// A face named with its style ("Helvetica-Bold", as the input writes it) is looked up by its
// family too.
QString installedFamily(const QString& face) {
    if (face.isEmpty()) return QStringLiteral("Helvetica");
    if (faceExists(face)) return face;
    static const QRegularExpression style(QStringLiteral("-(Bold|Italic|BoldItalic)$"));
    QString family = face;
    family.remove(style);
    if (family != face && !family.isEmpty() && faceExists(family)) return family;
    return QStringLiteral("Helvetica");
}

// Qt's line breaking scans a run without break opportunities to its end for every line it
// wraps: a peer's run of thousands of letters or emoticons would take quadratic time to lay
// out. Such runs get a zero-width break opportunity every kBreakEvery characters.
constexpr int kBreakEvery = 32;

const QTextCharFormat& softBreakFormat() {
    static const QTextCharFormat f = [] {
        QTextCharFormat b;
        b.setProperty(kSoftBreak, true);
        return b;
    }();
    return f;
}

const QString& softBreak() {
    static const QString b(QChar(0x200B));
    return b;
}

// Whether Qt may break a line after this character of a run: blanks and the characters of
// scripts written without spaces may; letters, digits, marks and objects may not.
bool breaksRun(QChar ch) {
    return ch.isSpace() || (ch.unicode() >= 0x2E80 && ch != QChar::ObjectReplacementCharacter);
}

}  // namespace

void ImReceivedView::beginParagraph(QTextCursor& c, MsgMode mode) {
    // A paragraph takes the settings of the piece it starts with. A new line inherits the
    // settings of the one before, which are those last set: most messages need no change.
    if (!c.atBlockStart() || mode == m_paragraphMode) return;
    c.setBlockFormat(paragraph(mode));
    m_paragraphMode = mode;
}

void ImReceivedView::put(QTextCursor& c, QStringView text, const QTextCharFormat& f) {
    if (!m_batch.isEmpty() && !(f == m_batchFormat)) flush(c);
    if (m_batch.isEmpty()) m_batchFormat = f;
    m_batch += text;
}

void ImReceivedView::flush(QTextCursor& c) {
    if (m_batch.isEmpty()) return;
    c.insertText(m_batch, m_batchFormat);
    m_batch.clear();
}

void ImReceivedView::insertBreakable(QTextCursor& c, QStringView text, const QTextCharFormat& f) {
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (breaksRun(text[i])) {
            m_unbroken = 0;
        } else if (++m_unbroken >= kBreakEvery) {
            put(c, text.mid(from, i + 1 - from), f);
            put(c, softBreak(), softBreakFormat());
            from = i + 1;
            m_unbroken = 0;
        }
    }
    if (from < text.size()) put(c, text.mid(from), f);
}

void ImReceivedView::insertObjects(QTextCursor& c, int count, const QTextCharFormat& f) {
    while (count > 0) {
        const int room = kBreakEvery - m_unbroken;
        const int n = std::min(count, room);
        put(c, QString(n, QChar::ObjectReplacementCharacter), f);
        count -= n;
        m_unbroken += n;
        if (m_unbroken >= kBreakEvery) {
            put(c, softBreak(), softBreakFormat());
            m_unbroken = 0;
        }
    }
}

ImReceivedView::ImReceivedView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    // Nothing here is ever undone: the history of edits would only grow with the chat.
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(10);
    document()->addResource(QTextDocument::ImageResource, QUrl("talvex-image:spinner"),
                            waitingImage());
    // The view follows the newest line while the user has not scrolled up: whenever the text
    // grows (its layout changes the range), it goes to the end again. Nothing forces a layout.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_scrolling) m_followEnd = value >= bar->maximum() - 4;
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (!m_followEnd) return;
        m_scrolling = true;
        bar->setValue(maximum);
        m_scrolling = false;
    });
    // Only web addresses open, in the desktop's browser, and only on the user's click.
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == "http" || url.scheme() == "https") QDesktopServices::openUrl(url);
    });
}

QVariant ImReceivedView::loadResource(int, const QUrl&) {
    // Every picture shown was added by appendBody from the picture folder; nothing else is
    // ever loaded, whatever a document asks for.
    return {};
}

std::wstring ImReceivedView::GetRawText(int start, int length) const {
    return chatwnd::GetRawText(*document(), start, length);
}

std::wstring ImReceivedView::GetText(int start, int length, int textType) const {
    return chatwnd::GetText(*document(), start, length, textType);
}

std::wstring ImReceivedView::GetPlainText(int start, int length) const {
    return chatwnd::GetPlainText(*document(), start, length);
}

int ImReceivedView::GetLastPosition() const { return chatwnd::GetLastPosition(*document()); }

QMimeData* ImReceivedView::createMimeDataFromSelection() const {
    const QTextCursor c = textCursor();
    return chatMimeData(*document(), c.selectionStart(), c.selectionEnd());
}

void ImReceivedView::appendLine(const QString& text, const QTextCharFormat& format, MsgMode mode) {
    const QString shown = cutPiece(text, mode);
    if (shown.isEmpty()) return;
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    beginParagraph(c, mode);
    m_unbroken = 0;
    insertBreakable(c, shown, format);
    flush(c);
}

void ImReceivedView::appendLine(const QString& text, const QColor& color, MsgMode mode) {
    QTextCharFormat f = sharedDefaultTextAttr();
    f.setForeground(color);
    appendLine(text, f, mode);
}

namespace {

// An image of the view by its resource name, drawn at the given size (its own when empty).
QTextImageFormat ImageFormat(const QString& name, const QSizeF& size) {
    QTextImageFormat img;
    img.setName(name);
    if (!size.isEmpty()) {
        img.setWidth(size.width());
        img.setHeight(size.height());
    }
    return img;
}

}  // namespace

void ImReceivedView::appendImage(const QString& name, MsgMode mode) {
    const QUrl url("talvex-image:" + name);
    QVariant image = document()->resource(QTextDocument::ImageResource, url);
    if (image.isNull()) {
        image = IMImages::image(name).toImage();
        document()->addResource(QTextDocument::ImageResource, url, image);
    }
    const QSize size = image.value<QImage>().size();
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    beginParagraph(c, imageParagraph(mode));
    QTextImageFormat img = ImageFormat(url.toString(), size);
    img.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    c.insertImage(img);
}

const QTextImageFormat* ImReceivedView::emoticonFormat(const ImCustomEmotion& e,
                                                       const QTextCharFormat& f) {
    const QString id = ApplicationUtility::fromWide(e.faceID);
    // One image format for each emoticon in each text format: every later insertion shares it,
    // so the document compares formats by identity and no picture is read again.
    auto& made = m_emoticonFormats[id];
    auto it = std::find_if(made.begin(), made.end(), [&](const auto& p) { return p.first == f; });
    if (it == made.end()) {
        // As many as the body formats kept: a peer changing fonts without end costs nothing.
        if (made.size() >= 16) made.clear();
        QTextImageFormat img;
        const QImage image = ImFaceManager::sharedInstance().picture(e);
        if (!image.isNull()) {
            const QUrl url(QStringLiteral("talvex-emoticon:") + id);
            if (document()->resource(QTextDocument::ImageResource, url).isNull())
                document()->addResource(QTextDocument::ImageResource, url, image);
            img.merge(f);
            img.setName(url.toString());
            img.setWidth(image.width());
            img.setHeight(image.height());
            img.setToolTip(IMPlainText::toolTip(ApplicationUtility::fromWide(e.faceShortcut)));
            img.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            markObject(img, id + QStringLiteral(".gif"));
        }
        made.push_back({f, img});
        it = made.end() - 1;
    }
    // A missing picture appends nothing.
    return it->second.name().isEmpty() ? nullptr : &it->second;
}

void ImReceivedView::insertEmoticon(QTextCursor& c, const ImCustomEmotion& e,
                                    const QTextCharFormat& f) {
    if (const QTextImageFormat* img = emoticonFormat(e, f)) insertObjects(c, 1, *img);
}

void ImReceivedView::appendPlain(QTextCursor& c, QStringView text, const QTextCharFormat& f) {
    // Typed system shortcuts become their pictures; custom shortcuts stay text. A row of one
    // emoticon goes in as one insertion.
    const ImCustomEmotion* row = nullptr;
    int repeats = 0;
    const auto flushRow = [&] {
        if (!row) return;
        if (const QTextImageFormat* img = emoticonFormat(*row, f)) insertObjects(c, repeats, *img);
        row = nullptr;
        repeats = 0;
    };
    ImFaceManager::sharedInstance().ForEachPiece(text, kParseText | kParseSystem,
                                                 [&](QStringView run, const ImCustomEmotion* e) {
                                                     if (e && e == row) {
                                                         ++repeats;
                                                         return;
                                                     }
                                                     flushRow();
                                                     if (e) {
                                                         row = e;
                                                         repeats = 1;
                                                     } else {
                                                         insertBreakable(c, run, f);
                                                     }
                                                 });
    flushRow();
}

void ImReceivedView::appendText(QTextCursor& c, const QString& text, const QTextCharFormat& f) {
    if (!mayHoldLink(text)) {
        appendPlain(c, text, f);
        return;
    }
    qsizetype at = 0;
    for (auto it = linkPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // A sentence's last full stop or comma is not part of the address.
        QString address = m.captured();
        while (!address.isEmpty() && QStringLiteral(".,;:!?)]").contains(address.back()))
            address.chop(1);
        if (address.size() <= 4) continue;
        appendPlain(c, QStringView(text).mid(at, m.capturedStart() - at), f);
        QTextCharFormat link = f;
        const QUrl url = QUrl::fromUserInput(address);
        link.setAnchor(true);
        link.setAnchorHref(url.isValid() ? url.toString() : QString());
        link.setForeground(QColor(17, 121, 174));
        link.setFontUnderline(true);
        insertBreakable(c, address, link);
        at = m.capturedStart() + address.size();
    }
    appendPlain(c, QStringView(text).mid(at), f);
}

const QTextCharFormat& ImReceivedView::bodyFormat(const chatmarkup::ReceivedMessage& m) {
    const QString family = installedFamily(ApplicationUtility::fromWide(m.face));
    const FontKey key{ApplicationUtility::toWide(family),
                      std::clamp(m.viewSize, 6, 72),
                      m.rgb,
                      m.bold,
                      m.italic,
                      m.underline,
                      m.strike};
    for (const auto& [k, f] : m_bodyFormats)
        if (k == key) return f;
    // A conversation uses a few fonts; a peer changing fonts without end costs no memory.
    if (m_bodyFormats.size() >= 16) m_bodyFormats.erase(m_bodyFormats.begin());
    QFont font;
    font.setFamily(family);
    font.setPixelSize(key.size);
    font.setBold(m.bold);
    font.setItalic(m.italic);
    font.setUnderline(m.underline);
    font.setStrikeOut(m.strike);
    QTextCharFormat f = sharedDefaultTextAttr();
    f.setFont(font);
    f.setForeground(QColor::fromRgb(m.rgb));
    m_bodyFormats.emplace_back(key, f);
    return m_bodyFormats.back().second;
}

void ImReceivedView::appendBody(const std::wstring& body, int contentType,
                                const chatmarkup::ReceivedMessage* read, bool fromPeer,
                                MsgMode mode) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // One edit for the whole body: the document lays itself out once, not once per run.
    c.beginEditBlock();
    beginParagraph(c, mode);
    m_unbroken = 0;
    if (contentType == 0) {
        appendText(c, cutPiece(ApplicationUtility::fromWide(body), mode), sharedDefaultTextAttr());
    } else {
        chatmarkup::ReceivedMessage own;
        if (!read) own = chatmarkup::ReadMarkup(body);
        const chatmarkup::ReceivedMessage& m = read ? *read : own;
        appendRuns(c, m.runs, bodyFormat(m), mode, fromPeer ? m_peerPictures : m_pictures, true);
    }
    put(c, u"\n", sharedDefaultTextAttr());
    flush(c);
    c.endEditBlock();
}

void ImReceivedView::appendQuote(const std::wstring& markup, const QTextCharFormat& format,
                                 MsgMode mode) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.beginEditBlock();
    beginParagraph(c, mode);
    m_unbroken = 0;
    appendRuns(c, chatmarkup::ReadMarkup(markup).runs, format, mode, QString(), false);
    flush(c);
    c.endEditBlock();
}

void ImReceivedView::appendRuns(QTextCursor& c, const std::vector<chatmarkup::ReceivedRun>& runs,
                                const QTextCharFormat& f, MsgMode mode, const QString& pictures,
                                bool showPictures) {
    for (const auto& r : runs) {
        switch (r.kind) {
            case chatmarkup::ReceivedRun::Text:
                appendText(c, cutPiece(ApplicationUtility::fromWide(r.value), mode), f);
                break;
            case chatmarkup::ReceivedRun::Emoticon:
                // An id this client does not know is never fetched: it shows as a word.
                if (const auto* e = ImFaceManager::sharedInstance().GetTalvexEmoticonByID(r.value))
                    insertEmoticon(c, *e, f);
                else
                    insertBreakable(c, u"[自定义表情]", f);
                break;
            case chatmarkup::ReceivedRun::Picture: {
                if (!showPictures || !m_showDirectImage) {
                    insertBreakable(c, u"[图片]", f);
                    break;
                }
                const QString name = ApplicationUtility::fromWide(r.value);
                const QString path = pictures.isEmpty() ? QString() : pictures + "/" + name;
                QImage image;
                if (!path.isEmpty() && chatmarkup::IsLocalPictureName(r.value))
                    image = ReadPeerPicture(path);
                // A picture not here yet waits as a spinner until the transfer brings it
                // (updateFinishDirectImage).
                const bool arrived = !image.isNull() && image.width() > 0 && image.height() > 0;
                QTextImageFormat img =
                    arrived ? pictureFormat(name, image)
                            : ImageFormat(QStringLiteral("talvex-image:spinner"), QSizeF(32, 32));
                markObject(img, name, path);
                flush(c);
                if (!arrived) {
                    QList<int>& at = m_waiting[name];
                    if (!at.contains(c.position())) at.append(c.position());
                }
                c.insertImage(img);
                break;
            }
            case chatmarkup::ReceivedRun::PictureText:
                insertBreakable(c, u"[图片]", f);
                break;
        }
    }
}

QTextImageFormat ImReceivedView::pictureFormat(const QString& id, const QImage& image) {
    const QUrl url(QStringLiteral("talvex-picture:") + id);
    document()->addResource(QTextDocument::ImageResource, url, image);
    // Wide pictures are shown at most kShownPictureWidth pixels wide.
    return ImageFormat(url.toString(),
                       image.width() > kShownPictureWidth
                           ? QSizeF(kShownPictureWidth,
                                    image.height() * double(kShownPictureWidth) / image.width())
                           : QSizeF(image.size()));
}

int ImReceivedView::waitingPictures() const {
    int n = 0;
    for (const auto& positions : m_waiting) n += positions.size();
    return n;
}

void ImReceivedView::updateFinishDirectImage(const QString& path, const QString& id) {
    const auto it = m_waiting.find(id);
    if (it == m_waiting.end()) return;
    const QImage image = ReadPeerPicture(path);
    // A file that does not load leaves the waiting images in place.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;
    QTextImageFormat img = pictureFormat(id, image);
    markObject(img, id, path);
    for (const int at : *it) {
        QTextCursor c(document());
        if (at >= document()->characterCount() - 1) continue;
        c.setPosition(at);
        c.setPosition(at + 1, QTextCursor::KeepAnchor);
        if (!c.charFormat().isImageFormat()) continue;
        c.insertImage(img);
    }
    m_waiting.erase(it);
}

// ---- the client interface ----

std::optional<ContactRecord> QzChatSendHost::Contact(int contact) {
    const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
    if (!b) return std::nullopt;
    ContactRecord r;
    r.carrierCategory = b->carrierCategory;
    r.carrierStatus = b->carrierStatus;
    r.receiveSms = b->isReceiveSMS;
    // A contact that is a mobile number is reached by SMS only, whatever its presence says.
    r.numberOnly = b->uri.startsWith(QLatin1String("tel:"));
    r.smsOnly = b->isSMSOnline() || r.numberOnly;
    r.online = b->isOnline() && !r.numberOnly;
    r.blocked = b->blockedHandle != 0;
    r.contactType = b->contactType;
    r.clientType = b->clientType;
    return r;
}

SmsCounters QzChatSendHost::UserSms() {
    // The account's counters as the core keeps them; nothing without a session (no SMS then).
    _QzSmsChangeArgs a{};
    a.m_contactHandle = m_window.m_ContactHandle;
    CConversationController::GetInstance()->GetUserSmsAvailable(a);
    return {a.m_dayLimit, a.m_monthLimit, a.m_dayCount, a.m_monthCount};
}

bool QzChatSendHost::UserOffline() { return IMUserInfoReader::getUserInfoReader()->isOffline(); }

int QzChatSendHost::CurrentDialog() {
    const int agent = qzadapter::get_agent_handle();
    int& conv = m_window.m_ConversationHandle;
    if (conv != 0 && QzQueryCurrentDialog(agent, conv) == 0) conv = 0;
    if (conv == 0) conv = QzFindConversationByContact(agent, m_window.m_ContactHandle);
    if (conv == 0) {
        const int32_t contact = m_window.m_ContactHandle;
        // A chat friend who is not a buddy is a stranger to the service, which admits the chat
        // (and may ask for the picture check first).
        const IMBuddyInfo* b =
            IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
        conv = b && b->contactType == 3 ? QzOpenStrangerConversation(agent, contact)
                                        : QzOpenConversation(agent, 1, &contact);
        if (conv < 0) conv = 0;
    }
    return conv == 0 ? 0 : QzQueryCurrentDialog(agent, conv);
}

int QzChatSendHost::SendIm(int dialog, const std::wstring& text, int contentType, int receiver,
                           const std::vector<std::wstring>& pictures) {
    const int32_t to = receiver;
    return QzSendImMessage(qzadapter::get_agent_handle(), dialog, text.c_str(), contentType,
                           _QzParticipantsInput{1, &to}, &pictures);
}

int QzChatSendHost::SendSms(int dialog, const std::wstring& text) {
    return QzSendSmsMessage(qzadapter::get_agent_handle(), dialog, text.c_str());
}

int QzChatSendHost::SendNudge(int dialog) {
    return QzSendNudge(qzadapter::get_agent_handle(), dialog);
}

bool QzChatSendHost::Confirm(const std::wstring& text) {
    return IMAlertController::alertController()->showAlertWithAlertType(
               0, QString(), ApplicationUtility::fromWide(text), QStringLiteral("确定"),
               QStringLiteral("取消"), true, nullptr) == IMAlertWindowController::kConfirm;
}

void QzChatSendHost::Alert(const std::wstring& text) {
    IMAlertController::alertController()->showAlertWithAlertType(
        0, QStringLiteral("提示"), ApplicationUtility::fromWide(text), true, nullptr);
}

std::optional<uint64_t> QzChatSendHost::FileSize(const std::wstring& path) {
    const QFileInfo info(ApplicationUtility::fromWide(path));
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return static_cast<uint64_t>(info.size());
}

// ---- the window ----

ImChatWindow::ImChatWindow(std::unique_ptr<IChatSendHost> host) : m_host(std::move(host)) {
    if (!m_host) m_host = std::make_unique<QzChatSendHost>(*this);
    m_logic = std::make_unique<ChatSendLogic>(*m_host, 0, nullptr);
    auto frame = std::make_unique<ChatFrame>();
    frame->shouldClose = [this] { return windowShouldClose(); };
    // Closed by the user, the window goes for real: off the controller's list, its robot or
    // multi-party conversation closed in the core, and itself released after this event.
    frame->closed = [this] { CConversationController::GetInstance()->WindowClosedByUser(this); };
    m_widget = std::move(frame);
    m_widget->setObjectName("chatWindow");
    m_widget->resize(520, 520);
    m_widget->setStyleSheet(
        "#chatWindow{background:#eaf2f8}"
        "#chatHeader{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #f7fbfe,stop:1 #dcebf5);"
        "border-bottom:1px solid #bcd3e3}"
        "#remoteLocalNameLabel{font-size:15px;font-weight:bold;color:#1a1a1a}"
        "#chatToolbar{background:#f3f7fa;border-top:1px solid #c9dae6;border-bottom:1px solid "
        "#dde6ee}"
        "#receivedView,#inputView{border:none;background:white}"
        "QSplitter::handle{background:#c9dae6}");
    // The conversation on the left, the file drawer sliding out on the right.
    auto* sides = new QHBoxLayout(m_widget.get());
    sides->setContentsMargins(0, 0, 0, 0);
    sides->setSpacing(0);
    auto* conversation = new QWidget;
    sides->addWidget(conversation, 1);
    auto* layout = new QVBoxLayout(conversation);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName("chatHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    buildHeader(header);
    layout->addWidget(header);

    m_received = new ImReceivedView;
    m_received->setObjectName("receivedView");
    m_received->setPictureFolder(pictureFolder());
    m_input = new ImSendRichEditView;
    m_input->setObjectName("inputView");
    m_input->onSend = [this] { OnSendMsg(); };
    m_input->lengthLimit = [this] { return m_logic->LengthLimit(); };
    m_input->InitSendTextAttribute();
    m_input->pastePicture = [this](const QImage& image) {
        return insertPictureImage(image, "paste");
    };
    m_input->dropPicture = [this](const QString& path) { return insertPictureFile(path); };

    // Made inside the window at once, so the toolbar finds its buttons by name.
    auto* bar = new QWidget(m_widget.get());
    bar->setObjectName("chatToolbar");
    bar->setAttribute(Qt::WA_StyledBackground);
    buildToolbar(bar);
    const chatwnd::InputPanel inputPanel = chatwnd::BuildInputPanel(bar, m_input);
    QWidget* bottom = inputPanel.panel;
    QPushButton* send = inputPanel.send;

    // The divider keeps 174 pixels above it and 96 below.
    m_split = new QSplitter(Qt::Vertical);
    m_split->setObjectName("splitView");
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(3);
    m_received->setMinimumHeight(174);
    bottom->setMinimumHeight(96);
    m_split->addWidget(m_received);
    m_split->addWidget(bottom);
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({300, 170});
    QObject::connect(m_split, &QSplitter::splitterMoved, [this] {
        QScrollBar* v = m_received->verticalScrollBar();
        v->setValue(v->maximum());
    });
    layout->addWidget(m_split, 1);
    QObject::connect(send, &QPushButton::clicked, [this] { OnSendMsg(); });

    m_fontPanel = new ImFontPanel(*m_input, m_widget.get());
    buildDrawer(m_widget.get());
    m_input->dropFile = [this](const QString& path) { DraggedStartTransfer(path); };
    QObject::connect(toolButton("m_fileBtn"), &QToolButton::clicked,
                     [this] { StartTransferChosen(); });
    QObject::connect(m_drawerBtn, &QToolButton::clicked, [this] {
        m_drawer->toggle();
        updateDrawerButton();
    });
    updateDrawerButton();
    validate = [](int dialog, const QString& pictureId, const QString& code) {
        return QzValidateStrangerConversation(_QzAsyncArgs{qzadapter::get_agent_handle(), 0, 0},
                                              dialog, ApplicationUtility::toWide(pictureId).c_str(),
                                              ApplicationUtility::toWide(code).c_str(), nullptr);
    };
    wireLogic();
    m_audio = ImAudioPlayer::createWithApplicationSounds(IShellClock::qtClock());
}

ImChatWindow::~ImChatWindow() { IMNotificationCenter::defaultCenter().removeObserver(this); }

void ImChatWindow::facebtn_click() {
    if (!m_faceWindowController)
        m_faceWindowController = std::make_unique<ImCollectWndController>();
    ImCollectWndController* picker = m_faceWindowController.get();
    IMNotificationCenter::defaultCenter().removeObserver(this, kCollectionSelection);
    IMNotificationCenter::defaultCenter().addObserver(
        this, kCollectionSelection,
        [this](const IMNotification& n) { OnEmoticonSelected(n.object); });
    // Above the button, its left edge at the button's, kept on the button's screen.
    QWidget* button = toolButton("m_faceBtn");
    QPoint at = button->mapToGlobal(QPoint(0, 0)) - QPoint(0, picker->height() + 2);
    if (const QScreen* screen = button->screen()) {
        const QRect free = screen->availableGeometry();
        at.setX(
            std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - picker->width())));
        at.setY(
            std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - picker->height())));
    }
    picker->move(at);
    picker->show();
    picker->raise();
    picker->activateWindow();
}

void ImChatWindow::OnEmoticonSelected(const QVariant& object) {
    // Another window's picker losing the keyboard to this one's is not about this picker.
    const bool hide =
        object.toString().compare(QLatin1String(kCollectionHide), Qt::CaseInsensitive) == 0;
    if (hide && m_faceWindowController && m_faceWindowController->isActiveWindow()) return;
    IMNotificationCenter::defaultCenter().removeObserver(this, kCollectionSelection);
    if (m_faceWindowController) m_faceWindowController->hide();
    if (object.typeId() != QMetaType::QString) return;
    if (!hide) {
        ImFaceManager& faces = ImFaceManager::sharedInstance();
        if (const ImCustomEmotion* e =
                faces.GetTalvexEmoticonByID(ApplicationUtility::toWide(object.toString())))
            m_input->insertEmoticon(ApplicationUtility::fromWide(e->faceID), faces.picture(*e));
    }
    m_input->setFocus();
}

void ImChatWindow::buildHeader(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 8, 10, 8);
    m_portrait = new ImChatPortraitButton;
    m_portrait->setObjectName("buddyPortraitBtn");
    m_portrait->setIconSize(QSize(48, 48));
    m_portrait->setFixedSize(54, 54);
    m_portrait->setAutoRaise(true);
    m_portrait->setToolTip(QStringLiteral("查看资料"));
    QObject::connect(m_portrait, &QToolButton::clicked, m_widget.get(), [this] {
        if (IMNavigation* nav = IMNavigation::shared())
            nav->showBuddyProfile(m_ContactHandle, 0, 1);
    });
    row->addWidget(m_portrait);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(5);
    m_stateImage = new QLabel;
    m_stateImage->setObjectName("remoteStateImage");
    m_stateImage->setFixedSize(16, 16);
    m_nameLabel = IMPlainText::plain(new QLabel);
    m_nameLabel->setObjectName("remoteLocalNameLabel");
    nameRow->addWidget(m_stateImage);
    nameRow->addWidget(m_nameLabel);
    nameRow->addStretch();
    m_moodLabel = IMPlainText::plain(new QLabel);
    m_moodLabel->setObjectName("remoteMoonPhraseLabel");
    QPalette p = m_moodLabel->palette();
    p.setColor(QPalette::WindowText, QColor(74, 74, 74));
    m_moodLabel->setPalette(p);
    texts->addStretch();
    texts->addLayout(nameRow);
    texts->addWidget(m_moodLabel);
    texts->addStretch();
    row->addLayout(texts, 1);
    auto* drawerBtn = new ImFourStatusButton(QStringLiteral("title_icon_drawer_open_normal.png"));
    m_drawerBtn = drawerBtn;
    m_drawerBtn->setObjectName("m_drawerBtn");
    m_drawerBtn->setToolTip(QStringLiteral("打开或关闭文件传输列表"));
    row->addWidget(m_drawerBtn, 0, Qt::AlignTop);
}

void ImChatWindow::buildToolbar(QWidget* bar) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(2);
    struct Tool {
        const char* name;
        const char* image;
        const char* tip;
        bool built;
    };
    const Tool tools[] = {
        {"m_fontBtn", "chat_toolbar_icon_font", "字体和颜色", true},
        {"m_faceBtn", "chat_toolbar_icon_smiley", "表情选择窗口", true},
        {"m_nudgeBtn", "chat_toolbar_icon_shake", "发送窗口闪屏", true},
        {"m_pictureBtn", "chat_toolbar_icon_pic", "发送图片", true},
        {"m_grapBtn", "chat_toolbar_icon_screenshot", "截取屏幕", true},
        {"m_fileBtn", "chat_toolbar_icon_file", "发送文件", true},
        {"m_logBtn", "chat_toolbar_icon_log", "消息记录", true},
    };
    for (const Tool& t : tools) {
        auto* b = new ImFourStatusButton(QString(t.image), bar);
        b->setHoverImage(QString(t.image) + "_hover");
        b->setPressImage(QString(t.image) + "_press");
        b->setObjectName(t.name);
        b->setToolTip(t.built ? QString::fromUtf8(t.tip) : notYet(QString::fromUtf8(t.tip)));
        b->setProperty("built", t.built);
        b->setEnabled(t.built);
        row->addWidget(b);
    }
    row->addStretch();
    auto* pc = new ImSwitchButton("chat_toolbar_icon_pc", bar);
    pc->setPressImage("chat_toolbar_icon_pc_active");
    m_pcBtn = pc;
    m_pcBtn->setObjectName("m_msgSwitchPcBtn");
    m_pcBtn->setToolTip(QStringLiteral("即时消息"));
    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setObjectName("m_msgSwitchSlider");
    m_slider->setRange(0, 100);
    m_slider->setFixedWidth(40);
    auto* phone = new ImSwitchButton("chat_toolbar_icon_phone", bar);
    phone->setPressImage("chat_toolbar_icon_phone_active");
    m_phoneBtn = phone;
    m_phoneBtn->setObjectName("m_msgSwitchPhoneBtn");
    m_phoneBtn->setToolTip(QStringLiteral("短信"));
    row->addWidget(m_pcBtn);
    row->addWidget(m_slider);
    row->addWidget(m_phoneBtn);

    QObject::connect(toolButton("m_fontBtn"), &QToolButton::clicked,
                     [this] { m_fontPanel->popUpAt(toolButton("m_fontBtn")); });
    QObject::connect(toolButton("m_faceBtn"), &QToolButton::clicked, [this] { facebtn_click(); });
    QObject::connect(toolButton("m_nudgeBtn"), &QToolButton::clicked, [this] { OnNudge(); });
    QObject::connect(toolButton("m_pictureBtn"), &QToolButton::clicked, [this] {
        const QString path = QFileDialog::getOpenFileName(
            m_widget.get(), QStringLiteral("发送图片"), QDir::homePath(),
            QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.bmp)"));
        if (!path.isEmpty()) insertPictureFile(path);
    });
    QObject::connect(toolButton("m_grapBtn"), &QToolButton::clicked, [this] { takeScreenshot(); });
    QObject::connect(toolButton("m_logBtn"), &QToolButton::clicked, [this] {
        if (IMNavigation* nav = IMNavigation::shared()) nav->showHistory(m_ContactHandle);
    });
    QObject::connect(m_slider, &QSlider::sliderReleased, [this] {
        chatmarkup::MarkupInput in = inputContent();
        m_slider->setValue(m_logic->SliderMoved(m_slider->value(), &in));
        updateSwitch();
    });
    QObject::connect(m_pcBtn, &QToolButton::clicked, [this] { SetMessageType(kModeIm); });
    QObject::connect(m_phoneBtn, &QToolButton::clicked, [this] { SetMessageType(kModeSms); });
}

QToolButton* ImChatWindow::toolButton(const char* name) const {
    return m_widget->findChild<QToolButton*>(name);
}

void ImChatWindow::InitConversation(int contact, int block) {
    ImChatWndController::InitConversation(contact, block);
    m_oldBlockHandle = 0;
    m_nChatStatus = -2;
    m_oldChatStatus = 0;
    m_logic = std::make_unique<ChatSendLogic>(
        *m_host, contact, CConversationController::GetInstance()->GetContactSession(contact));
    wireLogic();
    IMNotificationCenter& center = IMNotificationCenter::defaultCenter();
    center.removeObserver(this);
    center.addObserver(this, "buddy portrait image changed", [this](const IMNotification& n) {
        if (n.object.toInt() == m_ContactHandle) redrawPortrait();
    });
    // A portrait arriving later replaces the shown one; the subscription ends with the window.
    CPortraitController* portraits = CPortraitController::GetInstance();
    portraits->StopLoadContactPortrait(m_portraitWatch);
    m_portraitWatch = IMContactReader::getContactReader()->watchBuddyPortrait(
        contact, m_widget.get(), [this] { redrawPortrait(); });
    InitRemoteInfo();
    // A robot's conversation is fetched at once: its service talks first.
    if (m_ContactType == 5) m_host->CurrentDialog();
}

void ImChatWindow::wireLogic() {
    m_logic->offerAsFile = [this](const std::wstring& path) {
        offerPictureAsFile(ApplicationUtility::fromWide(path));
    };
}

void ImChatWindow::offerPictureAsFile(const QString& path) {
    const int dialog = m_host->CurrentDialog();
    if (dialog == 0 || !offerFile) return;
    if (offerFile(dialog, path) == -1) {
        DisplayTransferInfo(QFileInfo(path).fileName() +
                            QStringLiteral(" 正在发送中，不能重复发送。"));
        return;
    }
    // Opens the drawer, or says why the contact cannot take files now.
    StartTransfer();
}

void ImChatWindow::updateDrawerButton() {
    auto* b = static_cast<ImFourStatusButton*>(m_drawerBtn);
    const bool open = m_drawer && m_drawer->isOpen();
    b->setImageName(open ? "title_icon_drawer_close_normal.png"
                         : "title_icon_drawer_open_normal.png");
    b->setPressImage(open ? "title_icon_drawer_close_press.png"
                          : "title_icon_drawer_open_press.png");
}

QString ImChatWindow::getLocalName() const {
    const IMUserInfoReader* u = IMUserInfoReader::getUserInfoReader();
    for (const QString& n : {u->userNickname(), u->talvexID, u->mobileNum})
        if (!n.isEmpty()) return n;
    return QString("");
}

QString ImChatWindow::peerName() const {
    const IMBuddyInfo* b =
        IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    if (!b) return QString();
    for (const QString& n : {b->localName, b->nickname, b->sID, b->mobileNum})
        if (!n.isEmpty()) return n;
    return b->showName;
}

void ImChatWindow::InitRemoteInfo() {
    IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    const std::optional<ContactRecord> record = m_host->Contact(m_ContactHandle);
    const int oldStatus = m_nChatStatus;
    if (record) {
        m_ContactType = record->contactType;
        if (b) {
            m_userId = b->uID;
            m_received->setPeerPictureFolder(peerPictureFolder(b->uri));
        }
        m_oldChatStatus = m_nChatStatus;
        if (!record->online && !record->smsOnly)
            m_nChatStatus = 0;
        else if (record->smsOnly)
            m_nChatStatus = -1;
        else
            m_nChatStatus = 1;
        if (record->blocked || m_host->UserOffline() || m_bDelFromMainList || record->removed)
            m_nChatStatus = 0;
    }
    m_logic->setChatStatus(m_nChatStatus == -2 ? 1 : m_nChatStatus);
    const bool blocked = record && record->blocked;
    const int blockNow = blocked ? (m_blockHandle ? m_blockHandle : 1) : 0;
    const bool blockChanged = blockNow != m_oldBlockHandle;
    m_oldBlockHandle = blockNow;
    m_blockHandle = blockNow;
    // The state icon sits left of the name while the contact can be reached.
    const QString stateName = b ? b->getBuddyStatusImageName() : QString();
    if (!stateName.isEmpty() && m_nChatStatus != 0) {
        m_stateImage->setPixmap(IMImages::image(stateName));
        m_stateImage->show();
    } else if (record) {
        m_stateImage->hide();
    }
    m_logic->setStranger(IsStrangerConv());
    UpdateUI(blockChanged, oldStatus != m_nChatStatus);
    const QString name = peerName();
    m_nameLabel->setText(name);
    m_moodLabel->setText(b ? b->moodPhrase : QString());
    m_widget->setWindowTitle(name.isEmpty() ? QString::number(m_ContactHandle) : name);
}

void ImChatWindow::UpdateUI(bool blockChanged, bool statusChanged) {
    static const char* const kTools[] = {"m_fontBtn", "m_faceBtn", "m_nudgeBtn", "m_pictureBtn",
                                         "m_grapBtn", "m_fileBtn", "m_logBtn"};
    const bool blocked = m_blockHandle != 0;
    m_input->setReadOnly(blocked);
    m_input->setPlaceholderText(blocked ? QStringLiteral("对方已被加入黑名单，不能发送消息")
                                        : QString());
    if (blocked) {
        for (const char* t : kTools) toolButton(t)->setEnabled(false);
        for (QWidget* w : {static_cast<QWidget*>(m_slider), static_cast<QWidget*>(m_pcBtn),
                           static_cast<QWidget*>(m_phoneBtn)})
            w->setEnabled(false);
        redrawPortrait();
        return;
    }
    if (blockChanged || statusChanged || m_nChatStatus == -2) {
        const bool reachable = m_nChatStatus == 1 || m_nChatStatus == -2;
        // The screenshot needs a screen the window system lets the client read.
        const bool screen = QGuiApplication::platformName() == "xcb";
        for (const char* t : kTools) {
            QToolButton* b = toolButton(t);
            if (!b->property("built").toBool()) continue;
            const std::string n = t;
            const bool needsReach =
                n == "m_nudgeBtn" || n == "m_pictureBtn" || n == "m_grapBtn" || n == "m_fileBtn";
            b->setEnabled((!needsReach || reachable) && (n != "m_grapBtn" || screen));
        }
        SetMessageType(m_nChatStatus == -1 ? kModeSms : kModeIm);
    } else {
        updateSwitch();
    }
    redrawPortrait();
}

void ImChatWindow::redrawPortrait() {
    const IMBuddyInfo* b =
        IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    QImage image;
    if (b && !b->portraitImage.isNull())
        image = b->portraitImage;
    else if (b)
        image = IMImages::generatedPortrait(b->uID.isEmpty() ? b->showName : b->uID, b->showName)
                    .toImage();
    else
        image = IMImages::image("avatar_default").toImage();
    if (m_nChatStatus == 0) image = grey(image);
    // The button stays in colour while it has nothing to open: grey means unreachable here.
    const QPixmap shown = QPixmap::fromImage(image);
    QIcon icon;
    icon.addPixmap(shown, QIcon::Normal);
    icon.addPixmap(shown, QIcon::Disabled);
    m_portrait->setIcon(icon);
}

void ImChatWindow::SetMessageType(int type) {
    chatmarkup::MarkupInput in = inputContent();
    const int before = m_logic->GetMessageType();
    m_logic->SetMessageType(type, &in);
    ImChatWndController::SetMessageType(m_logic->GetMessageType());
    if (before == kModeIm && m_logic->GetMessageType() == kModeSms &&
        m_input->characterCount() > kSmsLimit) {
        // Only the plain characters survive the cut to an SMS.
        m_input->Clear();
        if (!in.pieces.empty())
            m_input->insertPlainText(ApplicationUtility::fromWide(in.pieces[0].text));
    }
    updateSwitch();
}

void ImChatWindow::updateSwitch() {
    const bool enabled = m_logic->switchEnabled() && m_blockHandle == 0;
    for (QWidget* w : {static_cast<QWidget*>(m_slider), static_cast<QWidget*>(m_pcBtn),
                       static_cast<QWidget*>(m_phoneBtn)})
        w->setEnabled(enabled);
    if (!enabled) {
        const QString tip = QStringLiteral("对方或您现在不能使用短信");
        m_slider->setToolTip(tip);
        m_phoneBtn->setToolTip(tip);
    }
    const bool sms = m_logic->GetMessageType() == kModeSms;
    m_slider->setValue(sms ? 100 : 0);
    static_cast<IMImageButton*>(m_pcBtn)->setImageName(sms ? "chat_toolbar_icon_pc_normal"
                                                           : "chat_toolbar_icon_pc_active");
    static_cast<IMImageButton*>(m_phoneBtn)
        ->setImageName(sms ? "chat_toolbar_icon_phone_active" : "chat_toolbar_icon_phone_normal");
}

void ImChatWindow::Show() {
    ImChatWndController::Show();
    m_IsSetFocus = true;
    m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
    m_input->setFocus();
    // Back from a flip: the drawer opens again when it was open as the window went.
    if (m_isFliped && m_isDrawerShowed != 0 && m_drawer) {
        m_drawer->open();
        updateDrawerButton();
    }
    m_isFliped = false;
}

void ImChatWindow::OrderOut() {
    if (m_drawer) m_drawer->close();
    updateDrawerButton();
    m_isFliped = true;
}

void ImChatWindow::flipAnimationDidEnd(int direction) {
    if (direction == 1) {
        m_isDrawerShowed = m_drawer && m_drawer->isOpen() ? 2 : 0;
        OrderOut();
    } else if (direction == 2) {
        Show();
    }
}

void ImChatWindow::UpdateFocus() {
    if (m_IsSetFocus) m_input->setFocus();
}

void ImChatWindow::Close() {
    ImChatWndController::Close();
    m_fontPanel->hide();
    if (m_faceWindowController) m_faceWindowController->hide();
    m_widget->hide();
}

void ImChatWindow::messageSendNeedValid() { DoValidate(); }

void ImChatWindow::DoValidate() {
    IMIdentifyCodeWindowController* w =
        IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    // One check at a time: a check already up answers for its own chat.
    if (w->window() && w->window()->isVisible()) return;
    // Pictures as for sign-in; the typed code answers this chat's dialog. The window may be
    // gone when the modal check ends: it is found again by its contact.
    const int contact = m_ContactHandle;
    IIdentifyCodeCore* before = w->core();
    CStrangerCodeCore core(*before, [contact](const QString& id, const QString& code) {
        if (auto* chat = dynamic_cast<ImChatWindow*>(
                CConversationController::GetInstance()->FindByContact(contact)))
            chat->OnIdentifyCodeWindowClose(id, code);
    });
    w->setCore(&core);
    w->setAgent(qzadapter::get_agent_handle());
    w->setIdentifyValue(QString(""));
    w->setTipText(QStringLiteral("由于对方不是您的好友，您需要输入验证字符才能发起会话"));
    w->setReason(0);
    w->updateIdentifyCode();
    w->showIdentifyWindow();
    w->setCore(before);
}

void ImChatWindow::OnIdentifyCodeWindowClose(const QString& pictureId, const QString& code) {
    if (code.isEmpty()) return;
    // The core holds the message until the service admits the chat; it sends it then.
    const int dialog = m_host->CurrentDialog();
    if (dialog != 0 && validate) validate(dialog, pictureId, code);
}

bool ImChatWindow::isVisible() const { return m_widget->isVisible(); }

bool ImChatWindow::IsStrangerConv() {
    if (IsMultiConversation()) return false;
    const std::optional<ContactRecord> c = m_host->Contact(m_ContactHandle);
    // A chat friend who is not a buddy.
    return c && c->contactType == 3;
}

bool ImChatWindow::windowShouldClose() {
    if (m_unfinished && m_unfinished() > 0) {
        const int answer = IMAlertController::alertController()->showAlertWithAlertType(
            0, QString(),
            QStringLiteral("文件或图片还在传输，关闭窗口后将取消传输！确定要关闭窗口吗?"),
            QStringLiteral("确定"), QStringLiteral("取消"), true, m_widget.get());
        if (answer != IMAlertWindowController::kConfirm) return false;
        // Closing ends this conversation's transfers, as the question said.
        if (m_fileList) m_fileList->ClearTransfer(408);
    }
    if (m_drawer) m_drawer->close();
    if (m_fileList) m_fileList->ClearCompleteTransfer();
    updateDrawerButton();
    m_fontPanel->hide();
    if (m_faceWindowController) m_faceWindowController->hide();
    ImChatWndController::Close();
    return true;
}

void ImChatWindow::show(const std::vector<TranscriptLine>& lines, bool self) {
    const auto shown = [](const std::wstring& text) {
        QString t = ApplicationUtility::fromWide(text);
        t.replace("\r\n", "\n");
        return t;
    };
    for (const auto& l : lines) {
        // A body is drawn by the caller: its text is not converted here.
        const bool body = l.kind == TranscriptLine::Received || l.kind == TranscriptLine::Echo;
        const QString text = body ? QString() : shown(l.text);
        switch (l.kind) {
            case TranscriptLine::NameLine:
                m_received->appendLine(text, self ? selfTextAttr() : otherTextAttr(),
                                       MsgMode::Name);
                m_received->appendLine(
                    (m_lineTime.isValid() ? m_lineTime.time() : QTime::currentTime())
                        .toString("    hh:mm:ss\n"),
                    dateAttr(), MsgMode::Name);
                break;
            case TranscriptLine::Received:
            case TranscriptLine::Echo:
                break;  // drawn by the caller from the markup
            case TranscriptLine::Nudge:
                m_received->appendImage("chat_note_icon_shake", MsgMode::Notice);
                m_received->appendLine(text, splashTextAttr(), MsgMode::Notice);
                break;
            case TranscriptLine::Notice:
                m_received->appendLine(text, splashTextAttr(), MsgMode::Notice);
                break;
            case TranscriptLine::Warning: {
                const QTextCharFormat warning = sendFailedAttr();
                m_received->appendImage("chat_note_icon_warning", MsgMode::Notice);
                if (l.quoteAt + l.quoteLength > l.text.size() || l.quoted.empty()) {
                    m_received->appendLine(text, warning, MsgMode::Notice);
                    break;
                }
                // The window's own words whole; only the quoted message or file notice is cut.
                m_received->appendLine(shown(l.text.substr(0, l.quoteAt)), warning,
                                       MsgMode::Notice);
                if (l.fileNotice)
                    m_received->appendLine(shown(l.quoted), warning, MsgMode::TransferInfo);
                else
                    m_received->appendQuote(l.quoted, warning, MsgMode::SendFailed);
                m_received->appendLine(shown(l.text.substr(l.quoteAt + l.quoteLength)), warning,
                                       MsgMode::Notice);
                break;
            }
        }
    }
}

void ImChatWindow::playSound(bool nudge) {
    if (!IMConfigHandler::getConfigHandler()->ringOnReceivingMessage() || !m_audio) return;
    if (nudge)
        m_audio->playLudgeMusic();
    else
        m_audio->playMsgMusic();
}

bool ImChatWindow::OnMessageReceived(const _QzMessageReceivedArgs& args) {
    const std::wstring body = args.body ? args.body : L"";
    std::wstring plain;
    // Read once, for the plain text and for the view.
    const chatmarkup::ReceivedMessage read =
        args.contentType == 0 ? chatmarkup::ReceivedMessage{} : chatmarkup::ReadMarkup(body);
    show(m_logic->OnMessageReceived(body, args.contentType, ApplicationUtility::toWide(peerName()),
                                    &plain, &read));
    m_received->appendBody(body, args.contentType, &read, true);
    m_lastPlain = plain;
    playSound(false);
    return true;
}

bool ImChatWindow::OnWaitingMessageReceived(const _QzMessageReceivedArgs& args, std::time_t at) {
    // Shown as it came: its name line carries the time it arrived.
    m_lineTime = QDateTime::fromSecsSinceEpoch(at);
    m_logic->setReceivedAt(at);
    const bool shown = OnMessageReceived(args);
    m_lineTime = QDateTime();
    return shown;
}

void ImChatWindow::OnWaitingMessagesDropped(int count) {
    m_received->appendImage("chat_note_icon_warning");
    m_received->appendLine(
        QStringLiteral(" 另有%1条较早的消息未在此显示，请查看消息记录。\n").arg(count),
        sendFailedAttr());
}

void ImChatWindow::OnMessageSendFailed(const _QzMessageSendFailedArgs& args) {
    show(m_logic->SendMessageFailed(args.body ? args.body : L"", args.failureCode));
}

void ImChatWindow::OnNudgeReceived(const _QzNudgeReceivedArgs&) {
    Show();
    playSound(true);
    shake();
    show(m_logic->OnNudgeReceived(ApplicationUtility::toWide(peerName())));
}

void ImChatWindow::OnSendlimitedSms(const _QzSmsChangeArgs& args) {
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    const bool ordinary = user->carrierCategory != 0 && user->carrierStatus == 0;
    SmsCounters c;
    c.dailyLimit = args.m_dayLimit;
    c.monthlyLimit = args.m_monthLimit;
    c.sentToday = args.m_dayCount;
    c.sentThisMonth = args.m_monthCount;
    show(m_logic->OnSendlimitedSms(c, ordinary));
    updateSwitch();
}

void ImChatWindow::OnBlacklistModified(const _QzBlacklistModifiedArgs& args) {
    if (!m_Is2Conversation || args.contact != m_ContactHandle) return;
    m_blockHandle = args.kind == 2 ? 0 : args.entry;
    InitRemoteInfo();
}

void ImChatWindow::OnContactModified(const _QzContactModifiedArgs& args) {
    if (args.contact != m_ContactHandle) return;
    m_bDelFromMainList = args.kind == 2;
    const IMBuddyInfo* b =
        IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    const std::optional<ContactRecord> record = m_host->Contact(m_ContactHandle);
    const bool stranger = (record && record->contactType == 3) || m_bDelFromMainList;
    if (stranger && m_fileList && m_fileList->UnfinishedTransferCount() > 0) {
        // Files go between buddies only: the transfers with a new stranger end here.
        if (b) m_fileList->ClearTransferByUri(ApplicationUtility::toWide(b->uri), 501);
        DisplayTransferInfo(QStringLiteral(" 对方成为你的陌生人，已经取消了与他／她的文件传输。"));
    }
    InitRemoteInfo();
}

bool ImChatWindow::OnContactsInfoChanged(const _QzContactsChangedArgs& args) {
    if (!m_Is2Conversation) return false;
    bool other = false;
    for (int i = 0; i < args.count; ++i) {
        const int handle = args.changes[i].contact;
        if (handle == m_ContactHandle) {
            InitRemoteInfo();
            return other;
        }
        const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(handle);
        if (!b) continue;
        if (!m_userId.isEmpty() && b->uID == m_userId) {
            // The same person under a new handle.
            m_ContactHandle = handle;
            InitRemoteInfo();
            return other;
        }
        other = true;
    }
    return other;
}

void ImChatWindow::OnLogonStatusChanged(int status) {
    if (status == 7 && m_ConversationHandle != 0) {
        // Offline, the conversation's transfers end; their cancels come back as events.
        const int agent = qzadapter::get_agent_handle();
        if (const int dialog = QzQueryCurrentDialog(agent, m_ConversationHandle))
            QzClearTransferByDialog(agent, dialog, 409);
    }
    if (status == 4 || status == 7 || status == 2) m_ConversationHandle = 0;
    if (status == 4 || status == 7) InitRemoteInfo();
}

void ImChatWindow::OnDirectImageFinish(const QString& path, const QString& id) {
    // The saved file may carry a free name of its own: the offered name is the picture's id.
    m_received->updateFinishDirectImage(path, id.isEmpty() ? QFileInfo(path).fileName() : id);
}

void ImChatWindow::shake() {
    ++m_shakes;
    const ShakeAnimation a = NudgeShake(m_widget->width());
    if (m_shake) {
        m_shake->stop();  // deletes itself
        m_widget->move(m_shakeOrigin);
    }
    auto* anim = new QPropertyAnimation(m_widget.get(), "pos", m_widget.get());
    m_shake = anim;
    const QPoint at = m_widget->pos();
    m_shakeOrigin = at;
    anim->setDuration(static_cast<int>(a.seconds * 1000));
    anim->setLoopCount(a.repeats);
    anim->setKeyValueAt(0, at + QPoint(static_cast<int>(a.xOffsets[0]), 0));
    anim->setKeyValueAt(0.5, at + QPoint(static_cast<int>(a.xOffsets[1]), 0));
    anim->setKeyValueAt(1, at);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

chatmarkup::MarkupInput ImChatWindow::inputContent() const { return inputContentOf(*m_input); }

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
        if (b != input.document()->begin())
            in.pieces.push_back(chatmarkup::MarkupPiece::text_(L"\u2028"));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            if (f.isImageFormat()) {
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

bool ImChatWindow::insertPictureFile(const QString& path) {
    const QString folder = pictureFolder();
    if (folder.isEmpty() || !QImage(path).width()) return false;
    if (!m_logic->CheckBeforeUploadImageFile(ApplicationUtility::toWide(path))) return false;
    QDir().mkpath(folder);
    // The picture travels under the digest of its source path, with its own extension.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString target = folder + "/" + ApplicationUtility::MD5String(path) +
                           (suffix.isEmpty() ? QString() : "." + suffix);
    if (QFileInfo(path).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        QFile::remove(target);
        if (!QFile::copy(path, target)) return false;
    }
    m_input->insertPicture(target);
    m_input->setFocus();
    return true;
}

void ImChatWindow::takeScreenshot() {
    QScreen* screen = m_widget->screen() ? m_widget->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QPixmap shot = screen->grabWindow(0);
    if (!shot.isNull()) insertPictureImage(shot.toImage(), "screenshot");
}

bool ImChatWindow::insertPictureImage(const QImage& image, const QString& kind) {
    const QString folder = pictureFolder();
    if (folder.isEmpty() || image.isNull()) return false;
    QDir().mkpath(folder);
    // Saved as a real PNG, whatever the source's format, under a name of its own.
    const QString path =
        folder + "/" +
        ApplicationUtility::MD5String(kind + "-" +
                                      QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)) +
        ".png";
    if (!image.save(path, "png")) return false;
    if (!m_logic->CheckBeforeUploadImageFile(ApplicationUtility::toWide(path))) return false;
    m_input->insertPicture(path);
    m_input->setFocus();
    return true;
}

void ImChatWindow::OnSendMsg() {
    chatmarkup::MarkupInput in = inputContent();
    const QString own = getLocalName();
    const chatmarkup::MarkupInput echo = in;
    const auto lines = m_logic->SendMessage(in, ApplicationUtility::toWide(own));
    for (const auto& l : lines) {
        if (l.kind == TranscriptLine::Echo) {
            std::vector<std::wstring> filters = {L"font", L"b", L"i", L"u", L"s"};
            chatmarkup::MarkupInput shown = echo;
            // The echo shows pictures by their names in the picture folder.
            for (auto& p : shown.pieces)
                if (p.kind == chatmarkup::MarkupPiece::Attachment && p.emoticonKind < 0)
                    p.fileName = ApplicationUtility::toWide(
                        QFileInfo(ApplicationUtility::fromWide(p.fileName)).fileName());
            m_received->appendBody(chatmarkup::GetHtml(shown, filters), 1);
        } else {
            show({l}, true);
        }
    }
    if (in.pieces.empty()) m_input->Clear();
}

void ImChatWindow::OnNudge() {
    const auto lines = m_logic->OnNudge();
    if (!lines.empty() && lines[0].text == L" 您发送了一个窗口闪屏\r\n") {
        playSound(true);
        shake();
    }
    show(lines);
}

std::wstring ReceivedPlainText(const std::wstring& body, int contentType) {
    return contentType == 0 ? body : chatmarkup::RunsText(chatmarkup::ReadMarkup(body).runs);
}

void InstallChatWindowFactory() {
    CConversationController* c = CConversationController::GetInstance();
    c->setWindowFactory([] { return std::make_unique<ImChatWindow>(); });
    c->setPlainTextReader(&ReceivedPlainText);
    c->setProfileFlip([](int contact) {
        IMNavigation* nav = IMNavigation::shared();
        return nav && nav->showChatFromProfile(contact);
    });
}

}  // namespace chatwnd
