#include "Classes/ChatWindow/ImChatWindow.h"

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QTime>
#include <QVBoxLayout>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "qzlib/QzConversation.h"
#include "qzlib/QzMessage.h"

namespace chatwnd {

namespace {

QString pictureFolder() {
    const QString user = IMUserInfoReader::getUserInfoReader()->userID;
    if (user.isEmpty()) return {};
    return TalvexPaths::cacheFolder() + user + "/tmp";
}

// Return sends; Return with a modifier inserts a line separator, as the input's own keys do.
class InputEdit : public QTextEdit {
public:
    std::function<void()> onSend;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
                textCursor().insertText(QString(QChar(0x2028)));
                return;
            }
            if (onSend) onSend();
            return;
        }
        QTextEdit::keyPressEvent(e);
    }
};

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

ImReceivedView::ImReceivedView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

QVariant ImReceivedView::loadResource(int, const QUrl&) {
    // Every picture shown was added by appendBody from the picture folder; nothing else is
    // ever loaded, whatever a document asks for.
    return {};
}

void ImReceivedView::appendLine(const QString& text, const QColor& color) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    QTextCharFormat f;
    f.setForeground(color);
    c.insertText(text, f);
}

void ImReceivedView::appendBody(const std::wstring& body, int contentType,
                                const chatmarkup::ReceivedMessage* read) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // One edit for the whole body: the document lays itself out once, not once per run.
    c.beginEditBlock();
    QTextCharFormat f;
    std::vector<chatmarkup::ReceivedRun> runs;
    if (contentType == 0) {
        runs.push_back({chatmarkup::ReceivedRun::Text, body});
    } else {
        chatmarkup::ReceivedMessage own;
        if (!read) own = chatmarkup::ReadMarkup(body);
        const chatmarkup::ReceivedMessage& m = read ? *read : own;
        QFont font;
        const QString face = QString::fromStdWString(m.face);
        font.setFamily(!face.isEmpty() && faceExists(face) ? face : QStringLiteral("Helvetica"));
        font.setPixelSize(std::clamp(m.viewSize, 6, 72));
        font.setBold(m.bold);
        font.setItalic(m.italic);
        font.setUnderline(m.underline);
        font.setStrikeOut(m.strike);
        f.setFont(font);
        f.setForeground(QColor::fromRgb(m.rgb));
        runs = m.runs;
    }
    for (const auto& r : runs) {
        switch (r.kind) {
            case chatmarkup::ReceivedRun::Text: {
                QString t = QString::fromStdWString(r.value);
                t.replace(QChar(0x2028), QChar(QChar::LineSeparator));
                c.insertText(t, f);
                break;
            }
            case chatmarkup::ReceivedRun::Emoticon:
                c.insertText(QStringLiteral("[自定义表情]"), f);
                break;
            case chatmarkup::ReceivedRun::Picture: {
                const QString name = QString::fromStdWString(r.value);
                QImage image;
                if (!m_pictures.isEmpty()) image.load(m_pictures + "/" + name);
                if (image.isNull()) {
                    c.insertText(QStringLiteral("[图片]"), f);
                } else {
                    const QUrl url(QStringLiteral("talvex-picture:") + name);
                    document()->addResource(QTextDocument::ImageResource, url, image);
                    QTextImageFormat img;
                    img.setName(url.toString());
                    c.insertImage(img);
                }
                break;
            }
            case chatmarkup::ReceivedRun::PictureText:
                c.insertText(QStringLiteral("[图片]"), f);
                break;
        }
    }
    c.insertText(QStringLiteral("\n"), QTextCharFormat());
    c.endEditBlock();
}

// ---- the client interface ----

std::optional<ContactRecord> QzChatSendHost::Contact(int contact) {
    const IMBuddyInfo* b = IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(contact);
    if (!b) return std::nullopt;
    ContactRecord r;
    r.carrierCategory = b->carrierCategory;
    r.carrierStatus = b->carrierStatus;
    r.receiveSms = b->isReceiveSMS;
    r.smsOnly = b->isSMSOnline();
    r.online = b->isOnline();
    r.blocked = b->blockedHandle != 0;
    r.contactType = b->contactType;
    return r;
}

bool QzChatSendHost::UserOffline() { return IMUserInfoReader::getUserInfoReader()->isOffline(); }

int QzChatSendHost::CurrentDialog() {
    const int agent = qzadapter::get_agent_handle();
    int& conv = m_window.m_ConversationHandle;
    if (conv != 0 && QzQueryCurrentDialog(agent, conv) == 0) conv = 0;
    if (conv == 0) conv = QzFindConversationByContact(agent, m_window.m_ContactHandle);
    if (conv == 0) {
        const int32_t contact = m_window.m_ContactHandle;
        conv = QzOpenConversation(agent, 1, &contact);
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
               0, QString(), QString::fromStdWString(text), QStringLiteral("确定"),
               QStringLiteral("取消"), true, nullptr) == IMAlertWindowController::kConfirm;
}

void QzChatSendHost::Alert(const std::wstring& text) {
    IMAlertController::alertController()->showAlertWithAlertType(
        0, QStringLiteral("提示"), QString::fromStdWString(text), true, nullptr);
}

std::optional<uint64_t> QzChatSendHost::FileSize(const std::wstring& path) {
    const QFileInfo info(QString::fromStdWString(path));
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return static_cast<uint64_t>(info.size());
}

// ---- the window ----

ImChatWindow::ImChatWindow(std::unique_ptr<IChatSendHost> host) : m_host(std::move(host)) {
    if (!m_host) m_host = std::make_unique<QzChatSendHost>(*this);
    m_logic = std::make_unique<ChatSendLogic>(*m_host, 0, nullptr);
    m_widget = std::make_unique<QWidget>();
    m_widget->resize(480, 420);
    auto* layout = new QVBoxLayout(m_widget.get());
    m_received = new ImReceivedView(m_widget.get());
    m_received->setObjectName("receivedView");
    m_received->setPictureFolder(pictureFolder());
    auto* input = new InputEdit;
    input->setObjectName("inputView");
    input->setAcceptRichText(false);  // pasted styles are dropped, as typing uses one style
    // Typing starts in 14-point Helvetica (the family's stand-in where it is not installed)
    // until the user's own font settings exist.
    QFont typing(QStringLiteral("Helvetica"));
    typing.setPointSizeF(14.0);
    input->setFont(typing);
    input->onSend = [this] { OnSendMsg(); };
    m_input = input;
    auto* buttons = new QHBoxLayout;
    auto* nudge = new QPushButton(QStringLiteral("闪屏"));
    nudge->setObjectName("nudgeButton");
    auto* send = new QPushButton(QStringLiteral("发送"));
    send->setObjectName("sendButton");
    auto* history = new QPushButton(QStringLiteral("消息记录"));
    history->setObjectName("m_logBtn");
    buttons->addWidget(nudge);
    buttons->addWidget(history);
    buttons->addStretch();
    buttons->addWidget(send);
    layout->addWidget(m_received, 3);
    layout->addWidget(m_input, 1);
    layout->addLayout(buttons);
    QObject::connect(send, &QPushButton::clicked, [this] { OnSendMsg(); });
    QObject::connect(nudge, &QPushButton::clicked, [this] { OnNudge(); });
    QObject::connect(history, &QPushButton::clicked,
                     [this] { IMHistoryWndController::showHistoryForBuddy(m_ContactHandle); });
}

ImChatWindow::~ImChatWindow() = default;

void ImChatWindow::InitConversation(int contact, int block) {
    ImChatWndController::InitConversation(contact, block);
    m_logic = std::make_unique<ChatSendLogic>(
        *m_host, contact, CConversationController::GetInstance()->GetContactSession(contact));
    m_widget->setWindowTitle(peerName());
}

QString ImChatWindow::peerName() const {
    const IMBuddyInfo* b =
        IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(m_ContactHandle);
    return b ? b->showName : QString::number(m_ContactHandle);
}

void ImChatWindow::Show() {
    ImChatWndController::Show();
    m_IsSetFocus = true;
    m_widget->show();
    m_widget->raise();
    m_widget->activateWindow();
    m_input->setFocus();
}

void ImChatWindow::Close() {
    ImChatWndController::Close();
    m_widget->hide();
}

bool ImChatWindow::isVisible() const { return m_widget->isVisible(); }

void ImChatWindow::show(const std::vector<TranscriptLine>& lines) {
    for (const auto& l : lines) {
        const QString text = QString::fromStdWString(l.text);
        switch (l.kind) {
            case TranscriptLine::NameLine:
                m_received->appendLine(text + QTime::currentTime().toString("    hh:mm:ss\n"),
                                       QColor(0, 97, 152));
                break;
            case TranscriptLine::Received:
                break;  // drawn by the caller with its content type
            case TranscriptLine::Echo:
                m_received->appendLine(text, Qt::black);
                break;
            default:
                m_received->appendLine(QString(text).replace("\r\n", "\n"), QColor(160, 80, 0));
                break;
        }
    }
}

bool ImChatWindow::OnMessageReceived(const _QzMessageReceivedArgs& args) {
    const std::wstring body = args.body ? args.body : L"";
    std::wstring plain;
    // Read once, for the plain text and for the view.
    const chatmarkup::ReceivedMessage read =
        args.contentType == 0 ? chatmarkup::ReceivedMessage{} : chatmarkup::ReadMarkup(body);
    show(m_logic->OnMessageReceived(body, args.contentType, peerName().toStdWString(), &plain,
                                    &read));
    m_received->appendBody(body, args.contentType, &read);
    m_lastPlain = plain;
    return true;
}

void ImChatWindow::OnMessageSendFailed(const _QzMessageSendFailedArgs& args) {
    show(m_logic->SendMessageFailed(args.body ? args.body : L"", args.failureCode));
}

void ImChatWindow::OnNudgeReceived(const _QzNudgeReceivedArgs&) {
    Show();
    shake();
    show(m_logic->OnNudgeReceived(peerName().toStdWString()));
}

void ImChatWindow::shake() {
    ++m_shakes;
    const ShakeAnimation a = NudgeShake(m_widget->width());
    auto* anim = new QPropertyAnimation(m_widget.get(), "pos", m_widget.get());
    const QPoint at = m_widget->pos();
    anim->setDuration(static_cast<int>(a.seconds * 1000));
    anim->setLoopCount(a.repeats);
    anim->setKeyValueAt(0, at + QPoint(static_cast<int>(a.xOffsets[0]), 0));
    anim->setKeyValueAt(0.5, at + QPoint(static_cast<int>(a.xOffsets[1]), 0));
    anim->setKeyValueAt(1, at);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

chatmarkup::MarkupInput ImChatWindow::inputContent() const {
    chatmarkup::MarkupInput in;
    const QFont font = m_input->currentFont();
    in.font = chatmarkup::MarkupFont{font.family().toStdWString(),
                                     font.pointSizeF() > 0 ? font.pointSizeF() : 14.0,
                                     font.bold() ? 9 : 5, font.bold(), font.italic() ? 12.0 : 0.0};
    const QColor color = m_input->textColor();
    in.color = chatmarkup::MarkupColor{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
    for (QTextBlock b = m_input->document()->begin(); b.isValid(); b = b.next()) {
        if (b != m_input->document()->begin())
            in.pieces.push_back(chatmarkup::MarkupPiece::text_(L"\u2028"));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            if (f.fontUnderline()) in.underline = true;
            if (f.fontStrikeOut()) in.strike = true;
            if (f.isImageFormat())
                in.pieces.push_back(
                    chatmarkup::MarkupPiece::picture(f.toImageFormat().name().toStdWString()));
            else {
                QString t = frag.text();
                t.replace(QChar(QChar::LineSeparator), QChar(0x2028));
                in.pieces.push_back(chatmarkup::MarkupPiece::text_(t.toStdWString()));
            }
        }
    }
    // An input of blank lines only is empty.
    if (m_input->document()->isEmpty()) in.pieces.clear();
    return in;
}

void ImChatWindow::OnSendMsg() {
    chatmarkup::MarkupInput in = inputContent();
    const QString own = IMUserInfoReader::getUserInfoReader()->userNickname();
    const auto lines = m_logic->SendMessage(in, own.toStdWString());
    for (const auto& l : lines) {
        if (l.kind == TranscriptLine::Echo) {
            std::vector<std::wstring> filters = {L"font", L"b", L"i", L"u", L"s"};
            m_received->appendBody(chatmarkup::GetHtml(inputContent(), filters), 1);
        } else {
            show({l});
        }
    }
    if (in.pieces.empty()) m_input->clear();
}

void ImChatWindow::OnNudge() {
    const auto lines = m_logic->OnNudge();
    if (!lines.empty() && lines[0].text == L" 您发送了一个窗口闪屏\r\n") shake();
    show(lines);
}

void InstallChatWindowFactory() {
    CConversationController::GetInstance()->setWindowFactory(
        [] { return std::make_unique<ImChatWindow>(); });
}

}  // namespace chatwnd
