"""The service's personal groups: the group requests and their answers, the subscription's
Expires, member lists by version, and group messages live and kept for a signed-out member,
driven by the small client of test_service_message.py.
"""

import unittest
import xml.etree.ElementTree as ET

from test_service_message import PASSWORDS, ServiceTest
from test_talvex_service import wait_for

DOMAIN = "talvex.corvane.example"
ALICE, BOB = ("sip:91600000%d@%s" % (i, DOMAIN) for i in (1, 2))
HIKERS = "sip:PG1001@%s" % DOMAIN
# Line breaks, a tab and markup: the client's reader knows hexadecimal references only.
BULLETIN = 'meet at <b>nine</b> & "bring water"\r\nsecond line\n\tthird'
ACCOUNTS = {
    "service": {"domain": DOMAIN, "credential_domains": [DOMAIN]},
    "accounts": [
        {"sid": "916000001", "user_id": "100001", "password": "pw1", "nickname": "Alice"},
        {"sid": "916000002", "user_id": "100002", "password": "pw2", "nickname": "Bob"},
        {"sid": "916000003", "user_id": "100003", "password": "pw3", "nickname": "Cleo",
         "faults": {"pgroup_message": [500]}},
    ],
    "pgroup": {
        "expires": 7200,
        "list_versions": {"916000001": "4"},
        "groups": [
            {"id": "1001", "name": "Hikers", "attributes_version": "2", "major": "3",
             "minor": "1", "attributes": {"category": "270", "introduce": "we walk",
                                                   "bulletin": BULLETIN},
             "members": [{"sid": "916000001", "identity": 1, "nickname": "Al"},
                         {"sid": "916000002", "identity": 3, "t6svcid": 51}],
             "personal": {"916000002": {"msg-recv-policy": "2"}}},
            {"id": "1003", "name": "Walkers", "attributes": {"join-approved-type": "1"},
             "members": [{"sid": "916000003", "identity": 1}]},
            {"id": "1002", "name": "Others", "members": [{"sid": "916000003", "identity": 1}]},
        ],
    },
}


def body(*parts):
    return "".join(parts).encode("utf-8")


class PGroupServiceTest(ServiceTest):
    accounts = ACCOUNTS

    def xml(self, answer):
        return ET.fromstring(answer.body.decode("utf-8"))

    def test_list_information_settings_and_subscription(self):
        a = self.client("916000001")
        r = a.ask("S", [("N", "PGGetGroupList")], b"<args><group-list /></args>")
        self.assertEqual(r.status, 200)
        gl = self.xml(r).find("group-list")
        self.assertEqual(gl.get("version"), "4")
        self.assertEqual([(g.get("uri"), g.get("identity")) for g in gl], [(HIKERS, "1")])
        # The same version again: no groups.
        r = a.ask("S", [("N", "PGGetGroupList")], b'<args><group-list version="4" /></args>')
        self.assertEqual(list(self.xml(r).find("group-list")), [])

        r = a.ask("S", [("N", "PGGetGroupInfo")],
                  body('<args><groups attributes="all"><group uri="%s" />' % HIKERS,
                       '<group uri="sip:PG1002@%s" /></groups></args>' % DOMAIN))
        groups = self.xml(r).find("groups")
        self.assertEqual(len(groups), 1, "only the groups the account is in")
        self.assertEqual(groups[0].get("category"), "270")
        self.assertEqual(groups[0].get("attributes-version"), "2")
        self.assertEqual(groups[0].get("bulletin"), BULLETIN)
        raw = r.body.decode("utf-8")
        self.assertIn("&#x0D;&#x0A;second line&#x0A;&#x09;third", raw)
        self.assertNotRegex(raw, "&#[0-9]", "no decimal character reference")

        r = a.ask("SUB", [("N", "PGPresence")],
                  body('<args><subscription><groups><group uri="%s" /></groups>' % HIKERS,
                       '<presence><basic attributes="all" /><member attributes="identity" />',
                       '<management attributes="all" /></presence></subscription></args>'))
        self.assertEqual(r.header("X"), "7200")
        self.assertEqual(self.xml(r).find("subscription/groups/group").get("status-code"), "200")
        r = a.ask("SUB", [("N", "PGPresence"), ("X", "0")],
                  body('<args><subscription><groups><group uri="%s" /></groups>' % HIKERS,
                       '</subscription></args>'))
        self.assertIsNone(r.header("X"))
        r = a.ask("S", [("N", "PGSetPresence")],
                  body('<args><groups><group uri="%s"><presence>' % HIKERS,
                       '<basic value="400" client-type="PC" /></presence></group></groups>'
                       '</args>'))
        self.assertEqual(self.xml(r).find("groups/group/presence/basic").get("value"), "400")
        state = self.svc.command("pgroups 916000001")
        self.assertEqual(state["events"], ["PGGetGroupList", "PGGetGroupList", "PGGetGroupInfo",
                                           "SUB", "UNSUB", "PGSetPresence"])
        self.assertEqual(state["presence"], {HIKERS: "400"})
        self.assertEqual(state["subscribed"], [])

    def test_member_lists_by_version(self):
        b = self.client("916000002")
        ask = ('<args><groups attributes="member-uri;member-nickname;member-orvnickname;'
               'member-identity;member-t6svcid"><group uri="%s" %s/></groups></args>')
        r = b.ask("S", [("N", "PGGetGroupMembers")], body(ask % (HIKERS, "")))
        g = self.xml(r).find("groups/group")
        self.assertEqual((g.get("member-list-major-version"),
                          g.get("member-list-minor-version")), ("3", "1"))
        members = {m.get("uri"): m for m in g.findall("member")}
        self.assertEqual(members[ALICE].get("nickname"), "Al")
        self.assertEqual(members[ALICE].get("state"), "0", "Alice is signed out")
        self.assertEqual(members[BOB].get("state"), "400")
        self.assertEqual(members[BOB].get("t6svcid"), "51")
        same = 'member-list-major-version="3" member-list-minor-version="1" '
        r = b.ask("S", [("N", "PGGetGroupMembers")], body(ask % (HIKERS, same)))
        self.assertEqual(self.xml(r).find("groups/group").findall("member"), [])
        self.assertEqual(self.svc.command("pgroup_member 1001 916000003 3")["minor"], "2")
        r = b.ask("S", [("N", "PGGetGroupMembers")], body(ask % (HIKERS, same)))
        self.assertEqual(len(self.xml(r).find("groups/group").findall("member")), 3)
        r = b.ask("S", [("N", "PGGetGroupMembers")],
                  body(ask % ("sip:PG1002@%s" % DOMAIN, "")))
        self.assertEqual(r.status, 404, "not a member")

    def test_a_members_presence_reaches_the_other_signed_in_members(self):
        self.client("916000003")
        a = self.client("916000001")
        b = self.client("916000002")
        for state in ("400", "0"):
            if state == "0":
                b.close()
            n = a.incoming("BN", "PGpresence")
            event = self.xml(n).find("event")
            self.assertEqual(event.get("type"), "PresenceChanged")
            self.assertEqual(event.find("group").get("uri"), HIKERS)
            member = event.find("group/member")
            self.assertEqual((member.get("uri"), member.get("state")), (BOB, state))
        # Cleo shares no group with them: told nothing.
        self.assertNotIn("PresenceChanged",
                         self.svc.command("pgroup_notices 916000003")["notices"])

    def test_group_messages_live_and_kept_for_the_next_sign_in(self):
        a = self.client("916000001")
        b = self.client("916000002")
        r = a.ask("I", [("T", HIKERS), ("K", "text/html-fragment")], b" s=session m=message ")
        self.assertEqual(r.status, 200)
        r = a.ask("M", [("T", HIKERS), ("C", "text/html-fragment")], "hello all".encode())
        self.assertEqual(r.status, 200)
        self.assertIsNotNone(r.header("XI"))
        m = b.incoming("M")
        self.assertEqual((m.header("F"), m.header("SO")), (HIKERS, ALICE))
        self.assertEqual(m.body, b"hello all")
        b.reply(m)
        wait_for(lambda: self.svc.command("pgroups 916000002")["delivered"][0]["answer"] == 200)

        b.close()
        wait_for(lambda: not self.svc.command("state 916000002")["signed_in"])
        r = a.ask("M", [("T", HIKERS), ("C", "text/html-fragment")], b"while you were out")
        self.assertEqual(r.status, 200)
        self.assertEqual(self.svc.command("pgroups 916000002")["offline"], 1)
        b2 = self.client("916000002")
        b2.ask("S", [("N", "PGGetGroupList")], b"<args><group-list /></args>")
        m = b2.incoming("M")
        self.assertIn("OfflineMsg", m.headers_named("N"))
        self.assertEqual(m.body, b"while you were out")
        b2.reply(m)

        # Not a member: refused, and nothing is routed.
        c = self.client("916000003")
        r = c.ask("M", [("T", HIKERS)], b"let me in")
        self.assertEqual(r.status, 403)

    def test_a_scripted_refusal_of_a_group_message(self):
        a = self.client("916000001")
        self.assertTrue(self.svc.command("pgroup_member 1001 916000003 3")["ok"])
        c = self.client("916000003")
        r = c.ask("M", [("T", HIKERS), ("C", "text/html-fragment")], b"refused")
        self.assertEqual(r.status, 500)
        r = c.ask("M", [("T", HIKERS), ("C", "text/html-fragment")], b"let through")
        self.assertEqual(r.status, 200)
        m = a.incoming("M")
        self.assertEqual(m.body, b"let through", "the refused message was routed")
        a.reply(m)

    def notice(self, client, etype):
        m = client.incoming("BN", "PGGroup")
        client.reply(m)
        event = ET.fromstring(m.body.decode("utf-8")).find("event")
        self.assertEqual(event.get("type"), etype)
        return event

    def test_roles_approvals_and_their_notices(self):
        a, b, c = (self.client(s) for s in ("916000001", "916000002", "916000003"))
        # Search: by number and by condition, in pages, never the asker's own groups.
        r = b.ask("S", [("N", "PGSearchGroup")], body(
            '<args><group sid="1003" /><result-fields attributes="all" /></args>'))
        found = self.xml(r).find("groups")
        self.assertEqual([g.get("uri") for g in found], ["sip:PG1003@%s" % DOMAIN])
        r = b.ask("S", [("N", "PGSearchGroup")], body(
            '<args><condition /><result-fields attributes="all" /></args>'))
        self.assertEqual((self.xml(r).find("groups").get("group-count"),
                          self.xml(r).find("groups").get("page-size")), ("2", "2"))
        r = b.ask("S", [("N", "PGSearchGroup")], body(
            '<args><condition page-no="2" keywords="Walk" />'
            '<result-fields attributes="all" /></args>'))
        self.assertEqual(len(self.xml(r).find("groups")), 0, "one match: page 2 is empty")

        # Creation: Cleo owns the new group; Alice applies and waits for her.
        r = c.ask("S", [("N", "PGCreateGroup")], body(
            '<args><group name="Climbers" introduce="" join-approved-type="2" '
            'enable-searched="1" /></args>'))
        new = self.xml(r).find("group").get("uri")
        self.assertEqual(self.xml(r).find("group-list-version").get("value"), "2")
        r = a.ask("S", [("N", "PGApplyGroup")], body(
            '<args><group uri="%s" nickname="Alice" desc="let me" /></args>' % new))
        self.assertEqual(self.xml(r).find("status-code").get("value"), "3")
        applied = self.notice(c, "ApplyGroup")
        self.assertEqual(applied.find("group/user").get("note"), "let me")
        r = a.ask("S", [("N", "PGApplyGroup")], body(
            '<args><group uri="%s" nickname="Alice" /></args>' % new))
        self.assertEqual(r.status, 202, "already waiting")
        # An outsider may not answer it; the owner does.
        handle = ('<args><authorizes><authorize group-uri="%s" apply-user-uri="%s" '
                  'approve-advice="1" /></authorizes></args>' % (new, ALICE))
        self.assertEqual(b.ask("S", [("N", "PGHandleApplication")], body(handle)).status, 403)
        r = c.ask("S", [("N", "PGHandleApplication")], body(handle))
        self.assertEqual(self.xml(r).find("authorizes/authorize").get("status-code"), "200")
        self.assertEqual(self.notice(a, "ApproveResult").find("authorize").get(
            "approve-result"), "1")
        self.assertEqual(self.notice(c, "JoinGroup").find("group").get("member-uri"), ALICE)
        gid = new.split("PG")[1].split("@")[0]
        self.assertEqual(self.svc.command("pgroup " + gid)["members"],
                         {"916000003": 1, "916000001": 3})

        # A member's administration is refused; after promotion it is allowed.
        drop = '<args><group uri="%s"><member uri="%s" /></group></args>'
        self.assertEqual(a.ask("S", [("N", "PGDeleteGroupMember")],
                               body(drop % (new, BOB))).status, 403)
        promote = ('<args><group uri="%s"><member uri="%s" permission="2" /></group></args>'
                   % (new, ALICE))
        self.assertEqual(a.ask("S", [("N", "PGSetMemberPermission")], body(promote)).status, 403)
        self.assertEqual(c.ask("S", [("N", "PGSetMemberPermission")], body(promote)).status, 200)
        self.assertEqual(self.notice(a, "PermissionChanged").find("group/member").get(
            "identity"), "2")

        # The manager invites Bob; Bob accepts and everyone hears he joined.
        r = a.ask("S", [("N", "PGInviteJoinGroup")], body(
            '<args><group uri="%s" inviter-nickname="Alice"><user uri="%s" nickname="Bob" />'
            '</group></args>' % (new, BOB)))
        self.assertEqual(self.xml(r).find("group/user").get("status-code"), "200")
        self.assertEqual(self.notice(b, "InviteJoinGroup").find("invite").get("group-uri"), new)
        r = b.ask("S", [("N", "PGHandleInviteJoinGroup")], body(
            '<args><handle group-uri="%s" invitee-nickname="Bob" action="1" /></args>' % new))
        self.assertEqual(r.status, 200)
        for who in (a, c):
            self.assertEqual(self.notice(who, "JoinGroup").find("group").get("member-uri"), BOB)
        self.notice(b, "JoinGroup")
        self.notice(a, "InviteJoinResult")

        # Removal by the manager, then dissolution by the owner.
        r = a.ask("S", [("N", "PGDeleteGroupMember")], body(drop % (new, BOB)))
        self.assertEqual(self.xml(r).find("group/member").get("status-code"), "200")
        self.assertEqual(self.notice(b, "DeleteMember").find("member").get("uri"), BOB)
        self.notice(c, "DeleteMember")
        r = a.ask("S", [("N", "PGDeleteGroupMember")], body(drop % (new, "sip:916000003@" +
                                                                          DOMAIN)))
        self.assertEqual(self.xml(r).find("group/member").get("status-code"), "403",
                         "nobody removes the owner")
        dissolve = '<args><group uri="%s" /></args>' % new
        self.assertEqual(a.ask("S", [("N", "PGDeleteGroup")], body(dissolve)).status, 403)
        self.assertEqual(c.ask("S", [("N", "PGDeleteGroup")], body(dissolve)).status, 200)
        for who in (a, c):
            self.notice(who, "GroupDeleted")
        self.assertFalse(self.svc.command("pgroup " + gid)["exists"])

    def test_requests_made_for_an_account_that_is_not_signed_in(self):
        a, c = self.client("916000001"), self.client("916000003")
        # Cleo applies without a client: the owner is asked, as for her own PGApplyGroup.
        r = self.svc.command("pgroup_apply 916000003 1001 <b>let</b> me in")
        self.assertEqual((r["ok"], r["status"]), (True, "3"))
        user = self.notice(a, "ApplyGroup").find("group/user")
        self.assertEqual((user.get("nickname"), user.get("note")), ("Cleo", "<b>let</b> me in"))
        self.assertEqual(self.svc.command("pgroup 1001")["applications"], ["916000003"])
        self.assertFalse(self.svc.command("pgroup_apply 916000003 1001 again")["ok"])
        self.assertFalse(self.svc.command("pgroup_apply 916000003 4242")["ok"])
        # Bob, an ordinary member, invites Cleo: a manager approves first.
        r = self.svc.command("pgroup_invite 916000002 1001 916000003 916000001 999")
        self.assertEqual(r["invited"], ["916000003"])
        asked = self.notice(a, "ApproveInviteJoin").find("group")
        self.assertEqual([u.get("nickname") for u in asked], ["Cleo"])
        self.assertEqual(self.svc.command("pgroup 1001")["member_invites"],
                         [["916000002", ["916000003"]]])
        # The owner's own invitation goes to the invitee at once.
        self.svc.command("pgroup_invite 916000001 1001 916000003")
        self.assertEqual(self.svc.command("pgroup 1001")["invited"], ["916000003"])
        self.assertEqual(self.notice(c, "InviteJoinGroup").find("invite").get("inviter-uri"),
                         ALICE)
        self.assertFalse(self.svc.command("pgroup_invite 916000003 1001 916000002")["ok"])

    def test_a_member_invitation_waits_for_a_manager(self):
        a, b, c = (self.client(s) for s in ("916000001", "916000002", "916000003"))
        invite = ('<args><group uri="%s" inviter-nickname="Bob" inviter-remark="%s">'
                  '<user uri="sip:916000003@%s" nickname="Cleo" /></group></args>')
        r = b.ask("S", [("N", "PGInviteJoinGroup")], body(invite % (HIKERS, "a friend", DOMAIN)))
        self.assertEqual(r.status, 200)
        asked = self.notice(a, "ApproveInviteJoin").find("group")
        self.assertEqual((asked.get("inviter-uri"), asked.get("inviter-remark")),
                         (BOB, "a friend"))
        approve = ('<args><authorize approve-advice="1" /><group uri="%s" inviter-uri="%s" '
                   'inviter-nickname="Bob" inviter-remark=""><user uri="sip:916000003@%s" '
                   'nickname="Cleo" /></group></args>' % (HIKERS, BOB, DOMAIN))
        self.assertEqual(b.ask("S", [("N", "PGApproveInviteJoin")], body(approve)).status, 403)
        self.assertEqual(a.ask("S", [("N", "PGApproveInviteJoin")], body(approve)).status, 200)
        self.assertEqual(self.notice(c, "InviteJoinGroup").find("invite").get("inviter-uri"),
                         BOB)
        self.assertEqual(self.notice(b, "ApproveInviteJoinResult").find("group").get(
            "approve-result"), "1")
        # Refusing the invitation leaves the group as it was.
        r = c.ask("S", [("N", "PGHandleInviteJoinGroup")], body(
            '<args><handle group-uri="%s" invitee-nickname="Cleo" action="2" /></args>'
            % HIKERS))
        self.assertEqual(r.status, 200)
        self.assertEqual(self.svc.command("pgroup 1001")["members"],
                         {"916000001": 1, "916000002": 3})
        # Leaving and withdrawing.
        r = b.ask("S", [("N", "PGQuitGroup")], body('<args><group uri="%s" /></args>' % HIKERS))
        self.assertEqual(self.xml(r).find("group").get("uri"), HIKERS)
        self.assertEqual(self.notice(a, "ExitGroup").find("group").get("exit-member-uri"), BOB)
        r = a.ask("S", [("N", "PGQuitGroup")], body('<args><group uri="%s" /></args>' % HIKERS))
        self.assertEqual(r.status, 403, "the owner dissolves instead")
        r = b.ask("S", [("N", "PGCancelApplication")], body(
            '<args><applications><application group-uri="%s" /></applications></args>'
            % HIKERS))
        self.assertEqual(self.xml(r).find("applications/application").get("status-code"), "404")


if __name__ == "__main__":
    unittest.main()
