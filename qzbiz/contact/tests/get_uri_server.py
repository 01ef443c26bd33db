#!/usr/bin/env python3
"""A loopback stand-in for the service's address lookup, for the contact tests.

Prints its port on one line, then answers POSTs until its standard input
closes. The path picks the answer: /found, /empty (results without entries),
/other (a document without results), /text (not XML), /status/N. Every
request is recorded; GET /last returns the last POST as "content-type\\nbody".
"""
import loopback_http

ANSWERS = {
    "/found": b'<results><uri value="sip:123@d.example"/><mobile-no value="13800000123"/></results>',
    "/empty": b"<results/>",
    "/other": b"<other/>",
    "/text": b"not xml at all",
}


class Handler(loopback_http.Handler):
    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        self.last[0] = (self.headers.get("Content-Type") or "").encode() + b"\n" + body
        if self.path.startswith("/status/"):
            self.reply(int(self.path.rsplit("/", 1)[1]), b"<html/>")
        else:
            self.reply(200, ANSWERS.get(self.path, b""))


loopback_http.serve(Handler)
