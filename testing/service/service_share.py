"""The share relay: a TCP relay for the share-content channels.

Each end of one relayed share connects and sends a 36-byte hello:

    offset 0   0x91, 0x01 (hello), 0x80, 12 (additional-header length)
    offset 4   low 32 bits of the file size (little-endian)
    offset 8   the session GUID (16 bytes, first three groups little-endian)
    offset 24  the sender's service id, then the two parts of the relay
               credential, each an unsigned 32-bit little-endian number

The relay answers every hello with 28 bytes whose byte 24 is the result
(0 accepted, 1 refused: a malformed hello or a credential it did not hand
out), and pairs the two connections whose session GUIDs are equal. Once
paired, it forwards every byte from one to the other, both ways, until one
side closes. A third hello for a session already paired is refused.

Run standalone for tests: python3 service_share.py [--credential A.B ...];
it prints "relay_port=N" and "ready", and stops when its stdin closes.
"""

import argparse
import socket
import struct
import sys
import threading

HELLO = struct.Struct("<BBBBI16sIII")


def reply(result, session=b"\0" * 16):
    return struct.pack("<BBBBI16sI", 0x91, 0x81, 0x80, 4, 0, session, result)


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


class ShareRelay:
    def __init__(self, credentials=None, host="127.0.0.1"):
        # None: any credential; else the set of (first, second) pairs handed out.
        self.credentials = credentials
        self.lock = threading.Lock()
        self.waiting = {}      # session bytes -> connection
        self.paired = set()
        self.hellos = []       # (session, size, sid, c1, c2) as received, for tests
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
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
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = read_exactly(conn, 36)
        if data is None:
            conn.close()
            return
        b0, kind, mode, extra, size, session, sid, c1, c2 = HELLO.unpack(data)
        with self.lock:
            self.hellos.append((session, size, sid, c1, c2))
        good = b0 >> 4 == 9 and kind == 0x01 and extra == 12
        if self.credentials is not None and (c1, c2) not in self.credentials:
            good = False
        peer = None
        with self.lock:
            if good and session in self.paired:
                good = False
            elif good:
                peer = self.waiting.pop(session, None)
                if peer is None:
                    self.waiting[session] = conn
                else:
                    self.paired.add(session)
        if not good:
            conn.sendall(reply(1, session))
            conn.close()
            return
        conn.sendall(reply(0, session))
        if peer is not None:
            threading.Thread(target=self._pump, args=(conn, peer), daemon=True).start()
            threading.Thread(target=self._pump, args=(peer, conn), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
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

    def stop(self):
        self.sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--credential", action="append", default=None,
                    help="a credential A.B the relay accepts (default: any)")
    ap.add_argument("--host", default="127.0.0.1")
    a = ap.parse_args()
    creds = None
    if a.credential:
        creds = {tuple(int(x) for x in c.split(".")) for c in a.credential}
    relay = ShareRelay(creds, a.host)
    print("relay_port=%d" % relay.port)
    print("ready", flush=True)
    sys.stdin.read()
    relay.stop()


if __name__ == "__main__":
    main()
