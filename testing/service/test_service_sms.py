"""The service's SMS side: quotas, scripted answers, direct SMS behind the ability,
scheduled SMS, copies to SMS, SMS from numbers and voice chat between accounts,
driven by the small client of test_talvex_service.py.
"""

import unittest
import xml.etree.ElementTree as ET

from test_service_message import ALICE, BOB, ServiceTest

SDP = ("v=0\r\no=-0 0 IN IP4 127.0.0.1:7554\r\ns=VoiceChat\r\nt=0 0\r\n"
       "a=user:%s\r\nm=ivr 7554 sip %s" % (BOB, ALICE)).encode()


class SmsServiceTest(ServiceTest):
    def sms(self, sid):
        r = self.svc.command("sms " + sid)
        self.assertTrue(r["ok"], r)
        return r

    def test_sms_count_against_the_quota_and_refuse_past_it(self):
        alice = self.client("916000001")
        self.assertTrue(self.svc.command("sms_limit 916000001 2 10")["ok"])
        answers = [alice.ask("M", [("T", BOB), ("N", "SendSMS")], b"hi") for _ in range(3)]
        self.assertEqual([a.status for a in answers], [280, 280, 486])
        freq = ET.fromstring(answers[1].body).find("quota-frequency/frequency")
        self.assertEqual((freq.get("name"), freq.get("day-count"), freq.get("month-count")),
                         ("send-sms", "2", "2"))
        self.assertIsNotNone(answers[0].header("XI"))
        self.assertEqual(ET.fromstring(answers[2].body).find("error").get("reason"),
                         "sms-daily-limit")
        self.assertTrue(self.svc.command("sms_limit 916000001 10 2")["ok"])
        refused = alice.ask("M", [("T", BOB), ("N", "SendCatSMS")], b"hi")
        self.assertEqual(ET.fromstring(refused.body).find("error").get("reason"),
                         "sms-monthly-limit")
        state = self.sms("916000001")
        self.assertEqual((state["day_count"], state["month_count"]), (2, 2))
        self.assertEqual([e["event"] for e in state["sent"]],
                         ["SendSMS"] * 3 + ["SendCatSMS"])

    def test_scripted_answers_come_in_order(self):
        alice = self.client("916000001")
        self.svc.command("sms_answer 916000001 403 [180,200] 488")
        first = alice.ask("M", [("T", BOB), ("N", "SendSMS")], b"a")
        self.assertEqual(first.status, 403)
        call = alice.send("M", [("T", BOB), ("N", "SendSMS")], b"b")
        self.assertEqual([alice.answer_for(call).status for _ in range(2)], [180, 200])
        self.assertEqual(alice.ask("M", [("T", BOB), ("N", "PGSendSMS")], b"c").status, 488)
        self.assertEqual(alice.ask("M", [("T", BOB), ("N", "SendSMS")], b"d").status, 280)

    def test_direct_sms_need_the_ability_and_lists_are_answered_per_number(self):
        alice = self.client("916000001")
        before = alice.ask("M", [("T", "tel:13900000001"), ("SV", "1"),
                                 ("N", "SendDirectSMS")], b"x")
        self.assertEqual(before.status, 422)
        self.svc.command("dsms_ability 916000001 415")
        self.assertEqual(alice.ask("O", [("N", "DirectSMS")]).status, 415)
        self.assertEqual(alice.ask("O", [("N", "DirectSMS")]).status, 200)
        one = alice.ask("M", [("T", "tel:13900000001"), ("SV", "1"), ("N", "SendDirectSMS")],
                        b"x")
        self.assertEqual(one.status, 200)
        self.svc.command("sms_limit 916000001 2 10")
        body = (b'<args><contacts><contact permission="0" uri="tel:13900000002" />'
                b'<contact permission="1" uri="tel:13900000003" /></contacts>'
                b'<content>a&amp;b</content></args>')
        group = alice.ask("S", [("SV", "1"), ("N", "SendDirectSMS")], body)
        self.assertEqual(group.status, 200)
        got = [(c.get("uri"), c.get("status-code"), c.get("error-reason"))
               for c in ET.fromstring(group.body).findall("contacts/contact")]
        self.assertEqual(got, [("tel:13900000002", "200", None),
                               ("tel:13900000003", "486", "sms-daily-limit")])
        self.assertEqual(self.sms("916000001")["sent"][-1]["body"], "a&b")

    def test_scheduled_sms_are_kept_paged_and_deleted(self):
        alice = self.client("916000001")
        self.svc.command("schedule_page 916000001 2")
        ids = []
        for i in range(3):
            body = ('<args><schedule-sms send-time="2011-01-05 00:0%d:00" type="1">'
                    '<message>m%d</message><receivers><receiver uri="%s" /></receivers>'
                    '</schedule-sms></args>' % (i, i, BOB)).encode()
            a = alice.ask("S", [("N", "SSSetScheduleSms")], body)
            self.assertEqual(a.status, 200)
            ids.append(ET.fromstring(a.body).find("schedule-sms-list/schedule-sms").get("id"))
        bad = alice.ask("S", [("N", "SSSetScheduleSms")],
                        b'<args><schedule-sms send-time="soon"><message>x</message>'
                        b'<receivers /></schedule-sms></args>')
        self.assertEqual(bad.status, 400)
        self.expected_failures = 1
        lst = alice.ask("S", [("N", "SSGetScheduleSmsList")],
                        b'<args><schedule-sms-list version="" /></args>')
        l = ET.fromstring(lst.body).find("schedule-sms-list")
        self.assertEqual((l.get("version"), l.get("page-size")), ("3", "2"))
        self.assertEqual([e.get("id") for e in l.findall("schedule-sms")], sorted(ids))
        too_many = ("<args><schedule-sms-list>%s</schedule-sms-list></args>" % "".join(
            '<schedule-sms id="%s" />' % i for i in ids)).encode()
        self.assertEqual(alice.ask("S", [("N", "SSGetScheduleSms")], too_many).status, 400)
        self.expected_failures = 2
        page = alice.ask("S", [("N", "SSGetScheduleSms")],
                         ('<args><schedule-sms-list><schedule-sms id="%s" /></schedule-sms-list>'
                          '</args>' % ids[1]).encode())
        e = ET.fromstring(page.body).find("schedule-sms-list/schedule-sms")
        self.assertEqual((e.get("send-time"), e.findtext("message"),
                          e.find("receivers/receiver").get("uri")),
                         ("2011-01-05 00:01:00", "m1", BOB))
        gone = alice.ask("S", [("N", "SSDeleteScheduleSms")],
                         ('<args><schedule-sms-list><schedule-sms id="%s" /></schedule-sms-list>'
                          '</args>' % ids[0]).encode())
        self.assertEqual([x.get("id") for x in ET.fromstring(gone.body).findall(
            "schedule-sms-list/schedule-sms")], [ids[0]])
        self.assertEqual(alice.ask("S", [("N", "SSQueryScheduleSmsQuota")]).status, 200)

    def test_copies_and_sms_from_numbers(self):
        alice = self.client("916000001")
        cc = alice.ask("S", [("N", "CCToSms")],
                       b'<arg><from sid="916000002" nickname="Bob" />'
                       b'<msg is-cat-sms="0">a &lt; b &amp; c</msg></arg>')
        self.assertEqual(cc.status, 200)
        self.assertEqual(self.sms("916000001")["cc"],
                         [{"sid": "916000002", "nickname": "Bob", "cat": "0",
                           "text": "a < b & c"}])
        self.assertTrue(self.svc.command("direct_sms 916000001 13900000007 hello there")["ok"])
        m = alice.incoming("M", "DirectSMS")
        self.assertEqual((m.header("F"), m.body), ("tel:13900000007", b"hello there"))

    def test_a_voice_chat_invitation_is_relayed_answered_and_cancelled(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        # The invitation names its call twice (the strict reader lets only that pass).
        call = alice.send("I", [("T", BOB), ("I", "42")], SDP, call_id=42)
        inv = bob.incoming("I")
        self.assertEqual(inv.header("F"), ALICE)
        self.assertIn(b"s=VoiceChat", inv.body)
        bob.reply(inv, 180)
        bob.reply(inv, 200)
        self.assertEqual([alice.answer_for(call).status for _ in range(2)], [180, 200])
        cancel = alice.ask("C", [("T", BOB)], call_id=42)
        self.assertEqual(cancel.status, 200)
        c = bob.incoming("C")
        self.assertEqual((c.header("F"), c.call_id), (ALICE, inv.call_id))
        start = alice.ask("S", [("N", "StartVoiceChat")],
                          b'<args><voice-chat begin-date="2026-1-2 3:4:5"><users>'
                          b'<user sid="916000002" /></users></voice-chat></args>')
        self.assertEqual(start.status, 200)
        kinds = [v["kind"] for v in self.sms("916000001")["voice"]]
        self.assertEqual(kinds, ["invite", "cancel", "start"])
        # On behalf of an account: the invitee's answer is only recorded.
        self.assertTrue(self.svc.command("voice_invite 916000003 916000002")["ok"])
        inv = bob.incoming("I")
        bob.reply(inv, 504)
        self.assertTrue(self.svc.command("voice_cancel 916000003 916000002")["ok"])
        self.assertEqual(bob.incoming("C").call_id, inv.call_id)


if __name__ == "__main__":
    unittest.main()
