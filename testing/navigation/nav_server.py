#!/usr/bin/python3
"""A scripted navigation service on loopback, for the client's tests.

Usage: nav_server.py DIR

Opens two listeners on 127.0.0.1 with ports the system picks, "primary" and
"candidate", prints "primary_port=N", "candidate_port=M" and "ready", and
runs until its standard input ends.

Each request to listener L is answered from the files the test wrote:
  DIR/L.status  "200" (any status), or "close" to drop the connection
                without an answer; a missing file answers 404
  DIR/L.body    the reply body (bytes), "text/xml; charset=utf-8"
Before answering, one line is appended to DIR/requests.log:
  listener TAB method TAB path TAB content-type TAB outline
where outline is the request body as xml.etree reads it: each element as
tag(attr=value,...) in document order, attributes sorted, or "not-xml".
Written before the answer goes out, so a client that has its answer can
read the line.
"""
import http.server
import os
import socket
import sys
import threading
import xml.etree.ElementTree as ET

DIR = sys.argv[1]
LOCK = threading.Lock()


def outline(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return "not-xml"
    if body.lstrip().startswith(b"<?"):
        return "declaration"
    parts = []
    for e in root.iter():
        attrs = ",".join(f"{k}={v}" for k, v in sorted(e.attrib.items()))
        parts.append(f"{e.tag}({attrs})")
    return " ".join(parts)


def handler_for(listener):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            line = "\t".join([listener, self.command, self.path,
                              self.headers.get("Content-Type", ""), outline(body)])
            with LOCK:
                with open(os.path.join(DIR, "requests.log"), "a") as f:
                    f.write(line + "\n")
            try:
                with open(os.path.join(DIR, listener + ".status")) as f:
                    status = f.read().strip()
            except FileNotFoundError:
                status = "404"
            if status == "close":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            try:
                with open(os.path.join(DIR, listener + ".body"), "rb") as f:
                    reply = f.read()
            except FileNotFoundError:
                reply = b""
            self.send_response(int(status))
            self.send_header("Content-Type", "text/xml; charset=utf-8")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_POST = do_GET = handle_any

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    servers = {}
    for name in ("primary", "candidate"):
        server = Server(("127.0.0.1", 0), handler_for(name))
        servers[name] = server
        threading.Thread(target=server.serve_forever, daemon=True).start()
    for name, server in servers.items():
        print(f"{name}_port={server.server_address[1]}")
    print("ready", flush=True)
    sys.stdin.read()
    for server in servers.values():
        server.shutdown()


if __name__ == "__main__":
    main()
