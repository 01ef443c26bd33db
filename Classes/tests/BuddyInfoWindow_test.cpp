// The buddy profile window on the offscreen platform: what it shows for a person, the local
// name edited in place (Return, a click elsewhere, the GB 18030 limit, an emptied field), the
// window table, and the birthday's animal and star sign against python3-lunardate.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "Classes/AddBuddy/IMAddBuddyRequestWindowController.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/IMInputView.h"
#include "Classes/CustomControl/IMLevelView.h"
#include "Classes/MainWindow/IMBuddyOutlineViewDataSource.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMServiceUtility.h"
#include "Classes/Utility/IMWorldAreaParser.h"
#include "Classes/tests/ContactTableSource.h"
#include "Classes/tests/PortraitPattern.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
using shelltest::ShowsHalves;

// Types text as one key press carrying it (QTest types ASCII only).
void Type(QWidget* field, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
}

class CRecordingRequests : public IBuddyInfoRequests {
public:
    void addShowName(const QString& name, int handle) override { names.push_back({name, handle}); }
    void sendAsyncBuddyInfoRequestWithBuddyHandle(int handle) override {
        details.push_back(handle);
    }
    bool isOfflineBrowsing() override { return browsing; }
    std::vector<std::pair<QString, int>> names;
    std::vector<int> details;
    bool browsing = false;
};

class BuddyInfoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        IMWorldAreaParser::getWorldAreaParser()->initializeDefault();
        m_source.groups = {{1, U("同学")}};
        TBuddyCatalog b = shelltest::TableBuddy(11, "小明", {1});
        b.nickname = U("Ming");
        b.moodPhrase = U("今天很开心");
        b.scoreLevel = 40;
        b.isBirthdayValid = true;
        b.birthdayYear = 1800;  // older than anybody: counted from 110 years back
        b.birthdayMonth = 2;
        b.birthdayDay = 4;
        b.zodiac = 2;
        b.constellation = 2;
        b.nation = "CN";
        b.province = "BJ";
        m_source.contacts[11] = b;
        m_source.contacts[15] = shelltest::TableBuddy(15, "陌生人甲", {-1});
        Contacts()->setContactSource(&m_source);
        Contacts()->updateContactData();
        Contacts()->stopLoadBuddyImage();
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider([] { return 4; });
        IMUserInfoReader::getUserInfoReader()->loginStatus = 400;
        Controller()->setRequests(&m_requests);
    }
    void TearDown() override {
        Controller()->closeAllBuddyInfoWindows();
        Controller()->setRequests(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Contacts()->clearContactData();
        Contacts()->setContactSource(nullptr);
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider(nullptr);
    }
    static IMContactReader* Contacts() { return IMContactReader::getContactReader(); }
    static IMBuddyInfoController* Controller() {
        return IMBuddyInfoController::getBuddyInfoController();
    }
    IMBuddyInfoWindowController* open(int id) {
        IMBuddyInfoWindowController* w = Controller()->showBuddyInfoWindowWithBuddyID(id, 0, 0);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    QString text(IMBuddyInfoWindowController* w, const char* field) {
        return w->field(field)->text();
    }
    shelltest::CTableSource m_source;
    CRecordingRequests m_requests;
};

TEST_F(BuddyInfoWindowTest, ShowsThePersonsProfile) {
    IMBuddyInfoWindowController* w = open(11);
    EXPECT_EQ(m_requests.details, std::vector<int>({11}));
    EXPECT_EQ(text(w, "nicknameTextField"), "Ming");
    EXPECT_EQ(w->showNameInputView()->title(), U("小明"));
    EXPECT_EQ(text(w, "moodPhraseTextField"), U("今天很开心"));
    EXPECT_EQ(text(w, "talvexIDTextField"), "100011");
    EXPECT_EQ(text(w, "mobileNumTextField"), U("未绑定手机号"));
    const int age = IMServiceUtility::getAgeWithYear(QDate::currentDate().year() - 110, 2, 4);
    EXPECT_TRUE(age == 110 || age == 109);
    EXPECT_EQ(text(w, "birthdayTextField"), QString::asprintf(" 2月 4日   (%d岁)", age));
    EXPECT_EQ(text(w, "zodiacTextField"), U("牛"));
    EXPECT_EQ(text(w, "constellationTextField"), U("水瓶"));
    EXPECT_EQ(text(w, "regionTextField"), U("中国    北京市"));
    EXPECT_EQ(text(w, "bloodTextField"), U("未知"));
    // Level 40: cup, gold, silver, bronze.
    EXPECT_EQ(static_cast<IMLevelView*>(w->findChild<QWidget*>("levelView"))->shownIcons(),
              QStringList(
                  {"level_icon_cup", "level_icon_gold", "level_icon_silver", "level_icon_bronze"}));
    EXPECT_EQ(w->findChild<QWidget*>("levelView")->toolTip(), U("等级: 40"));
    EXPECT_TRUE(w->returnButton()->isVisibleTo(w));
    EXPECT_FALSE(w->addBuddyButton()->isVisibleTo(w));
    EXPECT_TRUE(w->showNameInputView()->isEnable());
}

TEST_F(BuddyInfoWindowTest, WithoutBirthdayOrRegionTheFieldsSayNotPublic) {
    m_source.contacts[11].isBirthdayValid = false;
    m_source.contacts[11].nation = "";
    m_source.contacts[11].scoreLevel = 0;
    Contacts()->updateContactData();
    IMBuddyInfoWindowController* w = open(11);
    for (const char* f :
         {"birthdayTextField", "zodiacTextField", "constellationTextField", "regionTextField"})
        EXPECT_EQ(text(w, f), U("未公开")) << f;
    EXPECT_TRUE(w->findChild<QLabel*>("newBuddyLevelTextField")->isVisibleTo(w));
    EXPECT_EQ(w->findChild<QWidget*>("levelView")->toolTip(), U("等级: 0"));
}

TEST_F(BuddyInfoWindowTest, LocalNameEditedInPlace) {
    IMBuddyInfoWindowController* w = open(11);
    IMInputView* view = w->showNameInputView();
    QLineEdit* field = view->inputTextField();
    EXPECT_FALSE(view->isEditing());
    // Return commits.
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(view->isEditing());
    field->selectAll();
    Type(field, U("新名字"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(view->isEditing());
    ASSERT_EQ(m_requests.names.size(), 1u);
    EXPECT_EQ(m_requests.names[0], std::make_pair(U("新名字"), 11));

    // A click elsewhere in the window commits, once.
    m_requests.names.clear();
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, "Bob");
    QTest::mouseClick(w->findChild<QLabel*>("regionTextField"), Qt::LeftButton);
    EXPECT_FALSE(view->isEditing());
    ASSERT_EQ(m_requests.names.size(), 1u);
    EXPECT_EQ(m_requests.names[0].first, "Bob");

    // An emptied field keeps the stored name and sends nothing.
    m_requests.names.clear();
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(m_requests.names.empty());
    EXPECT_EQ(view->title(), U("小明"));
    EXPECT_EQ(field->text(), U("小明"));

    // At most 20 bytes of GB 18030: ten Chinese characters of eleven.
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    Type(field, U("一二三四五六七八九十壹"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(m_requests.names.size(), 1u);
    EXPECT_EQ(m_requests.names[0].first, U("一二三四五六七八九十"));
}

TEST_F(BuddyInfoWindowTest, StoredNameComesBackFromTheModel) {
    IMBuddyInfoWindowController* w = open(11);
    m_source.contacts[11].localName = U("老王");
    Contacts()->updateBuddyList({{11, IMBuddyInfo::kLocalName}});
    EXPECT_EQ(w->showNameInputView()->title(), U("老王"));
    EXPECT_EQ(text(w, "regionTextField"), U("中国    北京市"));  // details read again
}

TEST_F(BuddyInfoWindowTest, StrangersAndSignedOutUsersCannotRename) {
    IMBuddyInfoWindowController* s = open(15);
    EXPECT_FALSE(s->showNameInputView()->isEnable());
    EXPECT_TRUE(s->addBuddyButton()->isVisibleTo(s));
    // Adding the stranger opens the add-buddy window with the stranger's account.
    s->addBuddyButton()->click();
    auto* add = IMAddBuddyRequestWindowController::getAddBuddyRequestWindowController();
    ASSERT_NE(add->loadedWindow(), nullptr);
    EXPECT_TRUE(add->loadedWindow()->isVisible());
    EXPECT_EQ(add->accountTextField()->text(), Contacts()->getBuddyInfoWithBuddyID(15)->sID);
    add->loadedWindow()->reject();
    IMUserInfoReader::getUserInfoReader()->setLoginStateProvider([] { return 0; });
    IMUserInfoReader::getUserInfoReader()->loginStatus = 0;
    IMBuddyInfoWindowController* w = open(11);
    EXPECT_FALSE(w->showNameInputView()->isEnable());
    QTest::mouseClick(w->showNameInputView()->inputTextField(), Qt::LeftButton);
    EXPECT_FALSE(w->showNameInputView()->isEditing());
    IMUserInfoReader::getUserInfoReader()->setLoginStateProvider([] { return 4; });
    IMUserInfoReader::getUserInfoReader()->loginStatus = 400;
    Controller()->updateControlStatusWithIsLogOff(false);
    EXPECT_TRUE(w->showNameInputView()->isEnable());
}

TEST_F(BuddyInfoWindowTest, OneWindowPerPersonUntilItCloses) {
    IMBuddyInfoWindowController* w = open(11);
    EXPECT_EQ(open(11), w);
    EXPECT_EQ(m_requests.details.size(), 1u);  // a visible window is raised, not refilled
    w->close();
    EXPECT_EQ(Controller()->getBuddyInfoWindowControllerWithBuddyID(11), nullptr);
    QPointer<QWidget> gone(w);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // A notification for the person reaches no closed window.
    IMNotificationCenter::defaultCenter().postNotification("buddy portrait image changed", 11);
    m_requests.browsing = true;
    open(11);
    EXPECT_EQ(m_requests.details.size(), 1u);  // offline browsing asks the service nothing
}

// A chat window about to be shown while the person's profile is visible takes the profile's
// place instead of standing beside it; with no profile shown the caller shows it as usual.
TEST_F(BuddyInfoWindowTest, AChatShownWhileTheProfileIsVisibleTakesItsPlace) {
    CConversationController* conversations = CConversationController::GetInstance();
    EXPECT_FALSE(Controller()->showChatWindowFromProfile(11));  // no profile open
    IMBuddyInfoWindowController* w = open(11);
    ASSERT_TRUE(Controller()->showChatWindowFromProfile(11));
    ImChatWndController* chat = conversations->FindByContact(11);
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(Controller()->showChatWindowFromProfile(11));  // hidden now
    conversations->Reset();
}

// Every window that shows a buddy's portrait follows the portraits that arrive through the
// portrait controller, and is not called any more once it is gone: the profile, the chat window
// and the buddy list's model.
TEST_F(BuddyInfoWindowTest, PortraitWindowsFollowArrivalsUntilTheyGo) {
    CPortraitController* portraits = CPortraitController::GetInstance();
    const size_t before = portraits->subscriptionCount();
    IMBuddyInfoWindowController* w = open(11);
    auto chat =
        std::make_unique<chatwnd::ImChatWindow>(std::make_unique<shelltest::QuietChatHost>());
    chat->InitConversation(11, 0);
    chat->InitConversation(11, 0);  // again: still one subscription for the window
    auto list = std::make_unique<IMBuddyOutlineViewDataSource>();
    list->reloadData();
    list->reloadData();  // the list's one subscription follows its rows
    EXPECT_EQ(portraits->subscriptionCount(), before + 3);
    std::vector<int> repainted;
    QObject::connect(list.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& i, const QModelIndex&) {
                         repainted.push_back(list->nodeObject(i)->nodeID);
                     });
    auto* chatPortrait = chat->window()->findChild<QToolButton*>("buddyPortraitBtn");
    ASSERT_NE(chatPortrait, nullptr);
    const auto cell = [&](int handle) {
        const auto rows = list->indexesForBuddy(handle);
        return rows.empty()
                   ? QImage()
                   : rows[0].data(IMBuddyOutlineViewDataSource::kPortraitRole).value<QImage>();
    };
    ASSERT_FALSE(ShowsHalves(w->portraitButton()->icon()));
    ASSERT_FALSE(ShowsHalves(chatPortrait->icon()));
    ASSERT_FALSE(ShowsHalves(cell(11)));

    portraits->OnContactPortraitReceivedSignal(11, {shelltest::HalvesPng(), 1234});
    EXPECT_TRUE(ShowsHalves(w->portraitButton()->icon()));
    EXPECT_EQ(w->portraitButton()->accessibleDescription(), "portrait");
    EXPECT_TRUE(ShowsHalves(chatPortrait->icon()));
    EXPECT_TRUE(ShowsHalves(cell(11)));
    EXPECT_EQ(repainted, std::vector<int>{11});
    EXPECT_EQ(Contacts()->getBuddyInfoWithBuddyID(11)->portraitChecksum, 1234);
    // Bytes that make no picture change nothing; another buddy repaints only its own row.
    repainted.clear();
    portraits->OnContactPortraitReceivedSignal(11, {"not a picture", 1235});
    EXPECT_TRUE(ShowsHalves(cell(11)));
    EXPECT_EQ(Contacts()->getBuddyInfoWithBuddyID(11)->portraitChecksum, 1234);
    portraits->OnContactPortraitReceivedSignal(15, {shelltest::HalvesPng(32), 15});
    EXPECT_TRUE(ShowsHalves(cell(15)));
    EXPECT_EQ(std::count(repainted.begin(), repainted.end(), 15), 1);

    // Gone, each window is called no more (under the address checker: no call into freed ones).
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chat.reset();
    list.reset();
    EXPECT_EQ(portraits->subscriptionCount(), before);
    portraits->OnContactPortraitReceivedSignal(11, {shelltest::HalvesPng(64), 1236});
}

// The animal of the lunar year and the star sign of dates around lunar new year and around
// each sign's first day, against python3-lunardate and the usual sign boundaries.
TEST(ProfileBirthday, AnimalAndStarSignAroundTheirBoundaries) {
    const QByteArray out = shelltest::Python(
        "import datetime\n"
        "from lunardate import LunarDate\n"
        "for y in (1950, 1984, 1991, 2000, 2023, 2024, 2033):\n"
        "    ny = LunarDate(y, 1, 1).toSolarDate()\n"
        "    for d in (ny - datetime.timedelta(days=1), ny):\n"
        "        l = LunarDate.fromSolarDate(d.year, d.month, d.day)\n"
        "        print(d.year, d.month, d.day, (l.year - 4) % 12 + 1)\n");
    const char* const animals[] = {"鼠", "牛", "虎", "兔", "龙", "蛇",
                                   "马", "羊", "猴", "鸡", "狗", "猪"};
    int rows = 0;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 4) continue;
        ++rows;
        EXPECT_EQ(
            IMServiceUtility::getZodiacStringWithYear(f[0].toInt(), f[1].toInt(), f[2].toInt()),
            U(animals[f[3].toInt() - 1]))
            << line.toStdString();
    }
    EXPECT_EQ(rows, 14);
    // The first day of each sign, Capricorn first, and the day before it.
    const int starts[12][2] = {{12, 22}, {1, 20}, {2, 19}, {3, 21}, {4, 20},  {5, 21},
                               {6, 22},  {7, 23}, {8, 23}, {9, 23}, {10, 23}, {11, 22}};
    for (int sign = 1; sign <= 12; ++sign) {
        const QDate first(2001, starts[sign - 1][0], starts[sign - 1][1]);
        const QDate before = first.addDays(-1);
        EXPECT_EQ(IMServiceUtility::getConstellationStringWithYear(first.year(), first.month(),
                                                                   first.day()),
                  IMServiceUtility::getConstellationStringWithConstellation(sign))
            << first.toString().toStdString();
        EXPECT_EQ(
            IMServiceUtility::getConstellationStringWithYear(before.year(), before.month(),
                                                             before.day()),
            IMServiceUtility::getConstellationStringWithConstellation(sign == 1 ? 12 : sign - 1))
            << before.toString().toStdString();
    }
    // Age: the birthday itself is the day the age goes up.
    const QDate today(2026, 12, 19);
    EXPECT_EQ(IMServiceUtility::getAgeWithYear(1990, 12, 19, today), 36);
    EXPECT_EQ(IMServiceUtility::getAgeWithYear(1990, 12, 20, today), 35);
    EXPECT_EQ(IMServiceUtility::getAgeWithYear(1800, 1, 1, today), 110);
    EXPECT_EQ(IMServiceUtility::getAgeWithYear(2030, 1, 1, today), 0);
}

}  // namespace
