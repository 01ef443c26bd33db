"""The transfer relays against a small client of their own, written from the same wire text."""

import http.client
import os
import socket
import struct
import unittest

import service_relay as R


def request(t, attrs):
    return struct.pack("!HHI", t, len(attrs), R.COOKIE) + os.urandom(12) + attrs


def exchange(conn, data):
    conn.sendall(data)
    head = R.read_exactly(conn, 20)
    t, n, _ = struct.unpack_from("!HHI", head)
    return t, R.parse_attrs(R.read_exactly(conn, n) if n else b"")


def ident(n):
    return struct.pack("!Q", n)


class TcpRelayTest(unittest.TestCase):
    def setUp(self):
        self.relay = R.TcpRelay(credential="tc-secret")
        self.addCleanup(self.relay.stop)

    def connect(self):
        c = socket.create_connection(("127.0.0.1", self.relay.port))
        self.addCleanup(c.close)
        return c

    def allocate(self, conn, own, peer, credential=b"tc-secret"):
        t, _ = exchange(conn, request(2, R.attr(R.USERNAME, ident(own)) +
                                      R.attr(R.PASSWORD, credential)))
        if t != 0x0102:
            return t, None
        t, a = exchange(conn, request(3, R.attr(R.PEER_ID, ident(peer)) +
                                      R.attr(0x8022, struct.pack("!I", 1))))
        return t, a.get(R.PASSWORD)

    def bind(self, conn, own, key):
        conn.sendall(request(9, R.attr(R.USERNAME, ident(own)) + R.attr(R.PASSWORD, key)))
        return R.read_exactly(conn, 20)

    def test_two_bound_connections_of_a_key_are_joined(self):
        sender, receiver = self.connect(), self.connect()
        t, key = self.allocate(sender, 916000001, 916000002)
        self.assertEqual((t, len(key)), (0x0103, 16))
        self.assertEqual(self.bind(sender, 916000001, key)[:2], b"\x01\x09")
        self.assertEqual(len(self.bind(receiver, 916000002, key)), 20)
        receiver.sendall(b"check" * 1000)
        self.assertEqual(R.read_exactly(sender, 5000), b"check" * 1000)
        sender.sendall(b"confirm")
        self.assertEqual(R.read_exactly(receiver, 7), b"confirm")

    def test_refusals(self):
        c = self.connect()
        self.assertEqual(self.allocate(c, 1, 2, b"wrong")[0], 0x0112)
        # Allocate without a Shared Secret first, and binds with a foreign id or an unknown key.
        t, _ = exchange(self.connect(), request(3, R.attr(R.PEER_ID, ident(2))))
        self.assertEqual(t, 0x0113)
        _, key = self.allocate(self.connect(), 1, 2)
        self.assertEqual(self.bind(self.connect(), 3, key)[:2], b"\x01\x19")
        self.assertEqual(self.bind(self.connect(), 1, b"\0" * 16)[:2], b"\x01\x19")

    def test_an_allocate_answer_without_password_on_request(self):
        self.relay.mode = "no_password"
        t, key = self.allocate(self.connect(), 1, 2)
        self.assertEqual((t, key), (0x0103, None))


class HttpRelayTest(unittest.TestCase):
    def setUp(self):
        self.relay = R.HttpRelay(credential="tc&=1")
        self.addCleanup(self.relay.stop)

    def get(self, query, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.relay.port, timeout=5)
        c.request("POST" if body else "GET", "/?" + query, body=body,
                  headers={"Content-Type": "text/plain"} if body else {})
        r = c.getresponse()
        data = r.read()
        c.close()
        head, _, rest = data.partition(b"\r\n")
        import xml.etree.ElementTree as ET
        e = ET.fromstring(head)
        return e.get("key"), int(e.get("status")), rest

    def test_session_package_and_close(self):
        self.assertEqual(self.get("act=CreateSession&tc=wrong&s=1&pi=2")[:2], ("", 401))
        key, status, _ = self.get("act=CreateSession&tc=tc%26%3D1&s=1&pi=2")
        self.assertEqual(status, 200)
        pkg = "act=Package&k=%s&s=%%s&pi=%%s&i=%%d" % key
        self.assertEqual(self.get(pkg % (1, 2, 1))[1], 180)   # the peer has not polled yet
        self.assertEqual(self.get(pkg % (2, 1, 1), b"hello")[1:], (200, b""))
        self.assertEqual(self.get(pkg % (2, 1, 1), b"hello")[1:], (200, b""))  # repeated
        self.assertEqual(self.get(pkg % (1, 2, 2))[1:], (200, b"hello"))
        self.assertEqual(self.get(pkg % (1, 2, 1))[1], 400)   # older than the last
        self.assertEqual(self.get(pkg % (7, 1, 1))[1], 400)   # not an id of the session
        self.get("act=CloseSession&k=%s&s=1&pi=2" % key)
        self.assertEqual(self.get(pkg % (2, 1, 2))[1], 404)
        self.assertEqual(self.relay.stats()["closed"], [key])


class ForwarderTest(unittest.TestCase):
    def test_bytes_pass_both_ways(self):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        fwd = R.Forwarder(server.getsockname())
        self.addCleanup(fwd.stop)
        c = socket.create_connection(("127.0.0.1", fwd.port))
        s, _ = server.accept()
        c.sendall(b"abc")
        self.assertEqual(R.read_exactly(s, 3), b"abc")
        s.sendall(b"xyz")
        self.assertEqual(R.read_exactly(c, 3), b"xyz")
        for x in (c, s, server):
            x.close()


if __name__ == "__main__":
    unittest.main()
