"""The transfer relays: a TCP relay and an HTTP relay that join the two engines of one transfer.

TCP relay. Every connection speaks binary messages first: a 20-byte header (type u16, attribute
length u16, the cookie 0x2112A442, a 12-byte transaction id) and attributes (type u16, length
u16, value padded to 4), all big-endian. The relay answers:

    0x0002 Shared Secret   USERNAME = the caller's id (8 bytes, big-endian), PASSWORD = the relay
                           credential (zero-padded) -> 0x0102, or 0x0112 with ERROR-CODE 401
    0x0003 Allocate        (after a Shared Secret on the same connection) attribute 0x000E = the
                           peer's id (8 bytes), 0x8022 = u32 1 -> 0x0103 with PASSWORD = a new
                           16-byte session key, XOR-MAPPED-ADDRESS and LIFETIME; 0x0113 otherwise
    0x0009 Channel Bind    USERNAME = the caller's id, PASSWORD = a session key; the caller must be
                           the allocating id or its peer -> 0x0109 (the 20-byte header alone), or
                           0x0119 with ERROR-CODE 400 or 404

Once both ids of a key are bound, the relay joins the two connections and forwards every byte
both ways until one closes; a bound connection is not read before it is joined.

HTTP relay (plain HTTP; every answer is HTTP 200 with a body whose XML head is
<session key="K" status="S" /> followed by CR LF and the relayed bytes):

    GET  /?act=CreateSession&tc=CRED&s=OWN&pi=PEER   -> a new key, status 200 (no key: refused)
    GET  /?act=Package&k=K&s=ID&pi=PEER&i=SEQ        -> status 180 until both ids have polled,
    POST (same, body = bytes for the other id)          then 200; up to 1 MiB queued for ID (a bare
                                                        poll is held up to 1 s for bytes)
    GET  /?act=CloseSession&k=K&s=ID&pi=PEER         -> ends the session
                                                        (later Package answers: status 404)

A Package request repeating the last SEQ of its id gets the same answer again and its body is not
queued twice (the answer may have been lost); an older SEQ gets status 400.

Run standalone: python3 service_relay.py [--credential C] [--forward HOST:PORT]; it prints
tcp_relay_port=N, http_relay_port=N (and forward_port=N, a plain TCP forwarder to HOST:PORT for
benchmarks), then ready, and reads commands from stdin until it closes:
    http_mode normal|lf_head|bad_length|gone   (faults: a lone LF after the head; a Content-Length
                                                that is not the body's; every Package answered 404)
    tcp_mode normal|no_password                (an Allocate answer without PASSWORD)
    stats                                      (one JSON line: requests and sessions seen)
"""

import argparse
import http.server
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

COOKIE = 0x2112A442
USERNAME, PASSWORD, ERROR_CODE, LIFETIME, PEER_ID, XOR_MAPPED = 0x6, 0x7, 0x9, 0xD, 0xE, 0x20


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def attr(t, value):
    return struct.pack("!HH", t, len(value)) + value + b"\0" * (-len(value) % 4)


def message(t, attrs=b"", tid=b"\0" * 12):
    return struct.pack("!HHI", t, len(attrs), COOKIE) + tid + attrs


def error(t, code):
    return message(t, attr(ERROR_CODE, struct.pack("!HBB", 0, code // 100, code % 100)))


def parse_attrs(body):
    out, pos = {}, 0
    while pos + 4 <= len(body):
        t, n = struct.unpack_from("!HH", body, pos)
        out.setdefault(t, body[pos + 4:pos + 4 + n])
        pos += 4 + n + (-n % 4)
    return out


class TcpRelay:
    def __init__(self, credential=None, host="127.0.0.1"):
        self.credential = credential
        self.mode = "normal"
        self.lock = threading.Lock()
        self.sessions = {}   # key -> {"owner", "peer", "bound": {id: conn}}
        self.seen = []       # (message type, id) for tests
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, addr = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn, addr), daemon=True).start()

    def _serve(self, conn, addr):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        authed = None
        try:
            while True:
                head = read_exactly(conn, 20)
                if head is None:
                    break
                t, n, cookie = struct.unpack_from("!HHI", head)
                body = read_exactly(conn, n) if n else b""
                if cookie != COOKIE or body is None:
                    break
                a, tid = parse_attrs(body), head[8:20]
                ident = a.get(USERNAME, b"")
                with self.lock:
                    self.seen.append((t, int.from_bytes(ident[:8], "big") if ident else None))
                if t == 0x0002:
                    cred = a.get(PASSWORD, b"").rstrip(b"\0")
                    if len(ident) != 8 or (self.credential is not None and
                                           cred != self.credential.encode()):
                        conn.sendall(error(0x0112, 401))
                        continue
                    authed = int.from_bytes(ident, "big")
                    conn.sendall(message(0x0102, tid=tid))
                elif t == 0x0003:
                    peer = a.get(PEER_ID, b"")
                    if authed is None or len(peer) != 8:
                        conn.sendall(error(0x0113, 401))
                        continue
                    key = os.urandom(16)
                    with self.lock:
                        self.sessions[key] = {"owner": authed, "peer": int.from_bytes(peer, "big"),
                                              "bound": {}}
                    ip = struct.unpack("!I", socket.inet_aton(addr[0]))[0]
                    mapped = struct.pack("!BBHI", 0, 1, addr[1] ^ (COOKIE >> 16), ip ^ COOKIE)
                    attrs = attr(XOR_MAPPED, mapped) + attr(LIFETIME, struct.pack("!I", 600))
                    if self.mode != "no_password":
                        attrs = attr(PASSWORD, key) + attrs
                    conn.sendall(message(0x0103, attrs, tid))
                elif t == 0x0009:
                    key = a.get(PASSWORD, b"")
                    who = int.from_bytes(ident, "big") if len(ident) == 8 else None
                    with self.lock:
                        s = self.sessions.get(key)
                        ok = s is not None and who in (s["owner"], s["peer"]) and \
                            who not in s["bound"]
                        if ok:
                            s["bound"][who] = conn
                            other = [c for i, c in s["bound"].items() if i != who]
                    if not ok:
                        conn.sendall(error(0x0119, 404 if s is None else 400))
                        continue
                    conn.sendall(message(0x0109, tid=tid))
                    if other:
                        self._join(conn, other[0])
                    return  # bound: the connection is raw bytes from now on
                else:
                    conn.sendall(error(t | 0x0110, 400))
        except OSError:
            pass
        conn.close()

    def _join(self, a, b):
        threading.Thread(target=pump, args=(a, b), daemon=True).start()
        threading.Thread(target=pump, args=(b, a), daemon=True).start()

    def stop(self):
        self.sock.close()


def pump(src, dst, chunk=262144):
    """Copies src to dst until either side ends, then shuts both down."""
    try:
        while True:
            data = src.recv(chunk)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Forwarder:
    """A plain TCP forwarder, the relay's joining without its handshake (a benchmark yardstick)."""

    def __init__(self, target, host="127.0.0.1"):
        self.target = target
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                out = socket.create_connection(self.target)
            except OSError:
                conn.close()
                continue
            threading.Thread(target=pump, args=(conn, out), daemon=True).start()
            threading.Thread(target=pump, args=(out, conn), daemon=True).start()

    def stop(self):
        self.sock.close()


class HttpRelay:
    MAX_ANSWER = 1 << 20
    HOLD_SECONDS = 1.0

    def __init__(self, credential=None, host="127.0.0.1"):
        self.credential = credential
        self.mode = "normal"
        self.cond = threading.Condition()
        self.sessions = {}   # key -> {"ids": (creator, peer), "queues": {id: bytearray}, ...}
        self.requests = []   # (act, method, id, seq, body length, status) for tests
        self.closed = []
        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                relay.handle(self, b"")

            def do_POST(self):
                n = int(self.headers.get("Content-Length", "0"))
                relay.handle(self, self.rfile.read(n) if n else b"")

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True).start()

    def answer(self, handler, key, status, data=b""):
        head = ('<session key="%s" status="%d" />' % (key, status)).encode()
        body = head + (b"\n" if self.mode == "lf_head" else b"\r\n") + data
        handler.send_response(200)
        handler.send_header("Content-Type", "text/plain")
        if self.mode == "bad_length":
            # Chunked framing carries the body whole; the Content-Length beside it does not match.
            handler.send_header("Transfer-Encoding", "chunked")
            handler.send_header("Content-Length", str(len(body) + 7))
            handler.end_headers()
            handler.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))
        else:
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
        return body

    def handle(self, handler, body):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        get = lambda n: q.get(n, [""])[0]
        act, ident = get("act"), get("s")
        with self.cond:
            self.requests.append({"t": round(time.monotonic(), 4), "act": act, "method": handler.command, "s": ident,
                                  "pi": get("pi"), "i": get("i"), "bytes": len(body)})
        if act == "CreateSession":
            if self.credential is not None and get("tc") != self.credential:
                self.answer(handler, "", 401)
                return
            key = os.urandom(12).hex()
            with self.cond:
                self.sessions[key] = {"ids": (ident, get("pi")), "polled": set(),
                                      "queues": {ident: bytearray(), get("pi"): bytearray()},
                                      "last": {}}
            self.answer(handler, key, 200)
            return
        key = get("k")
        if act == "CloseSession":
            with self.cond:
                if self.sessions.pop(key, None) is not None:
                    self.closed.append(key)
                self.cond.notify_all()
            self.answer(handler, key, 200)
            return
        if act != "Package":
            self.answer(handler, key, 400)
            return
        try:
            seq = int(get("i"))
        except ValueError:
            self.answer(handler, key, 400)
            return
        with self.cond:
            s = self.sessions.get(key)
            if s is None or self.mode == "gone":
                status, data = 404, b""
            elif ident not in s["ids"]:
                status, data = 400, b""
            else:
                last = s["last"].get(ident)
                if last is not None and seq == last[0]:
                    handler.wfile.write(last[1])  # the same answer again, nothing queued twice
                    return
                if last is not None and seq < last[0]:
                    status, data = 400, b""
                else:
                    s["polled"].add(ident)
                    other = s["ids"][1] if ident == s["ids"][0] else s["ids"][0]
                    if body:
                        s["queues"][other] += body
                        self.cond.notify_all()
                    mine = s["queues"][ident]
                    if not mine and not body:
                        # A bare poll waits for the other side's bytes (up to HOLD_SECONDS), so a
                        # one-way stream is not paced by the client's pause after empty answers.
                        self.cond.wait_for(lambda: bool(s["queues"][ident]) or
                                           key not in self.sessions, self.HOLD_SECONDS)
                        mine = s["queues"][ident] if key in self.sessions else bytearray()
                    data = bytes(mine[:self.MAX_ANSWER])
                    del mine[:len(data)]
                    status = 200 if len(s["polled"]) == 2 else 180
        raw = self.answer_bytes(key, status, data)
        if status != 404 and s is not None and ident in s["ids"]:
            with self.cond:
                s["last"][ident] = (seq, raw)
        handler.wfile.write(raw)

    def answer_bytes(self, key, status, data):
        # The whole HTTP answer, kept so that a repeated request can be answered alike.
        class Capture:
            def __init__(self):
                self.out = []
                self.wfile = self

            def write(self, b):
                self.out.append(b)

            def send_response(self, code):
                self.out.append(b"HTTP/1.1 %d OK\r\n" % code)

            def send_header(self, k, v):
                self.out.append(("%s: %s\r\n" % (k, v)).encode())

            def end_headers(self):
                self.out.append(b"\r\n")

        c = Capture()
        self.answer(c, key, status, data)
        return b"".join(c.out)

    def stats(self):
        with self.cond:
            return {"requests": list(self.requests), "sessions": list(self.sessions),
                    "closed": list(self.closed)}

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--credential", default=None, help="the relay credential (default: any)")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--forward", default=None, help="HOST:PORT for a plain forwarding port")
    a = ap.parse_args()
    tcp, web = TcpRelay(a.credential, a.host), HttpRelay(a.credential, a.host)
    print("tcp_relay_port=%d" % tcp.port)
    print("http_relay_port=%d" % web.port)
    fwd = None
    if a.forward:
        h, p = a.forward.rsplit(":", 1)
        fwd = Forwarder((h, int(p)), a.host)
        print("forward_port=%d" % fwd.port)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["http_mode"] and len(words) == 2:
            web.mode = words[1]
            print("ok", flush=True)
        elif words[:1] == ["tcp_mode"] and len(words) == 2:
            tcp.mode = words[1]
            print("ok", flush=True)
        elif words[:1] == ["stats"]:
            print(json.dumps(web.stats()), flush=True)
        else:
            print("error", flush=True)
    tcp.stop()
    web.stop()
    if fwd:
        fwd.stop()


if __name__ == "__main__":
    main()
