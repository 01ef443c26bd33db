// The group request windows on the offscreen platform: the answers each window sends to the
// group model (a recording model here), what they show for known and unknown groups, members
// and contacts, hostile texts, the window tables and their keys, and the core's three request
// events reaching them through the adapter's group table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/GroupApproval/IMGroupBuddyInviteVerifyWindowController.h"
#include "Classes/GroupApproval/IMGroupInviteWindowController.h"
#include "Classes/GroupApproval/IMGroupVerifyWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/tests/ContactTableSource.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Answers are appended to vectors and report success, while lookups read maps that a test fills
// beforehand and return nullopt on a miss. A test therefore controls what is known about a member
// or group and afterwards reads back exactly what a window sent.
class CRecordingGroupModel : public IGroupApprovalModel {
public:
    struct TJoinAnswer {
        int group, member, decision;
        QString description;
    };
    // The input is kept by value, so a test can still compare its users after the array behind the
    // original request has been freed.
    struct TInviteAnswer {
        TApproveInviteJoinInput input;
        int decision;
        QString description;
    };
    bool approveGroupJoin(int group, int member, int decision, const QString& d) override {
        joins.push_back({group, member, decision, d});
        return true;
    }
    bool shieldGroupMember(int member) override {
        shielded.push_back(member);
        return true;
    }
    bool acceptGroupInvitation(int group, int inviter) override {
        accepted.push_back({group, inviter});
        return true;
    }
    bool approveInviteGroupJoin(const TApproveInviteJoinInput& input, int decision,
                                const QString& d) override {
        invites.push_back({input, decision, d});
        return true;
    }
    // Reads a different map from loadedMember, so a test can make a member known through one route
    // and not the other: member 6 is only in members, member 7 only in loaded.
    std::optional<TGroupApprovalMember> queryMember(int member) override {
        ++memberQueries;
        const auto it = members.find(member);
        if (it == members.end()) return std::nullopt;
        return it->second;
    }
    std::optional<TGroupApprovalMember> loadedMember(int member) override {
        const auto it = loaded.find(member);
        if (it == loaded.end()) return std::nullopt;
        return it->second;
    }
    std::optional<QString> loadedGroupName(int group) override {
        const auto it = loadedGroups.find(group);
        if (it == loadedGroups.end()) return std::nullopt;
        return it->second;
    }
    // Kept apart from loadedGroupName in the same way. Group 1003 is put only in loadedGroups for
    // the application title, group 1005 only in coreGroups for the invitation text.
    std::optional<QString> queriedGroupName(int group) override {
        const auto it = coreGroups.find(group);
        if (it == coreGroups.end()) return std::nullopt;
        return it->second;
    }
    // Sums the four kinds of answer, so zero proves that no window sent anything of any kind.
    // Lookups do not count.
    size_t answers() const {
        return joins.size() + shielded.size() + accepted.size() + invites.size();
    }

    // Both maps are keyed by the member handle, which is not the contact handle: member 77 carries
    // contact 31 inside its value.
    std::map<int, TGroupApprovalMember> members, loaded;
    std::map<int, QString> loadedGroups, coreGroups;
    std::vector<TJoinAnswer> joins;
    std::vector<int> shielded;
    std::vector<std::pair<int, int>> accepted;
    std::vector<TInviteAnswer> invites;
    int memberQueries = 0;
};

// Contacts the core knows without their being in the buddy lists (applicants, invitees).
class CContactsAndStrangers : public shelltest::CTableSource {
public:
    // The strangers are searched first, so a handle present in both places gets its stranger
    // entry. Handles found in neither place end as the base table decides.
    std::optional<TBuddyCatalog> catalog(int h) override {
        const auto it = strangers.find(h);
        if (it != strangers.end()) return it->second;
        return CTableSource::catalog(h);
    }
    std::map<int, TBuddyCatalog> strangers;
};

// The fixture lends its own model and contact source to objects that outlive it, as raw pointers.
// Both must be taken back in TearDown before the members are destroyed.
class GroupApprovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The member's name "Al" differs from the name of its contact 31, "Bob", so an expected
        // text shows which of the two records it was taken from.
        m_model.members[77] = {1001, 31, U("Al"), {}};
        m_model.loadedGroups[1001] = U("Hikers");
        m_model.coreGroups[1001] = U("Hikers");
        m_source.contacts[31] = shelltest::TableBuddy(31, "Bob");
        m_source.contacts[32] = shelltest::TableBuddy(32, "Carol");
        // The table name is left empty and only the nickname is set, so a button or text reading
        // "Dave" shows the fallback to the nickname.
        TBuddyCatalog stranger = shelltest::TableBuddy(33, "");
        stranger.nickname = U("Dave");
        stranger.contactType = 6;
        stranger.groups = {-1};
        m_source.strangers[33] = stranger;
        // The source has to be in place before updateContactData, which fills the reader from it.
        Contacts()->setContactSource(&m_source);
        Contacts()->updateContactData();
        Contacts()->stopLoadBuddyImage();
        IMGroupApproval::setModel(&m_model);
    }
    // Order matters: the windows go first, while the model and the contacts they may use are still
    // there, and only then are the two pointers cleared.
    void TearDown() override {
        IMGroupApproval::closeAllRequestWindows();
        IMBuddyInfoController::getBuddyInfoController()->closeAllBuddyInfoWindows();
        // No event loop runs between tests, so deferred deletions are carried out here by hand.
        // Otherwise closed windows would survive into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        IMGroupApproval::setModel(nullptr);
        Contacts()->clearContactData();
        Contacts()->setContactSource(nullptr);
    }
    static IMContactReader* Contacts() { return IMContactReader::getContactReader(); }
    static IMGroupVerifyController* Verify() {
        return IMGroupVerifyController::groupVerifyController();
    }
    static IMGroupInviteController* Invite() {
        return IMGroupInviteController::groupInviteController();
    }
    static IMGroupBuddyInviteVerifyController* InviteVerify() {
        return IMGroupBuddyInviteVerifyController::groupBuddyInviteVerifyController();
    }
    // Feeds one join application through the same entry point for each test. The note is only a
    // borrowed pointer and may be null; the braces zero the fields that are not set here.
    static IMGroupVerifyWindowController* Apply(int group, int member, const wchar_t* note) {
        _QzApplyJoinPGroupArgs a{};
        a.groupHandle = group;
        a.memberHandle = member;
        a.note = note;
        return Verify()->showGroupVerifyWindow(a);
    }
    // The result points into the caller's vector and note and owns neither. The vector must stay
    // alive and must not be resized until the call that receives the struct has returned.
    static _QzApproveInviteJoinInput Input(int group, int inviter,
                                           const std::vector<int32_t>& users,
                                           const wchar_t* note = nullptr) {
        _QzApproveInviteJoinInput in{};
        in.handle = group;
        in.inviter = inviter;
        in.users = users.data();
        in.count = static_cast<uint32_t>(users.size());
        in.note = note;
        return in;
    }
    // Gives the profile window open for a contact. Tests compare the result with null to tell
    // whether a click opened one.
    static IMBuddyInfoWindowController* Profile(int contact) {
        return IMBuddyInfoController::getBuddyInfoController()
            ->getBuddyInfoWindowControllerWithBuddyID(contact);
    }
    CRecordingGroupModel m_model;
    CContactsAndStrangers m_source;
};

// The limit counts UTF-16 units, and the ellipsis comes on top of it. With "a" and two smiles,
// limit 2 would split the first pair, so the cut steps back to one unit; limit 3 has room for "a"
// and one whole smile. A text exactly at the limit stays as it is.
TEST(GroupApprovalTextTest, CutsKeepWholeCharacters) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two units
    struct TCase {
        QString text;
        int limit;
        QString cut;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, U("abc…")},
        {"a" + smile + smile, 2, U("a…")},  // the limit falls inside the first pair
        {"a" + smile + smile, 3, "a" + smile + U("…")},
        {QString(), 0, QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(IMGroupApproval::cut(c.text, c.limit), c.cut);
}

// Join applications -----------------------------------------------------------------------

TEST_F(GroupApprovalTest, JoinApplicationAnswersFollowTheChosenRowNotTheBoxAlone) {
    // Decisions run 1 for accept, 2 for refuse and 3 for ignore. The member is blocked only if the
    // box is ticked and the refuse row is still selected on confirming. In "accept after ticking"
    // the tick has no effect, yet the typed text is still sent.
    struct TCase {
        const char* name;
        bool tickInRefuseRow;  // tick the box while the refuse row is selected
        int finalRow;          // the row selected when the user answers
        bool ignore;           // answer with the ignore button instead of confirm
        int decision;
        bool blocks;
        QString description;
    } cases[] = {
        {"refuse for ever", true, 1, false, 2, true, U("太多人了")},
        {"refuse", false, 1, false, 2, false, U("太多人了")},
        {"accept after ticking", true, 0, false, 1, false, U("太多人了")},
        {"accept", false, 0, false, 1, false, QString()},
        {"ignore with the box ticked", true, 1, true, 3, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recordings are emptied for each case, because the checks below expect exactly one
        // answer and read it at index 0.
        m_model.joins.clear();
        m_model.shielded.clear();
        IMGroupVerifyWindowController* w = Apply(1001, 77, L"let me in");
        // The refuse row is chosen first in every case, since the text field and the box are
        // disabled otherwise and click() does nothing on a disabled button.
        w->chooseRow(1)->click();
        if (c.tickInRefuseRow) w->foreverRefuseCheckBox()->click();
        if (!c.description.isEmpty()) w->refuseTextField()->setText(c.description);
        w->chooseRow(c.finalRow)->click();
        (c.ignore ? w->ignoreButton() : w->confirmButton())->click();

        ASSERT_EQ(m_model.joins.size(), 1u);
        EXPECT_EQ(m_model.joins[0].group, 1001);
        EXPECT_EQ(m_model.joins[0].member, 77);
        EXPECT_EQ(m_model.joins[0].decision, c.decision);
        EXPECT_EQ(m_model.joins[0].description, c.description);
        // The block is sent for the member handle 77, not for the applicant's contact handle 31.
        EXPECT_EQ(m_model.shielded, c.blocks ? std::vector<int>{77} : std::vector<int>{});
        EXPECT_EQ(Verify()->windowCount(), 0u) << "an answer closes the window";
        // Each case reports the same group and member again, so the closed window is destroyed
        // before the next one is opened.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Moving back to the accept row disables the box but does not clear it. That is why the answer has
// to look at the selected row and not at the tick alone.
TEST_F(GroupApprovalTest, RefusalFieldsAreEnabledOnlyWhileRefusing) {
    IMGroupVerifyWindowController* w = Apply(1001, 77, nullptr);
    EXPECT_TRUE(w->chooseRow(0)->isChecked());
    EXPECT_FALSE(w->refuseTextField()->isEnabled());
    EXPECT_FALSE(w->foreverRefuseCheckBox()->isEnabled());
    w->chooseRow(1)->click();
    EXPECT_TRUE(w->refuseTextField()->isEnabled());
    EXPECT_TRUE(w->foreverRefuseCheckBox()->isEnabled());
    w->foreverRefuseCheckBox()->click();
    w->chooseRow(0)->click();
    EXPECT_FALSE(w->foreverRefuseCheckBox()->isEnabled());
    EXPECT_TRUE(w->foreverRefuseCheckBox()->isChecked()) << "the tick stays, unused";
}

TEST_F(GroupApprovalTest, JoinApplicationTitleFallsBackToHandlesAndShowsTextsPlainAndCut) {
    const QString longName(10000, QChar('W'));
    m_model.members[78] = {1002, 0, U("<b>Eve</b>"), {}};
    m_model.members[79] = {1001, 0, longName, {}};
    m_model.loadedGroups[1003] = longName;
    // Group 1002 is in no map, so its number stands in for the name; member 88 is likewise unknown
    // and shows as 88. Member and group fall back independently, as the row with member 78 shows.
    struct TCase {
        int group, member;
        QString title;
    } cases[] = {
        {1001, 77, U("Al 申请加入 Hikers")},
        {1002, 88, U("88 申请加入 1002")},  // neither the member nor the group is known
        {1002, 78, U("<b>Eve</b> 申请加入 1002")},
        {1003, 79,
         IMGroupApproval::cut(longName, 40) + U(" 申请加入 ") + IMGroupApproval::cut(longName, 40)},
    };
    for (const auto& c : cases) {
        IMGroupVerifyWindowController* w = Apply(c.group, c.member, nullptr);
        EXPECT_EQ(w->titleTextField()->text(), c.title);
        // A QLabel left on automatic format would detect the tags in "<b>Eve</b>" and draw bold
        // text instead of showing them.
        EXPECT_EQ(w->titleTextField()->textFormat(), Qt::PlainText);
    }
    // The expected title above is built with cut() itself, so this line pins the actual length: 40
    // units and one ellipsis.
    EXPECT_EQ(IMGroupApproval::cut(longName, 40).size(), 41);
    // The four cases use four different pairs and none was answered, so all their windows are
    // still open.
    EXPECT_EQ(Verify()->windowCount(), 4u);
}

TEST_F(GroupApprovalTest, ApplicationNoteIsCopiedAndASecondReportRefreshesTheSameWindow) {
    std::wstring note = L"<i>hello</i> " + std::wstring(10000, L'x');
    IMGroupVerifyWindowController* first = Apply(1001, 77, note.c_str());
    // The overwrite keeps the length, so the text changes in the same buffer. A window that had
    // kept the pointer would now show question marks.
    note.assign(note.size(), L'?');  // the event's text is gone after the call
    EXPECT_TRUE(first->noteTextField()->toPlainText().startsWith(U("<i>hello</i> xxx")));
    // The note has 13 + 10000 characters, so it is cut at the limit; the extra one is the
    // ellipsis.
    EXPECT_EQ(first->noteTextField()->toPlainText().size(), IMGroupApproval::kNoteLimit + 1);
    EXPECT_EQ(first->buddyHandle(), 31);

    IMGroupVerifyWindowController* again = Apply(1001, 77, L"second");
    // The group and member form the window's key. A repeated report finds the open window and
    // replaces its note instead of adding a second window.
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->noteTextField()->toPlainText(), U("second"));
    // Group 1 with member 77 and group 10 with member 0177 do not meet.
    Apply(10, 177, nullptr);
    Apply(1, 77, nullptr);
    EXPECT_EQ(Verify()->windowCount(), 3u);
    EXPECT_NE(Verify()->windowWithKey("1001:77"), nullptr);
}

TEST_F(GroupApprovalTest, MemberInfoOpensTheApplicantsProfileEvenForAStranger) {
    m_model.members[90] = {1001, 33, U("Dave"), {}};
    IMGroupVerifyWindowController* w = Apply(1001, 90, nullptr);
    w->infoButton()->click();
    IMBuddyInfoWindowController* profile = Profile(33);
    ASSERT_NE(profile, nullptr);
    // Type 1 is expected for a contact outside the buddy lists; the listed contact 31 gives type 0
    // in the invitation test.
    EXPECT_EQ(profile->buddyType(), 1);
    ASSERT_NE(profile->getCurrentBuddyInfo(), nullptr);
    EXPECT_EQ(profile->getCurrentBuddyInfo()->handle, 33);

    // An applicant the core no longer knows opens nothing.
    Apply(1001, 91, nullptr)->infoButton()->click();
    // Member 91 is in no map, so there is no contact handle to open. Handle 0 is checked in case a
    // missing member were treated as contact zero.
    EXPECT_EQ(Profile(0), nullptr);
    EXPECT_EQ(m_model.answers(), 0u);
}

// Invitations --------------------------------------------------------------------------------

TEST_F(GroupApprovalTest, InvitationTextLinksTheInviterAndAcceptingSendsTheAnswer) {
    IMGroupInviteWindowController* w = Invite()->showGroupInviteWindow(1001, 31);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    QTextDocument* doc = w->textView()->document();
    EXPECT_EQ(doc->toPlainText(), U("Bob邀请您加入群\"Hikers\""));
    // The first fragment is the link: bold, in the link colour, its value the name.
    const QTextFragment link = doc->begin().begin().fragment();
    EXPECT_EQ(link.text(), "Bob");
    EXPECT_TRUE(link.charFormat().isAnchor());
    EXPECT_EQ(link.charFormat().anchorHref(), "Bob");
    EXPECT_TRUE(link.charFormat().font().bold());
    EXPECT_EQ(link.charFormat().foreground().color(), QColor(17, 121, 174));
    // Steps from the link to the second fragment of the same block, the plain remainder of the
    // sentence.
    const QTextFragment rest = (++doc->begin().begin()).fragment();
    EXPECT_FALSE(rest.charFormat().isAnchor());
    EXPECT_EQ(rest.charFormat().foreground().color(), QColor::fromHsvF(0.53, 0.13, 0.26));
    EXPECT_EQ(doc->begin().blockFormat().lineHeight(), 22);
    EXPECT_FALSE(w->textView()->textCursor().hasSelection());

    // The signal is emitted directly with the link's value, which spares the test from finding the
    // link's position on screen.
    Q_EMIT w->textView()->anchorClicked(QUrl("Bob"));
    ASSERT_NE(Profile(31), nullptr);
    EXPECT_EQ(Profile(31)->buddyType(), 0);

    w->confirmButton()->click();
    EXPECT_EQ(m_model.accepted, (std::vector<std::pair<int, int>>{{1001, 31}}));
    EXPECT_EQ(Invite()->windowCount(), 0u);
}

TEST_F(GroupApprovalTest, ClosingAnInvitationSendsNothingAndUnknownOnesShowNoWindow) {
    // Unlike the other two request windows, refusing here only closes the window; the group model
    // receives no answer.
    Invite()->showGroupInviteWindow(1001, 31)->refuseButton()->click();
    EXPECT_EQ(Invite()->windowCount(), 0u);
    EXPECT_EQ(Invite()->showGroupInviteWindow(1001, 999), nullptr) << "inviter not a contact";
    EXPECT_EQ(Invite()->showGroupInviteWindow(4242, 31), nullptr) << "group unknown to the core";
    // Contact 33 can be found through catalog(), but an invitation requires the inviter to be in
    // the buddy lists.
    EXPECT_EQ(Invite()->showGroupInviteWindow(1001, 33), nullptr)
        << "somebody outside the buddy lists";
    EXPECT_EQ(Invite()->windowCount(), 0u);
    EXPECT_EQ(m_model.answers(), 0u);
}

TEST_F(GroupApprovalTest, HostileInvitationNamesShowAsTypedAndCut) {
    m_source.contacts[34] = shelltest::TableBuddy(34, "<a href=\"x\">Mallory</a>");
    // Contact 34 was added after SetUp had filled the reader, so the reader must be updated again
    // before the invitation can find it.
    Contacts()->updateContactData();
    Contacts()->stopLoadBuddyImage();
    m_model.coreGroups[1005] = QString(10000, QChar(0x7FA4));
    IMGroupInviteWindowController* w = Invite()->showGroupInviteWindow(1005, 34);
    ASSERT_NE(w, nullptr);
    const QString text = w->textView()->document()->toPlainText();
    EXPECT_TRUE(text.startsWith(U("<a href=\"x\">Mallory</a>邀请您加入群\"")))
        << text.left(60).toStdString();
    // The sum is 72: 23 for the inviter's name and one for the opening quote, six for the phrase
    // between them, 41 for the group name cut to 40 plus its ellipsis, and one for the closing
    // quote.
    EXPECT_EQ(text.size(), 24 + 6 + 41 + 1);
}

// Invitee approvals ----------------------------------------------------------------------------

TEST_F(GroupApprovalTest, InviteeApprovalShowsTheRequestAndAnswersWithItsOwnCopy) {
    m_model.loaded[5] = {1001, 31, U("Al"), {}};
    // The users live on the heap so that the test can free them while the window is open; the
    // buttons and the later answer must then come from the window's own copy.
    auto users = std::make_unique<std::vector<int32_t>>(std::vector<int32_t>{32, 33, 999});
    std::wstring note = L"friends of mine";
    _QzApproveInviteJoinInput in = Input(1001, 5, *users, note.c_str());
    IMGroupBuddyInviteVerifyWindowController* w =
        InviteVerify()->showVerifyWindowWithInviteJoinInput(&in);
    users.reset();  // the event's array is gone after the call
    note.clear();
    EXPECT_EQ(w->inviteTextView()->document()->toPlainText(), U("Al 邀请 3 位好友加入群“Hikers”"));
    EXPECT_EQ(w->descriptionTextField()->toPlainText(), U("friends of mine"));
    EXPECT_EQ(w->inviterBuddyHandle(), 31);

    std::vector<QString> titles;
    for (auto* b : w->invitedBuddyContentView()->findChildren<QPushButton*>())
        titles.push_back(b->text());
    // The three invitees cover the three outcomes: a listed contact, a stranger known by nickname,
    // and an unknown handle shown as its number.
    EXPECT_EQ(titles, (std::vector<QString>{"Carol", "Dave", "999"}));

    EXPECT_EQ(Contacts()->findBuddyInfo(), nullptr) << "naming invitees looks nobody up";

    w->confirmButton()->click();
    ASSERT_EQ(m_model.invites.size(), 1u);
    EXPECT_EQ(m_model.invites[0].decision, 1);
    // The unknown invitee 999 is sent back with the others; failing to find a name does not drop
    // anybody from the request.
    EXPECT_EQ(m_model.invites[0].input.users, (std::vector<int32_t>{32, 33, 999}));
    EXPECT_EQ(m_model.invites[0].input.handle, 1001);
    // The answer carries the inviter's member handle 5, although the window resolves it to contact
    // 31 for the profile.
    EXPECT_EQ(m_model.invites[0].input.inviter, 5);
    EXPECT_TRUE(m_model.invites[0].description.isEmpty());
    EXPECT_EQ(InviteVerify()->windowCount(), 0u);

    std::vector<int32_t> again{32};
    in = Input(1001, 5, again);
    InviteVerify()->showVerifyWindowWithInviteJoinInput(&in)->refuseButton()->click();
    ASSERT_EQ(m_model.invites.size(), 2u);
    EXPECT_EQ(m_model.invites[1].decision, 2);
}

TEST_F(GroupApprovalTest, InviteeApprovalNamesTheInviterFromWhatIsKnown) {
    m_model.members[6] = {1001, 32, QString(), {}};  // fetched from the core, no display name
    m_model.loaded[7] = {1001, 33, QString(), {}};   // loaded; the contact is a stranger
    std::vector<int32_t> users{31};
    // The inviter's name comes from the member record, then from the contact behind it, then from
    // the bare handle: member 6 leads to Carol, member 7 to Dave, and member 8 stays 8. A null
    // note and an empty one give the same placeholder.
    struct TCase {
        int group, inviter;
        const wchar_t* note;
        QString text, description;
    } cases[] = {
        {1001, 6, nullptr, U("Carol 邀请 1 位好友加入群“Hikers”"), U("(无申请说明)")},
        {1001, 7, L"", U("Dave 邀请 1 位好友加入群“Hikers”"), U("(无申请说明)")},
        {4242, 8, L"hi", U("8 邀请 1 位好友加入群“4242”"), U("hi")},
    };
    for (const auto& c : cases) {
        _QzApproveInviteJoinInput in = Input(c.group, c.inviter, users, c.note);
        auto* w = InviteVerify()->showVerifyWindowWithInviteJoinInput(&in);
        EXPECT_EQ(w->inviteTextView()->document()->toPlainText(), c.text);
        EXPECT_EQ(w->descriptionTextField()->toPlainText(), c.description);
    }
    // A null request is accepted and yields no window.
    EXPECT_EQ(InviteVerify()->showVerifyWindowWithInviteJoinInput(nullptr), nullptr);
}

TEST_F(GroupApprovalTest, InviteeRequestsWhoseNumbersRunTogetherKeepTheirOwnWindows) {
    std::vector<int32_t> users{32, 33};
    // Written without a separator, both group and inviter pairs would read "123", so the key must
    // keep the numbers apart.
    _QzApproveInviteJoinInput a = Input(1, 23, users), b = Input(12, 3, users);
    auto* wa = InviteVerify()->showVerifyWindowWithInviteJoinInput(&a);
    auto* wb = InviteVerify()->showVerifyWindowWithInviteJoinInput(&b);
    EXPECT_NE(wa, wb);
    EXPECT_EQ(InviteVerify()->windowCount(), 2u);
    std::vector<int32_t> joined{3, 233};  // "32"+"33" against "3"+"233"
    _QzApproveInviteJoinInput c = Input(1, 23, joined);
    EXPECT_NE(InviteVerify()->showVerifyWindowWithInviteJoinInput(&c), wa);
    EXPECT_EQ(InviteVerify()->windowCount(), 3u);

    // Answering one leaves the other's request on screen and answered separately.
    wa->confirmButton()->click();
    wb->refuseButton()->click();
    ASSERT_EQ(m_model.invites.size(), 2u);
    // The handles show that each window answered with its own request, in the order of the clicks.
    EXPECT_EQ(m_model.invites[0].input.handle, 1);
    EXPECT_EQ(m_model.invites[1].input.handle, 12);
}

TEST_F(GroupApprovalTest, RefreshingAnInviteeRequestLaysTheButtonsOutAgainFromTheLeft) {
    std::vector<int32_t> users{31, 32, 33};
    _QzApproveInviteJoinInput in = Input(1001, 5, users, L"first");
    auto* w = InviteVerify()->showVerifyWindowWithInviteJoinInput(&in);
    // Looks the buttons up afresh on each call, so the same lambda can compare the row before and
    // after a refresh.
    auto layout = [w] {
        std::vector<std::pair<int, int>> xs;  // (x, width) in order
        for (auto* b : w->invitedBuddyContentView()->findChildren<QPushButton*>())
            xs.push_back({b->x(), b->width()});
        return xs;
    };
    const auto before = layout();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].first, 0);
    // Buttons stand 12 pixels apart, each starting at the previous one's right edge plus the gap.
    // The content is as wide as the last right edge plus one more gap.
    EXPECT_EQ(before[1].first, before[0].second + 12);
    EXPECT_EQ(before[2].first, before[1].first + before[1].second + 12);
    EXPECT_EQ(w->invitedBuddyContentView()->width(), before[2].first + before[2].second + 12);

    // Only the note changes. Group, inviter and invitees make up the key, so the second report
    // reaches the same window.
    in.note = L"second";
    EXPECT_EQ(InviteVerify()->showVerifyWindowWithInviteJoinInput(&in), w);
    // Buttons removed by a deferred delete would still be found as children until this runs, and
    // would be counted in the layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Buttons added behind the old ones would give six entries or shifted positions; the refreshed
    // row must match the first exactly.
    EXPECT_EQ(layout(), before);
    EXPECT_EQ(w->invitedBuddyContentView()->width(), before[2].first + before[2].second + 12);
    EXPECT_EQ(w->descriptionTextField()->toPlainText(), U("second"));

    // An invitee button opens that contact's profile; the portrait the inviter's.
    w->invitedBuddyContentView()->findChildren<QPushButton*>()[2]->click();
    ASSERT_NE(Profile(33), nullptr);
    EXPECT_EQ(Profile(33)->buddyType(), 1);
    // Inviter 5 was in neither member map until now. Once the entry exists and the request is
    // reported again, the portrait leads to contact 32.
    m_model.loaded[5] = {1001, 32, U("Al"), {}};
    InviteVerify()->showVerifyWindowWithInviteJoinInput(&in);
    w->inviterPortraitButton()->click();
    EXPECT_NE(Profile(32), nullptr);
    EXPECT_EQ(m_model.answers(), 0u);
}

// Every kind at once ---------------------------------------------------------------------------

TEST_F(GroupApprovalTest, CloseAllHidesAndForgetsEveryRequestWithoutAnswering) {
    std::vector<int32_t> users{32};
    _QzApproveInviteJoinInput in = Input(1001, 5, users);
    // A QPointer turns null when its widget is destroyed, which lets the test tell a hidden window
    // from a deleted one.
    QPointer<QWidget> a = Apply(1001, 77, nullptr);
    QPointer<QWidget> b = Invite()->showGroupInviteWindow(1001, 31);
    QPointer<QWidget> c = InviteVerify()->showVerifyWindowWithInviteJoinInput(&in);
    ASSERT_TRUE(a && b && c);
    IMGroupApproval::closeAllRequestWindows();
    // The windows are hidden and out of their tables at once, but the objects exist until the
    // deferred deletes run below, so they can still be asked here.
    EXPECT_FALSE(a->isVisible() || b->isVisible() || c->isVisible());
    EXPECT_EQ(Verify()->windowCount() + Invite()->windowCount() + InviteVerify()->windowCount(),
              0u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!a && !b && !c) << "the windows are destroyed";
    EXPECT_EQ(m_model.answers(), 0u);
}

TEST_F(GroupApprovalTest, TheCoresRequestEventsOpenTheirWindows) {
    // The handlers are called through the adapter's table, as the core would call them, so this
    // covers the path from event to window and not only the controllers.
    const _QzPGroupSignalSet table = qzadapter::MakePGroupSignalSet();
    {
        // The note lives only in this block, so the text checked below has to be a copy made
        // during the event.
        std::wstring note = L"please";
        _QzApplyJoinPGroupArgs apply{};
        apply.groupHandle = 1001;
        apply.memberHandle = 77;
        apply.note = note.c_str();
        table.OnApplyJoin(1, apply);
    }
    ASSERT_NE(Verify()->windowWithKey("1001:77"), nullptr);
    EXPECT_EQ(Verify()->windowWithKey("1001:77")->noteTextField()->toPlainText(), "please");

    _QzIviteJoinPGroupArgs invite{};
    invite.groupHandle = 1001;
    invite.inviterHandle = 31;
    table.OnInviteJoin(1, invite);
    EXPECT_NE(Invite()->windowWithKey("1001:31"), nullptr);

    std::vector<int32_t> users{32, 33};
    table.OnApproveInviteJoin(1, Input(1001, 5, users));
    // The key joins group, inviter and the list of invitees with colons, and the invitees with
    // commas.
    EXPECT_NE(InviteVerify()->windowWithKey("1001:5:32,33"), nullptr);
    EXPECT_EQ(m_model.answers(), 0u);
}

}  // namespace
