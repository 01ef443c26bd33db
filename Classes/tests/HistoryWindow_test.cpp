// The history window over the real history store: a file filled through the store's own
// interface, read page by page through the window's controls (paging, the page field, the
// date picker, refresh), the delete confirmation and the rows it removes (read with the sqlite3
// command), the page's open links, and the contact tree following buddy-list changes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <deque>

#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "Classes/tests/XvfbChild.h"

namespace {

using windowtest::U;

// The store's results wait for the client's thread: here the Qt main thread.
void Hook() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QhProcessNotify(); }, Qt::QueuedConnection);
}

int g_done = 0;
void Done(_QhArg) { ++g_done; }

struct TSaved {
    int kind;
    bool fromMe;
    QString text;
    int status;
    QDateTime time;
};

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_source.groups = {{3, U("朋友")}};
        m_source.contacts[11] = shelltest::TableBuddy(11, "Bob", {3});
        m_source.contacts[12] = shelltest::TableBuddy(12, "Carol", {3});
        m_reader = IMContactReader::getContactReader();
        m_reader->setContactSource(&m_source);
        m_reader->initializeContactReader();
        m_reader->setShouldSort(false);
        m_reader->updateContactData();
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return !m_reader->isBuddyImageThreadRun(); }));

        QhInit(&Hook);
        m_agent = QhCreateAgent(L"U");
        m_file = m_dir.path() + "/_History.dat";
        const std::wstring path = ApplicationUtility::toWide(m_file);
        const int before = g_done;
        ASSERT_EQ(QhOpenDB(_QhArg{m_agent, 0, 0}, path.c_str(), &Done), 0);
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return g_done > before; }));

        m_window = IMHistoryWndController::GetInstance();
        m_window->setHistoryAgentProvider([this] { return m_agent; });
        m_window->setUrlOpener([this](const QUrl& u) {
            m_opened << u;
            return true;
        });
    }
    void TearDown() override {
        delete IMHistoryWndController::existingInstance();
        QhDeleteAgent(m_agent, nullptr);
        m_reader->stopLoadBuddyImage();
        m_reader->clearContactData();
        m_reader->setContactSource(nullptr);
        QCoreApplication::processEvents();
    }

    // Saves records exchanged with the buddy whose participant id is `uid`, in order.
    void Save(const QString& uid, const std::vector<TSaved>& rows) {
        const int before = g_done;
        for (const TSaved& r : rows) {
            _QhContactHistoryMessage m{};
            m.messageId = Keep(QString("m%1").arg(++m_ids));
            const QDate d = r.time.date();
            const QTime t = r.time.time();
            m.time = {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0};
            m.kind = r.kind;
            _QhParticipant me{Keep(U("我")), Keep("U"), Keep("U"), 1};
            _QhParticipant peer{Keep(uid == "11" ? "Bob" : "Carol"), Keep(uid), Keep(uid), 0};
            m_parties.push_back(r.fromMe ? peer : me);
            m.sender = r.fromMe ? me : peer;
            m.receivers = &m_parties.back();
            m.receiverCount = 1;
            if (r.kind == 0x100 || r.kind == 0x200) {
                m.slotB.status = static_cast<uintptr_t>(r.status);
            } else {
                m.slotA.text = Keep(r.text);
                if (r.kind & 0xF0) m.slotB.status = static_cast<uintptr_t>(r.status);
            }
            ASSERT_EQ(QhSaveContactHistoryMessage(_QhArg{m_agent, 0, 0}, m, &Done), 0);
        }
        const int n = static_cast<int>(rows.size());
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return g_done >= before + n; }));
    }
    // 100 chats with Bob: 20 a day from 2026-12-01 to 2026-12-05, "line i".
    void SaveHundred() {
        std::vector<TSaved> rows;
        for (int i = 0; i < 100; ++i)
            rows.push_back({1, i % 2 == 0, QString("line %1").arg(i), 0,
                            QDateTime(QDate(2026, 12, 1 + i / 20), QTime(9, i % 20, 0))});
        Save("11", rows);
    }
    bool Answer(const std::function<void()>& step) {
        const int before = m_window->answersSeen();
        step();
        return shelltest::ProcessUntil([&] { return m_window->answersSeen() > before; });
    }
    QString Plain() const { return m_window->showView()->toPlainText(); }
    const wchar_t* Keep(const QString& s) {
        m_texts.push_back(ApplicationUtility::toWide(s));
        return m_texts.back().c_str();
    }

    QTemporaryDir m_dir;
    QString m_file;
    int32_t m_agent = 0;
    shelltest::CTableSource m_source;
    IMContactReader* m_reader = nullptr;
    IMHistoryWndController* m_window = nullptr;
    QList<QUrl> m_opened;
    std::deque<std::wstring> m_texts;
    std::deque<_QhParticipant> m_parties;
    int m_ids = 0;
};

TEST_F(HistoryWindowTest, NewestPageThenPagingPageFieldDatesAndRefresh) {
    SaveHundred();
    ASSERT_TRUE(Answer([&] { m_window->StartUp(11); }));
    IMHistoryWndController& w = *m_window;
    // 100 records, 40 a page: page 1 holds the oldest 20.
    EXPECT_EQ(w.currentPage(), 3);
    EXPECT_EQ(w.totalPage(), 3);
    EXPECT_EQ(w.curPageLabel()->text(), "3");
    EXPECT_EQ(w.totalPageLabel()->text(), U("页/3页"));
    EXPECT_TRUE(w.previousButton()->isEnabled());
    EXPECT_FALSE(w.nextButton()->isEnabled());
    EXPECT_TRUE(w.deleteButton()->isEnabled());
    EXPECT_TRUE(Plain().contains("line 99"));
    EXPECT_TRUE(Plain().contains("line 60"));
    EXPECT_FALSE(Plain().contains("line 59"));
    EXPECT_EQ(w.dateValues(), (QStringList{"2026-12-04", "2026-12-05"}));
    EXPECT_EQ(w.dateControl()->date(), QDate(2026, 12, 5));  // the page's last header

    ASSERT_TRUE(Answer([&] { w.previousButton()->click(); }));
    EXPECT_EQ(w.currentPage(), 2);
    EXPECT_TRUE(w.nextButton()->isEnabled());
    EXPECT_TRUE(Plain().contains("line 20") && Plain().contains("line 59"));

    // The page field: a number beyond the count shows the count, Return asks for the page.
    NumberField* field = w.curPageLabel();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "9");
    EXPECT_EQ(field->text(), "3");
    field->selectAll();
    QTest::keyClicks(field, "0");
    EXPECT_EQ(field->text(), "1");
    ASSERT_TRUE(Answer([&] { QTest::keyClick(field, Qt::Key_Return); }));
    EXPECT_EQ(w.currentPage(), 1);
    EXPECT_FALSE(w.previousButton()->isEnabled());
    EXPECT_TRUE(Plain().contains("line 0") && Plain().contains("line 19"));
    EXPECT_FALSE(Plain().contains("line 20"));

    // Leaving the field without Return, or Return on an empty field, asks for nothing and shows
    // the current page again.
    const int seen = w.answersSeen();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "2");
    w.numberField_textDidEndEditing(field);  // what leaving the field reports
    EXPECT_EQ(field->text(), "1");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "1");
    QCoreApplication::processEvents();
    EXPECT_EQ(w.answersSeen(), seen);

    // The date picker: the page holding the first record on or after that day.
    ASSERT_TRUE(Answer([&] { w.dateControl()->setDate(QDate(2026, 12, 3)); }));
    EXPECT_EQ(w.currentPage(), 2);
    EXPECT_EQ(w.dateValues(), (QStringList{"2026-12-02", "2026-12-03"}));
    ASSERT_TRUE(Answer([&] { w.dateControl()->setDate(QDate(2026, 11, 1)); }));
    EXPECT_EQ(w.currentPage(), 1);
    ASSERT_TRUE(Answer([&] { w.dateControl()->setDate(QDate(2026, 12, 30)); }));
    EXPECT_EQ(w.currentPage(), 3);  // none after it: the newest page

    // Refresh reads the newest page again, also after the store grew.
    ASSERT_TRUE(Answer([&] { w.previousButton()->click(); }));
    Save("11", {{1, true, "new one", 0, QDateTime(QDate(2026, 12, 6), QTime(8, 0))}});
    ASSERT_TRUE(Answer([&] { w.refreshButton()->click(); }));
    EXPECT_EQ(w.totalPage(), 3);
    EXPECT_EQ(w.currentPage(), 3);
    EXPECT_TRUE(Plain().contains("new one"));
    EXPECT_FALSE(Plain().contains("line 60"));  // the page moved on by one record
}

TEST_F(HistoryWindowTest, OnlyTheLatestQueryIsShown) {
    SaveHundred();
    Save("12", {{1, false, "carol says", 0, QDateTime(QDate(2026, 12, 2), QTime(9, 0))}});
    ASSERT_TRUE(Answer([&] { m_window->StartUp(11); }));
    // Two queries on their way: page 1, then Carol's; Bob's page 1 never shows under Carol.
    const int before = m_window->answersSeen();
    m_window->SearchPage(1);
    m_window->StartUp(12);
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return m_window->answersSeen() >= before + 2; }));
    EXPECT_TRUE(Plain().contains("carol says"));
    EXPECT_FALSE(Plain().contains("line"));
    EXPECT_EQ(m_window->totalPage(), 1);

    // The page takes no drop and starts no drag: a press on a selection clears it first.
    IMHistoryPageView* view = m_window->showView();
    EXPECT_FALSE(view->acceptDrops());
    view->selectAll();
    ASSERT_TRUE(view->textCursor().hasSelection());
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_FALSE(view->textCursor().hasSelection());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));

    // A buddy list row shows the empty page and no pages.
    const QModelIndex group = m_window->treeViewController()->model()->indexForGroup(3);
    m_window->treeViewController()->contactOutlineView()->setCurrentIndex(group);
    EXPECT_EQ(m_window->totalPage(), 0);
    EXPECT_FALSE(Plain().contains("carol says"));
    EXPECT_FALSE(m_window->deleteButton()->isEnabled());
    EXPECT_FALSE(m_window->dateControl()->isEnabled());
    EXPECT_FALSE(m_window->curPageLabel()->isEnabled());
}

// Stored times carry any year: the picker shows the page's last header day, whatever its year,
// and picking such a day searches it.
TEST_F(HistoryWindowTest, DatePickerShowsAnyYearThePageShows) {
    const QDate days[] = {QDate(1, 1, 1),     QDate(1066, 10, 14), QDate(1751, 12, 31),
                          QDate(1752, 9, 13), QDate(2026, 12, 5),  QDate(9999, 12, 31)};
    bool started = false;
    for (const QDate& day : days) {
        Save("11", {{1, false, "on " + day.toString(Qt::ISODate), 0, QDateTime(day, QTime(9, 0))}});
        ASSERT_TRUE(Answer([&] {
            if (started) {
                m_window->doRefreshHistory();
            } else {
                m_window->StartUp(11);
                started = true;
            }
        }));
        const QString text =
            QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
        ASSERT_EQ(m_window->dateValues().back(), text);
        EXPECT_EQ(m_window->dateControl()->date(), day) << text.toStdString();
        EXPECT_EQ(m_window->dateControl()->text(), text);
    }
    // Picking an early day searches it: the page scrolls to that day's header.
    ASSERT_TRUE(Answer([&] { m_window->dateControl()->setDate(QDate(1066, 10, 14)); }));
    EXPECT_TRUE(Plain().contains("on 1066-10-14"));
    EXPECT_EQ(m_window->dateControl()->date(), QDate(1066, 10, 14));
}

TEST_F(HistoryWindowTest, DeleteAsksFirstThenEmptiesThePageAndTheRows) {
    SaveHundred();
    Save("12", {{1, false, "carol stays", 0, QDateTime(QDate(2026, 12, 2), QTime(9, 0))}});
    const QString bobRows = "select count(*) from message where peer = '11'";
    ASSERT_EQ(shelltest::Sqlite(m_file, bobRows), "100");
    ASSERT_TRUE(Answer([&] { m_window->StartUp(11); }));
    {
        windowtest::CAlertAnswerer cancel(false);
        m_window->deleteButton()->click();
        EXPECT_EQ(cancel.contents(), QStringList{U("确定要删除选中联系人的历史记录吗?")});
    }
    EXPECT_EQ(m_window->totalPage(), 3);
    EXPECT_TRUE(Plain().contains("line 99"));
    EXPECT_EQ(shelltest::Sqlite(m_file, bobRows), "100");
    {
        windowtest::CAlertAnswerer confirm(true);
        m_window->deleteButton()->click();
        EXPECT_EQ(confirm.contents().size(), 1);
    }
    EXPECT_EQ(m_window->totalPage(), 0);
    EXPECT_EQ(m_window->curPageLabel()->text(), "0");
    EXPECT_EQ(m_window->totalPageLabel()->text(), U("页/0页"));
    EXPECT_TRUE(Plain().trimmed().isEmpty());
    EXPECT_FALSE(m_window->deleteButton()->isEnabled());
    // The store runs its work in order: once a later query answered, the rows are gone.
    ASSERT_TRUE(Answer([&] { m_window->SearchPage(-1); }));
    EXPECT_EQ(m_window->totalPage(), 0);
    EXPECT_EQ(shelltest::Sqlite(m_file, bobRows), "0");
    EXPECT_EQ(shelltest::Sqlite(m_file, "select count(*) from message where peer = '12'"), "1");
}

TEST_F(HistoryWindowTest, OpenLinksNameOnlyTheTransferRecordsOfThePage) {
    const QString received = m_dir.path() + "/it's a\nfile.txt";
    QFile(received).open(QIODevice::WriteOnly);
    const QString folder = m_dir.path() + "/sent folder";
    QDir().mkpath(folder);
    const QString program = m_dir.path() + "/run.sh";
    {
        QFile f(program);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n");
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    const QDateTime t(QDate(2026, 12, 7), QTime(10, 0));
    Save("11", {{0x10, false, received, 3, t},
                {0x40, true, folder, 1, t},
                {0x10, false, m_dir.path() + "/gone.txt", 3, t},
                {0x10, false, program, 3, t},
                {0x20, true, "/etc/passwd", 2, t}});  // a failed send has no links
    ASSERT_TRUE(Answer([&] { m_window->StartUp(11); }));
    EXPECT_EQ(m_window->pageHtml().count("talvex-history:"), 8);
    EXPECT_TRUE(Plain().contains(U("给Bob发送文件“/etc/passwd”失败了。")));

    m_window->openPageLink(QUrl("talvex-history:open/0"));
    m_window->openPageLink(QUrl("talvex-history:folder/0"));
    m_window->openPageLink(QUrl("talvex-history:folder/1"));
    EXPECT_EQ(m_opened,
              (QList<QUrl>{QUrl::fromLocalFile(received), QUrl::fromLocalFile(m_dir.path()),
                           QUrl::fromLocalFile(m_dir.path())}));
    m_opened.clear();
    // Other addresses, and places beyond the page's records, open nothing.
    for (const char* url : {"talvex-history:open/5", "file:///etc/passwd", "javascript:alert(1)"})
        m_window->openPageLink(QUrl(url));
    EXPECT_TRUE(m_opened.isEmpty());
    {
        windowtest::CAlertAnswerer answer(true);
        m_window->openPageLink(QUrl("talvex-history:open/2"));
        EXPECT_EQ(answer.contents(), QStringList{U("文件路径不存在！")});
    }
    EXPECT_TRUE(m_opened.isEmpty());
    {
        windowtest::CAlertAnswerer cancel(false);
        m_window->openPageLink(QUrl("talvex-history:open/3"));
        EXPECT_EQ(cancel.contents().size(), 1);  // a program is started only when confirmed
    }
    EXPECT_TRUE(m_opened.isEmpty());
    {
        windowtest::CAlertAnswerer confirm(true);
        m_window->openPageLink(QUrl("talvex-history:open/3"));
    }
    EXPECT_EQ(m_opened, QList<QUrl>{QUrl::fromLocalFile(program)});
}

TEST_F(HistoryWindowTest, TreeFollowsBuddyListChangesAndKeepsTheSelection) {
    Save("12", {{1, false, "carol", 0, QDateTime(QDate(2026, 12, 2), QTime(9, 0))}});
    ASSERT_TRUE(Answer([&] { m_window->StartUp(12); }));
    IMHistroyTreeViewController* tree = m_window->treeViewController();
    IMHistoryContactTreeModel* model = tree->model();
    const QModelIndex g = model->indexForGroup(3);
    ASSERT_EQ(model->rowCount(g), 2);
    EXPECT_EQ(g.data().toString(), U("朋友 (2)"));
    const int seen = m_window->answersSeen();

    m_source.contacts[13] = shelltest::TableBuddy(13, "Dave", {3});
    m_reader->modifyBuddy(1, 13);
    EXPECT_EQ(model->rowCount(model->indexForGroup(3)), 3);
    EXPECT_EQ(model->indexForGroup(3).data().toString(), U("朋友 (3)"));
    ASSERT_TRUE(tree->getSelectedNode());
    EXPECT_EQ(tree->getSelectedNode()->nodeID, 12);
    m_reader->modifyBuddy(2, 11);
    m_source.contacts.erase(11);
    EXPECT_FALSE(model->indexForBuddy(3, 11).isValid());
    EXPECT_EQ(tree->getSelectedNode()->nodeID, 12);
    EXPECT_TRUE(tree->contactOutlineView()->isExpanded(model->indexForGroup(3)));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_window->answersSeen(), seen);  // a kept selection reads nothing again
    EXPECT_TRUE(Plain().contains("carol"));

    // An unknown buddy selects nothing and leaves the selection; selecting again re-reads.
    m_window->StartUp(-999);
    EXPECT_EQ(tree->getSelectedNode()->nodeID, 12);
    ASSERT_TRUE(Answer([&] { m_window->StartUp(12); }));
    // The selected buddy removed: no selection, the page stays until the next answer.
    m_reader->modifyBuddy(2, 12);
    EXPECT_FALSE(tree->getSelectedNode());
    EXPECT_TRUE(Plain().contains("carol"));
}

TEST_F(HistoryWindowTest, ChatWindowHistoryButtonOpensTheBuddysHistory) {
    Save("12", {{1, false, "from the chat", 0, QDateTime(QDate(2026, 12, 2), QTime(9, 0))}});
    chatwnd::ImChatWindow chat(std::make_unique<shelltest::QuietChatHost>());
    chat.InitConversation(12, 0);
    auto* button = chat.window()->findChild<QAbstractButton*>("m_logBtn");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(Answer([&] { button->click(); }));
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_window->treeViewController()->getSelectedNode()->nodeID, 12);
    EXPECT_TRUE(Plain().contains("from the chat"));
}

}  // namespace
