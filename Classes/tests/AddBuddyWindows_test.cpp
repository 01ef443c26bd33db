// The add-buddy request window and the windows that answer a request, on their own over a
// table of contacts and a recorder of the requests: what each checks and refuses with which
// text, what it sends, which buddy list it uses, and how it shows what an asker sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <memory>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"
#include "Classes/AddBuddy/IMAddBuddyVerifyController.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/UserInfoWindow/IMUserInfoWindowController.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/WindowTestSupport.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using windowtest::U;

// Looks accounts up in the table (by Talvex number or mobile number) and records requests.
class CRequests : public IBuddyRequests {
public:
    explicit CRequests(shelltest::CTableSource& source) : m_source(source) {}
    void findBuddyInfoByUserID(const QString& account, int kind) override {
        calls << QString("find %1 %2").arg(kind).arg(account);
        IMContactReader* reader = IMContactReader::getContactReader();
        reader->releaseFindBuddyInfo();
        for (const auto& [h, c] : m_source.contacts)
            if ((kind == 1 && c.sid == account) || (kind == 2 && c.mobileNum == account)) {
                auto info = std::make_unique<IMBuddyInfo>();
                info->setBuddyInfoData(&c);
                reader->setFindBuddyInfo(std::move(info));
            }
    }
    QString addNewBuddy(int kind, const QString& account, const QString& localName,
                        const QString& description, int groupID, int phraseID) override {
        calls << QString("add %1 %2 [%3] [%4] %5 %6")
                     .arg(kind)
                     .arg(account, localName, description)
                     .arg(groupID)
                     .arg(phraseID);
        return refusal;
    }
    void handleInviteBuddy(int handle, bool byMobile, bool accept, const QString& localName,
                           int groupID, bool block) override {
        calls << QString("answer %1 mobile=%2 accept=%3 [%4] %5 block=%6")
                     .arg(handle)
                     .arg(byMobile)
                     .arg(accept)
                     .arg(localName)
                     .arg(groupID)
                     .arg(block);
    }
    void requestBuddyInfo(int handle) override { calls << QString("info %1").arg(handle); }
    QStringList calls;
    QString refusal;

private:
    shelltest::CTableSource& m_source;
};

TBuddyCatalog Person(int handle, const char* nickname, const char* sid, const char* mobile,
                     std::vector<int> groups) {
    TBuddyCatalog c = shelltest::TableBuddy(handle, "", std::move(groups));
    c.nickname = U(nickname);
    c.sid = U(sid);
    c.mobileNum = U(mobile);
    return c;
}

class AddBuddyWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_source.groups = {{1, U("同学")}, {2, U("同事")}, {3, U("家人")}, {5, U("空组")}};
        m_source.contacts = {
            {11, Person(11, "王小明", "916000011", "13800000011", {1, 2})},
            {12, Person(12, "李四", "916000012", "", {3})},
            {13, Person(13, "坏人", "916000013", "", {})},
            {20, Person(20, "Cleo", "916000003", "13800000003", {-1})},
        };
        m_source.contacts[13].blockedHandle = 7;
        m_source.contacts[20].contactType = 6;
        m_source.contacts[20].relationStatus = 0;
        IMContactReader::getContactReader()->setContactSource(&m_source);
        IMContactReader::getContactReader()->updateContactData();
        IMUserInfoReader* me = IMUserInfoReader::getUserInfoReader();
        m_saved = {me->talvexID, me->mobileNum, me->nickname};
        me->talvexID = "916000001";
        me->mobileNum = "13800000001";
        me->nickname = "Alice";
        add()->setRequests(&m_requests);
        add()->isMobileNum = [](const QString& s) { return s.startsWith("138"); };
        verify()->setRequests(&m_requests);
        verify()->initializeAddBuddyVerifyController();
    }
    void TearDown() override {
        if (add()->loadedWindow()) add()->loadedWindow()->reject();
        verify()->closeAllWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        add()->setRequests(nullptr);
        add()->isMobileNum = nullptr;
        verify()->setRequests(nullptr);
        IMUserInfoReader* me = IMUserInfoReader::getUserInfoReader();
        me->talvexID = m_saved[0];
        me->mobileNum = m_saved[1];
        me->nickname = m_saved[2];
        IMContactReader::getContactReader()->releaseFindBuddyInfo();
        IMContactReader::getContactReader()->clearContactData();
        IMContactReader::getContactReader()->setContactSource(nullptr);
        IMAlertController::alertController()->stopAllAlerts();
    }
    static IMAddBuddyRequestWindowController* add() {
        return IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController();
    }
    static IMAddBuddyVerifyController* verify() {
        return IMAddBuddyVerifyController::getAddBuddyVerifyController();
    }
    // Opens the window empty and types the account as the user would.
    void typeAccount(const char* account) {
        if (add()->loadedWindow()) add()->loadedWindow()->reject();
        add()->showWithAccount(QString(), nullptr);
        add()->accountTextField()->clear();
        windowtest::Type(add()->accountTextField(), U(account));
    }
    // The user chooses the list by its name, as in the pop-up.
    static void Pick(QComboBox* lists, const char* name) {
        const int place = lists->findText(U(name));
        ASSERT_GE(place, 0) << name;
        lists->setCurrentIndex(place);
        Q_EMIT lists->activated(place);
    }
    static int FirstOffered() {
        return IMContactReader::getContactReader()->getGroupIDsExceptStrangerBlacklist().front();
    }
    static TBuddyApplication Application(int handle, bool mobile, const char* words, int phrase) {
        return {handle, QString::number(916000000 + handle), mobile, U(words), phrase};
    }

    shelltest::CTableSource m_source;
    CRequests m_requests{m_source};
    QStringList m_saved;
};

TEST_F(AddBuddyWindowsTest, ConfirmRefusesWithTheTextOfEachCaseOrSends) {
    const struct {
        const char* account;
        const char* userName;  // null: the prefilled nickname
        const char* refusal;   // the model's immediate answer
        int findType;
        const char* alert;  // null: none
        const char* sent;   // null: nothing
    } cases[] = {
        {"12345678901", nullptr, "", 0, "请输入正确的帐号。", nullptr},  // not the operator's
        {"1234567890", nullptr, "", 0, "请输入正确的帐号。", nullptr},
        {"916000001", nullptr, "", 1, "您不能添加自己为好友。", nullptr},
        {"13800000001", nullptr, "", 1, "您不能添加自己为好友。", nullptr},
        {"916000003", "", "", 2, "请输入您的姓名。", nullptr},
        {"916000011", nullptr, "", 2,
         "“王小明(916000011)”已经是您的Talvex好友，所在组“同学”，“同事”。", nullptr},
        {"916000013", nullptr, "", 2, "“坏人(916000013)”已经是您的Talvex好友，所在组“黑名单”。",
         nullptr},
        {"916000003", nullptr, "", 2, nullptr, "add 1 916000003 [Cleo] [Alice] 0 0"},
        {"13800000003", "阿丽", "", 2, nullptr, "add 2 13800000003 [Cleo] [阿丽] 0 0"},
        {"916000003", nullptr, "您不能添加自己为好友。", 2, "您不能添加自己为好友。",
         "add 1 916000003 [Cleo] [Alice] 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        m_requests.calls.clear();
        m_requests.refusal = U(c.refusal);
        typeAccount(c.account);
        EXPECT_EQ(add()->findType(), c.findType);
        // The own account shows the own portrait and opens the own profile.
        EXPECT_EQ(add()->portraitButton()->isEnabled(), c.findType != 0);
        if (c.userName) add()->userNameTextField()->setText(U(c.userName));
        windowtest::CAlertAnswerer answer;
        add()->confirmButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(answer.contents(), c.alert ? QStringList{U(c.alert)} : QStringList{});
        QStringList sent = m_requests.calls.filter("add ");
        EXPECT_EQ(sent, c.sent ? QStringList{U(c.sent)} : QStringList{});
        // Only a request the model took closes the window.
        EXPECT_EQ(add()->window()->isVisible(), c.alert != nullptr);
    }
}

// The own account's portrait opens the own profile; with no main window to turn from, it simply
// shows, and a second click only brings it forward.
TEST_F(AddBuddyWindowsTest, TheOwnPortraitOpensTheOwnProfile) {
    typeAccount("916000001");
    ASSERT_EQ(add()->findType(), 1);
    add()->portraitButton()->click();
    IMUserInfoWindowController* own = IMUserInfoWindowController::getUserInfoWindowController();
    EXPECT_TRUE(own->isVisible());
    add()->portraitButton()->click();
    EXPECT_TRUE(own->isVisible());
    IMUserInfoWindowController::releaseUserInfoWindowController();
}

TEST_F(AddBuddyWindowsTest, TheChosenListIsAnIdAndSurvivesChangesOfTheLists) {
    // Offered: 未分组 0, 同学 1, 同事 2, 家人 3. 李四's first list is the fourth place.
    add()->showWithAccount("916000012",
                           IMContactReader::getContactReader()->getBuddyInfoWithBuddyID(12));
    EXPECT_EQ(add()->accountTextField()->cursorPosition(), 9);  // examined at once, caret at end
    EXPECT_EQ(m_requests.calls.join("|"), QString("find 1 916000012"));
    EXPECT_EQ(add()->curGroupID(), 3);
    EXPECT_EQ(add()->groupPopUpButton()->currentText(), U("家人"));
    // The name shows once the person's data is in.
    EXPECT_EQ(add()->showNameTextField()->text(), QString());
    IMNotificationCenter::defaultCenter().postNotification("update add buddy info");
    EXPECT_EQ(add()->showNameTextField()->text(), U("李四"));
    // The user picks 空组; that list is then deleted on the server: no place is selected and
    // the first offered list takes the request.
    Pick(add()->groupPopUpButton(), "空组");
    EXPECT_EQ(add()->curGroupID(), 5);
    IMContactReader::getContactReader()->modifyGroup(2, 5, QString());
    EXPECT_EQ(add()->groupPopUpButton()->currentIndex(), -1);
    EXPECT_EQ(add()->curGroupID(), FirstOffered());
    // A new list made meanwhile becomes the chosen one.
    IMContactReader::getContactReader()->modifyGroup(1, 4, U("新朋友"));
    EXPECT_EQ(add()->curGroupID(), 4);
    EXPECT_EQ(add()->groupPopUpButton()->currentText(), U("新朋友"));
    // Signed out, nothing can be sent from the window.
    add()->updateControlStatusWithIsLogOff(true);
    EXPECT_FALSE(add()->confirmButton()->isEnabled());
    EXPECT_FALSE(add()->addGroupButton()->isEnabled());
    add()->updateControlStatusWithIsLogOff(false);
    EXPECT_TRUE(add()->confirmButton()->isEnabled());
}

TEST(AddBuddyResultTextTest, LateOutcomesOfARequestShowTheirTexts) {
    const struct {
        int status;
        std::vector<std::pair<int, int>> results;
        int kind;
        const char* text;
    } cases[] = {
        {22222420, {{22222404, 0}}, 1, ""},  // the picture window answers first
        {22222421, {{22222404, 0}}, 1, ""},
        {200, {{22222404, 0}}, 1, "您输入的Talvex号不存在。"},
        {200, {{22222404, 0}}, 2, "您输入的手机号不存在。"},
        {200, {{22222406, 0}}, 1, "您输入的信息存在敏感词汇，请重新输入。"},
        {200, {{22222486, 0}}, 1, "您添加好友的次数已经达到上限。"},
        {200, {{22222495, 1}}, 1, "添加好友次数已经达到日上限，请您明天再试。"},
        {200, {{22222495, 7}}, 1, "不能添加非Corvane用户为好友。"},
        {200, {{22222495, 9}}, 1, ""},
        {200, {{22222495, 77}}, 1, "Talvex发生内部错误。"},
        {200, {{22222521, 0}}, 1, "该用户已经是您的好友。"},
        {200, {{22222200, 0}}, 1, ""},
        {200, {}, 1, ""},
        {22562406, {{22222200, 0}}, 1, "您输入的信息存在敏感词汇，请重新输入。"},
        {22562406, {}, 1, "您输入的信息存在敏感词汇，请重新输入。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(AddBuddyResultText(c.status, c.results, c.kind), U(c.text));
    }
}

TEST_F(AddBuddyWindowsTest, OneWindowPerAskerShowingWhoAsksAndHow) {
    ASSERT_TRUE(verify()->showAddBuddyVerifyWindow(Application(11, true, "小明", 1)));
    ASSERT_TRUE(verify()->showAddBuddyVerifyWindow(Application(12, false, "", 7)));
    // A second request from the same asker reuses its window and keeps the first one's words.
    ASSERT_TRUE(verify()->showAddBuddyVerifyWindow(Application(11, false, "别人", 2)));
    EXPECT_EQ(verify()->windowCount(), 2u);
    IMAddBuddyVerifyWindowController* byMobile = verify()->windowController(11);
    IMAddBuddyVerifyWindowController* bySid = verify()->windowController(12);
    EXPECT_EQ(byMobile->descriptionTextField()->text(),
              U("您好，我是小明(手机号：13800000011)，成为我的Talvex好友，随时随地保持联系。"));
    EXPECT_TRUE(byMobile->warningTextField()->isVisible());
    EXPECT_EQ(byMobile->window()->height(), IMAddBuddyVerifyWindowController::kHeightWithWarning);
    EXPECT_EQ(byMobile->window()->windowTitle(), U("来自王小明的邀请函"));
    EXPECT_EQ(byMobile->showNameTextField()->text(), U("王小明"));
    // No introduction: the asker's Talvex number; a phrase id out of range: no phrase.
    EXPECT_EQ(bySid->descriptionTextField()->text(),
              U("您好，我是916000012(Talvex号：916000012)，"));
    EXPECT_FALSE(bySid->warningTextField()->isVisible());
    EXPECT_EQ(bySid->window()->height(), IMAddBuddyVerifyWindowController::kHeight);
    EXPECT_TRUE(bySid->viewInfoButton()->isEnabled());
    EXPECT_EQ(m_requests.calls, (QStringList{"info 11", "info 12"}));
    // Data that changes later reaches the open window.
    m_source.contacts[12].nickname = U("李老四");
    verify()->updateBuddyInfoChanged({12, 99});
    EXPECT_EQ(bySid->window()->windowTitle(), U("来自李老四的邀请函"));
}

TEST_F(AddBuddyWindowsTest, AcceptRefuseBlockAndPutAwaySendWhatTheUserChose) {
    auto open = [&](int handle, bool mobile) {
        verify()->showAddBuddyVerifyWindow(Application(handle, mobile, "hi", 0));
        return verify()->windowController(handle);
    };
    // Accept with a local name and a list.
    IMAddBuddyVerifyWindowController* w = open(20, true);
    w->showNameTextField()->setText(U("小克"));
    Pick(w->groupPopUpButton(), "同事");
    m_requests.calls.clear();
    w->confirmButton()->click();
    EXPECT_EQ(m_requests.calls.join("|"), QString("answer 20 mobile=1 accept=1 [小克] 2 block=0"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(verify()->windowController(20), nullptr);
    // Refuse: the accept controls go, the block box comes; its mark blocks.
    w = open(20, false);
    w->refuseButton()->click();
    EXPECT_FALSE(w->showNameTextField()->isEnabled());
    EXPECT_FALSE(w->groupPopUpButton()->isEnabled());
    EXPECT_FALSE(w->addGroupButton()->isEnabled());
    EXPECT_TRUE(w->refuseContactButton()->isEnabled());
    w->refuseContactButton()->setChecked(true);
    m_requests.calls.clear();
    w->confirmButton()->click();
    EXPECT_EQ(m_requests.calls.join("|"), QString("answer 20 mobile=0 accept=0 [Cleo] 0 block=1"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Back to accept: the box is disabled again and its mark no longer blocks.
    w = open(20, false);
    w->refuseButton()->click();
    w->refuseContactButton()->setChecked(true);
    w->acceptButton()->click();
    EXPECT_FALSE(w->refuseContactButton()->isEnabled());
    m_requests.calls.clear();
    w->confirmButton()->click();
    EXPECT_EQ(m_requests.calls.join("|"), QString("answer 20 mobile=0 accept=1 [Cleo] 0 block=0"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Put away, by the button or by signing out: nothing is sent.
    m_requests.calls.clear();
    open(20, false)->cancelButton()->click();
    open(11, false);
    open(12, false);
    verify()->closeAllWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(verify()->windowCount(), 0u);
    EXPECT_TRUE(m_requests.calls.filter("answer").isEmpty());
    // Deleting the chosen list selects no place and answers with the first offered list.
    w = open(20, false);
    Pick(w->groupPopUpButton(), "空组");
    IMContactReader::getContactReader()->modifyGroup(2, 5, QString());
    EXPECT_EQ(w->groupPopUpButton()->currentIndex(), -1);
    m_requests.calls.clear();
    w->confirmButton()->click();
    EXPECT_EQ(m_requests.calls.join("|"),
              QString("answer 20 mobile=0 accept=1 [Cleo] %1 block=0").arg(FirstOffered()));
}

// The core's request event reaches the window through the adapter with its own texts; a
// later change of the asker's data and a portrait that arrives refresh the open window.
TEST_F(AddBuddyWindowsTest, TheCoresRequestEventOpensTheAskersWindow) {
    const _QzSignalSet slots = qzadapter::MakeSignalSet();
    ASSERT_NE(slots.OnAddBuddyApplication, nullptr);
    const std::wstring sid = L"916000003", words = L"Cleo here";
    slots.OnAddBuddyApplication(0, {20, sid.c_str(), true, words.c_str(), 4});
    IMAddBuddyVerifyWindowController* w = verify()->windowController(20);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isByMobileNum());
    EXPECT_EQ(w->description(), "Cleo here");
    EXPECT_EQ(w->invitePhrase(), U("我的新家在Talvex，一起来聊天吧。"));
    m_source.contacts[20].nickname = "Cleopatra";
    const _QzContactChangedArgs change{20, 0};
    slots.OnContactsInfoChanged(0, {1, &change});
    EXPECT_EQ(w->window()->windowTitle(), U("来自Cleopatra的邀请函"));
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    picture.save(&buffer, "PNG");
    _QzContactPortraitReceivedArgs portrait{};
    portrait.contact = 20;
    portrait.portrait.image.bytes = reinterpret_cast<const uint8_t*>(png.constData());
    portrait.portrait.image.count = static_cast<uint32_t>(png.size());
    slots.OnContactPortraitReceived(0, portrait);
    EXPECT_FALSE(w->buddyInfo()->portraitImage.isNull());
}

QStringList g_logged;
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_logged << text; }

TEST_F(AddBuddyWindowsTest, WhatTheAskerSentShowsAsPlainCutTextAndAnUnknownAskerOpensNothing) {
    const QString markup = U("<b>大</b><img src=\"file:///etc/passwd\"><a href='x'>点</a>");
    const QString control = U("a\x01"
                              "b\nc\r\td\x7f") +
                            QChar(0x2028) + QChar(0x85) + "e";
    const QString longText = QString(10000, QChar(0x4e00));
    QString pairs;
    for (int i = 0; i < 40; ++i) pairs += QString::fromUtf8("😀");  // surrogate pairs
    const struct {
        QString words;
        QString shown;  // the introduction as the window shows it
    } cases[] = {
        {markup, markup.left(IMAddBuddyVerifyWindowController::kDescriptionLimit)},
        {control, "a b c  d   e"},
        {longText,
         longText.left(IMAddBuddyVerifyWindowController::kDescriptionLimit) + QChar(0x2026)},
        {pairs, pairs.left(2 * IMAddBuddyVerifyWindowController::kDescriptionLimit)},
    };
    for (const auto& c : cases) {
        verify()->showAddBuddyVerifyWindow({20, "916000003", false, c.words, 3});
        IMAddBuddyVerifyWindowController* w = verify()->windowController(20);
        QLabel* label = w->descriptionTextField();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), U("您好，我是") + c.shown + U("(手机号：13800000003)，") +
                                     U("我在Talvex上，加我为好友，保持联系。"));
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A request for a contact the core no longer has: no window, a log line.
    g_logged.clear();
    const QtMessageHandler old = qInstallMessageHandler(&Capture);
    EXPECT_FALSE(verify()->showAddBuddyVerifyWindow(Application(404, false, "hi", 0)));
    EXPECT_FALSE(verify()->showAddBuddyVerifyWindow(Application(0, false, "hi", 0)));
    qInstallMessageHandler(old);
    EXPECT_EQ(verify()->windowCount(), 0u);
    ASSERT_EQ(g_logged.size(), 2);
    EXPECT_TRUE(g_logged[0].contains("404")) << g_logged[0].toStdString();
}

}  // namespace

// A flood of requests: a few windows at once, the rest in line in the order they came; each
// asker's window comes up in its turn and every one of them is answered; an asker who asks
// again while in line keeps one place; signing out empties the line.
TEST_F(AddBuddyWindowsTest, AFloodOfRequestsWaitsInLineAndEachReachesTheUser) {
    constexpr int kAskers = 10;
    for (int h = 100; h < 100 + kAskers; ++h)
        m_source.contacts[h] =
            Person(h, "陌生人", QByteArray::number(916000000 + h).constData(), "", {});
    IMContactReader::getContactReader()->updateContactData();
    const size_t open = IMAddBuddyVerifyController::kMaxOpenWindows;
    auto shownDialogs = [] {
        size_t n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "IMAddBuddyVerifyWindowController") ++n;
        return n;
    };
    for (int h = 100; h < 100 + kAskers; ++h)
        ASSERT_TRUE(verify()->showAddBuddyVerifyWindow(Application(h, false, "hello", 0)));
    // Asking again from the line or from an open window takes no second place.
    ASSERT_TRUE(verify()->showAddBuddyVerifyWindow(Application(105, false, "again", 1)));
    ASSERT_TRUE(verify()->showAddBuddyVerifyWindow(Application(100, false, "again", 1)));
    EXPECT_EQ(verify()->windowCount(), open);
    EXPECT_EQ(shownDialogs(), open);
    EXPECT_EQ(verify()->waitingCount(), kAskers - open);
    for (int h = 100; h < 100 + static_cast<int>(open); ++h)
        EXPECT_NE(verify()->windowController(h), nullptr) << h;
    EXPECT_EQ(verify()->windowController(100 + static_cast<int>(open)), nullptr);
    EXPECT_EQ(verify()->getInviteBuddyInfo(105), nullptr);
    // The user answers the oldest window each time: the next in line comes up, with its own
    // first words, until every asker is answered.
    m_requests.calls.clear();
    for (int h = 100; h < 100 + kAskers; ++h) {
        IMAddBuddyVerifyWindowController* w = verify()->windowController(h);
        ASSERT_NE(w, nullptr) << h;
        EXPECT_TRUE(w->window()->isVisible()) << h;
        EXPECT_TRUE(w->descriptionTextField()->text().startsWith(U("您好，我是hello"))) << h;
        EXPECT_LE(verify()->windowCount(), open);
        w->confirmButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(m_requests.calls.filter("answer").size(), kAskers);
    for (int h = 100; h < 100 + kAskers; ++h)
        EXPECT_EQ(m_requests.calls.filter(QString("answer %1 ").arg(h)).size(), 1) << h;
    EXPECT_EQ(verify()->windowCount(), 0u);
    EXPECT_EQ(verify()->waitingCount(), 0u);

    // An asker the core forgot while in line is passed over; signing out empties the line.
    for (int h = 100; h < 100 + kAskers; ++h)
        verify()->showAddBuddyVerifyWindow(Application(h, false, "hello", 0));
    m_source.contacts.erase(100 + static_cast<int>(open));
    verify()->windowController(100)->cancelButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(verify()->windowController(100 + static_cast<int>(open)), nullptr);
    EXPECT_NE(verify()->windowController(101 + static_cast<int>(open)), nullptr);
    m_requests.calls.clear();
    verify()->closeAllWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(verify()->windowCount(), 0u);
    EXPECT_EQ(verify()->waitingCount(), 0u);
    EXPECT_TRUE(m_requests.calls.filter("answer").isEmpty());
}
