#!/usr/bin/env python3
"""A loopback stand-in for the two abuse-report services, for the conversation tests.

Prints its port on one line, then answers POSTs until its standard input
closes. The path picks the answer: /ok (results with status-code 200),
/refused (status-code 403), /other (a document without results), /e506
(HTTP 500 with the error code -506), /status/N. GET /last describes the last
POST as python reads it: the path, the content type, the cookie, then either
the form's fields (urllib.parse, one "key=value" a line, in the order sent) or
the XML body's elements (xml.etree, one "tag=text" a line).
"""
import http.server
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET

ANSWERS = {
    "/ok": (200, b'<results status-code="200"/>'),
    "/refused": (200, b'<results status-code="403"/>'),
    "/other": (200, b"<other/>"),
    "/e506": (500, b'<results><error code="-506"/></results>'),
}
last = [b""]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n).decode("utf-8") if n else ""
        kind = self.headers.get("Content-Type") or ""
        lines = [self.path, kind, self.headers.get("Cookie") or "-"]
        if kind.startswith("application/x-www-form-urlencoded"):
            for key, value in urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True):
                lines.append(key + "=" + value)
        else:
            root = ET.fromstring(body)
            lines.append(root.tag)
            for child in root:
                lines.append(child.tag + "=" + (child.text or ""))
        last[0] = "\n".join(lines).encode("utf-8")
        path = self.path.rsplit("/", 1)[0] if self.path.endswith(".aspx") else self.path
        if path.startswith("/status/"):
            self.reply(int(path.rsplit("/", 1)[1]), b"<html/>")
        else:
            status, answer = ANSWERS.get(path, (200, b""))
            self.reply(status, answer)

    def do_GET(self):
        self.reply(200, last[0])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
