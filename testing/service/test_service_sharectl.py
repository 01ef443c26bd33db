"""Share-content signalling through the service: the invitation and the share-content Infos
reach the peer and the peer's own answer (with its body) is the one answer the sender gets;
a relay request is answered with the relay's address and a credential that the peer hears in
a "starttransfer" notification; a push to a phone is recorded and reaches nobody.
"""

import unittest
import xml.etree.ElementTree as ET

import pelq_wire
from test_service_message import ALICE, BOB, ServiceTest

INVITE = (b'<share-content id="s1"><caps modes="block;relay;p2p;relayV2;scV2;p2pudpv4" '
          b'max-size="4194303" /></share-content>')
ANSWER = (b'<share-content id="s1"><caps modes="block;relay;p2p;relayV2" max-size="4194303">'
          b'<client outer-ip="" inner-ip="" port="0" /></caps></share-content>')
ACCEPT = b'<share-content action="accept"><file id="s1" /></share-content>'
CANDIDATES = b'<share-content><client prefer-types="330000" tcp-port="4000" /></share-content>'
READY = b'<share-content action="ready"><file id="s1" /></share-content>'
PUSH = b'<action type="share-content"><file name="a.txt" size="3" url="u" /></action>'


class ShareSignallingTest(ServiceTest):
    def answer_with(self, client, request, status, body):
        client.write(pelq_wire.response(request, status, "OK", (), body).to_bytes())

    def test_the_peers_answer_with_its_body_is_the_one_answer(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        call = alice.send("O", [("T", BOB), ("K", "ShareContent")], INVITE)
        o = bob.incoming("O")
        self.assertEqual((o.header("F"), o.headers_named("K"), o.body), (ALICE, ["ShareContent"],
                                                                         INVITE))
        self.answer_with(bob, o, 200, ANSWER)
        a = alice.answer_for(call)
        self.assertEqual((a.status, a.body), (200, ANSWER))

        # The accept's candidates come back in the peer's answer; a refusal is relayed as is.
        call = alice.send("IN", [("T", BOB)], ACCEPT, call_id=call, cseq=2)
        n = bob.incoming("IN")
        self.assertEqual(ET.canonicalize(n.body.decode()), ET.canonicalize(ACCEPT.decode()))
        self.answer_with(bob, n, 200, CANDIDATES)
        self.assertEqual(alice.answer_for(call).body, CANDIDATES)
        call = alice.send("IN", [("T", BOB)], READY, call_id=call, cseq=3)
        self.answer_with(bob, bob.incoming("IN"), 420, b"")
        self.assertEqual(alice.answer_for(call).status, 420)

        shares = self.svc.command("shares")["signals"]
        self.assertEqual([(s["what"], s["action"], s["answer"]) for s in shares],
                         [("options", None, 200), ("info", "accept", 200),
                          ("info", "ready", 420)])
        # Other Infos stay messaging's: answered by the service, not relayed back.
        self.assertEqual(bob.pending("IN"), [])

    def test_an_account_made_older_announces_the_modes_it_is_given(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        self.assertTrue(self.svc.command("share_modes 916000002 block;relay")["ok"])
        call = alice.send("O", [("T", BOB), ("K", "ShareContent")], INVITE)
        o = bob.incoming("O")
        self.assertEqual(ET.fromstring(o.body).find("caps").get("modes"), "block;relay")
        self.answer_with(bob, o, 200, INVITE)
        a = alice.answer_for(call)
        self.assertEqual(ET.fromstring(a.body).find("caps").get("modes"), "block;relay")
        self.assertEqual(ET.fromstring(a.body).get("id"), "s1")

    def test_a_relay_request_names_the_relay_to_both_sides(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        first = alice.send("IN", [("T", BOB)], READY)
        self.answer_with(bob, bob.incoming("IN"), 200, b"")
        self.assertEqual(alice.answer_for(first).status, 200)
        call = alice.send("S", [("T", BOB), ("N", "StartTransfer"), ("XI", "S1")], b"",
                          call_id=first, cseq=2)
        a = alice.answer_for(call)
        self.assertEqual(a.status, 200)
        port = self.svc.ready["ports"]["share_relay"]
        self.assertRegex(a.header("A"),
                         r'^TR address="127\.0\.0\.1:%d;127\.0\.0\.1:443",credential="\d+\.\d+"$'
                         % port)
        bn = bob.incoming("BN", "starttransfer")
        self.assertEqual((bn.header("A"), bn.header("XI"), bn.header("F")),
                         (a.header("A"), "S1", ALICE))

    def test_a_push_to_a_phone_is_recorded_and_answered(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        call = alice.send("M", [("T", BOB), ("N", "ShareContent")], PUSH)
        self.assertEqual(alice.answer_for(call).status, 200)
        self.assertEqual(self.svc.command("shares")["wap_pushes"],
                         [[ALICE, BOB, PUSH.decode()]])
        self.assertEqual(bob.pending("M"), [])


if __name__ == "__main__":
    unittest.main()
