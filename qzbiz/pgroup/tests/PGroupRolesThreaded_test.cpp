// Three real client sessions against the loopback service: Alice creates a group and owns it,
// Cleo finds it, applies and is approved, Bob is invited and accepts, is promoted to manager
// and removes Cleo, and Alice dissolves the group. After each step every client's groups, own
// identities, members and counts match what the service holds, and each client raised the
// group and member events that step implies; a refused step completes with (operation, 2, 403).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace {

using namespace qzbiz;
using login_test::convert_utf8_to_wcs;
using login_test::convert_wcs_to_utf8;
using talvex::testing::CLoginService;

const std::string kAlice = "916000001";
const std::string kBob = "916000002";
const std::string kCleo = "916000003";
const std::string kDomain = "talvex.corvane.example";

std::string Uri(const std::string& sid) { return "sip:" + sid + "@" + kDomain; }

// The added pgroup section starts with an empty groups list, so the group this test creates is the
// one the service holds, and the later checks for an empty group list need no cleanup first.
std::string Accounts() {
    return CLoginService::SampleAccountsWith("\"pgroup\": {\"expires\": 7200, \"groups\": []}");
}

using Members = std::map<std::string, int>;

// A signed-in session that records the manager's signals as short text lines, so a test can
// compare a whole sequence of events at once. The signal handlers capture this, so a Client must
// stay at one address; the fixture therefore keeps each one behind a unique_ptr.
struct Client : login_test::ServiceSession {
    Client(int agentId, const std::string& sid, const std::string& password,
           login_test::TestClock& clock)
        : ServiceSession(agentId, sid, password, clock), sid(sid) {
        auto& m = session.GetPGroupManager();
        slots.emplace_back(m.GetPGroupModifiedSignal().connect([this](
                                                                   const _QzPGroupModifyArgs& a) {
            // The handle is the one this client gave the group, so the same group reads
            // differently in another client's events. Handle 12 with kind 5 becomes "group 12 5".
            events.push_back("group " + std::to_string(a.handle) + " " + std::to_string(a.kind));
        }));
        slots.emplace_back(
            m.GetMemberModifiedSignal().connect([this](const _QzPGroupMemberModifyArgs& a) {
                events.push_back("member " + std::to_string(a.groupHandle) + " " +
                                 std::to_string(a.kind));
            }));
        slots.emplace_back(
            m.GetApplyJoinGroupSignal().connect([this](const _QzApplyJoinPGroupArgs& a) {
                events.push_back("apply " + std::to_string(a.groupHandle) + " " +
                                 convert_wcs_to_utf8(a.note));
                // Set after the event is recorded, so once applicant is nonzero the "apply" line
                // is in events too. Zero means that nobody has applied yet, and Take() does not
                // reset it.
                applicant = a.memberHandle;
            }));
        slots.emplace_back(m.GetReplyResultSignal().connect([this](const _QzApproveResultArgs& a) {
            events.push_back("approved " + std::to_string(a.handle) + " " +
                             std::to_string(a.result));
        }));
        slots.emplace_back(
            m.GetIviteJoinGroupSignal().connect([this](const _QzIviteJoinPGroupArgs& a) {
                events.push_back("invited " + std::to_string(a.groupHandle));
            }));
    }
    CPGroupManager& Groups() { return session.GetPGroupManager(); }
    std::shared_ptr<CPersonalGroup> Group(const std::string& uri) {
        return Groups().FindPGroup(convert_utf8_to_wcs(uri));
    }
    // Empties the list as it returns it, so each comparison covers just what was raised since the
    // previous Take().
    std::vector<std::string> Take() { return std::exchange(events, {}); }

    std::string sid;
    std::vector<std::string> events;
    int applicant = 0;
    // Declared last so that it is destroyed first: the handlers are disconnected before events,
    // applicant and the session base go away.
    std::vector<boost::signals2::scoped_connection> slots;
};

class PGroupRolesThreaded : public ::testing::Test {
protected:
    // Has to run before the first SignIn. The service is a fixture member and so already exists
    // here to supply its configuration and CA path.
    void SetUp() override {
        login_test::UseLoopbackService(dir_.path().string(),
                                       CLoginService::Wide(service_.ClientConfiguration()),
                                       service_.CaPath());
    }
    void TearDown() override {
        // The sessions end while the service is still up, then Drain() runs what they left on the
        // queue. The loopback settings are dropped after that, and the failure list is read last
        // so it includes requests made during sign-out.
        clients_.clear();
        main_.Drain();
        login_test::LeaveLoopbackService();
        EXPECT_EQ(service_.Failures(), "[]") << "every request passed the service's checks";
    }
    static CGlobalConfigManager& Global() {
        return CFramework::Instance().GetGlobalConfigManager();
    }

    // Returns once the client is signed in and its group list has loaded, so later events come
    // from the test's own steps. The reference stays valid as clients_ grows, because the vector
    // moves pointers and not the clients. A wait that fails is reported with EXPECT, since ASSERT
    // cannot be used in a function that returns a value.
    Client& SignIn(int agentId, const std::string& sid, const std::string& password) {
        clients_.push_back(std::make_unique<Client>(agentId, sid, password, clock_));
        Client& c = *clients_.back();
        login_test::SignInAndWait(main_, c, sid);
        EXPECT_TRUE(RunUntil([&] { return c.Groups().GroupLoadStatus() == 1; }));
        return c;
    }

    bool RunUntil(const std::function<bool()>& done) { return main_.RunUntil(done); }
    // Lets the answers and notices already on their way arrive.
    void Settle() {
        // A fixed number of rounds, not a wait for a condition: it gives surplus events a chance
        // to show up before an exact comparison. Anything a step needs must be awaited with
        // RunUntil first.
        for (int i = 0; i < 50; ++i) {
            main_.Drain();
            std::this_thread::yield();
        }
    }

    // Runs an operation and waits for its completion's status code (0 for success).
    int Await(const std::function<void(AsyncCallback)>& start) {
        // Marks "not completed yet"; it must differ from 0 and from the status codes a completion
        // can report.
        int code = -1;
        start([&](const CAsyncResult& r) { code = r.IsOK() ? 0 : r.GetStatusCode(); });
        EXPECT_TRUE(RunUntil([&] { return code != -1; }));
        return code;
    }

    // The service's members of the group, sid to identity; empty when it is gone.
    Members Held(const std::string& groupUri) {
        // Takes the group's id out of its URI by skipping the first six characters and stopping
        // before the '@'.
        const std::string id = groupUri.substr(6, groupUri.find('@') - 6);
        const std::string r = service_.Command("pgroup " + id);
        Members out;
        auto begin = r.find("\"members\": {");
        if (begin == std::string::npos) return out;
        // Cuts at the first closing brace, which is right as long as the members object is flat,
        // with plain numbers as its values.
        const std::string block = r.substr(begin, r.find('}', begin) - begin);
        // Matches a quoted run of digits followed by a number, so the "members" key itself is
        // passed over. The text "916000001": 1 yields the entry 916000001 with identity 1.
        std::regex pair("\"(\\d+)\": (\\d+)");
        for (std::sregex_iterator it(block.begin(), block.end(), pair), end; it != end; ++it)
            out[(*it)[1]] = std::stoi((*it)[2]);
        return out;
    }
    // Keyed by the id part of each member's URI, the same sid that Held() uses, so the two maps
    // can be compared directly.
    static Members MembersOf(const CPersonalGroup& g) {
        Members out;
        for (const auto& m : g.Members())
            out[convert_wcs_to_utf8(m->m_uri.GetId())] = m->m_identity;
        return out;
    }
    // Each client's view of the group agrees with the service: listed exactly when the
    // service counts it as a member, with the same own identity; a loaded member list and the
    // member count agree with the service's members.
    // Notices reach each client on its own connection, so a client may still be behind the
    // service when a step completes: wait for agreement (bounded) before reporting.
    bool Agrees(const std::string& groupUri) {
        const Members held = Held(groupUri);
        for (const auto& c : clients_) {
            auto g = c->Group(groupUri);
            auto own = held.find(c->sid);
            if (own == held.end()) {
                // Holding the group without being a member is accepted: an applicant's client
                // already lists it while the service does not count her.
                if (g && g->IsGroupMember()) return false;
                continue;
            }
            if (!g || g->GetIdentity() != own->second) return false;
            // A client that has not opened the group is judged by its own identity alone, as its
            // member list is not loaded yet.
            if (g->MembersLoadStatus() == PGROUP_MEMBERS_LOADED &&
                (MembersOf(*g) != held || g->GetCurMemCount() != static_cast<int>(held.size())))
                return false;
        }
        return true;
    }
    void ExpectAgree(const std::string& groupUri) {
        // The result is ignored on purpose: if the views never agree, the checks below run anyway
        // and name the client and the value that differ.
        RunUntil([&] { return Agrees(groupUri); });
        const Members held = Held(groupUri);
        for (const auto& c : clients_) {
            SCOPED_TRACE(c->sid);
            auto g = c->Group(groupUri);
            auto own = held.find(c->sid);
            if (own == held.end()) {
                EXPECT_FALSE(g && g->IsGroupMember()) << "not a member at the service";
                continue;
            }
            // Ends just this helper on failure; the calling test goes on with its next statement.
            ASSERT_TRUE(g);
            EXPECT_EQ(g->GetIdentity(), own->second);
            if (g->MembersLoadStatus() != PGROUP_MEMBERS_LOADED) continue;
            EXPECT_EQ(MembersOf(*g), held);
            EXPECT_EQ(g->GetCurMemCount(), static_cast<int>(held.size()));
        }
    }

    // Members are destroyed in reverse order, so the clients, which are given clock_ by reference,
    // go before the clock, the queue and the service.
    pgroup_test::CAbilityScope ability_{true};
    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    login_test::TestClock clock_;
    CLoginService service_{Accounts()};
    std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(PGroupRolesThreaded, OwnerManagerAndMemberWalkAGroupFromCreationToDissolution) {
    // All three sign in before the group exists, so Bob and Cleo can learn of it only through the
    // steps that follow.
    Client& alice = SignIn(17, kAlice, "alice-pass1");
    Client& bob = SignIn(18, kBob, "bob & = pass");
    Client& cleo = SignIn(19, kCleo, "cleo-pass3");

    // Alice creates the group and opens it.
    _QzCreatePGroupInput create;
    create.name = L"Climbers";
    create.category = L"5";
    // With this setting Cleo's application waits for an answer: she is first seen as applying, and
    // becomes a member once Alice approves.
    create.approvedType = 2;
    create.enableSearched = true;
    std::shared_ptr<CPersonalGroup> made;
    int code = -1;
    // This callback also delivers the new group, so Await() does not fit; the same -1 marker is
    // used by hand.
    alice.Groups().AsyncCreatePersonalGroup(create, [&](const CAsyncResult& r, const auto& g) {
        code = r.IsOK() ? 0 : r.GetStatusCode();
        made = g;
    });
    ASSERT_TRUE(RunUntil([&] { return code != -1; }));
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(made);
    // The URI names the group for the service and for all clients, while the handle is good for
    // Alice's events alone; Cleo's and Bob's handles are read separately as ch and bh.
    const std::string uri = convert_wcs_to_utf8(made->GetUri()->GetRaw());
    const std::string h = std::to_string(made->GetHandle());
    ASSERT_TRUE(RunUntil([&] { return !alice.events.empty(); }));
    EXPECT_EQ(alice.Take(), std::vector<std::string>{"group " + h + " 5"});
    // Loads the member list, which the later waits on the size of made->Members() and the full
    // comparison in ExpectAgree depend on.
    alice.Groups().OpenGroup(made);
    ASSERT_TRUE(RunUntil([&] { return made->MembersLoadStatus() == PGROUP_MEMBERS_LOADED; }));
    EXPECT_EQ(made->GetIdentity(), PGROUP_IDENTITY_OWNER);
    ExpectAgree(uri);

    // Cleo finds it and applies; Alice hears of the application and approves it.
    _QzSearchPGroupInput search;
    search.keywords = L"Climb";
    TSearchGroupResult found;
    code = -1;
    cleo.Groups().AsyncSearchGroup(search, [&](const CAsyncResult& r, const TSearchGroupResult& f) {
        code = r.IsOK() ? 0 : r.GetStatusCode();
        found = f;
    });
    ASSERT_TRUE(RunUntil([&] { return code != -1; }));
    ASSERT_EQ(found.m_groups.size(), 1u);
    EXPECT_EQ(convert_wcs_to_utf8(found.m_groups[0].GetUri()->GetRaw()), uri);
    EXPECT_EQ(found.m_groupCount, 1);
    EXPECT_FALSE(cleo.Group(uri)) << "a found group is not joined";

    EXPECT_EQ(Await([&](AsyncCallback cb) {
                  cleo.Groups().AsyncApplyJoinGroup(convert_utf8_to_wcs(uri), L"Climbers",
                                                    L"I climb too", cb);
              }),
              0);
    // Applying is enough for Cleo's client to hold the group, though the service does not list her
    // as a member.
    ASSERT_TRUE(cleo.Group(uri));
    EXPECT_EQ(cleo.Group(uri)->GetIdentity(), PGROUP_IDENTITY_APPLYING);
    ASSERT_TRUE(RunUntil([&] { return alice.applicant != 0; }));
    EXPECT_EQ(alice.Take(), std::vector<std::string>{"apply " + h + " I climb too"});
    EXPECT_EQ(MembersOf(*made), (Members{{kAlice, 1}})) << "the applicant is not a member yet";
    // Looked up by handle through the manager, because the applicant is not in the group's own
    // member list at this point.
    auto applicant = alice.Groups().FindPGroupMember(alice.applicant);
    ASSERT_TRUE(applicant);
    EXPECT_EQ(Await([&](AsyncCallback cb) {
                  alice.Groups().AsyncHandleGroupJoin(convert_utf8_to_wcs(uri),
                                                      applicant->m_uri.GetRaw(), L"1", cb);
              }),
              0);
    // Alice's notice and Cleo's travel on separate connections, so both sides are awaited: two
    // members in Alice's list, and two events at Cleo.
    ASSERT_TRUE(RunUntil([&] { return made->Members().size() == 2 && cleo.events.size() >= 2; }));
    Settle();
    EXPECT_EQ(alice.Take(), std::vector<std::string>{"member " + h + " 1"});
    const std::string ch = std::to_string(cleo.Group(uri)->GetHandle());
    // Cleo's first Take(), so it covers everything since sign-in: the search and the application
    // raised no event of their own.
    EXPECT_EQ(cleo.Take(),
              (std::vector<std::string>{"group " + ch + " 1", "approved " + ch + " 1"}));
    ExpectAgree(uri);

    // Alice invites Bob, who is told, keeps it apart from his groups, and accepts.
    auto bobContact = alice.session.GetContactManager().GetContactList()->FindOrCreateContact(
        convert_utf8_to_wcs(Uri(kBob)));
    EXPECT_EQ(Await([&](AsyncCallback cb) {
                  alice.Groups().AsyncInviteFriends({bobContact}, made, L"", cb);
              }),
              0);
    ASSERT_TRUE(RunUntil([&] { return !bob.Groups().GetInvitedGroups().empty(); }));
    auto invitation = bob.Groups().GetInvitedGroups()[0];
    const std::string bh = std::to_string(invitation->GetHandle());
    // Also Bob's first Take(): the group's creation and Cleo's joining raised nothing for him.
    EXPECT_EQ(bob.Take(), std::vector<std::string>{"invited " + bh});
    EXPECT_TRUE(bob.Groups().GetGroupList().empty()) << "an invitation is not a joined group";
    EXPECT_EQ(Await([&](AsyncCallback cb) {
                  bob.Groups().AsyncHandleGroupInvite(convert_utf8_to_wcs(uri), true, cb);
              }),
              0);
    ASSERT_TRUE(RunUntil([&] { return bob.Group(uri) != nullptr; }));
    ASSERT_TRUE(RunUntil([&] { return made->Members().size() == 3; }));
    Settle();
    EXPECT_EQ(bob.Group(uri)->GetHandle(), invitation->GetHandle()) << "the handle the client knew";
    EXPECT_EQ(bob.Take(), std::vector<std::string>{"group " + bh + " 1"});
    EXPECT_EQ(alice.Take(), std::vector<std::string>{"member " + h + " 1"});
    ExpectAgree(uri);

    // Alice makes Bob a manager; Cleo, a member, may not remove anyone.
    auto bobInAlice = made->FindGroupMemberPtrByUri(convert_utf8_to_wcs(Uri(kBob)));
    ASSERT_TRUE(bobInAlice);
    EXPECT_EQ(Await([&](AsyncCallback cb) {
                  alice.Groups().AsyncSetMemberPermission(bobInAlice, L"2", cb);
              }),
              0);
    // The completion reached Alice; Bob's client learns of its new identity separately, so it is
    // awaited here.
    ASSERT_TRUE(RunUntil([&] { return bob.Group(uri)->GetIdentity() == PGROUP_IDENTITY_MANAGER; }));
    Settle();
    ExpectAgree(uri);

    // Cleo needs a member object from her own client to attempt the removal, and from here on
    // ExpectAgree compares her full member list as well.
    cleo.Groups().OpenGroup(cleo.Group(uri));
    ASSERT_TRUE(
        RunUntil([&] { return cleo.Group(uri)->MembersLoadStatus() == PGROUP_MEMBERS_LOADED; }));
    auto bobInCleo = cleo.Group(uri)->FindGroupMemberPtrByUri(convert_utf8_to_wcs(Uri(kBob)));
    ASSERT_TRUE(bobInCleo);
    EXPECT_EQ(bobInCleo->m_identity, PGROUP_IDENTITY_MANAGER);
    EXPECT_EQ(Await([&](AsyncCallback cb) { cleo.Groups().AsyncDeleteGroupMember(bobInCleo, cb); }),
              CAsyncResult::ComposeStatusCode(5022, 2, 403));
    EXPECT_EQ(Await([&](AsyncCallback cb) {
                  cleo.Groups().AsyncDeletePersonalGroup(cleo.Group(uri), cb);
              }),
              CAsyncResult::ComposeStatusCode(5023, 2, 403));
    // Both refusals must leave the service and the three clients as they were.
    ExpectAgree(uri);
    // Drops whatever the promotion and the refused attempts raised, so the next comparisons see
    // the removal alone.
    alice.Take();
    cleo.Take();

    // Bob, now a manager, removes Cleo: her client drops the group, the others the member.
    bob.Groups().OpenGroup(bob.Group(uri));
    ASSERT_TRUE(
        RunUntil([&] { return bob.Group(uri)->MembersLoadStatus() == PGROUP_MEMBERS_LOADED; }));
    auto cleoInBob = bob.Group(uri)->FindGroupMemberPtrByUri(convert_utf8_to_wcs(Uri(kCleo)));
    ASSERT_TRUE(cleoInBob);
    bob.Take();
    EXPECT_EQ(Await([&](AsyncCallback cb) { bob.Groups().AsyncDeleteGroupMember(cleoInBob, cb); }),
              0);
    // Waits on three clients' views. Cleo's group is gone from her client afterwards, which is why
    // her handle was saved as text in ch.
    ASSERT_TRUE(RunUntil([&] {
        return !cleo.Group(uri) && made->Members().size() == 2 &&
               bob.Group(uri)->Members().size() == 2;
    }));
    Settle();
    EXPECT_EQ(cleo.Take(), std::vector<std::string>{"group " + ch + " 4"});
    EXPECT_EQ(bob.Take(), std::vector<std::string>{"member " + bh + " 3"});
    EXPECT_EQ(alice.Take(), std::vector<std::string>{"member " + h + " 3"});
    ExpectAgree(uri);

    // Alice dissolves it: her own notice is recognised, Bob is told.
    EXPECT_EQ(Await([&](AsyncCallback cb) { alice.Groups().AsyncDeletePersonalGroup(made, cb); }),
              0);
    // Alice's own notice comes on her connection, independently of Bob's.
    ASSERT_TRUE(RunUntil([&] {
        // The list holds Alice's own deletion until its notice arrives; waiting for it to empty
        // ensures that notice has been handled before her events are compared.
        return !bob.Group(uri) && alice.Groups().GetImplementation()->m_deletedGroups.empty();
    }));
    Settle();
    // Exactly one event: the notice of her own deletion must not raise a second. Bob sees the same
    // dissolution as kind 2.
    EXPECT_EQ(alice.Take(), std::vector<std::string>{"group " + h + " 3"});
    EXPECT_EQ(bob.Take(), std::vector<std::string>{"group " + bh + " 2"});
    EXPECT_TRUE(Held(uri).empty());
    EXPECT_TRUE(alice.Groups().GetGroupList().empty());
    EXPECT_TRUE(alice.Groups().GetImplementation()->m_deletedGroups.empty())
        << "the notice of the own deletion was taken off the list";
}

}  // namespace
