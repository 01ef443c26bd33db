// The contact, message and file functions of the client interface against the loopback
// service: agents made through the interface sign in with the whole flow, list their contacts
// through the queries, change the list on the service, and chat with each other.
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/message/Message.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzlib/tests/ServiceFacadeFixture.h"

namespace {

using namespace qzlib_test;

// The loopback service with the sample accounts, and agents signed in through it.
class QzServiceTest : public ServiceFacadeTest {};

// One completion a test waits for.
struct Completion {
    // Counts the callback's runs, so a wait can end on the first one and a second one can still be
    // detected.
    int calls = 0;
    _QzAsyncArgs args{};
};
// A callback receives just its argument records and is passed as a plain function, so its outcome
// goes into this global, which Complete resets before each operation.
Completion g_done;
void OnDone(_QzAsyncArgs args) {
    ++g_done.calls;
    g_done.args = args;
}
std::vector<_QzReasonResult> g_added;
// Calls OnDone first, so Complete can wait on an add request just as on the other operations.
void OnAdded(_QzAsyncArgs args, _QzAddBuddiesResult results) {
    OnDone(args);
    // The result rows are copied as a pointer range, so the test can look at them after the
    // callback has returned. A count of 0 leaves the vector empty.
    g_added.assign(results.results, results.results + results.count);
}

// Starts an operation and waits for its one completion; its result code, or -999 when the
// call itself refused.
template <class Call>
int Complete(Call call) {
    // The reset has to come before the call. A count left from the previous operation would end
    // the wait at once and hand back the old result.
    g_done = Completion();
    const int started = call();
    // A non-zero return is a refusal, for which no callback is awaited. A refusal with 1 comes
    // back as -1000 and one with -5 as -994, so the two stay distinguishable in a failure message.
    if (started != 0) return -999 - started;
    EXPECT_TRUE(Pump([] { return g_done.calls > 0; }));
    // This second pump comes after the first callback has been seen. It gives a repeated callback
    // a chance to run before the count is compared with 1.
    Pump([] { return true; });
    EXPECT_EQ(g_done.calls, 1) << "the callback runs exactly once";
    return g_done.args.result;
}

// The names are copied into strings before the record is freed, since its text pointers end with
// it. A query that returns null gives an empty set.
std::set<std::wstring> GroupNames(int agent) {
    std::set<std::wstring> names;
    _QzContactGroupList* list = QzQueryContactGroupList(agent);
    if (!list) return names;
    for (int32_t i = 0; i < list->count; ++i) names.insert(list->groups[i].name);
    QzFreeContactGroupList(list);
    return names;
}

// Returns 0 when no list has the name or the query fails, so callers test for 0 before using the
// id.
int32_t GroupId(int agent, const std::wstring& name) {
    int32_t id = 0;
    _QzContactGroupList* list = QzQueryContactGroupList(agent);
    if (!list) return 0;
    for (int32_t i = 0; i < list->count; ++i) {
        if (name == list->groups[i].name) id = list->groups[i].id;
    }
    QzFreeContactGroupList(list);
    return id;
}

// Keeps the order of the record's array, which the tests compare as ascending. An empty result
// means either no list or no catalog for the handle.
std::vector<int32_t> GroupsOf(int agent, int32_t handle) {
    std::vector<int32_t> groups;
    _QzContactCatalog* catalog = QzQueryContactCatalog(agent, handle);
    if (!catalog) return groups;
    groups.assign(catalog->belongToGroups, catalog->belongToGroups + catalog->groupCount);
    QzFreeContactCatalog(catalog);
    return groups;
}

TEST_F(QzServiceTest, ContactQueriesListTheSignedInAccountsContacts) {
    const int alice = SignIn("916000001", "alice-pass1");
    ASSERT_NE(alice, 0);

    EXPECT_EQ(GroupNames(alice), (std::set<std::wstring>{L"Friends", L"Family"}));
    _QzContactGroupList* groups = QzQueryContactGroupList(alice);
    ASSERT_NE(groups, nullptr);
    // The loop looks for the id -1, which the query must leave out for a signed-in account too.
    for (int32_t i = 0; i < groups->count; ++i) EXPECT_NE(groups->groups[i].id, -1);
    QzFreeContactGroupList(groups);

    _QzContactList* list = QzQueryContactList(alice);
    ASSERT_NE(list, nullptr);
    std::set<std::wstring> names;
    const _QzContactCatalog* bob = nullptr;
    const _QzContactCatalog* dan = nullptr;
    for (int32_t i = 0; i < list->count; ++i) {
        names.insert(list->contacts[i].localName);
        // The pointers lead into the list record and are not copies, so bob and dan can be used
        // only until the list is freed.
        if (std::wstring(L"Bob") == list->contacts[i].localName) bob = &list->contacts[i];
        if (std::wstring(L"Dan") == list->contacts[i].localName) dan = &list->contacts[i];
    }
    EXPECT_TRUE(names.count(L"Bob") && names.count(L"Carol") && names.count(L"Grandma") &&
                names.count(L"Dan"));
    // The name search leaves the pointer null when nothing matches, so this stops the test before
    // it is followed.
    ASSERT_NE(bob, nullptr);
    EXPECT_STREQ(bob->sid, L"916000002");
    EXPECT_STREQ(bob->uri, L"sip:916000002@talvex.corvane.example");
    ASSERT_EQ(bob->groupCount, 1);
    EXPECT_EQ(bob->belongToGroups[0], 1);
    EXPECT_EQ(bob->contactType, qzbiz::CONTACT_TYPE_BUDDY);
    EXPECT_EQ(bob->zodiac, 0) << "the summary leaves the zodiac out";
    ASSERT_NE(dan, nullptr);
    EXPECT_EQ(dan->contactType, qzbiz::CONTACT_TYPE_CHAT_FRIEND);

    // One contact's catalog and details agree with the list entry.
    const int32_t bobHandle = bob->handle;
    _QzContactCatalog* catalog = QzQueryContactCatalog(alice, bobHandle);
    ASSERT_NE(catalog, nullptr);
    EXPECT_STREQ(catalog->localName, L"Bob");
    EXPECT_EQ(catalog->blockedHandle, bob->blockedHandle);
    _QzContactInfo* info = QzQueryContactInfo(alice, bobHandle);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->catalog.sid, L"916000002");
    EXPECT_EQ(info->reserved1, 0);
    EXPECT_EQ(info->reserved2, 0);
    QzFreeContactInfo(info);
    QzFreeContactCatalog(catalog);
    // Freed after the last use of bob and dan. The handle was copied into bobHandle beforehand and
    // still serves the lookups below.
    QzFreeContactList(list);

    // Found by service id; a mobile number nobody has becomes a new contact, once.
    EXPECT_EQ(QzFindOrCreateContact(alice, 1, L"916000002"), bobHandle);
    // The kind 2 reads the text as a mobile number, while the line above used 1 for a service id.
    // The second call with this number must return the same handle, and the kind 3 finds and makes
    // nothing.
    const int32_t fresh = QzFindOrCreateContact(alice, 2, L"13977770000");
    EXPECT_NE(fresh, 0);
    EXPECT_EQ(QzFindOrCreateContact(alice, 2, L"13977770000"), fresh);
    EXPECT_EQ(QzFindOrCreateContact(alice, 3, L"13977770000"), 0);
    EXPECT_EQ(QzQueryCurrentUserOperationCapability(alice),
              QzQueryCurrentUserOperationCapability(alice));
}

TEST_F(QzServiceTest, BuddyListOperationsChangeTheListOnTheService) {
    const int alice = SignIn("916000001", "alice-pass1");
    ASSERT_NE(alice, 0);
    // The operations must hand back the context 31 unchanged and replace the -77 in the result
    // place. A result left untouched would therefore show as -77 instead of 0.
    const _QzAsyncArgs args{alice, 31, -77};

    // Names that are refused never reach the service.
    EXPECT_EQ(QzAddContactGroup(args, L"Friends", &OnDone), 1);
    // One character over the limit: 65 is refused with 3, while the 64 used next is accepted.
    EXPECT_EQ(QzAddContactGroup(args, std::wstring(65, L'n').c_str(), &OnDone), 3);

    const std::wstring sixtyFour(64, L'n');
    EXPECT_EQ(Complete([&] { return QzAddContactGroup(args, sixtyFour.c_str(), &OnDone); }), 0);
    EXPECT_EQ(g_done.args.agent, alice);
    EXPECT_EQ(g_done.args.context, 31);
    // The new list's id is not known in advance, so it is looked up by name after the completion,
    // and the following steps use it.
    const int32_t work = GroupId(alice, sixtyFour);
    ASSERT_NE(work, 0);
    // Family is already a list of this account, so the rename is refused at once with 1, and the
    // call is made without waiting for a completion.
    EXPECT_EQ(QzUpdateContactGroupName(args, _QzContactGroup{work, nullptr}, L"Family", &OnDone),
              1);
    EXPECT_EQ(
        Complete([&] {
            return QzUpdateContactGroupName(args, _QzContactGroup{work, nullptr}, L"Work", &OnDone);
        }),
        0);
    EXPECT_TRUE(GroupNames(alice).count(L"Work"));

    const int32_t bob = HandleOf(alice, L"Bob");
    ASSERT_NE(bob, 0);
    // A copy keeps the old membership: Bob goes from {1} to {1, work}. Deleting him from the work
    // list brings him back to {1}, which the move below needs as its starting point.
    EXPECT_EQ(Complete([&] { return QzCopyContactToGroup(args, bob, work, &OnDone); }), 0);
    EXPECT_EQ(GroupsOf(alice, bob), (std::vector<int32_t>{1, work}));
    EXPECT_EQ(Complete([&] { return QzDeleteContactFromGroup(args, bob, work, &OnDone); }), 0);
    EXPECT_EQ(GroupsOf(alice, bob), (std::vector<int32_t>{1}));
    // A move takes the source list and then the target, so {1} becomes {2} and not {1, 2}.
    EXPECT_EQ(Complete([&] { return QzMoveContactToGroup(args, bob, 1, 2, &OnDone); }), 0);
    EXPECT_EQ(GroupsOf(alice, bob), (std::vector<int32_t>{2}));

    // Friends and Family still exist, so this is not the account's last list, which could not be
    // deleted.
    EXPECT_EQ(Complete([&] {
                  return QzDelContactGroup(args, _QzContactGroup{work, nullptr}, &OnDone);
              }),
              0);
    EXPECT_FALSE(GroupNames(alice).count(L"Work"));
}

TEST_F(QzServiceTest, ContactSettingsBlacklistAndBuddies) {
    const int alice = SignIn("916000001", "alice-pass1");
    ASSERT_NE(alice, 0);
    const _QzAsyncArgs args{alice, 0, 0};
    const int32_t carol = HandleOf(alice, L"Carol");
    ASSERT_NE(carol, 0);

    _QzContactInfoInput input;
    input.local_name = L"Caroline";
    input.flags = 1;
    EXPECT_EQ(Complete([&] { return QzSetContactInfo(args, carol, &input, &OnDone); }), 0);
    // The handle is the same under the new name, so the change edits the contact in place and does
    // not replace it.
    EXPECT_EQ(HandleOf(alice, L"Caroline"), carol);

    // Blocking a person the service knows (it names the entry by user id).
    const int32_t bob = HandleOf(alice, L"Bob");
    ASSERT_NE(bob, 0);
    EXPECT_EQ(Complete([&] { return QzBlockContact(args, bob, L"blocked Bob", &OnDone); }), 0);
    _QzBlacklist* blacklist = QzQueryBlacklist(alice);
    ASSERT_NE(blacklist, nullptr);
    ASSERT_EQ(blacklist->count, 1);
    // This copies the record's fields but not the texts they point to, so entry.id and entry.name
    // must be read before the blacklist is freed.
    const _QzBlockedContact entry = blacklist->entries[0];
    EXPECT_STREQ(entry.id, L"916000002");
    EXPECT_EQ(entry.contactHandle, bob);
    EXPECT_STREQ(entry.name, L"Bob") << "a contact's entry shows its local name";
    const int32_t blocked = entry.blockedHandle;
    // A single entry comes back as its own record with its own free function, separate from the
    // list it was found in.
    _QzBlockedContact* one = QzQueryBlocked(alice, blocked);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->id, L"916000002");
    EXPECT_EQ(one->contactHandle, bob);
    QzFreeBlocked(one);
    QzFreeBlacklist(blacklist);
    // Unblocking takes the blacklist entry's handle, not the contact's. That is why it was copied
    // out before the list was freed.
    EXPECT_EQ(Complete([&] { return QzUnblockContact(args, blocked, &OnDone); }), 0);
    blacklist = QzQueryBlacklist(alice);
    ASSERT_NE(blacklist, nullptr);
    EXPECT_EQ(blacklist->count, 0);
    QzFreeBlacklist(blacklist);

    // Adding oneself alone is refused; among others it is sent.
    const _QzAddBuddyInput self{2, L"13800000001", nullptr, nullptr, 1, 0};
    EXPECT_EQ(QzAddBuddy(args, &self, 1, &OnAdded), 1);
    const _QzAddBuddyInput cleo[] = {{1, L"916000003", L"Cleo", L"hello", 1, 0}};
    // Emptied first, so the single row expected below must come from this request.
    g_added.clear();
    EXPECT_EQ(Complete([&] { return QzAddBuddy(args, cleo, 1, &OnAdded); }), 0);
    EXPECT_EQ(g_added.size(), 1u);
    EXPECT_NE(HandleOf(alice, L"Cleo"), 0);

    // The user cannot block itself, found by its own service id.
    const int32_t me = QzFindOrCreateContact(alice, 1, L"916000001");
    ASSERT_NE(me, 0);
    EXPECT_EQ(QzBlockContact(args, me, nullptr, &OnDone), 1);

    // Carol was renamed above, so the check that she is gone has to look for Caroline. Looking for
    // the old name would succeed even without a deletion.
    EXPECT_EQ(Complete([&] { return QzDelContact(args, carol, &OnDone); }), 0);
    EXPECT_EQ(HandleOf(alice, L"Caroline"), 0);
}

// The chat between two agents: a message, its pictures, a nudge and a file offer.
TEST_F(QzServiceTest, MessagesTravelBetweenTwoAgents) {
    const int alice = SignIn("916000001", "alice-pass1");
    // The password holds spaces, an ampersand and an equals sign, so signing in works only if
    // these characters arrive unchanged.
    const int bob = SignIn("916000002", "bob & = pass");
    ASSERT_NE(alice, 0);
    ASSERT_NE(bob, 0);
    auto aliceSession = qzlib::find_session(alice);
    auto bobSession = qzlib::find_session(bob);
    std::vector<std::wstring> received;
    int nudges = 0;
    // The handler writes to received by reference. The connection is declared after the vector, so
    // at the end of the test it is cut before the vector is destroyed.
    boost::signals2::scoped_connection onMessage =
        bobSession->GetConversationManager().m_messageReceived.connect(
            [&](const auto&, const auto& message) { received.push_back(message->GetBody()); });
    boost::signals2::scoped_connection onNudge =
        bobSession->GetConversationManager().m_nudgeReceived.connect(
            [&](const auto&, const auto&) { ++nudges; });
    std::vector<std::wstring> offered;
    // The sink notes each picture path in the order offered and checks that the offer goes to the
    // one receiver named in the message.
    aliceSession->GetConversationManager().SetImageOfferSink(
        [&](const auto&, const std::wstring& path, const qzbiz::TParticipantsInput& receivers) {
            offered.push_back(path);
            EXPECT_EQ(receivers.m_handles.size(), 1u);
        });

    const int32_t bobHandle = HandleOf(alice, L"Bob");
    auto conversation = aliceSession->GetConversationManager().OpenConversation(bobHandle);
    ASSERT_TRUE(conversation);
    const int32_t dialog = conversation->GetCurrentDialog()->GetHandle();

    // The participants record only points to this array, so the array has to stay in scope for as
    // long as the record is used.
    const int32_t receivers[] = {bobHandle};
    const _QzParticipantsInput to{1, receivers};
    const std::vector<std::wstring> pictures{L"/tmp/one.png", L"/tmp/two.png", L"/tmp/three.png"};
    ASSERT_EQ(QzSendImMessage(alice, dialog, L"hello Bob", 0, to, &pictures), 0);
    // The message shows up on Bob's side and the pictures at Alice's sink, so the wait needs both
    // conditions. It is an assertion because received[0] is read next.
    ASSERT_TRUE(Pump([&] { return received.size() == 1 && offered.size() == 3; }));
    EXPECT_EQ(received[0], L"hello Bob");
    EXPECT_EQ(offered, pictures) << "each picture follows the message, in order";

    ASSERT_EQ(QzSendNudge(alice, dialog), 0);
    ASSERT_TRUE(Pump([&] { return nudges == 1; }));

    EXPECT_EQ(QzSendSmsMessage(alice, dialog, L"by sms"), 0) << "an SMS goes to each participant";

    // A file offer is one record until cancelled; the same path again is refused meanwhile.
    EXPECT_EQ(QzNotifyPeerEndRecvFile(alice, dialog, L"/tmp/report.pdf", to, 2), 0);
    EXPECT_EQ(QzNotifyPeerEndRecvFile(alice, dialog, L"/tmp/report.pdf", to, 2), -1);
    auto& transfers = aliceSession->GetFileTransferManager();
    ASSERT_EQ(transfers.GetRecords().size(), 1u);
    // The id is copied out before cancelling, since the cancellation empties the records it is
    // read from.
    const std::vector<std::wstring> ids{transfers.GetRecords()[0].transferId};
    EXPECT_EQ(QzCancelTransfer(alice, 408, &ids), 0);
    EXPECT_TRUE(transfers.GetRecords().empty());
    // The path that gave -1 while its record existed is accepted again after the cancellation, so
    // the refusal depends on the open record alone.
    EXPECT_EQ(QzNotifyPeerEndRecvFile(alice, dialog, L"/tmp/report.pdf", to, 2), 0);
    // Clears by dialog instead of by a list of transfer ids, and must leave no record behind
    // either.
    EXPECT_EQ(QzClearTransferByDialog(alice, dialog, 408), 0);
    EXPECT_TRUE(transfers.GetRecords().empty());
}

// Another account's buddy request reaches the contact manager; the answer goes back through
// the interface and makes the applicant a buddy in the chosen list.
TEST_F(QzServiceTest, ABuddyRequestIsAnsweredThroughTheInterface) {
    const int alice = SignIn("916000001", "alice-pass1");
    const int cleo = SignIn("916000003", "cleo-pass3");
    ASSERT_NE(alice, 0);
    ASSERT_NE(cleo, 0);
    // Stays 0 until the signal brings the application's handle, so the wait below can test for a
    // non-zero value.
    int32_t applicant = 0;
    boost::signals2::scoped_connection onApplication =
        qzlib::find_session(alice)->GetContactManager().m_addBuddyApplicationSignal.connect(
            [&](qzbiz::TAddBuddyApplicationEventArgs& a) { applicant = a.m_handle; });

    const _QzAddBuddyInput alicesNumber{1, L"916000001", L"Alice", L"hi Alice", 1, 0};
    EXPECT_EQ(Complete([&] {
                  return QzAddBuddy(_QzAsyncArgs{cleo, 0, 0}, &alicesNumber, 1, &OnAdded);
              }),
              0);
    // Cleo's completion does not say that the request has reached Alice, so her side needs its own
    // wait.
    ASSERT_TRUE(Pump([&] { return applicant != 0; }));

    // No application has the handle 999999, so the call itself returns -5 and no completion is
    // awaited.
    EXPECT_EQ(QzHandleContactRequest(_QzAsyncArgs{alice, 0, 0}, 1, 999999, nullptr, 1, 0, &OnDone),
              -5);
    EXPECT_EQ(Complete([&] {
                  return QzHandleContactRequest(_QzAsyncArgs{alice, 9, 0}, 1, applicant,
                                                L" Cleo friend\t", 2, 0x100, &OnDone);
              }),
              0);
    EXPECT_EQ(g_done.args.context, 9);
    const int32_t handle = HandleOf(alice, L"Cleo friend");
    ASSERT_NE(handle, 0) << "trimmed local name";
    // The applicant keeps its handle on becoming a buddy, so a handle taken from the signal
    // remains usable afterwards.
    EXPECT_EQ(handle, applicant);
    EXPECT_EQ(GroupsOf(alice, handle), (std::vector<int32_t>{2}));
    const auto request = m_service.Records("HandleContactRequestV4");
    ASSERT_FALSE(request.empty());
    // The recorded request holds its quotes with a backslash in front, so the searched text is
    // expose-mobile-no=\"1\" with the backslashes included. It must be there for the answer sent
    // with 0x100.
    EXPECT_NE(request.front().find("expose-mobile-no=\\\"1\\\""), std::string::npos)
        << request.front();
}

// One name per entry: an entry without a name sends none, and the next entry's name stays
// with its own address.
TEST_F(QzServiceTest, BatchAddKeepsEachNameWithItsAddress) {
    const int alice = SignIn("916000001", "alice-pass1");
    ASSERT_NE(alice, 0);
    // The first entry has a message and no name, the second a name and no message. If names were
    // lined up without the gap, Named would end up with 916000003.
    const _QzAddBuddyInput entries[] = {
        {1, L"916000003", nullptr, L"from Alice", 1, 0},
        {2, L"13900000123", L"Named", nullptr, 2, 7},
    };
    g_added.clear();
    EXPECT_EQ(Complete([&] {
                  return QzAddBuddy(_QzAsyncArgs{alice, 0, 0}, entries, 2, &OnAdded);
              }),
              0);
    const auto sent = m_service.Records("AddBuddyV4");
    ASSERT_FALSE(sent.empty());
    const std::string& body = sent.front();
    const auto first = body.find("916000003");
    const auto second = body.find("13900000123");
    const auto name = body.find("Named");
    ASSERT_NE(first, std::string::npos) << body;
    ASSERT_NE(second, std::string::npos) << body;
    ASSERT_NE(name, std::string::npos) << body;
    EXPECT_GT(name, second) << "the name follows its own address, not the first one";
    // Cuts out the text from the first address up to the second, which must hold no name
    // attribute. The cut relies on the addresses standing in the order of the call.
    EXPECT_EQ(body.substr(first, second - first).find("local-name"), std::string::npos) << body;
}

}  // namespace
