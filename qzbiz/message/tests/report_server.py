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
import os
import sys
import urllib.parse
import xml.etree.ElementTree as ET

# The stand-ins' shared part lives beside the contact tests.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "contact", "tests"))
import loopback_http  # noqa: E402

ANSWERS = {
    "/ok": (200, b'<results status-code="200"/>'),
    "/refused": (200, b'<results status-code="403"/>'),
    "/other": (200, b"<other/>"),
    "/e506": (500, b'<results><error code="-506"/></results>'),
}


class Handler(loopback_http.Handler):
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
        self.last[0] = "\n".join(lines).encode("utf-8")
        path = self.path.rsplit("/", 1)[0] if self.path.endswith(".aspx") else self.path
        if path.startswith("/status/"):
            self.reply(int(path.rsplit("/", 1)[1]), b"<html/>")
        else:
            status, answer = ANSWERS.get(path, (200, b""))
            self.reply(status, answer)


loopback_http.serve(Handler)
