// The sign-in's merge of the contact list in slices: whatever the slice size it ends where one
// merge of the same list ends, what changes the list meanwhile is neither lost nor doubled,
// and the service's requests that arrive meanwhile wait for the whole list.
#include <deque>

#include "qzbiz/contact/tests/ContactTestSupport.h"

namespace contact_test {
namespace {

// Buddies `from` to `to` (user id 500 + i) in lists 1 and 2, chat friends 900 + k, two blocked
// users (one of them a buddy of the list) and an allow-list entry.
std::string List(const std::string& version, int from, int to, int chatFriends,
                 const std::string& renamed = "") {
    std::string text =
        "<contact-list version=\"" + version + "\"><buddy-lists>" +
        "<buddy-list id=\"1\" name=\"Friends\"/><buddy-list id=\"2\" name=\"Work\"/>" +
        "</buddy-lists><buddies>";
    for (int i = from; i <= to; ++i) {
        const std::string id = std::to_string(500 + i);
        text += "<b i=\"" + id + "\" u=\"sip:" + id + "@d.example\" n=\"" +
                (i == from ? renamed : "") + "n" + id + "\" l=\"" + std::to_string(1 + i % 2) +
                "\" r=\"1\"/>";
    }
    text += "</buddies><chat-friends>";
    for (int k = 0; k < chatFriends; ++k) {
        const std::string id = std::to_string(900 + k);
        text += "<c i=\"" + id + "\" u=\"sip:" + id + "@d.example\"/>";
    }
    text += "</chat-friends><blacklist><blocked u=\"sip:" + std::to_string(500 + to) +
            "@d.example\" i=\"" + std::to_string(500 + to) +
            "\"/><blocked u=\"sip:1@d.example\" i=\"1\"/></blacklist>"
            "<allow-list><contact uri=\"sip:801@d.example\"/></allow-list></contact-list>";
    return text;
}

std::unique_ptr<qzsys::xml::CXmlDocument> RegAnswer(const std::string& contactList) {
    auto document = std::make_unique<qzsys::xml::CXmlDocument>();
    document->LoadXml(W("<results><user-info>" + contactList + "</user-info></results>"));
    return document;
}

// A session of its own, for the one-merge reference of a test.
struct Reference {
    Reference() {
        TAccountData account;
        account.m_internalId = L"9002";
        EXPECT_EQ(session.Initialize(18, account), 0);
        auto user = std::make_shared<CUser>();
        user->SetUri(L"sip:902@d.example");
        user->SetInternalId(L"9002");
        session.GetUserManager().SetCurrentUser(user);
    }
    ~Reference() { session.UnInitialize(); }
    std::string After(const std::vector<std::string>& lists) {
        for (const auto& l : lists)
            session.GetContactManager().LoadContactListFromReg(RegAnswer(l)->RootElement());
        return DumpOf(session.GetContactManager());
    }
    CSession session;
};

class ContactMergeTest : public ContactTest {
protected:
    ContactMergeTest() {
        manager().SetMergeScheduler(
            [this](std::function<void()> work) { queued_.push_back(std::move(work)); });
    }

    // Starts the sliced merge of the list; `done` counts its runs.
    void Begin(const std::string& contactList) {
        document_ = RegAnswer(contactList);
        manager().AsyncLoadContactListFromReg(document_->RootElement(), nullptr,
                                              [this] { ++done_; });
    }
    // Runs the next queued piece of work, as the main thread's next turn would.
    bool Step() {
        if (queued_.empty()) return false;
        auto work = std::move(queued_.front());
        queued_.pop_front();
        work();
        return true;
    }
    int StepAll() {
        int steps = 0;
        while (Step()) ++steps;
        return steps;
    }

    std::deque<std::function<void()>> queued_;
    std::unique_ptr<qzsys::xml::CXmlDocument> document_;
    int done_ = 0;
};

TEST_F(ContactMergeTest, EverySliceSizeEndsWhereOneMergeEnds) {
    // The second list drops buddies 0 to 2, renames 3, keeps the rest and adds 10 to 14; a
    // chat friend goes, the blacklist changes: 12 contacts in memory to update or remove, then
    // 5 to create.
    const std::string first = List("1", 0, 9, 2), second = List("2", 3, 14, 1, "re");
    const std::string expected = Reference().After({first, second});
    struct Case {
        size_t slice;
        int minTurns;  // slices of contacts after the first, the closing steps, then `done`
    };
    // Size 0 merges and closes in the call: only `done` waits for a turn.
    for (const Case c : {Case{1, 16 + 2}, Case{4, 4 + 2}, Case{100, 0 + 2}, Case{0, 1}}) {
        SCOPED_TRACE(c.slice);
        Reference sliced;
        CContactManager& m = sliced.session.GetContactManager();
        std::deque<std::function<void()>> queued;
        m.SetMergeScheduler([&](std::function<void()> work) { queued.push_back(std::move(work)); });
        m.LoadContactListFromReg(RegAnswer(first)->RootElement());
        m.SetMergeSliceSize(c.slice);
        auto answer = RegAnswer(second);
        int done = 0, turns = 0;
        m.AsyncLoadContactListFromReg(answer->RootElement(), nullptr, [&] { ++done; });
        EXPECT_EQ(m.IsContactListMerging(), c.slice != 0);
        for (; !queued.empty(); ++turns) {
            EXPECT_EQ(done, 0);
            auto work = std::move(queued.front());
            queued.pop_front();
            work();
        }
        EXPECT_GE(turns, c.minTurns);
        if (c.slice == 0 || c.slice >= 17) {
            EXPECT_EQ(turns, c.minTurns);
        }
        EXPECT_FALSE(m.IsContactListMerging());
        EXPECT_EQ(done, 1);
        EXPECT_EQ(DumpOf(m), expected);
        EXPECT_TRUE(m.IsContactListLoad());
        // The same version again merges nothing, and still says so once.
        m.AsyncLoadContactListFromReg(answer->RootElement(), nullptr, [&] { ++done; });
        EXPECT_FALSE(m.IsContactListMerging());
        ASSERT_EQ(queued.size(), 1u);
        queued.front()();
        EXPECT_EQ(done, 2);
        EXPECT_EQ(DumpOf(m), expected);
    }
}

TEST_F(ContactMergeTest, TheListFileIsWrittenOnceTheListIsWhole) {
    manager().SetMergeSliceSize(2);
    Begin(List("5", 0, 5, 1));
    Step();
    persistence::wait_for_background_saves();
    EXPECT_TRUE(
        persistence::load_persistence_user_data(persistence::persistence_user_contacts, L"9001")
            .empty())
        << "no file of a list half merged";
    StepAll();
    persistence::wait_for_background_saves();
    EXPECT_EQ(manager().GetContactList()->GetContactsCount(), 7u);
    const std::wstring file =
        persistence::load_persistence_user_data(persistence::persistence_user_contacts, L"9001");
    EXPECT_NE(file.find(L"version=\"5\""), std::wstring::npos);
    EXPECT_NE(file.find(L"user-id=\"505\""), std::wstring::npos);
    EXPECT_NE(file.find(L"user-id=\"900\""), std::wstring::npos);
}

// A buddy added by an answer between two slices, which the list names as well, stays one
// contact; one the answer removed stays removed only if the list no longer names it.
TEST_F(ContactMergeTest, AChangeOfTheListBetweenSlicesIsNeitherLostNorDoubled) {
    manager().LoadContactListFromReg(RegAnswer(List("1", 0, 3, 0))->RootElement());
    const std::string second = List("2", 0, 9, 0);
    manager().SetMergeSliceSize(2);
    Begin(second);
    auto added = std::make_shared<CContact>();
    added->SetUri(L"sip:508@d.example");
    added->SetInternalId(L"508");
    added->SetContactType(CONTACT_TYPE_BUDDY);
    list().Add(added);
    list().Remove(list().FindContactByUserId(L"501"));
    StepAll();
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(list().GetContactsCount(), 10u);
    for (int i = 0; i <= 9; ++i) {
        const std::wstring id = std::to_wstring(500 + i);
        int found = 0;
        for (const auto& c : list().GetContacts()) found += c->GetInternalId() == id;
        EXPECT_EQ(found, 1) << i;
    }
    EXPECT_EQ(list().FindContactByUserId(L"508"), added) << "kept, and brought up to the list";
    EXPECT_EQ(added->GetUserSetName(), L"n508");
}

TEST_F(ContactMergeTest, ASecondListFinishesTheMergeUnderWayFirst) {
    const std::string first = List("1", 0, 9, 2), second = List("2", 5, 12, 0);
    const std::string expected = Reference().After({first, second});
    manager().SetMergeSliceSize(3);
    Begin(first);
    Step();
    // A local load or a registration load of another list: the first one ends at once.
    manager().LoadContactListFromReg(RegAnswer(second)->RootElement());
    EXPECT_FALSE(manager().IsContactListMerging());
    StepAll();
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(Dump(), expected);

    // The same through the sliced load: the second waits for nothing of the first.
    const std::string third = List("3", 0, 4, 1), between = List("2b", 0, 20, 0);
    const std::string expectedThird = Reference().After({first, second, between, third});
    Begin(between);
    Step();
    auto another = RegAnswer(third);
    manager().AsyncLoadContactListFromReg(another->RootElement(), nullptr, [this] { ++done_; });
    StepAll();
    EXPECT_EQ(done_, 3);
    EXPECT_EQ(Dump(), expectedThird);
}

TEST_F(ContactMergeTest, AClearBetweenSlicesGivesTheMergeUpAndItsWaiterHearsOfIt) {
    manager().SetMergeSliceSize(2);
    Begin(List("1", 0, 9, 2));
    Step();
    manager().Clear();
    EXPECT_FALSE(manager().IsContactListMerging());
    StepAll();
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(list().GetContactsCount(), 0u);
    EXPECT_FALSE(manager().IsContactListLoad());
    EXPECT_EQ(list().Compare(L""), 0) << "the version is unset";
}

// What the sign-in does: the connection's news wait while the list is merged, and reach the
// managers against the whole list, in the order they came, the loss of the connection last.
TEST_F(ContactMergeTest, TheServicesRequestsWaitForTheWholeList) {
    manager().SetMergeSliceSize(1);
    int lost = 0;
    std::vector<int> lossSeenWith;
    boost::signals2::scoped_connection lossSlot =
        sap().GetDisconnectedSignal().connect([&](pelq::EPelqConnectionError) {
            ++lost;
            lossSeenWith.push_back(static_cast<int>(list().GetContactsCount()));
        });
    auto hold = sap().HoldServerRequests();
    Begin(List("1", 0, 5, 0));
    // Buddy 505 is not merged yet: its presence and a change of its name must still land.
    NotifyBN(L"PresenceV4",
             R"(<events><event type="PresenceChanged"><contacts><c id="505"><pr b="400"/></c>)"
             R"(</contacts></event></events>)");
    Step();
    NotifyBN(L"SyncUserInfoV4",
             R"(<events><event type="SyncUserInfo"><user-info><contact-list version="2">)"
             R"(<buddies><b i="505" n="Eve" action="update"/></buddies></contact-list>)"
             R"(</user-info></event></events>)");
    connection_->Failed()(pelq::ePelqConnectFailed);
    EXPECT_EQ(lost, 0);
    StepAll();
    EXPECT_EQ(done_, 1);
    main_.Drain();
    EXPECT_EQ(lost, 0) << "held until the hold goes";
    auto eve = list().FindContactByUserId(L"505");
    ASSERT_TRUE(eve);
    EXPECT_NE(eve->GetPresence().GetMainPresence(), 400);

    hold.reset();
    main_.Drain();
    EXPECT_EQ(eve->GetPresence().GetMainPresence(), 400);
    EXPECT_EQ(eve->GetUserSetName(), L"Eve");
    EXPECT_EQ(list().GetVersion(), L"2");
    EXPECT_TRUE(list().GetStrangers().empty()) << "nobody became a stranger on the way";
    EXPECT_EQ(list().GetContactsCount(), 6u);
    EXPECT_EQ(lossSeenWith, (std::vector<int>{6})) << "the loss comes once, after the requests";

    // Held news of a connection that is dropped go with it.
    auto again = sap().HoldServerRequests();
    NotifyBN(L"PresenceV4",
             R"(<events><event type="PresenceChanged"><contacts><c id="504"><pr b="600"/></c>)"
             R"(</contacts></event></events>)");
    sap().SetUserAgent(nullptr);
    again.reset();
    main_.Drain();
    EXPECT_NE(list().FindContactByUserId(L"504")->GetPresence().GetMainPresence(), 600);
}

}  // namespace
}  // namespace contact_test
