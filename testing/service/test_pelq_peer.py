"""Checks the loopback peer against the wire description, byte by byte."""

import http.client
import socket
import unittest

import pelq_peer
import pelq_wire


def register(call_id=1, cseq="1 R"):
    return pelq_wire.request("R", "pelq.example", [("F", "100"), ("I", str(call_id)),
                                                   ("Q", cseq)])


class TcpPeerTest(unittest.TestCase):
    def start(self, script):
        self.peer = pelq_peer.Peer(script).start()
        self.addCleanup(self.peer.stop)
        self.sock = socket.create_connection(("127.0.0.1", self.peer.ports["tcp"]), timeout=10)
        self.addCleanup(self.sock.close)
        self.parser = pelq_wire.StreamParser()

    def receive(self, count):
        got = []
        while len(got) < count:
            data = self.sock.recv(65536)
            if not data:
                break
            got += self.parser.feed(data)
        return got

    def test_final_provisional_and_partial_answers(self):
        self.start({"rules": [
            {"method": "R", "times": 1, "actions": [{"status": 100, "reason": "Trying"},
                                                    {"status": 200}]},
            {"method": "R", "actions": [{"status": 188, "body": "<a>"}, {"status": 188, "body": "x"},
                                        {"status": 200, "body": "</a>"}]},
        ]})
        self.sock.sendall(register(1).to_bytes())
        first = self.receive(2)
        self.assertEqual([m.status for m in first], [100, 200])
        self.assertEqual(first[1].header("I"), "1")
        self.assertEqual(first[1].header("Q"), "1 R")
        self.sock.sendall(register(2, "2 R").to_bytes())
        parts = self.receive(3)
        self.assertEqual([m.status for m in parts], [188, 188, 200])
        self.assertEqual(b"".join(m.body for m in parts), b"<a>x</a>")

    def test_wire_form_of_an_answer(self):
        self.start({"default": [{"status": 200, "body": "abc"}]})
        self.sock.sendall(register(5).to_bytes())
        raw = b""
        while not raw.endswith(b"abc"):
            raw += self.sock.recv(4096)
        self.assertEqual(raw, b"PELQ/4.0 200 OK\r\nI: 5\r\nQ: 1 R\r\nL: 3\r\n\r\nabc")

    def test_server_request_on_connect_and_close(self):
        self.start({"on_connect": [{"request": {"method": "BN", "uri": "sip:me",
                                                "headers": [["N", "PresenceV4"]], "body": "<e/>"}}],
                    "default": [{"close": True}]})
        [req] = self.receive(1)
        self.assertEqual((req.method, req.header("N"), req.body), ("BN", "PresenceV4", b"<e/>"))
        self.sock.sendall(register().to_bytes())
        self.assertEqual(self.sock.recv(10), b"")


    def test_malformed_client_header_fails_the_link(self):
        # The peer validates what it reads instead of echoing it back: a call id that
        # is not a number, or a lower-case name, closes the connection.
        for bad in ((b"I", b"1x"), (b"i", b"1")):
            with self.subTest(bad=bad):
                self.start({"default": [{"status": 200}]})
                self.sock.sendall(b"R pelq.example PELQ/4.0\r\n" + bad[0] + b": " + bad[1] +
                                  b"\r\nQ: 1 R\r\n\r\n")
                self.assertEqual(self.sock.recv(100), b"")


class TunnelPeerTest(unittest.TestCase):
    def test_poll_then_data_with_scripted_failures(self):
        peer = pelq_peer.Peer({"tunnel_statuses": [500],
                               "default": [{"status": 200, "body": "ok"}]}).start()
        self.addCleanup(peer.stop)
        conn = http.client.HTTPConnection("127.0.0.1", peer.ports["http"], timeout=10)
        self.addCleanup(conn.close)

        def post(query, body):
            conn.request("POST", "/tunnel?" + query, body=body)
            r = conn.getresponse()
            return r.status, r.read()

        self.assertEqual(post("t=i&i=1", b"SIPP")[0], 500)
        self.assertEqual(post("t=i&i=1", b"SIPP"), (200, b"SIPP"))
        status, body = post("t=s&i=2", register(9).to_bytes() + b"SIPP")
        self.assertEqual(status, 200)
        self.assertTrue(body.endswith(b"SIPP"))
        [answer] = pelq_wire.StreamParser().feed(body[:-4])
        self.assertEqual((answer.status, answer.header("I"), answer.body), (200, "9", b"ok"))
        self.assertEqual(post("t=d", b"")[0], 200)


if __name__ == "__main__":
    unittest.main()
