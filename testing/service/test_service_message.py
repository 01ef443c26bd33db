"""The service's messaging: dialogs both ways, routing between signed-in accounts, the
conversation server with joins and leaves, and scripted answers, driven by the small
client of test_talvex_service.py.
"""

import json
import unittest
import xml.etree.ElementTree as ET

import pelq_wire
from test_service_contacts import Client as ContactClient
from test_talvex_service import ServiceProcess, TunnelTransport, wait_for

DOMAIN = "talvex.corvane.example"
ALICE, BOB, CLEO, DAVE = ("sip:91600000%d@%s" % (i, DOMAIN) for i in (1, 2, 3, 4))
ACCOUNTS = {
    "service": {"domain": DOMAIN, "credential_domains": [DOMAIN]},
    "accounts": [
        {"sid": "916000001", "user_id": "100001", "password": "pw1", "nickname": "Alice",
         "buddy_lists": [{"id": 1, "name": "Friends"}],
         "contacts": [{"sid": "916000002", "buddy_lists": [1]}]},
        {"sid": "916000002", "user_id": "100002", "password": "pw2", "nickname": "Bob",
         "buddy_lists": [{"id": 1, "name": "Friends"}],
         "contacts": [{"sid": "916000001", "buddy_lists": [1]}],
         "blacklist": [{"sid": "916000004"}]},
        {"sid": "916000003", "user_id": "100003", "password": "pw3", "nickname": "Cleo"},
        {"sid": "916000004", "user_id": "100004", "password": "pw4", "nickname": "Dave"},
    ],
}
PASSWORDS = {"916000001": "pw1", "916000002": "pw2", "916000003": "pw3", "916000004": "pw4"}
NUDGE = b"<is-composing><state>nudge</state></is-composing>"
KEEP_ALIVE = b"<is-composing><state>keep-alive</state></is-composing>"


class Client(ContactClient):
    def __init__(self, svc, sid, link="pelq_main", tunnel=None):
        super(ContactClient, self).__init__(svc, sid, PASSWORDS[sid], link=link, tunnel=tunnel)
        self.notes = []

    def incoming(self, method, event=None):
        """The next service request of this method (and event), kept ones first."""
        while True:
            for i, m in enumerate(self.notes):
                if m.method == method and (event is None or m.header("N") == event):
                    return self.notes.pop(i)
            m = self.receive()
            self.assert_(m is not None, "link closed while waiting for %s" % method)
            if m.is_request:
                self.notes.append(m)

    def reply(self, request, status=200, headers=()):
        self.write(pelq_wire.response(request, status, "OK", headers).to_bytes())

    def ask(self, method, headers, body=b"", call_id=None, cseq=1):
        return self.answer_for(self.send(method, headers, body, call_id, cseq))

    def pending(self, method):
        return [m for m in self.notes if m.method == method]


class ServiceTest(unittest.TestCase):
    """The service with `accounts`, signed-in clients of it, and what it delivered to each; a
    test ends with the service having counted `expected_failures` failed checks (none unless
    the test says)."""
    accounts = ACCOUNTS

    def setUp(self):
        self.svc = ServiceProcess(json.dumps(self.accounts))
        self.addCleanup(self.svc.stop)
        self.expected_failures = 0

    def tearDown(self):
        failures = self.svc.command("failures")["failures"]
        self.assertEqual(len(failures), self.expected_failures, failures)

    def client(self, sid):
        c = Client(self.svc, sid)
        self.addCleanup(c.close)
        self.assertEqual(c.sign_in().status, 200)
        return c

    def received(self, sid, kind=None):
        r = self.svc.command("received " + sid)
        self.assertTrue(r["ok"], r)
        return [e for e in r["received"] if kind is None or e["kind"] == kind]


class MessageServiceTest(ServiceTest):

    def message(self, sender, to, text, call_id=None, extra=()):
        return sender.send("M", [("T", to), ("C", "text/plain"), ("K", "SaveHistory")] +
                           list(extra), text.encode(), call_id=call_id)

    def test_message_is_answered_by_the_peer_and_delivered_once_with_its_sender(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        call = self.message(alice, BOB, "hello Bob")
        m = bob.incoming("M")
        self.assertEqual((m.header("F"), m.body, m.header("C")), (ALICE, b"hello Bob",
                                                                  "text/plain"))
        self.assertIsNone(m.header("SO"))
        self.assertIsNotNone(m.header("XI"))
        bob.reply(m)
        answer = alice.answer_for(call)
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.header("XI"), m.header("XI"))
        self.assertIsNotNone(answer.header("D"))
        got = self.received("916000002", "message")
        self.assertEqual([(e["from"], e["body"], e["relation"], e["answer"]) for e in got],
                         [(ALICE, "hello Bob", "buddy", 200)])
        self.assertEqual(bob.pending("M"), [])
        # Bob's reply in his dialog reaches Alice in hers (the call id she chose).
        reply = bob.send("M", [("T", ALICE), ("C", "text/plain")], b"hi Alice",
                         call_id=m.call_id, cseq=2)
        back = alice.incoming("M")
        self.assertEqual((back.call_id, back.header("F"), back.body), (call, BOB, b"hi Alice"))
        alice.reply(back, 486)
        self.assertEqual(bob.answer_for(reply).status, 486)  # the peer's own answer, relayed
        # Two messages out in one dialog: each answer reaches the request it answers.
        for n, text in ((5, b"one"), (6, b"two")):
            alice.send("M", [("T", BOB), ("C", "text/plain")], text, call_id=call, cseq=n)
        m1, m2 = bob.incoming("M"), bob.incoming("M")
        self.assertEqual((m1.body, m2.body), (b"one", b"two"))
        bob.reply(m2, 520)
        bob.reply(m1, 200)
        answers = [alice.answer_for(call) for _ in range(2)]
        self.assertEqual([(a.header("Q"), a.status) for a in answers],
                         [("6 M", 520), ("5 M", 200)])

    def test_an_invite_and_its_messages_reach_an_account_on_the_tunnel(self):
        alice = self.client("916000001")
        bob = Client(self.svc, "916000002", tunnel=TunnelTransport(self.svc.ready, "9-bob"))
        self.addCleanup(bob.close)
        self.assertEqual(bob.sign_in().status, 200)
        call = alice.send("I", [("T", BOB), ("K", "text/html-fragment")],
                          b" s=session m=message ")
        inv = bob.incoming("I")
        bob.reply(inv, 200, [("K", "text/html-fragment")])
        self.assertEqual(alice.answer_for(call).status, 200)
        self.message(alice, BOB, "through the tunnel", call_id=call)
        m = bob.incoming("M")
        self.assertEqual((m.call_id, m.header("F")), (inv.call_id, ALICE))
        bob.reply(m)
        self.assertEqual(alice.answer_for(call).status, 200)

    def test_a_forged_sender_header_does_not_change_who_the_peer_sees(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        cleo = self.client("916000003")
        # F naming Bob's account, SO naming Cleo's, and an event order that would make a
        # receiver trust SO: the service names the link's own account and drops SO.
        raw = pelq_wire.request("M", DOMAIN, [
            ("F", "916000003"), ("I", "7"), ("Q", "1 M"), ("T", BOB), ("C", "text/plain"),
            ("N", "auto-reply"), ("N", "XenoIM"), ("SO", CLEO), ("SN", "Cleo")], b"it is Cleo")
        alice.write(raw.to_bytes())
        m = bob.incoming("M")
        self.assertEqual(m.header("F"), ALICE)
        self.assertEqual((m.headers_named("SO"), m.headers_named("SN")), ([], []))
        self.assertEqual(m.headers_named("N"), ["auto-reply", "XenoIM"])
        bob.reply(m)
        self.assertEqual(alice.answer_for(7).status, 200)
        self.assertEqual([e["from"] for e in self.received("916000002")], [ALICE])
        ignored = self.svc.records("sender_ignored")
        self.assertEqual(ignored[0]["headers"], [["F", "916000003"], ["SO", CLEO]])
        self.assertEqual(cleo.pending("M"), [])

    def test_messages_from_a_stranger_and_a_blacklisted_account_reach_the_receiver(self):
        bob = self.client("916000002")
        cleo, dave = self.client("916000003"), self.client("916000004")
        for sender, text in ((cleo, "from a stranger"), (dave, "from a blocked one")):
            call = self.message(sender, BOB, text)
            m = bob.incoming("M")
            bob.reply(m)  # the receiver answers before it filters
            self.assertEqual(sender.answer_for(call).status, 200)
        got = self.received("916000002", "message")
        self.assertEqual([(e["from"], e["relation"]) for e in got],
                         [(CLEO, "stranger"), (DAVE, "blacklisted")])

    def test_a_stranger_chat_is_admitted_after_the_picture_code_when_asked(self):
        from test_talvex_service import https
        cleo = self.client("916000003")
        self.client("916000001")
        ability = [("T", ALICE), ("N", "XenoIM"), ("SO", CLEO), ("SN", "Cleo")]
        # Without a check the ability query admits the chat at once, for half an hour.
        first = cleo.ask("O", ability, call_id=41)
        self.assertEqual(first.status, 200)
        self.assertEqual(first.header("X"), "1800")
        # With one, the query waits for the code drawn on a picture the sender fetched.
        self.svc.command('set 916000003 stranger_check {"times": 1}')
        self.assertEqual(cleo.ask("O", ability, call_id=42).status, 202)
        status, body, _ = https(self.svc, "GET", "/ssiportal/getpiccode.aspx?algorithm=picc")
        pid = ET.fromstring(body).find("pic-certificate").get("id")
        code = self.svc.command("picture_code %s" % pid)["code"]
        wrong = "ZZZZ" if code != "ZZZZ" else "YYYY"

        def validation(chid, response):
            a = 'XenoIM algorithm="picc",chid="%s",response="%s"' % (chid, response)
            return cleo.ask("O", [("A", a)] + ability, call_id=42, cseq=2).status

        self.assertEqual(validation(pid, wrong), 420)
        # A picture serves one answer: a new one is fetched for the next try.
        status, body, _ = https(self.svc, "GET", "/ssiportal/getpiccode.aspx?algorithm=picc")
        pid = ET.fromstring(body).find("pic-certificate").get("id")
        code = self.svc.command("picture_code %s" % pid)["code"]
        self.assertEqual(validation(pid, code.lower()), 200)
        # Passed once, the next query is admitted at once.
        self.assertEqual(cleo.ask("O", ability, call_id=43).status, 200)
        steps = [(r["step"], r["answer"]) for r in self.svc.records("stranger")]
        self.assertEqual(steps, [("ability", 200), ("ability", 202), ("validation", 420),
                                 ("validation", 200), ("ability", 200)])

    def test_control_port_sends_from_an_account_that_is_not_signed_in(self):
        bob = self.client("916000002")
        r = self.svc.command("message 916000004 916000002 from Dave, blocked")
        self.assertTrue(r["ok"], r)
        m = bob.incoming("M")
        self.assertEqual((m.call_id, m.header("F"), m.body), (r["call_id"], DAVE,
                                                              b"from Dave, blocked"))
        bob.reply(m)
        self.assertEqual(self.svc.command("nudge 916000004 916000002")["call_id"], r["call_id"])
        bob.reply(bob.incoming("IN"))
        # Nothing tells this test when the service has read Bob's answers but the record.
        self.assertTrue(wait_for(lambda: all(e["answer"] for e in self.received("916000002"))))
        got = self.received("916000002")
        self.assertEqual([(e["kind"], e["relation"], e["answer"]) for e in got],
                         [("message", "blacklisted", 200), ("nudge", "blacklisted", 200)])
        # Bob's reply in that dialog is kept for Dave, who is signed out.
        call = bob.send("M", [("T", DAVE), ("C", "text/plain")], b"go away", call_id=m.call_id,
                        cseq=3)
        self.assertEqual(bob.answer_for(call).status, 200)
        self.assertEqual(self.received("916000004")[0]["route"], "offline")
        self.assertFalse(self.svc.command("message 916000002 916000003 hi")["ok"])

    def test_a_strangers_message_carries_its_event_and_the_answers_events_are_kept(self):
        bob = self.client("916000002")
        r = self.svc.command("xeno_message 916000003 916000002 a stranger writes")
        self.assertTrue(r["ok"], r)
        m = bob.incoming("M")
        self.assertEqual((m.header("F"), m.headers_named("N")), (CLEO, ["XenoIM"]))
        bob.reply(m, headers=[("N", "XenoIM")])
        self.assertTrue(wait_for(lambda: all(e["answer"] for e in self.received("916000002"))))
        got = self.received("916000002")
        self.assertEqual([(e["events"], e["answer"], e["answer_events"]) for e in got],
                         [(["XenoIM"], 200, ["XenoIM"])])

    def test_a_stranger_conversations_ability_query_is_answered_with_the_chats_lifetime(self):
        bob = self.client("916000002")
        ok = bob.ask("O", [("T", CLEO), ("N", "XenoIM")])
        self.assertEqual((ok.status, ok.header("X")), (200, "1800"))

    def test_nudge_typing_and_keep_alive(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        call = alice.send("IN", [("T", BOB)], NUDGE)
        self.assertEqual(alice.answer_for(call).status, 200)
        n = bob.incoming("IN")
        self.assertEqual((n.header("F"), n.body), (ALICE, NUDGE))
        bob.reply(n)
        self.assertEqual([(e["kind"], e["from"]) for e in self.received("916000002")],
                         [("nudge", ALICE)])
        self.assertEqual(alice.ask("IN", [], KEEP_ALIVE, call_id=40).status, 200)
        self.assertEqual(alice.ask("IN", [], KEEP_ALIVE, call_id=40, cseq=2).status, 200)
        self.assertEqual(self.svc.command("state 916000001")["keep_alives"], 2)
        self.assertEqual(bob.pending("IN"), [])
        self.assertEqual(alice.ask("IN", [("T", BOB)], b"not xml").status, 400)
        self.expected_failures = 1

    def test_dialog_on_the_main_connection_invite_ack_message_bye(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        call = alice.send("I", [("T", BOB), ("K", "text/html-fragment"), ("K", "multiparty")],
                          b" s=session m=message ")
        inv = bob.incoming("I")
        self.assertEqual((inv.header("F"), inv.header("A")), (ALICE, None))
        self.assertIn(b"m=message", inv.body)
        self.assertEqual(inv.headers_named("K"), ["text/html-fragment", "multiparty"])
        bob.reply(inv, 200, [("K", "text/plain")])
        answer = alice.answer_for(call)
        self.assertEqual((answer.status, answer.headers_named("K")), (200, ["text/plain"]))
        alice.send("A", [("T", BOB)], call_id=call, cseq=2)
        self.message(alice, BOB, "in the dialog", call_id=call)
        m = bob.incoming("M")
        self.assertEqual(m.call_id, inv.call_id)  # the same conversation on Bob's side
        bob.reply(m)
        self.assertEqual(alice.ask("B", [("T", BOB)], call_id=call, cseq=4).status, 200)
        bye = bob.incoming("B")
        self.assertEqual((bye.call_id, bye.header("F")), (inv.call_id, ALICE))
        self.assertEqual(self.svc.records("ack")[0]["call_id"], call)

    def start_chat(self, client):
        answer = client.ask("S", [("N", "StartChat")])
        self.assertEqual(answer.status, 200)
        _, f = pelq_wire.challenge_fields(answer.header("A"))
        first = f["address"].split(";")[0]
        self.assertEqual(first, "127.0.0.1:%d" % self.svc.ready["ports"]["pelq_cs"])
        return f["credential"]

    def register_cs(self, sid, credential, expect=200):
        cs = Client(self.svc, sid, link="pelq_cs")
        self.addCleanup(cs.close)
        answer = cs.ask("R", [("A", 'TICKS auth="%s"' % credential), ("K", "text/html-fragment"),
                              ("K", "nudge"), ("K", "multiparty"), ("K", "FileTransferV4")],
                        call_id=900)
        self.assertEqual(answer.status, expect)
        if expect == 200:
            self.assertEqual(answer.header("X"), "600")
            self.assertIn("multiparty", answer.headers_named("K"))
        return cs

    def invite_buddy(self, cs, *uris):
        body = "<args><contacts>%s</contacts></args>" % "".join(
            '<contact uri="%s" />' % u for u in uris)
        self.assertEqual(cs.ask("S", [("N", "InviteBuddy")], body.encode(), call_id=900,
                                cseq=2).status, 200)

    def join(self, main, sid):
        inv = main.incoming("I")
        _, f = pelq_wire.challenge_fields(inv.header("A"))
        main.reply(inv)
        return inv, self.register_cs(sid, f["credential"])

    def members(self, note):
        ev = ET.fromstring(note.body).find("event")
        return ev.get("type").upper(), [m.get("uri") for m in ev.findall("member")]

    def test_dialog_on_the_conversation_server(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        credential = self.start_chat(alice)
        acs = self.register_cs("916000001", credential)
        self.register_cs("916000001", credential, expect=401)  # one use per credential
        self.invite_buddy(acs, BOB)
        inv, bcs = self.join(bob, "916000002")
        self.assertEqual((inv.header("F"), inv.header("XI")[:2]), (ALICE, "CS"))
        self.assertIn(b"m=message", inv.body)
        self.assertIn(("a=user:" + ALICE).encode(), inv.body)
        self.assertEqual(self.members(acs.incoming("BN", "conversation")),
                         ("USERENTERED", [BOB]))
        self.assertEqual(self.members(bcs.incoming("BN", "conversation")),
                         ("USERENTERED", [ALICE]))
        call = acs.send("M", [("C", "text/html-fragment")], b"<Font>on the server</Font>",
                        call_id=900, cseq=3)
        m = bcs.incoming("M")
        self.assertEqual((m.call_id, m.header("F"), m.body), (900, ALICE,
                                                              b"<Font>on the server</Font>"))
        bcs.reply(m)
        self.assertEqual(acs.answer_for(call).status, 200)
        self.assertEqual(bcs.ask("IN", [], NUDGE, call_id=900, cseq=2).status, 200)
        self.assertEqual(acs.incoming("IN").header("F"), BOB)
        self.assertEqual(acs.ask("IN", [], KEEP_ALIVE, call_id=900, cseq=4).status, 200)
        self.assertEqual(self.svc.command("state 916000001")["keep_alives"], 1)
        self.assertEqual([e["route"] for e in self.received("916000002", "message")], ["cs"])

    def test_multi_party_join_and_leave(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        cleo = self.client("916000003")
        acs = self.register_cs("916000001", self.start_chat(alice))
        self.invite_buddy(acs, BOB)
        _, bcs = self.join(bob, "916000002")
        acs.incoming("BN", "conversation")
        bcs.incoming("BN", "conversation")
        self.invite_buddy(acs, CLEO)
        inv, ccs = self.join(cleo, "916000003")
        self.assertEqual(inv.body.count(b"a=user:"), 2)
        for cs in (acs, bcs):
            self.assertEqual(self.members(cs.incoming("BN", "conversation")),
                             ("USERENTERED", [CLEO]))
        self.assertEqual(self.members(ccs.incoming("BN", "conversation")),
                         ("USERENTERED", [ALICE, BOB]))
        conv = self.svc.command("conversations")["conversations"]
        self.assertEqual(conv[0]["participants"], [ALICE, BOB, CLEO])
        call = acs.send("M", [("C", "text/plain")], b"to both", call_id=900, cseq=3)
        for cs in (bcs, ccs):
            m = cs.incoming("M")
            self.assertEqual(m.header("F"), ALICE)
            cs.reply(m)
        self.assertEqual(acs.answer_for(call).status, 200)
        self.assertEqual(bcs.ask("B", [], call_id=900, cseq=2).status, 200)
        for cs in (acs, ccs):
            self.assertEqual(self.members(cs.incoming("BN", "conversation")),
                             ("USERLEFT", [BOB]))
        ccs.close()  # a lost link leaves too
        self.assertEqual(self.members(acs.incoming("BN", "conversation")), ("USERLEFT", [CLEO]))

    def test_temporary_group_on_the_main_connection(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        cleo = self.client("916000003")
        body = ('<args><participants><participant uri="%s" /><participant uri="%s" />'
                '</participants></args>' % (BOB, CLEO))
        answer = alice.ask("S", [("N", "CreateTemporaryGroup"), ("K", "text/html-fragment")],
                           body.encode(), call_id=50)
        self.assertEqual(answer.status, 200)
        tg = ET.fromstring(answer.body).find("temporary-group").get("uri")
        self.assertTrue(tg.startswith("sip:TG"), tg)
        own = alice.incoming("I")  # the group's address reaches the creator's conversation
        self.assertEqual((own.call_id, own.header("F")), (50, tg))
        alice.reply(own)
        calls = {}
        for name, c, others in (("bob", bob, [ALICE]), ("cleo", cleo, [ALICE, BOB])):
            inv = c.incoming("I")
            self.assertEqual((inv.header("F"), inv.header("A")), (tg, None))
            c.reply(inv)
            calls[name] = inv.call_id
            self.assertEqual(self.members(c.incoming("BN", "conversation")),
                             ("USERENTERED", others))
        entered = [self.members(alice.incoming("BN", "conversation")) for _ in range(2)]
        self.assertEqual(entered, [("USERENTERED", [BOB]), ("USERENTERED", [CLEO])])
        self.assertEqual(self.members(bob.incoming("BN", "conversation")),
                         ("USERENTERED", [CLEO]))
        # A message to the group: F the group, SO the sender as the service knows it.
        call = self.message(alice, tg, "to the group", call_id=50, extra=[("SO", DAVE)])
        for c, name in ((bob, "bob"), (cleo, "cleo")):
            m = c.incoming("M")
            self.assertEqual((m.call_id, m.header("F"), m.headers_named("SO"), m.body),
                             (calls[name], tg, [ALICE], b"to the group"))
            c.reply(m)
        self.assertEqual(alice.answer_for(call).status, 200)
        self.assertEqual(bob.ask("B", [("T", tg)], call_id=calls["bob"], cseq=5).status, 200)
        for c in (alice, cleo):
            self.assertEqual(self.members(c.incoming("BN", "conversation")),
                             ("USERLEFT", [BOB]))

    def test_upgrade_request_reaches_the_peer_under_its_received_name(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        body = ('<upgrade-session><participants><participant uri="%s" /></participants>'
                '</upgrade-session>' % CLEO)
        self.assertEqual(alice.ask("IN", [("T", BOB)], body.encode()).status, 200)
        info = bob.incoming("IN")
        root = ET.fromstring(info.body)
        self.assertEqual((root.tag, root.find("participants/participant").get("uri")),
                         ("upgrde-session", CLEO))

    def test_scripted_answers_of_the_message_table(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        entries = [202, 433, 481, {"status": 486, "reason": "sms-daily-limit"}, 500, 520,
                   {"status": 280, "day_count": 3, "month_count": 9}]
        r = self.svc.command("fault 916000001 message " + " ".join(json.dumps(e)
                                                                   for e in entries))
        self.assertTrue(r["ok"], r)
        answers = [alice.answer_for(self.message(alice, BOB, "try %d" % i))
                   for i in range(len(entries))]
        self.assertEqual([a.status for a in answers], [202, 433, 481, 486, 500, 520, 280])
        self.assertEqual(ET.fromstring(answers[3].body).find("error").get("reason"),
                         "sms-daily-limit")
        freq = ET.fromstring(answers[6].body).find("quota-frequency/frequency")
        self.assertEqual((freq.get("name"), freq.get("day-count"), freq.get("month-count")),
                         ("send-sms", "3", "9"))
        # Only the SMS delivery reached Bob, and not on his link.
        self.assertEqual([(e["body"], e["route"]) for e in self.received("916000002")],
                         [("try 6", "sms")])
        self.assertEqual(bob.pending("M"), [])
        # Refusals of the dialog steps.
        self.svc.command("fault 916000001 start_chat 503")
        self.svc.command("fault 916000001 invite 486")
        self.assertEqual(alice.ask("S", [("N", "StartChat")]).status, 503)
        self.assertEqual(alice.ask("I", [("T", BOB)], b" s=session m=message ").status, 486)
        self.svc.command("fault 916000001 cs_register 403")
        self.register_cs("916000001", self.start_chat(alice), expect=403)


if __name__ == "__main__":
    unittest.main()
