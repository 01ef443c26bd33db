"""The service's contact list: every operation, its refusals, and the flows between two
signed-in accounts, driven by the small client of test_talvex_service.py.
"""

import http.client
import json
import unittest
import xml.etree.ElementTree as ET

from test_talvex_service import NAV_BODY, MiniClient, ServiceProcess

DOMAIN = "talvex.corvane.example"
ACCOUNTS = {
    "service": {"domain": DOMAIN, "credential_domains": [DOMAIN]},
    "accounts": [
        {"sid": "916000001", "mobile": "13800000001", "user_id": "100001",
         "password": "alice-pass1", "nickname": "Alice", "impresa": "at work",
         "contact_list_version": "7",
         "buddy_lists": [{"id": 1, "name": "Friends"}, {"id": 2, "name": "Family"}],
         "contacts": [{"sid": "916000002", "buddy_lists": [1], "local_name": "Bob"}],
         "mobile_buddies": [{"mobile": "13900000009", "buddy_lists": [2],
                             "local_name": "Grandma"}],
         "robots": [{"user_id": "100050", "uri": "sip:916000050@%s;t=robot" % DOMAIN,
                     "local_name": "Helper"}],
         "chat_friends": [{"user_id": "100098", "uri": "sip:916000098@%s" % DOMAIN}],
         "blacklist": [{"user_id": "100097", "uri": "sip:916000097@%s" % DOMAIN,
                        "local_name": "Eve"}],
         "allow_list": ["sip:916000096@%s" % DOMAIN]},
        {"sid": "916000002", "mobile": "13800000002", "user_id": "100002",
         "password": "bob-pass2", "nickname": "Bob",
         "buddy_lists": [{"id": 1, "name": "Colleagues"}],
         "contacts": [{"sid": "916000001", "buddy_lists": [1], "local_name": "Alice"}]},
        {"sid": "916000003", "mobile": "13800000003", "user_id": "100003",
         "password": "carol-pass3", "nickname": "Carol",
         "buddy_lists": [{"id": 4, "name": "Work"}]},
    ],
}
PASSWORDS = {"916000001": "alice-pass1", "916000002": "bob-pass2", "916000003": "carol-pass3"}


class Client(MiniClient):
    """The mini client, keeping the service's own requests while it waits for answers."""

    def __init__(self, svc, sid):
        super().__init__(svc, sid, PASSWORDS[sid])
        self.notes = []

    def answer_for(self, call_id):
        while True:
            m = self.receive()
            if m is None:
                return None
            if m.is_request:
                self.notes.append(m)
            elif m.call_id == call_id:
                return m

    def note(self, event):
        """The next service request with this event (waits for it)."""
        while True:
            for i, m in enumerate(self.notes):
                if m.header("N") == event:
                    return self.notes.pop(i)
            m = self.receive()
            self.assert_(m is not None, "link closed while waiting for %s" % event)
            if m.is_request:
                self.notes.append(m)

    @staticmethod
    def assert_(cond, why):
        if not cond:
            raise AssertionError(why)

    def op(self, event, body):
        call = self.send("S", [("N", event)], body.encode("utf-8"))
        answer = self.answer_for(call)
        root = ET.fromstring(answer.body) if answer.body else None
        return answer.status, root

    def subscribe(self):
        call = self.send("SUB", [("N", "PresenceV4")],
                         b'<args><subscription self="v4default;mail-count;impresa" '
                         b'buddy="v4default;multi-client;PCMac" version="" /></args>')
        return self.answer_for(call).status


def presence_entries(note):
    ev = ET.fromstring(note.body).find("event")
    assert ev.get("type") == "PresenceChanged"
    return {c.get("id"): c for c in ev.find("contacts")}


class ContactServiceTest(unittest.TestCase):
    def setUp(self):
        self.svc = ServiceProcess(json.dumps(ACCOUNTS))
        self.addCleanup(self.svc.stop)
        self.expected_failures = 0

    def tearDown(self):
        failures = self.svc.command("failures")["failures"]
        self.assertEqual(len(failures), self.expected_failures, failures)

    def client(self, sid, subscribe=True):
        c = Client(self.svc, sid)
        self.addCleanup(c.close)
        answer = c.sign_in()
        self.assertEqual(answer.status, 200)
        c.registration = ET.fromstring(answer.body)
        if subscribe:
            self.assertEqual(c.subscribe(), 200)
        return c

    def lists(self, sid):
        r = self.svc.command("lists " + sid)
        self.assertTrue(r["ok"], r)
        return r

    def test_registration_answer_carries_every_list_and_follows_changes(self):
        alice = self.client("916000001", subscribe=False)
        cl = alice.registration.find("user-info/contact-list")
        self.assertEqual(cl.get("version"), "7")
        self.assertEqual([(b.get("id"), b.get("name")) for b in cl.find("buddy-lists")],
                         [("1", "Friends"), ("2", "Family")])
        buddies = {b.get("u"): b for b in cl.find("buddies")}
        self.assertEqual(set(buddies), {"sip:916000002@" + DOMAIN, "tel:13900000009",
                                        "sip:916000050@%s;t=robot" % DOMAIN})
        bob = buddies["sip:916000002@" + DOMAIN]
        self.assertEqual((bob.get("i"), bob.get("n"), bob.get("l"), bob.get("r")),
                         ("100002", "Bob", "1", "1"))
        self.assertEqual(buddies["tel:13900000009"].get("l"), "2")
        self.assertEqual([c.get("u") for c in cl.find("chat-friends")],
                         ["sip:916000098@" + DOMAIN])
        self.assertEqual([(k.get("i"), k.get("n")) for k in cl.find("blacklist")],
                         [("100097", "Eve")])
        self.assertEqual([c.get("uri") for c in cl.find("allow-list")],
                         ["sip:916000096@" + DOMAIN])
        status, _ = alice.op("CreateBuddyList", '<args><contacts><buddy-lists>'
                                                '<buddy-list name="Club" /></buddy-lists>'
                                                '</contacts></args>')
        self.assertEqual(status, 200)
        alice.close()
        again = self.client("916000001", subscribe=False)
        cl = again.registration.find("user-info/contact-list")
        self.assertEqual(cl.get("version"), "8")
        self.assertIn(("3", "Club"), [(b.get("id"), b.get("name")) for b in cl.find("buddy-lists")])

    def test_presence_and_mood_of_one_account_reach_the_other_in_one_notification(self):
        alice = self.client("916000001")
        bob = self.client("916000002")
        # Bob's sign-in reached Alice, and Alice's presence reached Bob with his subscription.
        self.assertEqual(presence_entries(alice.note("PresenceV4"))["100002"].find("pr").get("b"),
                         "400")
        self.assertIn("100001", presence_entries(bob.note("PresenceV4")))
        status, _ = bob.op("SetPresenceV4", '<args><presence><basic value="100" desc="away" />'
                                            '</presence></args>')
        self.assertEqual(status, 200)
        entry = presence_entries(alice.note("PresenceV4"))["100002"]
        self.assertEqual((entry.find("pr").get("b"), entry.find("pr").get("d")), ("100", "away"))
        status, root = bob.op("SetUserInfoV4", '<args><userinfo><personal impresa="on a train" />'
                                               '</userinfo></args>')
        self.assertEqual(status, 200)
        self.assertEqual(root.find("userinfo/personal").get("impresa"), "on a train")
        entry = presence_entries(alice.note("PresenceV4"))["100002"]
        self.assertEqual(entry.find("p").get("i"), "on a train")
        # Exactly one notification per change: nothing else is queued for Alice.
        self.assertEqual([m.header("N") for m in alice.notes], [])
        # A new portrait told to the watchers: its checksum reaches Alice in the profile part,
        # so she fetches it. The one set before without "notify" sent nothing: the first
        # notification Alice gets carries the second checksum.
        r = self.svc.command("portrait 916000002 89504e470d0a1a0a")
        self.assertTrue(r["ok"], r)
        r = self.svc.command("portrait 916000002 89504e470d0a1a0b notify")
        self.assertTrue(r["ok"], r)
        entry = presence_entries(alice.note("PresenceV4"))["100002"]
        self.assertEqual(entry.find("p").get("p"), str(r["crc"]))
        self.assertNotEqual(r["crc"], 0)
        self.assertEqual([m.header("N") for m in alice.notes], [])

    def test_add_buddy_reaches_the_other_account_whose_accept_completes_both_lists(self):
        alice = self.client("916000001")
        carol = self.client("916000003")
        status, root = alice.op(
            "AddBuddyV4", '<args><contacts><buddies><buddy uri="sip:916000003@%s" '
            'local-name="Caz" buddy-lists="2" desc="Alice here" addbuddy-phrase-id="3" />'
            '</buddies></contacts></args>' % DOMAIN)
        self.assertEqual(status, 200)
        contacts = root.find("contacts")
        self.assertEqual(contacts.get("version"), "8")
        b = contacts.find("buddies/buddy")
        self.assertEqual({k: b.get(k) for k in ("user-id", "status-code", "relation-status",
                                                 "local-name", "buddy-lists")},
                         {"user-id": "100003", "status-code": "200", "relation-status": "0",
                          "local-name": "Caz", "buddy-lists": "2"})
        app = ET.fromstring(carol.note("contact").body).find("event")
        self.assertEqual(app.get("type"), "AddBuddyApplication")
        a = app.find("application")
        self.assertEqual((a.get("uri"), a.get("user-id"), a.get("desc"),
                          a.get("addbuddy-phrase-id")),
                         ("sip:916000001@" + DOMAIN, "100001", "Alice here", "3"))
        self.assertEqual(a.get("type"), "0")  # asked by Talvex number, not by mobile number
        self.assertEqual(self.lists("916000003")["applications"][0]["user_id"], "100001")
        status, root = carol.op(
            "HandleContactRequestV4", '<args><contacts><buddies><buddy user-id="100001" '
            'result="1" buddy-lists="4" local-name="Ally" expose-mobile-no="0" '
            'expose-name="1" /></buddies></contacts></args>')
        self.assertEqual(status, 200)
        self.assertEqual(carol.notes, [])  # the answer first: the presence then finds the contact
        b = root.find("contacts/buddies/buddy")
        self.assertEqual((b.get("result"), b.get("relation-status"), b.get("local-name"),
                          b.get("buddy-lists")), ("1", "1", "Ally", "4"))
        self.assertEqual(root.find("contacts").get("version"), "2")
        sync = ET.fromstring(alice.note("SyncUserInfoV4").body).find("event")
        self.assertEqual(sync.get("type"), "SyncUserInfo")
        upd = sync.find("user-info/contact-list/buddies/buddy")
        self.assertEqual((upd.get("action"), upd.get("user-id"), upd.get("relation-status")),
                         ("update", "100003", "1"))
        self.assertIn("100003", presence_entries(alice.note("PresenceV4")))
        self.assertIn("100001", presence_entries(carol.note("PresenceV4")))
        held = {b["user_id"]: b for b in self.lists("916000001")["buddies"]}
        self.assertEqual(held["100003"]["relation"], 1)
        carols = self.lists("916000003")
        self.assertEqual([(b["user_id"], b["relation"], b["local_name"], b["buddy_lists"])
                          for b in carols["buddies"]], [("100001", 1, "Ally", [4])])
        self.assertEqual(carols["applications"], [])

    def test_refused_application_and_one_waiting_for_sign_in(self):
        alice = self.client("916000001")
        status, _ = alice.op("AddBuddyV4", '<args><contacts><buddies><buddy uri="tel:13800000003"'
                                           ' expose-mobile-no="1" expose-name="1" '
                                           'addbuddy-phrase-id="0" /></buddies></contacts></args>')
        self.assertEqual(status, 200)
        carol = self.client("916000003", subscribe=False)
        self.assertEqual(carol.notes, [])  # not before the subscription: the client is not ready
        self.assertEqual(carol.subscribe(), 200)
        self.assertEqual(ET.fromstring(carol.note("contact").body)
                         .find("event/application").get("user-id"), "100001")
        status, root = carol.op("HandleContactRequestV4", '<args><contacts><buddies>'
                                '<buddy user-id="100001" result="0" accept-instant-message="0" '
                                'expose-basic-presence="0" /></buddies></contacts></args>')
        self.assertEqual((status, root.find("contacts/buddies/buddy").get("result")), (200, "0"))
        upd = ET.fromstring(alice.note("SyncUserInfoV4").body).find(
            "event/user-info/contact-list/buddies/buddy")
        self.assertEqual(upd.get("relation-status"), "2")
        self.assertEqual(self.lists("916000003")["buddies"], [])

    def test_every_operation_changes_the_lists_as_its_answer_says(self):
        alice = self.client("916000001", subscribe=False)
        lists_xml = '<args><contacts><buddy-lists>%s</buddy-lists></contacts></args>'
        cases = [
            ("CreateBuddyList", lists_xml % '<buddy-list name="Club" />',
             "contacts/buddy-lists/buddy-list", {"id": "3", "name": "Club"},
             lambda l: (3, "Club") in [(b["id"], b["name"]) for b in l["buddy_lists"]]),
            ("SetBuddyListInfo", lists_xml % '<buddy-list id="3" name="Chess club" />',
             "contacts/buddy-lists/buddy-list", {"id": "3", "name": "Chess club"},
             lambda l: (3, "Chess club") in [(b["id"], b["name"]) for b in l["buddy_lists"]]),
            ("DeleteBuddyList", lists_xml % '<buddy-list id="3" />',
             "contacts/buddy-lists/buddy-list", {"id": "3"},
             lambda l: 3 not in [b["id"] for b in l["buddy_lists"]]),
            ("AddToBlacklist", '<args><contacts><blacklist><blocked uri="sip:916000003@%s" '
             'local-name="Carol" /><blocked uri="sip:916000097@%s" local-name="Eve" />'
             '</blacklist></contacts></args>' % (DOMAIN, DOMAIN),
             "contacts/blacklist/blocked", {"user-id": "100003", "local-name": "Carol"},
             lambda l: [b["user_id"] for b in l["blacklist"]] == ["100097", "100003"]),
            ("RemoveFromBlacklistV4", '<args><contacts><blacklist><blocked user-id="100003" />'
             '</blacklist></contacts></args>', "contacts/blacklist/blocked",
             {"user-id": "100003"}, lambda l: [b["user_id"] for b in l["blacklist"]] == ["100097"]),
            ("AddChatFriend", '<args><contacts><chat-friends><chat-friend '
             'uri="sip:916000003@%s" /></chat-friends></contacts></args>' % DOMAIN,
             "contacts/chat-friends/chat-friend", {"uri": "sip:916000003@" + DOMAIN,
                                                   "user-id": "100003"},
             lambda l: "100003" in [c["user_id"] for c in l["chat_friends"]]),
            ("DeleteChatFriendV4", '<args><contacts><chat-friends><chat-friend '
             'user-id="100003" /></chat-friends></contacts></args>',
             "contacts/chat-friends/chat-friend", {"user-id": "100003"},
             lambda l: "100003" not in [c["user_id"] for c in l["chat_friends"]]),
            ("SetContactInfoV4", '<args><contacts><contact user-id="100002" local-name="Bobby" '
             'online-notify="1" buddy-lists="1;2" permission="presence=1" /></contacts></args>',
             "contacts", {"contact-list-version": None},
             lambda l: [(b["local_name"], b["buddy_lists"], b["online_notify"], b["permission"])
                        for b in l["buddies"] if b["user_id"] == "100002"] ==
             [("Bobby", [1, 2], 1, "presence=1")]),
            ("DeleteBuddyV4", '<args><contacts><buddies><buddy user-id="100002" /></buddies>'
             '</contacts></args>', "contacts/buddies/buddy", {"user-id": "100002"},
             lambda l: "100002" not in [b["user_id"] for b in l["buddies"]]),
        ]
        version = int(self.lists("916000001")["version"])
        for event, body, path, attrs, check in cases:
            with self.subTest(event):
                status, root = alice.op(event, body)
                self.assertEqual(status, 200)
                version += 1
                el = root.find(path)
                self.assertIsNotNone(el)
                for k, v in attrs.items():
                    self.assertEqual(el.get(k), v if v is not None else str(version), k)
                if event != "SetContactInfoV4":
                    self.assertEqual(root.find("contacts").get("version"), str(version))
                after = self.lists("916000001")
                self.assertEqual(after["version"], str(version))
                self.assertTrue(check(after), after)

    def test_details_invitations_and_requests_for_what_is_not_there(self):
        alice = self.client("916000001", subscribe=False)
        status, root = alice.op("GetContactInfoV4", '<args><contact uri="sip:916000002@%s" '
                                                    'user-id="100002" /></args>' % DOMAIN)
        self.assertEqual(status, 200)
        c = root.find("contact")
        self.assertEqual((c.get("user-id"), c.get("nickname"), c.get("mobile-no")),
                         ("100002", "Bob", "13800000002"))
        status, root = alice.op("InviteUserV4", '<args><contacts invite-desc="join me">'
                                                '<contact uri="tel:13911112222" /></contacts></args>')
        self.assertEqual((status, root.find("contacts/contact").get("status-code")), (200, "200"))
        status, _ = alice.op("InviteUserV4", '<args><contacts><contact email="x@example.org" />'
                                             '</contacts></args>')
        self.assertEqual(status, 200)
        self.assertEqual(self.lists("916000001")["invitations"],
                         [{"email": None, "uri": "tel:13911112222", "desc": "join me"},
                          {"email": "x@example.org", "uri": None, "desc": None}])
        version = self.lists("916000001")["version"]
        for event, body, expect in [
                ("GetContactInfoV4", '<args><contact uri="sip:916000444@%s" /></args>' % DOMAIN,
                 404),
                ("DeleteBuddyV4", '<args><contacts><buddies><buddy user-id="999" /></buddies>'
                 '</contacts></args>', 404),
                ("DeleteBuddyList", '<args><contacts><buddy-lists><buddy-list id="1" />'
                 '</buddy-lists></contacts></args>', 409),  # Bob is in it
                ("SetBuddyListInfo", '<args><contacts><buddy-lists><buddy-list id="9" name="x" />'
                 '</buddy-lists></contacts></args>', 404),
                ("SetContactInfoV4", '<args><contacts><contact user-id="100002" '
                 'buddy-lists="9" /></contacts></args>', 404),
                ("AddChatFriend", '<args><contacts><chat-friends><chat-friend '
                 'uri="sip:916000002@%s" /></chat-friends></contacts></args>' % DOMAIN, 409),
                ("RemoveFromBlacklistV4", '<args><contacts><blacklist><blocked user-id="5" />'
                 '</blacklist></contacts></args>', 404)]:
            with self.subTest(event):
                self.assertEqual(alice.op(event, body)[0], expect)
        # A batch answers per buddy: no such user, no address, no such list; and none for none.
        status, root = alice.op("AddBuddyV4", '<args><contacts><buddies><buddy '
                                'uri="sip:916000444@%s" addbuddy-phrase-id="0" /><buddy uri="" '
                                'addbuddy-phrase-id="0" /><buddy uri="sip:916000003@%s" '
                                'buddy-lists="9" addbuddy-phrase-id="0" /></buddies>'
                                '</contacts></args>' % (DOMAIN, DOMAIN))
        self.assertEqual((status, [b.get("status-code") for b in root.find("contacts/buddies")]),
                         (200, ["404", "404", "404"]))
        status, root = alice.op("AddBuddyV4", '<args><contacts><buddies /></contacts></args>')
        self.assertEqual((status, len(root.find("contacts/buddies"))), (200, 0))
        self.assertEqual(self.lists("916000001")["version"], version)

    def test_scripted_refusals_leave_the_lists_as_they_were(self):
        alice = self.client("916000001", subscribe=False)
        carol = self.client("916000003")
        before = self.lists("916000001")
        add = ('<args><contacts><buddies><buddy uri="sip:916000003@%s" addbuddy-phrase-id="0" />'
               '</buddies></contacts></args>' % DOMAIN)
        self.assertTrue(self.svc.command('fault 916000001 AddBuddyV4 '
                                         '{"status_code": 486, "error_reason": "daily-limit"} '
                                         '{"status_code": 495, "error_reason": '
                                         '"forbidden-addbuddy-liteuser"} 491')["ok"])
        for code, reason in (("486", "daily-limit"), ("495", "forbidden-addbuddy-liteuser")):
            status, root = alice.op("AddBuddyV4", add)
            b = root.find("contacts/buddies/buddy")
            self.assertEqual((status, b.get("status-code"), b.get("error-reason")),
                             (200, code, reason))
        self.assertEqual(alice.op("AddBuddyV4", add)[0], 491)
        self.svc.command('fault 916000001 InviteUserV4 {"status_code": 486, '
                         '"error_reason": "hourly-limit"}')
        status, root = alice.op("InviteUserV4", '<args><contacts><contact uri="tel:139" />'
                                                '</contacts></args>')
        self.assertEqual(root.find("contacts/contact").attrib,
                         {"status-code": "486", "error-reason": "hourly-limit"})
        for event in ("CreateBuddyList", "DeleteBuddyV4", "SetContactInfoV4", "AddToBlacklist"):
            self.svc.command("fault 916000001 %s 486" % event)
        self.svc.command('fault 916000001 DeleteBuddyList {"status": 409, "text": "not now"}')
        self.svc.command('fault 916000001 RemoveFromBlacklistV4 {"status_code": 495}')
        self.assertEqual(alice.op("RemoveFromBlacklistV4", '<args><contacts><blacklist><blocked '
                                  'user-id="100097" /></blacklist></contacts></args>')[0], 495)
        for event, body in [
                ("CreateBuddyList", '<args><contacts><buddy-lists><buddy-list name="Z" />'
                 '</buddy-lists></contacts></args>'),
                ("DeleteBuddyV4", '<args><contacts><buddies><buddy user-id="100002" />'
                 '</buddies></contacts></args>'),
                ("SetContactInfoV4", '<args><contacts><contact user-id="100002" '
                 'local-name="B" /></contacts></args>'),
                ("AddToBlacklist", '<args><contacts><blacklist><blocked uri="sip:916000003@%s" '
                 'local-name="" /></blacklist></contacts></args>' % DOMAIN)]:
            self.assertEqual(alice.op(event, body)[0], 486, event)
        status, root = alice.op("DeleteBuddyList", '<args><contacts><buddy-lists>'
                                '<buddy-list id="2" /></buddy-lists></contacts></args>')
        self.assertEqual((status, root.find("reason").get("text")), (409, "not now"))
        after = self.lists("916000001")
        self.assertEqual(after, dict(before, invitations=[]))
        self.assertEqual(carol.notes, [])  # no refused request left an application behind
        self.svc.command("fault 916000001 GetContactInfoV4 silent")
        alice.send("S", [("N", "GetContactInfoV4")],
                   ('<args><contact uri="sip:916000002@%s" /></args>' % DOMAIN).encode())
        status, _ = alice.op("CreateBuddyList", '<args><contacts><buddy-lists><buddy-list '
                                                'name="Y" /></buddy-lists></contacts></args>')
        self.assertEqual(status, 200)  # the silent one stayed unanswered, the next one is served
        self.assertEqual([r["what"] for r in self.svc.records("unanswered")], ["GetContactInfoV4"])

    def test_blacklist_hides_presence_and_change_elsewhere_is_notified(self):
        alice = self.client("916000001")
        bob = self.client("916000002")
        alice.note("PresenceV4")
        bob.note("PresenceV4")
        status, _ = bob.op("AddToBlacklist", '<args><contacts><blacklist><blocked '
                                             'uri="sip:916000001@%s" local-name="A" />'
                                             '</blacklist></contacts></args>' % DOMAIN)
        self.assertEqual(status, 200)
        bob.op("SetPresenceV4", '<args><presence><basic value="100" /></presence></args>')
        alice.op("SetPresenceV4", '<args><presence><basic value="600" /></presence></args>')
        # Bob still sees Alice; Alice, on Bob's blacklist, no longer sees Bob.
        self.assertEqual(presence_entries(bob.note("PresenceV4"))["100001"].find("pr").get("b"),
                         "600")
        self.assertEqual(alice.notes, [])
        # Bob's blacklist also keeps Alice's add-buddy application from him.
        self.svc.command('change 916000002 buddy remove {"sid": "916000001"}')
        bob.note("SyncUserInfoV4")
        self.assertEqual(alice.op("DeleteBuddyV4", '<args><contacts><buddies><buddy '
                                  'user-id="100002" /></buddies></contacts></args>')[0], 200)
        status, root = alice.op("AddBuddyV4", '<args><contacts><buddies><buddy uri="sip:916000002@'
                                '%s" addbuddy-phrase-id="0" /></buddies></contacts></args>' % DOMAIN)
        self.assertEqual(root.find("contacts/buddies/buddy").get("status-code"), "200")
        self.assertEqual(self.lists("916000002")["applications"], [])
        r = self.svc.command('change 916000002 buddy-list add {"id": 5, "name": "Gym"}')
        self.assertEqual(r, {"ok": True, "sent": True})
        cl = ET.fromstring(bob.note("SyncUserInfoV4").body).find("event/user-info/contact-list")
        self.assertEqual(cl.find("buddy-lists/buddy-list").attrib,
                         {"id": "5", "name": "Gym", "action": "add"})
        self.assertEqual(cl.get("version"), self.lists("916000002")["version"])
        self.assertFalse(self.svc.command('change 916000002 buddy update {"sid": "916000001"}')
                         ["ok"])  # not held: nothing to update
        self.svc.command('change 916000002 buddy add {"sid": "916000001", "buddy_lists": [1]}')
        self.assertEqual(ET.fromstring(bob.note("SyncUserInfoV4").body).find(
            "event/user-info/contact-list/buddies/buddy").get("action"), "add")
        self.svc.command('change 916000002 buddy update {"sid": "916000001", "local_name": "Al"}')
        b = ET.fromstring(bob.note("SyncUserInfoV4").body).find(
            "event/user-info/contact-list/buddies/buddy")
        self.assertEqual((b.get("action"), b.get("user-id"), b.get("local-name"),
                          b.get("buddy-lists")), ("update", "100001", "Al", "1"))
        self.svc.command('change 916000002 chat-friend add {"user_id": "100060", '
                         '"uri": "sip:916000060@%s"}' % DOMAIN)
        c = ET.fromstring(bob.note("SyncUserInfoV4").body).find(
            "event/user-info/contact-list/chat-friends/chat-friend")
        self.assertEqual((c.get("action"), c.get("user-id")), ("add", "100060"))
        self.assertEqual(self.lists("916000002")["chat_friends"][0]["user_id"], "100060")

    def test_requests_breaking_the_wire_rules_are_refused_and_recorded(self):
        alice = self.client("916000001", subscribe=False)
        for event, body in [
                ("AddBuddyV4", '<args><contacts><buddies><buddy uri="sip:916000003@%s" '
                 'addbuddy-phrase-id="x" /></buddies></contacts></args>' % DOMAIN),
                ("AddBuddyV4", '<args><contacts><buddies><buddy uri="tel:13800000003" '
                 'addbuddy-phrase-id="0" /></buddies></contacts></args>'),
                ("HandleContactRequestV4", '<args><contacts><buddies><buddy user-id="100003" '
                 'result="3" /></buddies></contacts></args>'),
                ("InviteUserV4", '<args><contacts><contact /></contacts></args>'),
                ("DeleteBuddyList", '<args><contacts><buddy-lists><buddy-list id="-1" />'
                 '</buddy-lists></contacts></args>'),
                ("SetContactInfoV4", '<contacts />')]:
            with self.subTest(event):
                self.assertEqual(alice.op(event, body)[0], 400)
        self.expected_failures = 6

    def test_address_lookup(self):
        def post(body, ct="text/xml"):
            conn = http.client.HTTPConnection("127.0.0.1", self.svc.ready["ports"]["http"],
                                              timeout=10)
            conn.request("POST", "/nav/GetUri.aspx", body=body, headers={"Content-Type": ct})
            r = conn.getresponse()
            out = (r.status, r.read())
            conn.close()
            return out

        conn = http.client.HTTPConnection("127.0.0.1", self.svc.ready["ports"]["http"],
                                          timeout=10)
        conn.request("POST", "/nav/getsystemconfig.aspx", body=NAV_BODY,
                     headers={"Content-Type": "text/xml"})
        r = conn.getresponse()
        self.assertEqual(ET.fromstring(r.read()).find("servers/get-uri").text,
                         "http://127.0.0.1:%d/nav/GetUri.aspx" % self.svc.ready["ports"]["http"])
        conn.close()
        status, body = post(b"Sid=916000002")
        self.assertEqual(status, 200)
        root = ET.fromstring(body)
        self.assertEqual((root.find("uri").get("value"), root.find("mobile-no").get("value")),
                         ("sip:916000002@" + DOMAIN, "13800000002"))
        status, body = post(b"")
        self.assertEqual((status, len(ET.fromstring(body))), (200, 0))
        self.assertEqual(post(b"Sid=916000444")[0], 404)
        self.svc.command("get_uri 503")
        self.assertEqual(post(b"Sid=916000002")[0], 503)
        self.assertEqual(post(b"Sid=916000002", "application/x-www-form-urlencoded")[0], 400)
        self.expected_failures = 1


if __name__ == "__main__":
    unittest.main()
