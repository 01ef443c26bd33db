// The history window on a real display: the test starts itself again under Xvfb with openbox,
// where two copies of the program (Alice and Bob) first chat through the loopback service;
// Alice's history file then gets the records the transfer engine and the SMS path write (a
// received file, a sent folder, a failed send, an SMS each way) and older chats through the
// store's own interface, and the window reads it: the newest page with its notices and date
// headers, paging by the buttons, the page field typed into, the date picker, refresh, and
// delete after its question, with the rows read back by the sqlite3 command. The windows are
// grabbed to PNG files in the build tree.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <deque>

#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "Classes/tests/XvfbChild.h"
#include "testing/service/LoginService.h"

namespace {

using windowtest::U;

const char* const kChild = "TALVEX_HISTORY_XVFB_CHILD";

QString Root() { return QString(TALVEX_BUILD_DIR) + "/history_window_xvfb"; }
QString Demo() { return QString(TALVEX_BUILD_DIR) + "/talvex_demo"; }
QString AliceHistory() { return Root() + "/alice/Cache/100001/_History.dat"; }

void ExpectPicture(const QString& path) {
    QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    EXPECT_GE(image.width(), 500);
    EXPECT_GE(image.height(), 350);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << path.toStdString();
}

TEST(HistoryWindowXvfbTest, ConversationTransfersAndSmsBrowsedAndDeleted) {
    if (getenv(kChild)) GTEST_SKIP() << "the child runs the windows";
    if (!QFile::exists(Demo())) GTEST_SKIP() << "no window driver program in this build";
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "no xvfb-run";
    talvex::testing::CLoginService service;
    QDir(Root()).removeRecursively();
    for (const char* who : {"alice", "bob"})
        ASSERT_TRUE(shelltest::WriteClientConfig(Root() + "/" + who, service));
    ASSERT_NO_FATAL_FAILURE(shelltest::RunChildUnderXvfb(
        kChild, "HistoryWindowXvfbChildTest.*",
        {{"TALVEX_HISTORY_XVFB_CA", QString::fromStdString(service.CaPath())}}));
    for (const char* shot : {"history_newest.png", "history_by_date.png"})
        ExpectPicture(Root() + "/shots/" + shot);
}

// Runs under Xvfb only, started by HistoryWindowXvfbTest.
class HistoryWindowXvfbChildTest : public ::testing::Test {
protected:
    void TearDown() override {
        delete IMHistoryWndController::existingInstance();
        if (m_agent) QhDeleteAgent(m_agent, nullptr);
        IMContactReader* reader = IMContactReader::getContactReader();
        reader->stopLoadBuddyImage();
        reader->clearContactData();
        reader->setContactSource(nullptr);
        if (m_wm.state() != QProcess::NotRunning) {
            m_wm.terminate();
            m_wm.waitForFinished(5000);
        }
    }
    // The two programs chat: Alice sends, Bob answers.
    void Converse() {
        const QString ca = qEnvironmentVariable("TALVEX_HISTORY_XVFB_CA");
        auto start = [&](QProcess& p, const char* who, QStringList args) {
            args << "--ca" << ca << "--limit-ms"
                 << "90000";
            shelltest::StartDemo(p, kChild, Root() + "/" + who, args);
        };
        QProcess alice, bob;
        start(bob, "bob",
              {"--account", "916000002", "--password", "bob & = pass", "--peer", "Alice",
               "--expect", "<b>Hello</b> Bob", "--reply", "got it, Alice"});
        start(alice, "alice",
              {"--account", "916000001", "--password", "alice-pass1", "--peer", "Bob", "--send",
               "<b>Hello</b> Bob", "--expect", "got it"});
        ASSERT_TRUE(alice.waitForFinished(120000));
        ASSERT_TRUE(bob.waitForFinished(120000));
        const std::string log =
            (QString::fromUtf8(alice.readAll()) + "\n" + QString::fromUtf8(bob.readAll()))
                .toStdString();
        ASSERT_EQ(alice.exitCode(), 0) << log;
        ASSERT_EQ(bob.exitCode(), 0) << log;
    }
    const wchar_t* Keep(const QString& s) {
        m_texts.push_back(ApplicationUtility::toWide(s));
        return m_texts.back().c_str();
    }
    // A record between Alice and Bob through the store's interface.
    void Save(int kind, bool fromAlice, const QString& text, int status, const QDateTime& at) {
        _QhContactHistoryMessage m{};
        m.messageId = Keep(QString("x%1").arg(++m_ids));
        m.time = {at.date().year(),
                  at.date().month(),
                  at.date().day(),
                  at.time().hour(),
                  at.time().minute(),
                  at.time().second(),
                  0};
        m.kind = kind;
        _QhParticipant alice{Keep("Alice"), Keep(m_alice), Keep(m_alice), 1};
        _QhParticipant bob{Keep("Bob"), Keep(m_bob), Keep(m_bob), 0};
        m_parties.push_back(fromAlice ? bob : alice);
        m.sender = fromAlice ? alice : bob;
        m.receivers = &m_parties.back();
        m.receiverCount = 1;
        m.slotA.text = Keep(text);
        if (kind & 0xF0) m.slotB.status = static_cast<uintptr_t>(status);
        ASSERT_EQ(QhSaveContactHistoryMessage(_QhArg{m_agent, 0, 0}, m, &Done), 0);
        ++m_saves;
    }
    bool Answer(const std::function<void()>& step) {
        IMHistoryWndController* w = IMHistoryWndController::existingInstance();
        const int before = w->answersSeen();
        step();
        return shelltest::ProcessUntil([&] { return w->answersSeen() > before; }, 30000);
    }
    static void Hook() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QhProcessNotify(); }, Qt::QueuedConnection);
    }
    static inline int s_done = 0;
    static void Done(_QhArg) { ++s_done; }

    QProcess m_wm;
    int32_t m_agent = 0;
    QString m_alice, m_bob;
    std::deque<std::wstring> m_texts;
    std::deque<_QhParticipant> m_parties;
    int m_ids = 0, m_saves = 0;
    shelltest::CTableSource m_source;
};

TEST_F(HistoryWindowXvfbChildTest, BrowsesTheConversationAndDeletesIt) {
    if (!getenv(kChild)) GTEST_SKIP() << "runs under Xvfb only, started by HistoryWindowXvfbTest";
    const QString openbox = QStandardPaths::findExecutable("openbox");
    if (!openbox.isEmpty()) m_wm.start(openbox, {});
    ASSERT_NO_FATAL_FAILURE(Converse());
    const QString file = AliceHistory();
    // The conversation's participants as the program stored them.
    m_alice =
        shelltest::Sqlite(file, "select SenderID from Message where Body like '%Hello%' limit 1");
    m_bob = shelltest::Sqlite(file, "select Peer from Message where Body like '%got it%' limit 1");
    ASSERT_FALSE(m_bob.isEmpty()) << shelltest::Sqlite(file, "select * from Message").toStdString();
    const int m1 = m_alice.indexOf('<'), m2 = m_alice.indexOf('>');
    if (m1 >= 0 && m2 > m1) m_alice = m_alice.mid(m1 + 1, m2 - m1 - 1);
    const QString chats =
        shelltest::Sqlite(file, "select count(*) from Message where Peer = '" + m_bob + "'");
    ASSERT_EQ(chats, "2");
    const QString userId = shelltest::Sqlite(file, "select Uri from Player where Type = 1 limit 1");

    QhInit(&Hook);
    m_agent =
        QhCreateAgent(ApplicationUtility::toWide(userId.isEmpty() ? "100001" : userId).c_str());
    const std::wstring path = ApplicationUtility::toWide(file);
    ASSERT_EQ(QhOpenDB(_QhArg{m_agent, 0, 0}, path.c_str(), &Done), 0);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return s_done >= 1; }));

    // What the transfers and the SMS leave in the history, today, after the chat; and 80
    // older chats of three earlier days, so there are pages to turn.
    const QString received = Root() + "/alice/Downloads/Bob's notes\n2026.txt";
    QDir().mkpath(Root() + "/alice/Downloads");
    QFile(received).open(QIODevice::WriteOnly);
    QDateTime now = QDateTime::currentDateTime().addSecs(60);
    // The five records below share one day, even when they are made just before midnight.
    if (now.date() != now.addSecs(4).date()) now = now.addSecs(-5);
    Save(0x10, false, received, 3, now);
    Save(0x40, true, Root() + "/alice/Downloads", 1, now.addSecs(1));
    Save(0x10, true, "/tmp/<missing>.bin", 2, now.addSecs(2));
    Save(0x4, true, U("短信：今晚见"), 0, now.addSecs(3));
    Save(0x8, false, U("好的\n不见不散"), 0, now.addSecs(4));
    const QDate first = now.date().addDays(-3);
    for (int i = 0; i < 80; ++i)
        Save(0x1, i % 2 == 0, QString("older %1").arg(i), 0,
             QDateTime(first.addDays(i / 30), QTime(8, i % 30, 0)));
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return s_done >= 1 + m_saves; }));

    m_source.groups = {{3, U("朋友")}};
    TBuddyCatalog bob = shelltest::TableBuddy(2, "Bob", {3});
    bob.uid = m_bob;
    m_source.contacts[2] = bob;
    IMContactReader* reader = IMContactReader::getContactReader();
    reader->setContactSource(&m_source);
    reader->initializeContactReader();
    reader->updateContactData();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !reader->isBuddyImageThreadRun(); }));

    IMHistoryWndController* w = IMHistoryWndController::GetInstance();
    w->setHistoryAgentProvider([this] { return m_agent; });
    ASSERT_TRUE(Answer([&] { w->StartUp(2); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->window()));
    // 87 records: the newest page holds the last 40, the conversation and its notices among
    // them, under today's date header (the line break of the path shows as a blank).
    EXPECT_EQ(w->totalPage(), 3);
    EXPECT_EQ(w->currentPage(), 3);
    const QString page = w->showView()->toPlainText();
    for (const QString& t :
         {U("<b>Hello</b> Bob"), U("got it, Alice"),
          U("您接收了Bob发送的文件“") + QString(received).replace('\n', ' '), U("打开所在文件夹"),
          U("您发送了文件夹“"), U("给Bob发送文件“/tmp/<missing>.bin”失败了。"), U("短信：今晚见"),
          U("不见不散"), now.date().toString("yyyy-MM-dd")})
        EXPECT_TRUE(page.contains(t)) << t.toStdString() << "\n" << page.toStdString();
    EXPECT_EQ(w->dateValues().back(), now.date().toString("yyyy-MM-dd"));
    QTest::qWait(200);
    QDir().mkpath(Root() + "/shots");
    ASSERT_TRUE(w->window()->grab().save(Root() + "/shots/history_newest.png"));

    // The buttons and the page field, with the real mouse and keyboard.
    ASSERT_TRUE(Answer([&] { QTest::mouseClick(w->previousButton(), Qt::LeftButton); }));
    EXPECT_EQ(w->currentPage(), 2);
    NumberField* field = w->curPageLabel();
    QTest::mouseDClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, "7");
    EXPECT_EQ(field->text(), "3");
    field->selectAll();
    QTest::keyClicks(field, "1");
    ASSERT_TRUE(Answer([&] { QTest::keyClick(field, Qt::Key_Return); }));
    EXPECT_EQ(w->currentPage(), 1);
    EXPECT_TRUE(w->showView()->hasFocus());
    EXPECT_FALSE(w->previousButton()->isEnabled());
    // Typing a page and leaving the field with the mouse asks for nothing.
    const int answers = w->answersSeen();
    QTest::mouseDClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, "2");
    QTest::mouseClick(w->showView()->viewport(), Qt::LeftButton);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return !field->hasFocus(); }));
    EXPECT_EQ(field->text(), "1");
    QTest::qWait(100);
    EXPECT_EQ(w->answersSeen(), answers);

    // The second older day: the page holding its first record, scrolled to its header.
    ASSERT_TRUE(Answer([&] { w->dateControl()->setDate(first.addDays(1)); }));
    EXPECT_EQ(w->currentPage(), 2);
    EXPECT_TRUE(w->dateValues().contains(first.addDays(1).toString("yyyy-MM-dd")));
    EXPECT_GT(w->showView()->verticalScrollBar()->value(), 0);  // the header at the top
    QTest::qWait(200);
    ASSERT_TRUE(w->window()->grab().save(Root() + "/shots/history_by_date.png"));
    ASSERT_TRUE(Answer([&] { QTest::mouseClick(w->refreshButton(), Qt::LeftButton); }));
    EXPECT_EQ(w->currentPage(), 3);

    // Delete: the question first, then an empty page, then no rows of Bob's in the file.
    {
        windowtest::CAlertAnswerer confirm(true);
        QTest::mouseClick(w->deleteButton(), Qt::LeftButton);
        EXPECT_EQ(confirm.contents(), QStringList{U("确定要删除选中联系人的历史记录吗?")});
    }
    EXPECT_EQ(w->totalPage(), 0);
    EXPECT_EQ(w->totalPageLabel()->text(), U("页/0页"));
    EXPECT_TRUE(w->showView()->toPlainText().trimmed().isEmpty());
    ASSERT_TRUE(Answer([&] { w->doRefreshHistory(); }));
    EXPECT_EQ(shelltest::Sqlite(file, "select count(*) from Message where Peer = '" + m_bob + "'"),
              "0");
}

}  // namespace
