"""Pelq message text, read and written from the wire description alone.

Kept apart from the client's own code on purpose: a fault in the client's
writer or parser must not be able to hide in shared code.

A message is a start line, header lines "NAME: value" (CR LF each), an empty
line, and a body of exactly L bytes (the "L" header; absent means no body).
"""

VERSION = "PELQ/4.0"
CRLF = b"\r\n"


class Message:
    def __init__(self, start, headers=None, body=b""):
        self.start = start            # the start line, without CR LF
        self.headers = list(headers or [])  # [(NAME, value)] in wire order
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")

    # -- start line -------------------------------------------------------
    @property
    def is_request(self):
        return not self.start.startswith(VERSION + " ")

    @property
    def method(self):
        return self.start.split(" ", 1)[0] if self.is_request else None

    @property
    def uri(self):
        parts = self.start.split(" ")
        return parts[1] if self.is_request and len(parts) == 3 else None

    @property
    def status(self):
        if self.is_request:
            return None
        return int(self.start.split(" ", 2)[1])

    # -- headers ----------------------------------------------------------
    def header(self, name):
        name = name.upper()
        for n, v in self.headers:
            if n.upper() == name:
                return v
        return None

    def to_bytes(self):
        lines = [self.start.encode("utf-8")]
        has_length = False
        for n, v in self.headers:
            has_length |= n.upper() == "L"
            lines.append(("%s: %s" % (n.upper(), v)).encode("utf-8"))
        if self.body and not has_length:
            lines.append(b"L: %d" % len(self.body))
        return CRLF.join(lines) + CRLF + CRLF + self.body

    def as_record(self):
        return {
            "start": self.start,
            "headers": [[n, v] for n, v in self.headers],
            "body": self.body.decode("utf-8", "replace"),
        }


def request(method, uri, headers=(), body=b""):
    return Message("%s %s %s" % (method, uri, VERSION), headers, body)


def response(to, status, reason="OK", headers=(), body=b""):
    """An answer to `to`, carrying its call id and sequence as the service does."""
    copied = [(n, to.header(n)) for n in ("I", "Q") if to.header(n) is not None]
    return Message("%s %d %s" % (VERSION, status, reason), copied + list(headers), body)


class ParseError(Exception):
    pass


class StreamParser:
    """Cuts a byte stream into messages; feed() returns the complete ones."""

    MAX_MESSAGE = 16 * 1024 * 1024

    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        self.buffer += data
        out = []
        while True:
            end = self.buffer.find(CRLF + CRLF)
            if end < 0:
                if len(self.buffer) > self.MAX_MESSAGE:
                    raise ParseError("header block too long")
                return out
            head = self.buffer[:end].decode("utf-8")
            lines = head.split("\r\n")
            headers = []
            for line in lines[1:]:
                if ":" not in line:
                    raise ParseError("header line without a colon: %r" % line)
                n, v = line.split(":", 1)
                headers.append((n.strip().upper(), v.strip()))
            length = 0
            for n, v in headers:
                if n == "L":
                    length = int(v)
            if length < 0 or length > self.MAX_MESSAGE:
                raise ParseError("bad length %d" % length)
            total = end + 4 + length
            if len(self.buffer) < total:
                return out
            out.append(Message(lines[0], headers, self.buffer[end + 4:total]))
            self.buffer = self.buffer[total:]
