// The chat window's files: the transfer list's texts, figures and buttons, the checks before an
// offer, offering by the button and by a drop, and the notices of transfers that ended early.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "Classes/ChatWindow/FileListDrawer.h"
#include "Classes/ChatWindow/FileListTableDelegate.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/tests/ShellTestSupport.h"

using namespace chatwnd;

namespace {

TTransferReport Row(const char* id, int endType, int kind = 3, uint64_t size = 1000,
                    uint64_t done = 0, int status = 1) {
    TTransferReport r;
    r.transferId = std::wstring(id, id + std::strlen(id));
    r.peerUri = L"pelq:5@a";
    r.endType = endType;
    r.kind = kind;
    r.fileName = L"report.pdf";
    r.fileSize = size;
    r.currentRecv = done;
    r.status = status;
    return r;
}

struct Calls : IFileListCore {
    struct Call {
        std::string what;
        int reason;
        std::vector<std::wstring> ids;
        QString folder;
    };
    std::vector<Call>* log;
    explicit Calls(std::vector<Call>* l) : log(l) {}
    int Accept(int, const QString& folder, const std::wstring& id) override {
        log->push_back({"accept", 0, {id}, folder});
        return 0;
    }
    int Cancel(int, int reason, const std::vector<std::wstring>& ids) override {
        log->push_back({"cancel", reason, ids, {}});
        return 0;
    }
};

// The window's contact and dialog without a core.
struct Host : IChatSendHost {
    ContactRecord contact;
    bool present = true;
    std::optional<ContactRecord> Contact(int) override {
        return present ? std::optional<ContactRecord>(contact) : std::nullopt;
    }
    SmsCounters UserSms() override { return {}; }
    bool UserOffline() override { return false; }
    int CurrentDialog() override { return 9; }
    int SendIm(int, const std::wstring&, int, int, const std::vector<std::wstring>&) override {
        return 0;
    }
    int SendSms(int, const std::wstring&) override { return 0; }
    int SendNudge(int) override { return 0; }
    bool Confirm(const std::wstring&) override { return false; }
    void Alert(const std::wstring&) override {}
    std::optional<uint64_t> FileSize(const std::wstring&) override { return std::nullopt; }
    std::time_t Now() override { return 5000; }
};

struct Window {
    Host* host = nullptr;
    std::unique_ptr<ImChatWindow> w;
    std::vector<QString> offered;
    std::vector<Calls::Call> core;
    int answer = 0;
    Window() {
        auto h = std::make_unique<Host>();
        host = h.get();
        w = std::make_unique<ImChatWindow>(std::move(h));
        w->InitConversation(5, 0);
        w->drawer()->setAnimated(false);
        w->offerFile = [this](int dialog, const QString& path) {
            EXPECT_EQ(dialog, 9);
            offered.push_back(path);
            return answer;
        };
        w->fileList()->setCore(std::make_unique<Calls>(&core));
    }
    QString text() const { return w->receivedView()->toPlainText(); }
};

}  // namespace

// The state texts of a row: the size while an offer waits, the percentage and the speed of
// the last report while it runs. Fractions are cut, so no size ever reads "1.10G".
TEST(FileTransferList, StateTexts) {
    struct Case {
        uint64_t size, done, delta;
        bool started;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {5000, 0, 0, false, 1, "4Kb,等待接收"},
        {1536, 0, 0, false, 1, "1Kb,等待接收"},
        {3ull << 20, 0, 0, false, 1, "3.0Mb,等待接收"},
        {1536ull << 10, 0, 0, false, 1, "1.5Mb,等待接收"},
        {(2ull << 30) - 1, 0, 0, false, 1, "1.9G,等待接收"},
        {~0ull, 0, 0, false, 1, "17179869183.9G,等待接收"},
        {7, 0, 0, false, 1, "7b,等待接收"},
        {0, 0, 0, false, 1, ""},
        {1000, 500, 512, false, 1, "50.0% (512b/s)"},
        {4ull << 20, 1ull << 20, 1536ull << 10, true, 1, "25.0% (1.5M/s)"},
        {1000, 0, 0, true, 1, "0.0% (0b/s)"},
        {1000, 10, 2048, false, 1, "1.0% (2Kb/s)"},
        {0, 0, 0, true, 1, "0.0% (0b/s)"},  // size 0: no division
        {1000, 2000, 0, true, 1, "100.0% (0b/s)"},
        {1000, 1000, 0, true, 2, "传输完成"},
    };
    for (const Case& c : cases) {
        TTransferReport r = Row("t", 1, 3, c.size, c.done, c.status);
        r.deltaRecv = c.delta;
        r.started = c.started;
        EXPECT_EQ(TransferStateText(r).toStdString(), c.text) << c.size << " " << c.done;
    }
}

// Progress reports change the figures only; the rows are told once per glow step however many
// reports came, and not at all while nothing moves.
TEST(FileTransferList, ProgressIsCoalescedIntoGlowSteps) {
    std::vector<Calls::Call> log;
    FileListTableDelegate list(std::make_unique<Calls>(&log));
    list.UpFileList({Row("a", 0, 3, 1 << 30), Row("b", 1, 2, 1 << 20, 0, 2)}, 1);
    EXPECT_EQ(list.TransferCount(), 2);
    EXPECT_EQ(list.UnfinishedTransferCount(), 1);
    int told = 0;
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { ++told; });
    for (uint64_t i = 1; i <= 10000; ++i) {
        TTransferReport p = Row("a", 0, 3, 1 << 30, i * 1000);
        p.deltaRecv = 1000;
        list.TransferProcess(p, 1);
    }
    list.TransferProcess(Row("unknown", 0, 3, 1, 1), 1);  // no such row: nothing changes
    EXPECT_EQ(told, 0);
    EXPECT_EQ(list.record(0).currentRecv, 10000u * 1000);
    list.TimerMethod();
    EXPECT_EQ(told, 1);
    list.TimerMethod();  // nothing new, nothing glowing
    EXPECT_EQ(told, 1);
    // A waiting offer glows: every step repaints, the alpha and blur move between their bounds.
    list.UpFileList({Row("c", 1)}, 1);
    float lowest = 1;
    for (int i = 0; i < 25; ++i) {
        list.TimerMethod();
        lowest = std::min(lowest, list.glowAlpha());
        EXPECT_GE(list.glowBlur(), 1.0f - 1e-4f);
        EXPECT_LE(list.glowBlur(), 5.0f + 1e-4f);
    }
    EXPECT_EQ(told, 26);
    EXPECT_NEAR(lowest, 0.5f, 1e-4f);
}

// The sender's row stops waiting with the engine's first report, even one of 0 bytes (the
// data is still in the sending pool): the peer has taken the offer.
TEST(FileTransferList, ASendingRowRunsFromTheFirstReport) {
    std::vector<Calls::Call> log;
    FileListTableDelegate list(std::make_unique<Calls>(&log));
    list.UpFileList({Row("out", 0, 3, 3u << 20), Row("in", 1, 3, 3u << 20)}, 1);
    EXPECT_EQ(TransferStateText(list.record(0)).toStdString(), "3.0Mb,等待接收");
    list.TransferProcess(Row("out", 0, 3, 3u << 20, 0), 1);
    EXPECT_EQ(TransferStateText(list.record(0)).toStdString(), "0.0% (0b/s)");
    list.TransferProcess(Row("in", 1, 3, 3u << 20, 0), 1);  // not accepted: still waiting
    EXPECT_EQ(TransferStateText(list.record(1)).toStdString(), "3.0Mb,等待接收");
}

// The list's calls to the core: clearing the finished rows (also when none is), cancelling one
// row, a peer's rows or all of them; accepting only a received offer not yet started.
TEST(FileTransferList, ClearCancelAndAcceptCallTheCore) {
    std::vector<Calls::Call> log;
    FileListTableDelegate list(std::make_unique<Calls>(&log));
    TTransferReport started = Row("s", 1);
    started.started = true;
    TTransferReport other = Row("o", 0);
    other.peerUri = L"pelq:6@a";
    list.UpFileList({Row("r", 1), started, Row("f", 0, 3, 10, 10, 2), other}, 1);
    list.ClearCompleteTransfer();
    list.UpFileList({Row("r", 1)}, 1);
    list.ClearCompleteTransfer();
    list.UpFileList({Row("r", 1), started, Row("f", 0, 3, 10, 10, 2), other}, 1);
    list.ClearTransfer(L"s", 408);
    list.ClearTransfer(L"gone", 408);
    list.ClearTransferByUri(L"pelq:5@a", 501);
    list.ClearTransfer(409);
    list.AcceptTransfer(0, "/tmp/chosen");
    list.AcceptTransfer(1, "/tmp/chosen");  // started already
    list.AcceptTransfer(3, "/tmp/chosen");  // a sent row
    list.AcceptTransfer(0, "");             // no folder chosen
    list.AcceptTransfer(9, "/tmp/chosen");
    using Ids = std::vector<std::wstring>;
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].ids, Ids{L"f"});
    EXPECT_EQ(log[0].reason, 408);
    EXPECT_EQ(log[1].ids, Ids{});
    EXPECT_EQ(log[2].ids, Ids{L"s"});
    EXPECT_EQ(log[3].ids, Ids{});
    EXPECT_EQ(log[4].ids, (Ids{L"r", L"s", L"f"}));
    EXPECT_EQ(log[4].reason, 501);
    EXPECT_EQ(log[5].ids, (Ids{L"r", L"s", L"f", L"o"}));
    EXPECT_EQ(log[6].what, "accept");
    EXPECT_EQ(log[6].ids, Ids{L"r"});
    EXPECT_EQ(log[6].folder, "/tmp/chosen");
}

// The row's buttons in the drawer: accept asks for the folder and accepts there; cancel
// cancels that one row; view shows a finished received item; a sent finished row has none.
TEST(FileTransferList, RowButtonsInTheDrawer) {
    Window win;
    win.w->window()->resize(520, 520);
    win.w->Show();
    win.w->drawer()->open();
    TTransferReport done = Row("d", 1, 3, 10, 10, 2);
    done.savePath = "/tmp/in/report.pdf";
    // A peer's name is shown, never used for a path: the accept hands the core the chosen
    // folder and the id, and the core names the file (it refuses such names and takes free
    // ones, so nothing lands outside the folder or replaces a file).
    TTransferReport hostile = Row("r", 1);
    hostile.fileName = L"../../x";
    win.w->AppendNewFile(hostile);
    win.w->AppendNewFile(Row("s", 0, 2));
    win.w->AppendNewFile(done);
    win.w->OnUpFileList();
    QListView* view = win.w->drawer()->tableView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.w->window()));
    TransferFileInfoCell* cell = win.w->drawer()->cell();
    int asked = 0;
    cell->chooseFolder = [&] {
        ++asked;
        return QString("/tmp/chosen");
    };
    QString revealed;
    cell->reveal = [&](const QString& p) { revealed = p; };
    const auto click = [&](int row, bool accept) {
        const QRect r = view->visualRect(win.w->fileList()->index(row));
        ASSERT_FALSE(r.isEmpty());
        const QPoint at =
            (accept ? TransferFileInfoCell::acceptRect(r) : TransferFileInfoCell::cancelRect(r))
                .center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    };
    click(0, true);
    click(1, true);  // a sent row has no accept button
    click(1, false);
    click(2, false);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(win.core.size(), 2u);
    EXPECT_EQ(win.core[0].what, "accept");
    EXPECT_EQ(win.core[0].folder, "/tmp/chosen");
    EXPECT_EQ(win.core[0].ids, std::vector<std::wstring>{L"r"});
    EXPECT_EQ(win.core[1].ids, std::vector<std::wstring>{L"s"});
    EXPECT_EQ(win.core[1].reason, 408);
    EXPECT_EQ(revealed, "/tmp/in/report.pdf");
    // The close question counts the list's unfinished rows, and a confirmed close cancels them.
    EXPECT_EQ(win.w->fileList()->UnfinishedTransferCount(), 2);
}

// The checks before an offer: each refusal writes its text and offers nothing, a contact
// without a record gets neither; an online contact gets the drawer and the offer.
TEST(FileTransferList, ChecksBeforeAnOffer) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/notes.txt";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
    }
    struct Case {
        const char* name;
        std::function<void(ContactRecord&)> set;
        const char* text;
    };
    const Case cases[] = {
        {"offline", [](ContactRecord& c) { c.online = false; },
         " 对方没有上线，您不能向他/她发送文件。"},
        {"sms only", [](ContactRecord& c) { c.smsOnly = true; },
         " 对方没有上线，您不能向他/她发送文件。"},
        {"stranger", [](ContactRecord& c) { c.contactType = 3; },
         " 对方是陌生人，您不能向他/她发送文件。"},
        {"removed", [](ContactRecord& c) { c.removed = true; },
         " 对方是陌生人，您不能向他/她发送文件。"},
        {"blocked", [](ContactRecord& c) { c.blocked = true; },
         " 您已经将对方加入黑名单，不能向他/她发送文件。"},
        {"web", [](ContactRecord& c) { c.clientType = 6; },
         " 对方使用的是webTalvex, webTalvex目前不支持文件传输。"},
        {"mobile", [](ContactRecord& c) { c.clientType = 1; },
         " 对方使用的是手机Talvex, 手机Talvex目前不支持文件传输。"},
    };
    for (const Case& c : cases) {
        Window win;
        c.set(win.host->contact);
        int panels = 0;
        win.w->chooseFiles = [&] {
            ++panels;
            return QStringList{file};
        };
        win.w->StartTransferChosen();
        win.w->DraggedStartTransfer(file);
        EXPECT_EQ(panels, 0) << c.name;
        EXPECT_TRUE(win.offered.empty()) << c.name;
        EXPECT_FALSE(win.w->drawer()->isOpen()) << c.name;
        EXPECT_EQ(win.text().count(QString::fromUtf8(c.text).trimmed()), 2)
            << c.name << " " << win.text().toStdString();
    }
    {
        Window win;
        win.host->present = false;
        win.w->DraggedStartTransfer(file);
        EXPECT_TRUE(win.offered.empty());
        EXPECT_TRUE(win.text().isEmpty());
    }
    Window win;
    win.w->chooseFiles = [&] { return QStringList{file, dir.path()}; };
    win.w->StartTransferChosen();
    EXPECT_TRUE(win.w->drawer()->isOpen());
    EXPECT_EQ(win.offered, (std::vector<QString>{file, dir.path()}));
    EXPECT_TRUE(win.text().isEmpty());
}

// What could never be received is not offered: an empty file, a missing path, an unreadable
// file. A path being sent already gets the duplicate notice of the way it came.
TEST(FileTransferList, EmptyUnreadableAndDuplicateOffers) {
    QTemporaryDir dir;
    const QString empty = dir.path() + "/empty.bin", locked = dir.path() + "/locked.bin";
    QFile(empty).open(QIODevice::WriteOnly);
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    Window win;
    win.w->DraggedStartTransfer(empty);
    win.w->DraggedStartTransfer(dir.path() + "/missing.bin");
    const bool root = QFileInfo(locked).isReadable();  // root reads anything
    win.w->DraggedStartTransfer(locked);
    EXPECT_EQ(win.offered.size(), root ? 1u : 0u);
    EXPECT_TRUE(win.text().contains(QString::fromUtf8("“empty.bin”是空文件，不能发送。")));
    EXPECT_TRUE(win.text().contains(QString::fromUtf8("“missing.bin”无法读取，不能发送。")));
    if (!root) {
        EXPECT_TRUE(win.text().contains(QString::fromUtf8("“locked.bin”无法读取，不能发送。")));
    }

    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    win.answer = -1;
    win.w->DraggedStartTransfer(locked);
    win.w->chooseFiles = [&] { return QStringList{locked}; };
    win.w->StartTransferChosen();
    EXPECT_TRUE(win.text().contains(QString::fromUtf8("locked.bin 正在传输中，不能重复发送。")));
    EXPECT_TRUE(win.text().contains(QString::fromUtf8("locked.bin 正在发送中，不能重复发送。")));
}

// A file and a folder dropped on the input view are offered, each once; text drops stay text.
TEST(FileTransferList, DropsOnTheInputViewOffer) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/drop.txt";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("dropped");
    }
    Window win;
    win.w->window()->resize(520, 520);
    win.w->Show();
    QWidget* target = win.w->inputView()->viewport();
    const auto drop = [&](QMimeData* data) {
        const QPointF at(20, 20);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &move);
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropped);
    };
    QMimeData files;
    // A path through ".." is offered as the folder it names, under that folder's own name.
    QDir().mkpath(dir.path() + "/sub");
    files.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir.path() + "/sub/..")});
    drop(&files);
    EXPECT_EQ(win.offered, (std::vector<QString>{file, dir.path()}));
    EXPECT_TRUE(win.w->inputView()->toPlainText().isEmpty());
    QMimeData text;
    text.setText("words");
    drop(&text);
    EXPECT_EQ(win.offered.size(), 2u);
    EXPECT_EQ(win.w->inputView()->toPlainText(), "words");
}

// The notices of transfers that ended early, by direction, kind and who ended them; nothing
// for pictures or while the list has nothing unfinished.
TEST(FileTransferList, NoticesOfTransfersThatEndedEarly) {
    struct Case {
        int endType, kind, reason;
        bool fromPeer;
        const char* text;
    };
    const Case cases[] = {
        {0, 3, 408, false, "您终止了发送文件“report.pdf”。"},
        {0, 2, 408, false, "您终止了发送文件夹“report.pdf”。"},
        {0, 2, 502, true, "取消了接收文件夹“report.pdf”。"},
        {1, 3, 408, false, "您取消了接收文件“report.pdf”。"},
        {1, 3, 502, true, "终止了发送文件“report.pdf”。"},
        {1, 3, 407, false, "report.pdf传输失败，请检查您的内存空间和磁盘空间。"},
        {0, 3, 409, false, "您已经离线，所有传输中的文件均已终止。"},
        // The peer's program or link went away: said so, not that the peer cancelled.
        {0, 3, 500, true, "已断开连接，文件“report.pdf”未能传完。"},
        {1, 2, 500, true, "已断开连接，文件夹“report.pdf”未能传完。"},
    };
    for (const Case& c : cases) {
        Window win;
        win.w->AppendNewFile(Row("t", c.endType, c.kind));
        win.w->OnUpFileList();
        win.w->OnCancelTransfer(Row("t", c.endType, c.kind), c.reason, c.fromPeer);
        EXPECT_TRUE(win.text().contains(QString::fromUtf8(c.text))) << win.text().toStdString();
        if (c.reason == 500) EXPECT_FALSE(win.text().contains(QStringLiteral("取消"))) << c.text;
    }
    Window win;
    win.w->OnCancelTransfer(Row("t", 0), 408, false);  // nothing unfinished in the list
    win.w->AppendNewFile(Row("t", 0));
    win.w->OnUpFileList();
    win.w->OnCancelTransfer(Row("p", 0, 1), 408, false);  // a picture
    EXPECT_TRUE(win.text().isEmpty());
    // An offer opens the drawer; a list without this window's rows empties it.
    win.w->OnReceiveFile(Row("n", 1));
    EXPECT_TRUE(win.w->drawer()->isOpen());
    win.w->ClearTransferList();
    EXPECT_EQ(win.w->fileList()->TransferCount(), 0);
}

// The stranger test reads the contact's record: contact type 3 only, never without a record.
TEST(FileTransferList, StrangerChatTest) {
    Window win;
    EXPECT_FALSE(win.w->IsStrangerConv());
    EXPECT_FALSE(win.w->IsMultiConversation());
    win.host->contact.contactType = 3;
    EXPECT_TRUE(win.w->IsStrangerConv());
    win.host->present = false;
    EXPECT_FALSE(win.w->IsStrangerConv());
}
