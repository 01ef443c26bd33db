#!/usr/bin/env python3
"""A scripted loopback peer of the service, for the client's integration tests.

It speaks Pelq over TCP and through the HTTP polling tunnel, answers each
request as its script says, sends server requests of its own, and records
everything that arrived as JSON lines, so a test can check the wire from the
outside.

    pelq_peer.py --script SCRIPT.json [--record RECORD.jsonl]

It reads with the strict reader of pelq_wire.py: a malformed message from the
client (lone LF, a lower-case or blank-padded header name, an unreadable I, Q
or L...) is recorded as "tcp_parse_error" and closes the TCP connection, or is
recorded as "tunnel_parse_error" and dropped from its tunnel POST.

On start it prints one JSON line with its ports, {"tcp": N, "http": N}, then
serves until its standard input closes or it is killed. Ports are chosen by
the system on 127.0.0.1.

Script (JSON):
  {
    "rules": [ {"method": "R", "actions": [ACTION, ...]}, ... ],
    "default": [ACTION, ...],          # for requests no rule matches
    "on_connect": [ACTION, ...],       # run when a TCP client connects
    "tunnel_statuses": [500, 500]      # HTTP statuses of the first tunnel POSTs;
                                       # "stall" holds that POST (and every later one)
                                       # unanswered until the peer stops; "no_trailer"
  }                                    # answers 200 with a message but no trailer
A rule matches by method letters, and optionally by "event" (the N header).
Rules are used in order; "times": K makes a rule apply to its first K matches.
ACTION is one of:
  {"status": 200, "reason": "OK", "headers": [["C", "text/xml"]], "body": "..."}
  {"none": true}                      # no answer at all
  {"malformed": "raw text"}           # raw bytes on the wire
  {"close": true}                     # close the TCP connection
  {"request": {"method": "BN", "uri": "...", "headers": [...], "body": "..."}}
"""

import argparse
import http.server
import json
import socket
import socketserver
import sys
import threading
import urllib.parse

import pelq_wire

SIPP = b"SIPP"


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def add(self, **entry):
        if not self.file:
            return
        with self.lock:
            self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.file.flush()


class Script:
    def __init__(self, spec):
        self.rules = [dict(r) for r in spec.get("rules", [])]
        self.default = spec.get("default", [{"status": 200}])
        self.on_connect = spec.get("on_connect", [])
        self.tunnel_statuses = list(spec.get("tunnel_statuses", []))
        self.lock = threading.Lock()

    def actions_for(self, msg):
        with self.lock:
            for rule in self.rules:
                if rule.get("method") not in (None, msg.method):
                    continue
                if "event" in rule and rule["event"] != msg.header("N"):
                    continue
                if "times" in rule:
                    if rule["times"] <= 0:
                        continue
                    rule["times"] -= 1
                return rule.get("actions", [])
            return self.default

    def next_tunnel_status(self):
        with self.lock:
            return self.tunnel_statuses.pop(0) if self.tunnel_statuses else 200


def build_request(spec):
    return pelq_wire.request(spec["method"], spec.get("uri", "sip:client"),
                             [tuple(h) for h in spec.get("headers", [])],
                             spec.get("body", ""))


def perform(actions, msg, send, close):
    """Runs the actions for `msg` (None for on_connect); False once closed."""
    for a in actions:
        if "status" in a:
            send(pelq_wire.response(msg, a["status"], a.get("reason", "OK"),
                                    [tuple(h) for h in a.get("headers", [])],
                                    a.get("body", "")).to_bytes())
        elif "malformed" in a:
            send(a["malformed"].encode("utf-8"))
        elif "request" in a:
            send(build_request(a["request"]).to_bytes())
        elif a.get("close"):
            close()
            return False
    return True


class PelqTcpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        peer = self.server.peer
        sock = self.request
        lock = threading.Lock()
        open_ = [True]

        def send(data):
            with lock:
                if open_[0]:
                    sock.sendall(data)

        def close():
            with lock:
                open_[0] = False
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        peer.recorder.add(kind="tcp_connect")
        if not perform(peer.script.on_connect, None, send, close):
            return
        parser = pelq_wire.StreamParser()
        while open_[0]:
            try:
                data = sock.recv(65536)
            except OSError:
                break
            if not data:
                break
            try:
                messages = parser.feed(data)
            except (pelq_wire.ParseError, UnicodeDecodeError, ValueError) as e:
                peer.recorder.add(kind="tcp_parse_error", error=str(e))
                break
            for m in messages:
                peer.recorder.add(kind="tcp_message", **m.as_record())
                if m.is_request and not perform(peer.script.actions_for(m), m, send, close):
                    break
        peer.recorder.add(kind="tcp_close")


class TunnelHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        peer = self.server.peer
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        peer.recorder.add(kind="tunnel_post", t=query.get("t", [""])[0],
                          i=query.get("i", [""])[0],
                          headers=[[k, v] for k, v in self.headers.items()],
                          body=body.decode("utf-8", "replace"))
        if query.get("t", [""])[0] == "d":
            if peer.script.tunnel_statuses[:1] == ["stall"]:
                peer.stopping.wait()
                return
            self.reply(200, b"")
            return
        status = peer.script.next_tunnel_status()
        if status == "stall":
            peer.script.tunnel_statuses.insert(0, "stall")
            peer.stopping.wait()
            return
        if status == "no_trailer":
            self.reply(200, pelq_wire.request("BN", "sip:client", [("I", "1")]).to_bytes())
            return
        if status not in (200, 206):
            self.reply(status, b"")
            return
        outgoing = []
        if body.endswith(SIPP) and len(body) > len(SIPP):
            try:
                messages = pelq_wire.StreamParser().feed(body[:-len(SIPP)])
            except (pelq_wire.ParseError, UnicodeDecodeError, ValueError) as e:
                peer.recorder.add(kind="tunnel_parse_error", error=str(e))
                messages = []
            for m in messages:
                peer.recorder.add(kind="tunnel_message", **m.as_record())
                if m.is_request:
                    perform(peer.script.actions_for(m), m, outgoing.append, lambda: None)
        with peer.tunnel_lock:
            outgoing = peer.tunnel_queue + outgoing
            peer.tunnel_queue = []
        self.reply(status, b"".join(outgoing) + SIPP)

    def reply(self, status, body):
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/oct-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up on this POST (a disconnect cut it short)


class ThreadedTcp(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True


class ThreadedHttp(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False


class Peer:
    def __init__(self, script, record_path=None):
        self.script = Script(script)
        self.recorder = Recorder(record_path)
        self.tunnel_lock = threading.Lock()
        self.stopping = threading.Event()  # releases stalled tunnel POSTs
        # Server requests waiting for the tunnel's next reply.
        self.tunnel_queue = [build_request(a["request"]).to_bytes()
                             for a in self.script.on_connect if "request" in a]
        self.tcp = ThreadedTcp(("127.0.0.1", 0), PelqTcpHandler)
        self.http = ThreadedHttp(("127.0.0.1", 0), TunnelHandler)
        self.tcp.peer = self.http.peer = self
        # A short poll interval keeps stop() quick for tests that start many peers.
        self.threads = [threading.Thread(target=s.serve_forever, args=(0.05,), daemon=True)
                        for s in (self.tcp, self.http)]

    @property
    def ports(self):
        return {"tcp": self.tcp.server_address[1], "http": self.http.server_address[1]}

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def stop(self):
        self.stopping.set()
        for s in (self.tcp, self.http):
            s.shutdown()
            s.server_close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--script", required=True)
    ap.add_argument("--record")
    args = ap.parse_args()
    with open(args.script, encoding="utf-8") as f:
        peer = Peer(json.load(f), args.record).start()
    print(json.dumps(peer.ports), flush=True)
    sys.stdin.read()  # runs until the test closes our standard input
    peer.stop()


if __name__ == "__main__":
    main()
