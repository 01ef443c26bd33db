// The chat window's files and folders: the checks before an offer, offering chosen or dropped
// paths, the transfer list in the drawer and the notices about transfers that ended early.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/ChatViews/ImChatWndButtons.h"
#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "qzlib/QzLib.h"

namespace chatwnd {

namespace {

// Reason codes that OnCancelTransfer tells apart. A reason it does not compare with falls to its
// last branch and is worded as a cancel by one of the two sides.
constexpr int kCancelUnknown = 407, kCancelOffline = 409, kCancelPeerOffline = 500,
              kCancelNotSupport = 501;

// The last name of a path, for notices. QFileInfo gives an empty name for a path ending in a
// slash, so "/a/album/" is cut to "/a/album" first and yields "album". The root "/" keeps its one
// slash and yields an empty name.
QString fileName(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return QFileInfo(p).fileName();
}

}  // namespace

// Builds the drawer and installs the default chooseFiles and offerFile, which tests may replace
// afterwards. The frame must already have a layout, since the drawer is added to it.
void ImChatWindow::buildDrawer(QWidget* frame) {
    // Made before the drawer, which is constructed with a reference to it.
    m_fileList = std::make_unique<FileListTableDelegate>();
    m_drawer = new FileListDrawer(*m_fileList, frame);
    frame->layout()->addWidget(m_drawer);
    setUnfinishedTransferCount([this] { return m_fileList->UnfinishedTransferCount(); });
    QObject::connect(m_drawer->selectButton(), &QPushButton::clicked,
                     [this] { StartTransferChosen(); });
    QObject::connect(m_drawer->clearButton(), &QPushButton::clicked, [this] { ClearFinished(); });
    chooseFiles = [this] {
        // One panel cannot choose files and folders alike here: the user says which first.
        QMenu which(m_widget.get());
        which.setObjectName("fileOrFolderMenu");
        QAction* files = which.addAction(QStringLiteral("发送文件..."));
        QAction* folder = which.addAction(QStringLiteral("发送文件夹..."));
        // Under the button that asked, where it stands once the window has widened for the
        // drawer (the pointer stays where the click was, the button may not).
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QWidget* anchor = m_drawer->selectButton()->underMouse()
                              ? static_cast<QWidget*>(m_drawer->selectButton())
                              : static_cast<QWidget*>(toolButton("m_fileBtn"));
        // exec blocks until the menu closes and returns null when it is dismissed. Null matches
        // neither action, so the result is an empty list and nothing is offered.
        QAction* chosen = which.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
        if (chosen == files)
            return QFileDialog::getOpenFileNames(m_widget.get(), QStringLiteral("选择要发送的文件"),
                                                 QDir::homePath());
        if (chosen == folder) {
            const QString dir = QFileDialog::getExistingDirectory(
                m_widget.get(), QStringLiteral("选择要发送的文件夹"), QDir::homePath());
            // A cancelled folder dialog returns an empty string. It is dropped here so that
            // StartTransferChosen does not get it as a path to offer.
            if (!dir.isEmpty()) return QStringList{dir};
        }
        return QStringList();
    };
    offerFile = [this](int dialog, const QString& path) {
        // Read at the time of the offer, not when the drawer is built, so it is the contact the
        // window has by then. The local gives the one-element participant list an address to point
        // to during the call.
        const int32_t to = m_ContactHandle;
        return QzNotifyPeerEndRecvFile(qzadapter::get_agent_handle(), dialog,
                                       ApplicationUtility::toWide(path).c_str(),
                                       _QzParticipantsInput{1, &to}, 0);
    };
}

// The first matching reason wins: a blocked contact who is also offline gets only the offline
// text. An SMS-only contact counts as offline. Callers must test isNull before isEmpty, because a
// null string is empty too.
QString ImChatWindow::fileRefusal() {
    const std::optional<ContactRecord> c = m_host->Contact(m_ContactHandle);
    if (!c) return QString();
    if (c->smsOnly || !c->online) return QStringLiteral(" 对方没有上线，您不能向他/她发送文件。");
    if (c->contactType == 3 || m_bDelFromMainList || c->removed)
        return QStringLiteral(" 对方是陌生人，您不能向他/她发送文件。");
    if (c->blocked || m_blockHandle != 0)
        return QStringLiteral(" 您已经将对方加入黑名单，不能向他/她发送文件。");
    if (c->clientType == 6)
        return QStringLiteral(" 对方使用的是webTalvex, webTalvex目前不支持文件传输。");
    if (c->clientType == 1)
        return QStringLiteral(" 对方使用的是手机Talvex, 手机Talvex目前不支持文件传输。");
    return QStringLiteral("");  // empty, not null: files may go
}

bool ImChatWindow::StartTransfer() {
    const QString refusal = fileRefusal();
    if (refusal.isNull()) return false;  // no record of the contact: nothing at all
    if (!refusal.isEmpty()) {
        DisplayTransferInfo(refusal);
        return false;
    }
    m_drawer->open();
    return true;
}

// The checks run once for the whole choice and come before the panel, so a refused contact never
// leads to a file dialog. The result of each offer is ignored: one bad path gets its notice and
// the rest are still offered.
void ImChatWindow::StartTransferChosen() {
    if (!StartTransfer() || !chooseFiles) return;
    for (const QString& path : chooseFiles())
        offer(path, QStringLiteral(" 正在发送中，不能重复发送。"));
}

void ImChatWindow::DraggedStartTransfer(const QString& path) {
    if (!StartTransfer()) return;
    offer(path, QStringLiteral(" 正在传输中，不能重复发送。"));
}

// Checks the cleaned path, then passes that same path to offerFile. duplicateText is put directly
// after the item's name, which is why the callers' texts begin with a space.
bool ImChatWindow::offer(const QString& given, const QString& duplicateText) {
    // The item travels under its last name: "album/sub/.." is the folder "album", never "..".
    const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const QFileInfo info(path);
    const QString name = fileName(path);
    // What the peer could never receive is not offered: a missing or unreadable item, an
    // empty file, anything that is neither a file nor a folder.
    if (!info.exists() || !info.isReadable() || (!info.isFile() && !info.isDir()) ||
        (info.isDir() && !QDir(path).isReadable())) {
        DisplayTransferInfo(QStringLiteral("“") + name + QStringLiteral("”无法读取，不能发送。"));
        return false;
    }
    // Only files are tested for size, so an empty folder still goes through.
    if (info.isFile() && info.size() == 0) {
        DisplayTransferInfo(QStringLiteral("“") + name + QStringLiteral("”是空文件，不能发送。"));
        return false;
    }
    // Without a dialog the offer ends with no notice, unlike the refusals above.
    const int dialog = m_host->CurrentDialog();
    if (dialog == 0 || !offerFile) return false;
    const int answer = offerFile(dialog, path);
    if (answer == -1) {
        DisplayTransferInfo(name + duplicateText);
        return false;
    }
    // Only -1 has a notice of its own; another negative answer just returns false, and zero or
    // more counts as offered.
    return answer >= 0;
}

void ImChatWindow::DisplayTransferInfo(const QString& text) {
    if (text.isEmpty()) return;
    const QTextCharFormat warning = TextAttr(12, QColor(179, 59, 29));
    m_received->appendImage("chat_note_icon_warning", MsgMode::TransferInfo);
    m_received->appendLine(" ", warning, MsgMode::TransferInfo);
    m_received->appendLine(text, warning, MsgMode::TransferInfo);
    m_received->appendLine("\n", warning, MsgMode::TransferInfo);
}

void ImChatWindow::ClearFinished() { m_fileList->ClearCompleteTransfer(); }

void ImChatWindow::AppendNewFile(const TTransferReport& r) { m_fileListRecoder.push_back(r); }

// Takes over the batch gathered by AppendNewFile. The count is compared before UpFileList gets the
// new batch, and the buffer is emptied last so that the next batch starts from nothing.
void ImChatWindow::OnUpFileList() {
    // A new transfer in a hidden window brings it forward.
    if (m_fileList->TransferCount() != static_cast<int>(m_fileListRecoder.size())) Show();
    m_fileList->UpFileList(m_fileListRecoder, qzadapter::get_agent_handle());
    m_fileListRecoder.clear();
}

void ImChatWindow::ClearTransferList() {
    // Reports still waiting are dropped too, or the next OnUpFileList would bring them back into
    // the list.
    m_fileListRecoder.clear();
    m_fileList->UpFileList({}, qzadapter::get_agent_handle());
}

void ImChatWindow::OnTransferProcess(const TTransferReport& r) {
    m_fileList->TransferProcess(r, qzadapter::get_agent_handle());
}

void ImChatWindow::OnReceiveFile(const TTransferReport&) { m_drawer->open(); }

// Writes why a transfer ended early. It needs the list to still count an unfinished transfer when
// called; with none left, or for kind 1, nothing is written. Kind 3 is worded as a file, other
// kinds as a folder.
void ImChatWindow::OnCancelTransfer(const TTransferReport& r, int reason, bool fromPeer) {
    if (m_fileList->UnfinishedTransferCount() == 0 || r.kind == 1) return;
    const QString name = ApplicationUtility::convertwcharString(r.fileName);
    const bool file = r.kind == 3;
    QString text;
    if (reason == kCancelUnknown) {
        text = name + QStringLiteral("传输失败，请检查您的内存空间和磁盘空间。");
    } else if (reason == kCancelOffline) {
        // Names no item, because going offline ends all running transfers at once.
        text = QStringLiteral("您已经离线，所有传输中的文件均已终止。");
    } else if (reason == kCancelPeerOffline) {
        // The peer's side went away (its program ended, its link dropped): nobody cancelled.
        text =
            peerName() +
            (file ? QStringLiteral("已断开连接，文件“") : QStringLiteral("已断开连接，文件夹“")) +
            name + QStringLiteral("”未能传完。");
    } else {
        // The wording follows the role of whoever acted: a sender "终止了发送", a receiver "取消了接收".
        // With endType 0, fromPeer true, kind 3 and the name a.txt, the peer was receiving, so the
        // notice is the peer's name followed by "取消了接收文件“a.txt”。".
        const bool sending = r.endType == 0;
        QString lead;
        if (sending && !fromPeer)
            lead =
                file ? QStringLiteral("您终止了发送文件“") : QStringLiteral("您终止了发送文件夹“");
        else if (sending)
            lead = peerName() +
                   (file ? QStringLiteral("取消了接收文件“") : QStringLiteral("取消了接收文件夹“"));
        else if (!fromPeer)
            lead =
                file ? QStringLiteral("您取消了接收文件“") : QStringLiteral("您取消了接收文件夹“");
        else
            lead = peerName() +
                   (file ? QStringLiteral("终止了发送文件“") : QStringLiteral("终止了发送文件夹“"));
        text = lead + name + QStringLiteral("”。");
    }
    DisplayTransferInfo(text);
}

}  // namespace chatwnd
