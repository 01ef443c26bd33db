// Texts that come from outside are shown as they are, never as markup: a buddy (and the own
// account) whose nickname, local name and mood phrase are `<img src="...">` naming a FIFO the
// test made, walked through the windows that show such texts (the chat window's header, the
// buddy's profile, the own profile, the buddy list's cells and tips, an incoming buddy request
// window, the history window's contact tree). Each window is painted and each of its tool tips
// shown; a reader that opened the FIFO would be seen by the test's writer, which would
// otherwise wait for ever, and the texts must show verbatim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <cerrno>
#include <thread>

#include "Classes/AddBuddy/IMAddBuddyVerifyController.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/MainWindow/IMMainOutlineViewCell.h"
#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMPlainText.h"
#include "Classes/Utility/IMWorldAreaParser.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/QuietChatHost.h"

namespace {

// Waits, on a thread of its own, for anybody to open the FIFO for reading: a window that
// loads the markup's image would. The wait ends when the test itself opens it at the end.
class CFifoWatch {
public:
    explicit CFifoWatch(const QString& path) : m_path(path.toStdString()) {
        if (::mkfifo(m_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
                if (m_ending.load()) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                m_openedByAWindow = true;
                // Closing gives the reader the end of the file at once, so nothing stays
                // blocked, however often a window tries again.
                if (fd >= 0) ::close(fd);
            }
        });
    }
    ~CFifoWatch() { end(); }
    // Whether a reader opened the FIFO; ends the watch.
    bool end() {
        if (m_thread.joinable()) {
            // No reader holds it open now: a writer that does not wait is refused.
            const int probe = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            m_probeErrno = probe < 0 ? errno : 0;
            if (probe >= 0) ::close(probe);
            m_ending = true;
            const int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            m_thread.join();
            if (reader >= 0) ::close(reader);
        }
        return m_openedByAWindow;
    }
    int probeErrno() const { return m_probeErrno; }

private:
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_openedByAWindow{false};
    int m_probeErrno = 0;
};

class CNoRequests : public IBuddyRequests {
public:
    void findBuddyInfoByUserID(const QString&, int) override {}
    QString addNewBuddy(int, const QString&, const QString&, const QString&, int, int) override {
        return {};
    }
    void handleInviteBuddy(int, bool, bool, const QString&, int, bool) override {}
    void requestBuddyInfo(int) override {}
};

class CNoInfoRequests : public IBuddyInfoRequests {
public:
    void addShowName(const QString&, int) override {}
    void sendAsyncBuddyInfoRequestWithBuddyHandle(int) override {}
    bool isOfflineBrowsing() override { return false; }
};

class COwnProfile : public IUserInfoSource {
public:
    std::optional<TUserInfoRecord> personalInfo() override { return record; }
    std::optional<int> presence() override { return 400; }
    int setPersonalInfo(const TProfileChange&, std::function<void(int)> done) override {
        done(0);
        return 0;
    }
    TUserInfoRecord record;
};

// Paints the widget and shows each tool tip in it (and the tips it names for its rows).
void PaintAndShowTips(QWidget* top) {
    top->grab();
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        if (!w->toolTip().isEmpty()) {
            QToolTip::showText(QPoint(40, 40), w->toolTip(), w);
            for (QWidget* tip : QApplication::topLevelWidgets())
                if (tip->inherits("QTipLabel") && tip->isVisible()) tip->grab();
            QToolTip::hideText();
        }
    }
}

TEST(PlainOutsideTexts, MarkupFromOutsideOpensNothingAndShowsVerbatim) {
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/portrait.fifo";
    CFifoWatch watch(fifo);
    const QString img = QString("<img src=\"%1\">").arg(fifo);
    const QString nickname = "<b>Ming</b>" + img;
    const QString mood = img + "<i>mood</i>";
    const QString local = "<u>local</u>" + img;

    IMWorldAreaParser::getWorldAreaParser()->initializeDefault();
    shelltest::CTableSource source;
    source.groups = {{1, "<b>friends</b>" + img}};
    TBuddyCatalog b = shelltest::TableBuddy(11, "", {1});
    b.localName = local;
    b.nickname = nickname;
    b.moodPhrase = mood;
    source.contacts[11] = b;
    TBuddyCatalog stranger = shelltest::TableBuddy(20, "", {-1});
    stranger.nickname = nickname;
    stranger.moodPhrase = mood;
    source.contacts[20] = stranger;
    IMContactReader* contacts = IMContactReader::getContactReader();
    contacts->setContactSource(&source);
    contacts->initializeContactReader();
    contacts->updateContactData();
    contacts->stopLoadBuddyImage();
    IMUserInfoReader* me = IMUserInfoReader::getUserInfoReader();
    COwnProfile own;
    own.record.uniqueId = "100001";
    own.record.sid = "916" + img;  // the service's words too
    own.record.nickname = nickname;
    own.record.moodPhrase = mood;
    me->setSource(&own);
    me->setLoginStateProvider([] { return 4; });
    me->getUserInfo();

    QList<QWidget*> walked;
    // The chat window's header.
    auto chat =
        std::make_unique<chatwnd::ImChatWindow>(std::make_unique<shelltest::QuietChatHost>());
    chat->InitConversation(11, 0);
    chat->window()->show();
    walked << chat->window();
    // The buddy's profile.
    CNoInfoRequests infoRequests;
    IMBuddyInfoController* profiles = IMBuddyInfoController::getBuddyInfoController();
    profiles->setRequests(&infoRequests);
    profiles->initializeBuddyInfoController();
    IMBuddyInfoWindowController* profile = profiles->showBuddyInfoWindowWithBuddyID(11, 0, 0);
    ASSERT_NE(profile, nullptr);
    walked << profile;
    // The own profile.
    IMUserInfoWindowController* ownProfile =
        IMUserInfoWindowController::getUserInfoWindowController();
    ownProfile->updateWindow();
    ownProfile->show();
    walked << ownProfile;
    // The buddy list's cells.
    IMBuddyOutlineViewDataSource model;
    model.setOwnOfflineProvider([] { return false; });
    IMOutlineView list;
    IMMainOutlineViewCell cell;
    list.setItemDelegate(&cell);
    list.setModel(&model);
    model.reloadData();
    list.expandAll();
    list.resize(300, 400);
    list.show();
    walked << &list;
    // A stranger's buddy request.
    CNoRequests requests;
    IMAddBuddyVerifyController* verify = IMAddBuddyVerifyController::getAddBuddyVerifyController();
    verify->setRequests(&requests);
    verify->initializeAddBuddyVerifyController();
    ASSERT_TRUE(verify->showAddBuddyVerifyWindow({20, "916000020", false, nickname, 0}));
    walked << verify->windowController(20)->window();
    // The history window's contact tree.
    IMHistoryWndController* history = IMHistoryWndController::GetInstance();
    history->reloadContactInfo();
    history->window()->show();
    walked << history->window();

    for (QWidget* w : walked) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << w->objectName().toStdString();
        PaintAndShowTips(w);
    }
    // The rows' own tips, as the views would show them.
    std::function<void(const QModelIndex&)> rows = [&](const QModelIndex& parent) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex i = model.index(r, 0, parent);
            const QString tip = i.data(Qt::ToolTipRole).toString();
            if (!tip.isEmpty()) QToolTip::showText(QPoint(40, 40), tip, &list);
            QToolTip::hideText();
            rows(i);
        }
    };
    rows(QModelIndex());
    QCoreApplication::processEvents();

    // Every label that shows one of the texts shows it as plain text, verbatim.
    int shown = 0;
    for (QWidget* w : walked)
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (!l->text().contains(img)) continue;
            ++shown;
            EXPECT_EQ(l->textFormat(), Qt::PlainText)
                << w->objectName().toStdString() << "/" << l->objectName().toStdString();
        }
    EXPECT_GE(shown, 6);
    auto label = [](QWidget* w, const char* name) {
        auto* l = w->findChild<QLabel*>(name);
        return l ? l->text() : QString("(no label %1)").arg(name);
    };
    EXPECT_EQ(label(chat->window(), "remoteMoonPhraseLabel"), mood);
    EXPECT_TRUE(label(chat->window(), "remoteLocalNameLabel").contains(img));
    EXPECT_EQ(label(profile, "nicknameTextField"), nickname);
    EXPECT_EQ(label(profile, "moodPhraseTextField"), mood);
    EXPECT_TRUE(verify->windowController(20)->descriptionTextField()->text().contains(nickname));
    EXPECT_EQ(ownProfile->field("talvexIDTextField")->text(), "916" + img);
    EXPECT_EQ(ownProfile->nicknameInputView()->title(), nickname);
    EXPECT_EQ(ownProfile->moodPhraseInputView()->title(), mood);

    EXPECT_FALSE(watch.end()) << "a window opened the file a peer's text named";
    EXPECT_EQ(watch.probeErrno(), ENXIO);

    verify->closeAllWindow();
    verify->setRequests(nullptr);
    profiles->closeAllBuddyInfoWindows();
    profiles->setRequests(nullptr);
    IMUserInfoWindowController::releaseUserInfoWindowController();
    delete IMHistoryWndController::existingInstance();
    chat.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    me->clearUserData();
    me->setSource(nullptr);
    me->setLoginStateProvider(nullptr);
    contacts->clearContactData();
    contacts->setContactSource(nullptr);
}

// The tip form shows any text verbatim: escaped inside a paragraph of its own, so that Qt
// always reads it as rich text and the text can never turn into markup; empty stays empty.
TEST(PlainOutsideTexts, ToolTipAndMenuFormsShowTheTextVerbatim) {
    for (const QString& text :
         {QString("<img src=\"/dev/zero\">"), QString("a &lt; b & c"), QString("plain"),
          QString("two\nlines  and blanks"), QString("<qt>x</qt>")}) {
        const QString tip = IMPlainText::toolTip(text);
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << text.toStdString();
        QTextDocument doc;
        doc.setHtml(tip);
        EXPECT_EQ(doc.toPlainText(), text) << text.toStdString();
        EXPECT_FALSE(tip.contains("<img")) << text.toStdString();
    }
    EXPECT_TRUE(IMPlainText::toolTip(QString()).isEmpty());
    EXPECT_EQ(IMPlainText::menuText("A&B && C"), "A&&B &&&& C");
}

}  // namespace
