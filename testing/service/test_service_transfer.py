"""Transfer signalling through the service: TransferV4 INFOs between two signed-in accounts
keep their event and body, each is answered once, and the receiver's record names the action.
"""

import unittest
import xml.etree.ElementTree as ET

from test_service_message import ALICE, BOB, ServiceTest

ASK = (b'<args action="ask"><file transfer-id="6f1c" name="a.txt" size="5000000000" /></args>')
CANCEL = b'<args action="cancel"><item transfer-id="6f1c" reason="502" /></args>'


class TransferRoutingTest(ServiceTest):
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
