"""A strict HTTP proxy for the Pelq CONNECT handshake, beside tinyproxy.

tinyproxy is the real counterpart for proxy tests; this one checks the
CONNECT text itself, line by line, which tinyproxy does not:

    CONNECT host:port HTTP/1.1 (or HTTP/1.0)
    Host: host
    Content-Length: 0
    Proxy-Connection: Keep-Alive
    Pragma: no-cache
    [Proxy-Authorization: Basic base64(user:password)]
    <empty line>

It tunnels only to the service's own Pelq listeners on 127.0.0.1 (403
otherwise), asks for Basic authentication when a user is set (407), and can
be switched to refuse (403), stay silent, or close at once.
"""

import base64
import re
import select
import socket
import threading

_REQUEST = re.compile(r"CONNECT ([^ :]+):([0-9]+) (HTTP/1\.[01])\Z")


class ProxyListener:
    def __init__(self, service, user=None, password=None):
        self.service = service
        self.user, self.password = user, password
        self.mode = "up"  # up, deny, silent, close
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.sock.settimeout(0.05)
        self.port = self.sock.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def stop(self):
        self.stopping = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def check(self, head):
        """The target (host, port, version) of a well-formed CONNECT, or raises ValueError."""
        lines = head.split("\r\n")
        m = _REQUEST.match(lines[0])
        if not m:
            raise ValueError("request line %r" % lines[0])
        host, port, version = m.group(1), int(m.group(2)), m.group(3)
        expected = ["Host: " + host, "Content-Length: 0", "Proxy-Connection: Keep-Alive",
                    "Pragma: no-cache"]
        if lines[1:5] != expected:
            raise ValueError("header lines %r" % lines[1:5])
        rest = lines[5:]
        if len(rest) > 1 or (rest and not rest[0].startswith("Proxy-Authorization: Basic ")):
            raise ValueError("extra lines %r" % rest)
        auth = rest[0][len("Proxy-Authorization: Basic "):] if rest else None
        return host, port, version, auth

    def serve(self, conn):
        svc = self.service
        with conn:
            if self.mode == "close":
                return
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                try:
                    data = conn.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                head += data
            if self.mode == "silent":
                svc.rec.add(kind="proxy_silent")
                while conn.recv(4096):
                    pass
                return
            text, _, early = head.partition(b"\r\n\r\n")
            try:
                host, port, version, auth = self.check(text.decode("ascii"))
            except (ValueError, UnicodeDecodeError) as e:
                svc.pelq.fail("proxy", "malformed CONNECT: %s" % e)
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            user = None
            if auth is not None:
                try:
                    user, _, password = base64.b64decode(auth, validate=True).decode(
                        "utf-8").partition(":")
                except (ValueError, UnicodeDecodeError):
                    user, password = None, None
            svc.rec.add(kind="proxy_connect", target="%s:%d" % (host, port), version=version,
                        user=user)
            if self.user is not None and (user, password if auth else None) != \
                    (self.user, self.password):
                conn.sendall(version.encode() + b" 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"talvex\"\r\n"
                             b"Content-Length: 0\r\n\r\n")
                return
            targets = {l.port for l in svc.listeners.values()}
            if self.mode == "deny" or host not in ("127.0.0.1", "localhost") or \
                    port not in targets:
                conn.sendall(version.encode() + b" 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
            except OSError:
                conn.sendall(version.encode() + b" 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                conn.sendall(version.encode() + b" 200 Connection established\r\n\r\n")
                if early:
                    upstream.sendall(early)
                self.pump(conn, upstream)

    @staticmethod
    def pump(a, b):
        a.settimeout(None)
        b.settimeout(None)
        peers = {a: b, b: a}
        while True:
            ready, _, _ = select.select([a, b], [], [], 0.5)
            for s in ready:
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    return
                try:
                    peers[s].sendall(data)
                except OSError:
                    return
