// Member lists: the request, its answer, the member file that keeps the lists
// between sign-ins (read back by python's base64 and zlib, and written by
// the gzip and base64 commands), and blocking.
#include <filesystem>

#include "qzbiz/pgroup/tests/PGroupTestSupport.h"

namespace pgroup_test {
namespace {

// Adds one step to the shared fixture: open a group and answer the list request this sends. It
// also gives the tests the path of the member file, which has to survive a Clear() so that one
// test can sign in more than once against it.
class PGroupMembersTest : public PGroupTest {
protected:
    // Loads group g's list from an answer.
    void LoadMembers(int g, const std::string& major, const std::string& minor,
                     const std::string& members) {
        // The count taken before OpenGroup is the index of the first request the call sends.
        // SentCount() - 1 afterwards would name the last one, which is a different request as soon
        // as the call sends more than one.
        const size_t before = SentCount();
        pg().OpenGroup(Group(g));
        AnswerAt(before, 200, MembersAnswer(g, major, minor, members));
    }
    std::string MemberFile() { return DataFilePath("_PGMemberInfo.dat"); }
    bool MemberFileExists() { return std::filesystem::exists(MemberFile()); }
};

TEST_F(PGroupMembersTest, TheRequestCarriesTheVersionsHeld) {
    SignInWithGroups({3});
    pg().OpenGroup(Group(1001));
    // No list is held yet, so the group element carries its address alone, without version
    // attributes. The whole body is compared so that an empty version attribute would fail too.
    EXPECT_EQ(Body(),
              "<args><groups attributes=\"member-uri;member-nickname;member-orvnickname;"
              "member-identity;member-t6svcid\"><group uri=\"sip:PG1001@d.example\" /></groups>"
              "</args>");
    // The answer's versions 4 and 9 are what the second request has to repeat; without them the
    // service could not tell that the client already holds this list.
    AnswerAt(SentCount() - 1, 200, MembersAnswer(1001, "4", "9", Member(501)));
    pg().OpenGroup(Group(1001));
    EXPECT_NE(Body().find("member-list-major-version=\"4\" member-list-minor-version=\"9\""),
              std::string::npos);
}

TEST_F(PGroupMembersTest, AnAnswerReplacesTheListAndCountsWhoIsOnline) {
    SignInWithGroups({3});
    plog_->Take();
    // Four elements for three addresses. The second 501 element has to merge into the first: it
    // brings only the orvnickname, while the t6svcid of 52 and the online state come from the
    // earlier one.
    LoadMembers(1001, "1", "1",
                Member(900, "nickname=\"me here\" identity=\"3\" state=\"400\"") +
                    Member(501, "identity=\"1\" state=\"400\" t6svcid=\"52\"") +
                    Member(502, "isblocked=\"false\" state=\"0\" t6svcid=\"0\"") +
                    Member(501, "orvnickname=\"twice\""));
    auto g = Group(1001);
    ASSERT_EQ(g->Members().size(), 3u) << "one member for one address";
    EXPECT_EQ(g->GetCurMemCount(), 3);
    // 900 and 501 carry state 400 and 502 carries state 0, which gives two online out of three.
    EXPECT_EQ(g->GetOnlineMemebersCount(), 2) << "from the members' own state";
    EXPECT_EQ(g->MembersLoadStatus(), 2);
    EXPECT_EQ(g->GroupNickName(), L"me here") << "the user's own member element";
    auto owner = g->FindGroupMemberPtrByUri(L"sip:501@d.example");
    EXPECT_EQ(owner->m_orvNickName, L"twice") << "loaded twice";
    EXPECT_TRUE(owner->m_hasService);
    // A t6svcid of 52 sets both the flag and the number, while the 0 of member 502 leaves the flag
    // off.
    EXPECT_EQ(owner->m_serviceId, 52);
    EXPECT_TRUE(g->FindGroupMemberPtrByUri(L"sip:502@d.example")->m_blocked)
        << "any text but 0 blocks";
    EXPECT_FALSE(g->FindGroupMemberPtrByUri(L"sip:502@d.example")->m_hasService);
    // Handles continue the group counter: groups took 1, members 2 to 4.
    EXPECT_EQ(g->Members()[0]->m_memberHandle, 2);
    EXPECT_EQ(g->Members()[2]->m_memberHandle, 4);
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{"info 1 17", "load 1 2"}))
        << "the group element's information, then the list";
    // The answer itself made the client send one more request, so the last one sent is now this
    // SUB and no longer the list request.
    EXPECT_EQ(Events(SentCount() - 1), (std::vector<std::string>{"SUB"}));
    EXPECT_NE(Body().find("<member attributes=\"all\" />"), std::string::npos);
}

TEST_F(PGroupMembersTest, EqualVersionsKeepTheListAndEmptyOnesStillEndTheLoad) {
    SignInWithGroups({3, 3});
    LoadMembers(1001, "2", "3", Member(501));
    // This copies the vector of shared pointers. The later comparison is by pointer, so it also
    // fails if the members are rebuilt with the same content.
    auto kept = Group(1001)->Members();
    plog_->Take();
    const size_t before = SentCount();
    // The versions repeat 2 and 3 but the members differ. Equal versions decide alone, so 502 and
    // 503 must not get in.
    LoadMembers(1001, "2", "3", Member(502) + Member(503));
    EXPECT_EQ(Group(1001)->Members(), kept);
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{"info 1 17", "load 1 2"}));
    // Counting from before leaves out the SUB of the first load and shows that an unchanged list
    // still leads to a subscription.
    EXPECT_EQ(Count("SUB", before), 1u);

    // A group whose service sends no versions at all: the list is known to
    // be empty, and the load ends rather than hanging.
    LoadMembers(1002, "", "", "");
    EXPECT_EQ(Group(1002)->MembersLoadStatus(), 2);
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{"info 2 17", "load 2 2"}));
}

TEST_F(PGroupMembersTest, AnAnswerForAnotherGroupIsAppliedThereAndFailsTheRequest) {
    SignInWithGroups({3, 3});
    std::vector<int> codes;
    pg().GetGroupMemberList(Group(1001),
                            [&](const CAsyncResult& r) { codes.push_back(r.GetStatusCode()); });
    // The request was for 1001 but the answer names 1002. Its member goes to the group named in
    // the answer, while the caller gets an error code exactly once and 1001 ends in load status 6
    // instead of 2.
    AnswerAt(SentCount() - 1, 200, MembersAnswer(1002, "1", "1", Member(501)));
    EXPECT_EQ(Group(1002)->Members().size(), 1u);
    EXPECT_EQ(codes, std::vector<int>{Code(5016, 2, 1)});
    EXPECT_EQ(Group(1001)->MembersLoadStatus(), 6);
}

TEST_F(PGroupMembersTest, BlockingSwitchesLocallyAndIsReported) {
    SignInWithGroups({3});
    LoadMembers(1001, "1", "1", Member(501));
    auto m = Group(1001)->Members()[0];
    plog_->Take();
    const size_t before = SentCount();
    // The call takes no target state, it flips the current one, so calling it twice restores the
    // member. A caller that wants a given state has to look at m_blocked first.
    pg().SetGroupMemberBlock(m);
    EXPECT_TRUE(m->m_blocked);
    pg().SetGroupMemberBlock(m);
    EXPECT_FALSE(m->m_blocked);
    // The report has the same text for blocking and unblocking; a listener has to read the new
    // state from the member.
    const std::string line = "members " + std::to_string(m->m_memberHandle) + ":4";
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{line, line}));
    EXPECT_EQ(SentCount(), before) << "nothing goes to the service";
    // A member can be found by its handle alone, or by the handle of its group (1 here) together
    // with its address.
    EXPECT_EQ(pg().FindPGroupMember(m->m_memberHandle), m);
    EXPECT_EQ(pg().FindPGroupMember(1, L"sip:501@d.example"), m);
}

TEST_F(PGroupMembersTest, TheFileKeepsListsInMemoryAndCopiesTheOthersFromTheOldFile) {
    SignInWithGroups({3, 3, 3});
    // Only the first and third groups are loaded, so the first save holds nothing for 1002. That
    // gap is what the second sign-in fills.
    LoadMembers(1001, "1", "2", Member(501, "identity=\"1\" t6svcid=\"50\""));
    LoadMembers(1003, "5", "6", Member(503, "identity=\"2\""));
    LoginStatus(4, 16);  // leaving online saves
    ASSERT_TRUE(MemberFileExists());

    // Next sign-in: a new list version, so the second group's members are
    // loaded anew while the others stay unknown.
    pg().Clear();
    SignInWithGroups({3, 3, 3}, "8");
    LoadMembers(1002, "3", "4",
                Member(900, "identity=\"0\" t6svcid=\"7\" isblocked=\"1\"") +
                    Member(502, "identity=\"5\""));
    // One second past the save time, so the timer has surely fired. At this point only 1002 is in
    // memory; 1001 and 1003 can reach the new file only from the old one.
    Advance(601);  // the save 600 s after sign-in
    const std::string xml = contact_test::PythonDecode(MemberFile());
    const auto got = contact_test::Canonical({xml});
    // A member whose answer gave no t6svcid is written with -1, as 502 and 503 show. The versions
    // are written per group, so the copied groups keep 1/2 and 5/6 beside the new 3/4.
    const auto expected = contact_test::Canonical(
        {"<groups-memberlists>"
         "<group uri=\"sip:PG1001@d.example\" status-code=\"\" member-list-major-version=\"1\" "
         "member-list-minor-version=\"2\" name=\"\">"
         "<member uri=\"sip:501@d.example\" user-id=\"u501\" nickname=\"n501\" orvnickname=\"\" "
         "isblocked=\"0\" identity=\"1\" t6svcid=\"50\"/></group>"
         "<group uri=\"sip:PG1002@d.example\" status-code=\"\" member-list-major-version=\"3\" "
         "member-list-minor-version=\"4\" name=\"\">"
         "<member uri=\"sip:900@d.example\" user-id=\"u900\" nickname=\"n900\" orvnickname=\"\" "
         "isblocked=\"1\" identity=\"0\" t6svcid=\"7\"/>"
         "<member uri=\"sip:502@d.example\" user-id=\"u502\" nickname=\"n502\" orvnickname=\"\" "
         "isblocked=\"0\" identity=\"5\" t6svcid=\"-1\"/></group>"
         "<group uri=\"sip:PG1003@d.example\" status-code=\"\" member-list-major-version=\"5\" "
         "member-list-minor-version=\"6\" name=\"\">"
         "<member uri=\"sip:503@d.example\" user-id=\"u503\" nickname=\"n503\" orvnickname=\"\" "
         "isblocked=\"0\" identity=\"2\" t6svcid=\"-1\"/></group>"
         "</groups-memberlists>"});
    EXPECT_EQ(got, expected) << xml;

    // The next sign-in reads a group's list from the file before the service answers.
    pg().Clear();
    SignInWithGroups({3, 3, 3}, "9");
    plog_->Take();
    // No answer is given after this call, so the member found below can only come from the file.
    // The callback may be null.
    pg().GetGroupMemberList(Group(1003), nullptr);
    ASSERT_EQ(Group(1003)->Members().size(), 1u);
    EXPECT_EQ(Group(1003)->Members()[0]->m_identity, 2);
    // Groups and members draw their handles from one counter, so the number depends on what was
    // loaded earlier and is read from the group here.
    EXPECT_EQ(plog_->Take(), (std::vector<std::string>{
                                 "info " + std::to_string(Group(1003)->GetHandle()) + " 17",
                                 "load " + std::to_string(Group(1003)->GetHandle()) + " 2"}));
    EXPECT_NE(Body().find("member-list-major-version=\"5\""), std::string::npos)
        << "and asks the service with the file's versions";
}

TEST_F(PGroupMembersTest, WithoutListsInMemoryTheFileIsLeftAlone) {
    // Runs before any sign-in, when there are no groups at all. Like the two status changes below,
    // it must not create a file, as an empty one would take the place of lists kept earlier.
    pg().DoBeforeLogout();
    SignInWithGroups({3});
    LoginStatus(4, 8);
    EXPECT_FALSE(MemberFileExists());
    LoginStatus(16, 0);
    EXPECT_FALSE(MemberFileExists());
}

TEST_F(PGroupMembersTest, ABrokenOldFileDoesNotStopTheSave) {
    // The user's directory is made by hand because the file is written before the sign-in.
    std::filesystem::create_directories(dir_.file("9001"));
    // The text ends inside a tag, so it is not well-formed XML although the persistence layer
    // stored it in its usual way. Reading fails at the parsing step.
    persistence::save_persistence_user_data(persistence::persistence_user_pg_member_info,
                                            L"<groups-memberlists><group", L"9001");
    SignInWithGroups({3, 3});
    pg().GetGroupMemberList(Group(1001), nullptr);  // the broken file is passed over
    AnswerAt(SentCount() - 1, 200, MembersAnswer(1001, "1", "1", Member(501)));
    LoginStatus(4, 16);
    const auto got = contact_test::Canonical({contact_test::PythonDecode(MemberFile())});
    // The list in memory is written in full beside an empty group element without address or
    // versions. Identity 3 and t6svcid -1 are what the member ends up with when the test gives
    // neither.
    EXPECT_EQ(got, contact_test::Canonical(
                       {"<groups-memberlists><group uri=\"sip:PG1001@d.example\" status-code=\"\" "
                        "member-list-major-version=\"1\" member-list-minor-version=\"1\" name=\"\">"
                        "<member uri=\"sip:501@d.example\" user-id=\"u501\" nickname=\"n501\" "
                        "orvnickname=\"\" isblocked=\"0\" identity=\"3\" t6svcid=\"-1\"/></group>"
                        "<group/></groups-memberlists>"}));
}

TEST_F(PGroupMembersTest, AFileMadeWithGzipAndBase64Loads) {
    std::filesystem::create_directories(dir_.file("9001"));
    // Line breaks and indentation put text nodes between the elements, which the reader has to
    // skip. The nickname is given as UTF-8 bytes, and the second member leaves out most
    // attributes.
    const std::string xml =
        "<groups-memberlists>\n  <group uri=\"sip:PG1001@d.example\" "
        "member-list-major-version=\"6\" member-list-minor-version=\"1\">\n"
        "    <member uri=\"sip:501@d.example\" nickname=\"\xE5\xB0\x8F\xE6\x98\x8E\" "
        "identity=\"1\" isblocked=\"0\" t6svcid=\"51\"/>\n"
        "    <member uri=\"sip:502@d.example\" identity=\"3\"/>\n  </group>\n"
        "</groups-memberlists>\n";
    qzsys_test::write_file(dir_.file("members.xml"), xml);
    // The file starts with a UTF-8 byte order mark and a byte of value 1, and the base64 text of
    // the gzip data follows. With -w0 the text stays on one line. The extra "sh" fills $0, so the
    // two paths arrive as $1 and $2.
    auto run = qzsys_test::run(
        {"sh", "-c", "{ printf '\\357\\273\\277\\001'; gzip -cn < \"$1\" | base64 -w0; } > \"$2\"",
         "sh", dir_.file("members.xml"), MemberFile()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    SignInWithGroups({3});
    pg().GetGroupMemberList(Group(1001), nullptr);
    auto g = Group(1001);
    ASSERT_EQ(g->Members().size(), 2u) << "the indented document reads like a compact one";
    // The six UTF-8 bytes become two characters: E5 B0 8F is U+5C0F and E6 98 8E is U+660E.
    EXPECT_EQ(g->Members()[0]->m_nickName, L"\u5C0F\u660E");
    EXPECT_EQ(g->Members()[0]->m_serviceId, 51);
    EXPECT_EQ(g->MembersLoadStatus(), 2);
}

TEST_F(PGroupMembersTest, ContactNameChangesReachTheMembersAndAreReported) {
    // Only 501 is a contact. Member 502 is in the group as well, and the change must leave it out
    // of the report.
    LoadFromReg(R"(<contact-list version="1"><buddies>)"
                R"(<b i="501" u="sip:501@d.example" r="1"/></buddies></contact-list>)");
    SignInWithGroups({3});
    LoadMembers(1001, "1", "1", Member(501) + Member(502));
    auto m = Group(1001)->FindGroupMemberPtrByUri(L"sip:501@d.example");
    EXPECT_EQ(m->m_displayName, L"n501");
    plog_->Take();
    auto contact = list().FindContactByUri(L"sip:501@d.example");
    // Setting the name does not reach the member by itself in this test; the signal raised by hand
    // below carries it over.
    contact->SetUserSetName(L"Best friend");
    TContactsInfoChangedEventArgs args;
    args.m_changes.push_back(std::make_shared<CContactInfoChanged>(8, contact));
    manager().m_contactsInfoChangedSignal(args);
    EXPECT_EQ(m->m_localName, L"Best friend");
    EXPECT_EQ(m->m_displayName, L"Best friend");
    // A name change is reported with 2 after the handle, where blocking reports 4.
    EXPECT_EQ(plog_->Take(),
              (std::vector<std::string>{"members " + std::to_string(m->m_memberHandle) + ":2"}));
    // The same event again finds the name already in place. The report follows from a real
    // difference, not from the event.
    manager().m_contactsInfoChangedSignal(args);
    EXPECT_TRUE(plog_->Take().empty()) << "no change, no report";
}

}  // namespace
}  // namespace pgroup_test
