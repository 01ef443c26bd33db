#include "Classes/ChatViews/ImReceivedView.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <array>

#include "Classes/ChatViews/ImChatRichEdit.h"
#include "Classes/ChatViews/ImChatWndButtons.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMPlainText.h"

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

// The text attribute of bodies without a font of their own.
QTextCharFormat defaultTextAttr() { return TextAttr(14, QColor(0, 0, 0)); }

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
                std::optional<QTextImageFormat> shown;
                if (!path.isEmpty() && chatmarkup::IsLocalPictureName(r.value))
                    shown = shownPicture(path, name);
                // A picture not here yet waits as a spinner until the transfer brings it
                // (updateFinishDirectImage).
                const bool arrived = shown.has_value();
                QTextImageFormat img =
                    arrived ? *shown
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

std::optional<QTextImageFormat> ImReceivedView::shownPicture(const QString& path,
                                                             const QString& id) {
    if (const auto it = m_shownPictures.constFind(path); it != m_shownPictures.constEnd())
        return *it;
    ++m_decodedPictures;
    const QImage image = ReadPeerPicture(path);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const QTextImageFormat format = pictureFormat(id, image);
    m_shownPictures.insert(path, format);
    return format;
}

int ImReceivedView::waitingPictures() const {
    int n = 0;
    for (const auto& positions : m_waiting) n += positions.size();
    return n;
}

void ImReceivedView::updateFinishDirectImage(const QString& path, const QString& id) {
    const auto it = m_waiting.find(id);
    if (it == m_waiting.end()) return;
    // The file has arrived whole now: whatever was decoded of that name before is not it.
    m_shownPictures.remove(m_peerPictures + "/" + id);
    const std::optional<QTextImageFormat> shown = shownPicture(path, id);
    // A file that does not load leaves the waiting images in place.
    if (!shown) return;
    m_shownPictures.insert(m_peerPictures + "/" + id, *shown);
    QTextImageFormat img = *shown;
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

}  // namespace chatwnd
