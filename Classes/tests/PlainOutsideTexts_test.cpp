// Texts that come from outside are shown as they are, never as markup: a buddy (and the own
// account) whose nickname, local name and mood phrase are `<img src="...">` naming a FIFO the
// test made, walked through the windows that show such texts (the chat window's header, the
// buddy's profile, the own profile, the buddy list's cells and tips, an incoming buddy request
// window, the history window's contact tree; then group names, member names and a waiting
// sender's name and message through the group list, the group chat window, the group request
// windows, the message center's pop-up and the status panel). Each window is painted and each of
// its tool tips shown; a reader that opened the FIFO would be seen by the test's writer, which
// would otherwise wait for ever, and the texts must show verbatim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <cerrno>
#include <thread>

#include "Classes/AddBuddy/IMAddBuddyVerifyController.h"
#include "Classes/App/IMMessageCenterQtHost.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/GroupApproval/IMGroupBuddyInviteVerifyWindowController.h"
#include "Classes/GroupApproval/IMGroupInviteWindowController.h"
#include "Classes/GroupApproval/IMGroupVerifyWindowController.h"
#include "Classes/GroupChatWindow/IMGroupChatController.h"
#include "Classes/GroupChatWindow/IMGroupChatWindowController.h"
#include "Classes/HistoryWindow/IMHistoryWndController.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/MainWindow/IMGroupOutlineViewDataSource.h"
#include "Classes/MainWindow/IMMainOutlineViewCell.h"
#include "Classes/MessageCenter/IMMessageCenterWindow.h"
#include "Classes/MessageCenter/IMMessageStatusItem.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMPlainText.h"
#include "Classes/Utility/IMWorldAreaParser.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/PGroupFakeFacade.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"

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

// A group chat host over one group whose name, bulletin and member names are the test's.
class CHostileGroupHost : public IGroupChatHost {
public:
    CHostileGroupHost(QString name, QString member) : m_name(name), m_member(member) {}
    int CurrentAgent() override { return 7; }
    std::optional<TGroupChatInfo> GroupInfo(int g) override {
        if (g < 31 || g > 33) return std::nullopt;
        return TGroupChatInfo{m_name, m_name + "\nsecond line", QImage(), true};
    }
    bool SubscribeGroup(int) override { return true; }
    void LoadMemberList(int) override {}
    std::vector<int> MemberHandles(int g) override {
        return g == 31 ? std::vector<int>{31001, 31002} : std::vector<int>{};
    }
    int OnlineMemberCount(int) override { return 1; }
    std::optional<TGroupChatMember> Member(int m) override {
        if (m != 31001 && m != 31002) return std::nullopt;
        TGroupChatMember r;
        r.handle = m;
        r.displayName = m_member;
        r.sID = m_member;
        r.buddyHandle = 5000 + m;
        r.isOnline = m == 31001;
        return r;
    }
    std::optional<TGroupChatMember> QueryMember(int m) override { return Member(m); }
    void ResortMembers(int) override {}
    void ClearMemberList(int) override {}
    QUrl SpaceUrl(int) override { return {}; }
    bool SendMessage(int, const std::wstring&, int) override { return true; }
    bool UserOffline() override { return false; }
    QString OwnNickname() override { return m_member; }
    QString OwnTalvexID() override { return "100"; }
    bool RingOnReceivingMessage() override { return false; }
    void OpenUrl(const QUrl&) override {}
    void ShowOwnProfile() override {}
    void ShowMemberProfile(const TGroupChatMember&) override {}
    void Alert(const QString&, void*) override {}

private:
    QString m_name, m_member;
};

// A group model for the request windows that knows one group and one member, by the test's
// names.
class CHostileApprovalModel : public IGroupApprovalModel {
public:
    CHostileApprovalModel(QString group, QString member) : m_group(group), m_member(member) {}
    bool approveGroupJoin(int, int, int, const QString&) override { return true; }
    bool shieldGroupMember(int) override { return true; }
    bool acceptGroupInvitation(int, int) override { return true; }
    bool approveInviteGroupJoin(const TApproveInviteJoinInput&, int, const QString&) override {
        return true;
    }
    std::optional<TGroupApprovalMember> queryMember(int m) override { return loadedMember(m); }
    std::optional<TGroupApprovalMember> loadedMember(int m) override {
        if (m != 77) return std::nullopt;
        return TGroupApprovalMember{1001, 11, m_member, {}};
    }
    std::optional<QString> loadedGroupName(int g) override { return queriedGroupName(g); }
    std::optional<QString> queriedGroupName(int g) override {
        if (g != 1001) return std::nullopt;
        return m_group;
    }

private:
    QString m_group, m_member;
};

// The same FIFO check over the group windows and the message center: a group's name and
// bulletin, its members' names, an inviter's and an applicant's name and note, and a waiting
// sender's name and last message.
TEST(PlainOutsideTexts, GroupAndMessageCenterTextsOpenNothingAndShowVerbatim) {
    // The request windows cut names to 40 characters: the markup fits, FIFO path and all.
    QTemporaryDir dir("/tmp/pX-XXXXXX");
    const QString fifo = dir.path() + "/f";
    CFifoWatch watch(fifo);
    const QString img = QString("<img src=\"%1\">").arg(fifo);
    const QString groupName = img + "<b>h</b>";
    const QString member = img + "<i>m</i>";
    ASSERT_LE(groupName.size(), IMGroupApproval::kNameLimit);
    shelltest::CTempHome home;

    shelltest::CTableSource source;
    TBuddyCatalog b = shelltest::TableBuddy(11, "", {0});
    b.nickname = member;
    source.contacts[11] = b;
    IMContactReader* contacts = IMContactReader::getContactReader();
    contacts->setContactSource(&source);
    contacts->initializeContactReader();
    contacts->updateContactData();
    contacts->stopLoadBuddyImage();

    QList<QWidget*> walked;
    // The main window's group list: its cells and their tips.
    pgrouptest::TFakeGroups fake;
    fake.groups = {pgrouptest::Group(11, groupName.toStdWString(), 3, member.toStdWString())};
    fake.members = {pgrouptest::Member(11, 1101, 11, L"916000011", member.toStdWString(),
                                       member.toStdWString(), member.toStdWString(), true)};
    pgrouptest::TInstalledGroups installed(fake);
    installed.loadList();
    installed.loadMembers(11);
    IMGroupOutlineViewDataSource groups;
    groups.setOwnOfflineProvider([] { return false; });
    IMOutlineView groupList;
    IMMainOutlineViewCell cell;
    groupList.setItemDelegate(&cell);
    groupList.setModel(&groups);
    groups.reloadData();
    ASSERT_GE(groups.rowCount(), 1);
    groupList.resize(300, 400);
    groupList.show();
    walked << &groupList;
    // The group chat window: its header and its member list.
    CHostileGroupHost groupHost(groupName, member);
    IMGroupChatController* chats = IMGroupChatController::groupChatController();
    chats->setHost(&groupHost);
    IMGroupChatWindowController* chat = chats->getGroupChatWindowControllerWithGroupHandle(31);
    ASSERT_NE(chat, nullptr);
    chat->window()->resize(900, 500);
    chat->updateGroupInfoUI();
    chat->updateMemberList();
    chat->window()->show();
    walked << chat->window();
    // The group request windows: an applicant's request, an invitation to the own user and a
    // member's invitation of buddies waiting for approval.
    CHostileApprovalModel approvals(groupName, member);
    IMGroupApproval::setModel(&approvals);
    _QzApplyJoinPGroupArgs apply{};
    apply.groupHandle = 1001;
    apply.memberHandle = 77;
    const std::wstring note = member.toStdWString();
    apply.note = note.c_str();
    IMGroupVerifyWindowController* verify =
        IMGroupVerifyController::groupVerifyController()->showGroupVerifyWindow(apply);
    ASSERT_NE(verify, nullptr);
    walked << verify;
    IMGroupInviteWindowController* invite =
        IMGroupInviteController::groupInviteController()->showGroupInviteWindow(1001, 11);
    ASSERT_NE(invite, nullptr);
    walked << invite;
    const std::vector<int32_t> invited{11};
    _QzApproveInviteJoinInput inviteJoin{};
    inviteJoin.handle = 1001;
    inviteJoin.inviter = 77;
    inviteJoin.users = invited.data();
    inviteJoin.count = 1;
    inviteJoin.note = note.c_str();
    IMGroupBuddyInviteVerifyWindowController* inviteVerify =
        IMGroupBuddyInviteVerifyController::groupBuddyInviteVerifyController()
            ->showVerifyWindowWithInviteJoinInput(&inviteJoin);
    ASSERT_NE(inviteVerify, nullptr);
    walked << inviteVerify;
    // The message center's pop-up of waiting senders.
    msgcenter::IMMessageSenderInfo waiting;
    waiting.senderHandle = 11;
    waiting.messageCount = 2;
    waiting.messageArrivalDate = QDateTime::currentDateTime();
    waiting.buddyShowName = member;
    waiting.messageCountString = "2";
    waiting.lastmessage = groupName;
    msgcenter::IMMessageCenterWindow popup;
    popup.setEntries({&waiting});
    popup.show();
    walked << &popup;
    // A group's message waiting in the real message center: its pop-up and the status panel.
    msgcenter::IMMessageCenterQtHost centerHost;
    auto* center = msgcenter::IMMessageCenterWindowController::messageCenterWindowController();
    center->setHost(&centerHost);
    center->resetMessageCenter();
    // Two senders: with one the tray opens that sender's window in place of the pop-up.
    center->handleReceivedGroupMessageWithAgent(7, 32, [&] { return member; });
    center->handleReceivedGroupMessageWithAgent(7, 33, [&] { return member; });
    ASSERT_EQ(center->messageCollectionArray().size(), 2u);
    EXPECT_EQ(center->messageCollectionArray()[0]->buddyShowName, groupName);
    EXPECT_EQ(center->messageCollectionArray()[0]->lastmessage, member);
    ASSERT_TRUE(center->showMessageCenterWindow());
    ASSERT_TRUE(centerHost.popup() && centerHost.popup()->isVisible());
    walked << centerHost.popup();
    msgcenter::IMMessageStatusItemController::setPlatform([] { return QRect(600, 0, 30, 22); },
                                                          nullptr);
    msgcenter::IMMessageStatusItemController* item =
        msgcenter::IMMessageStatusItemController::statusItemController();
    item->toggleStatusBarPanel();
    msgcenter::IMMessagePanelController* panel = item->panelController();
    ASSERT_TRUE(panel->isVisible());
    if (QAbstractAnimation* opening = panel->openingAnimation())
        opening->setCurrentTime(opening->totalDuration());
    walked << panel;

    for (QWidget* w : walked) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << w->metaObject()->className();
        PaintAndShowTips(w);
    }
    auto showTip = [](QWidget* over, const QString& tip) {
        if (tip.isEmpty()) return;
        QToolTip::showText(QPoint(40, 40), tip, over);
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->inherits("QTipLabel") && t->isVisible()) t->grab();
        QToolTip::hideText();
    };
    for (int r = 0; r < groups.rowCount(); ++r)
        showTip(&groupList, groups.index(r, 0).data(Qt::ToolTipRole).toString());
    for (QAbstractItemView* v : chat->window()->findChildren<QAbstractItemView*>()) {
        QAbstractItemModel* m = v->model();
        for (int r = 0; m && r < m->rowCount(); ++r)
            showTip(v, m->index(r, 0).data(Qt::ToolTipRole).toString());
    }
    QListWidget* grid = popup.messageCollectionView();
    for (QListWidget* g : {grid, centerHost.popup()->messageCollectionView()})
        for (int i = 0; i < g->count(); ++i) showTip(g, g->item(i)->toolTip());
    // The panel's rows show the sender's name and message when the pointer is over them.
    QWidget* rowsView = panel->tableView();
    QTest::mouseMove(rowsView, QPoint(100, 30));
    rowsView->grab();
    QCoreApplication::processEvents();

    int shown = 0;
    for (QWidget* w : walked)
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (!l->text().contains(img)) continue;
            ++shown;
            EXPECT_EQ(l->textFormat(), Qt::PlainText)
                << w->metaObject()->className() << "/" << l->objectName().toStdString();
        }
    EXPECT_GE(shown, 2);
    auto* name = chat->window()->findChild<QLabel*>("groupNameTextField");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), groupName);
    EXPECT_TRUE(verify->titleTextField()->text().contains(groupName));
    EXPECT_TRUE(verify->titleTextField()->text().contains(member));
    EXPECT_EQ(groups.index(0, 0).data().toString(), groupName);
    ASSERT_EQ(grid->count(), 1);
    EXPECT_TRUE(grid->item(0)->text().startsWith(member));

    EXPECT_FALSE(watch.end()) << "a window opened the file a group's or sender's text named";
    EXPECT_EQ(watch.probeErrno(), ENXIO);

    popup.hide();
    msgcenter::IMMessageStatusItemController::uninit();
    msgcenter::IMMessageStatusItemController::setPlatform(nullptr, nullptr);
    center->resetMessageCenter();
    center->setHost(nullptr);
    IMGroupApproval::closeAllRequestWindows();
    IMGroupBuddyInviteVerifyController::groupBuddyInviteVerifyController()->closeAllWindow();
    chats->closeAllChatWindow();
    chats->setHost(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    IMGroupApproval::setModel(nullptr);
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
