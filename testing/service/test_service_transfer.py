"""Transfer signalling through the service: TransferV4 INFOs between two signed-in accounts
keep their event and body, each is answered once, and the receiver's record names the action.
"""

import json
import unittest
import xml.etree.ElementTree as ET

from test_service_message import ACCOUNTS, ALICE, BOB, Client
from test_talvex_service import ServiceProcess

ASK = (b'<args action="ask"><file transfer-id="6f1c" name="a.txt" size="5000000000" /></args>')
CANCEL = b'<args action="cancel"><item transfer-id="6f1c" reason="502" /></args>'


class TransferRoutingTest(unittest.TestCase):
    def setUp(self):
        self.svc = ServiceProcess(json.dumps(ACCOUNTS))
        self.addCleanup(self.svc.stop)

    def tearDown(self):
        self.assertEqual(self.svc.command("failures")["failures"], [])

    def client(self, sid):
        c = Client(self.svc, sid)
        self.addCleanup(c.close)
        self.assertEqual(c.sign_in().status, 200)
        return c

    def received(self, sid):
        r = self.svc.command("received " + sid)
        self.assertTrue(r["ok"], r)
        return r["received"]

    def test_transfer_actions_reach_the_peer_with_their_event(self):
        alice, bob = self.client("916000001"), self.client("916000002")
        for body in (ASK, CANCEL):
            call = alice.send("IN", [("T", BOB), ("N", "TransferV4")], body)
            self.assertEqual(alice.answer_for(call).status, 200)
            n = bob.incoming("IN", "TransferV4")
            self.assertEqual((n.header("F"), n.body), (ALICE, body))
            self.assertEqual(ET.canonicalize(n.body.decode()), ET.canonicalize(body.decode()))
            bob.reply(n)
        self.assertEqual([e["root"] for e in self.received("916000002")], ["args", "args"])
        self.assertEqual(bob.pending("IN"), [])


if __name__ == "__main__":
    unittest.main()
