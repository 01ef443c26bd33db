"""Pelq message text, read and written from the wire description alone.

Kept apart from the client's own code on purpose: a fault in the client's
writer or parser must not be able to hide in shared code.

A message is a start line, header lines "NAME: value" (CR LF each), an empty
line, and a body of exactly L bytes (the "L" header; absent means no body).

The reader is strict on purpose, stricter than the client's own reader: it
checks what a correct writer produces, so a client that writes a malformed
message fails its round trip instead of being understood by a lenient peer.
  - line ends are CR LF only; a lone CR or LF anywhere in the head is an error;
  - header names are kept exactly as sent and must be one or two upper-case
    letters, followed by ":" and one space;
  - request lines are "METHOD URI PELQ/4.0" with one of the 14 methods and a
    non-empty URI; status lines "PELQ/4.0 CODE REASON" with a code 100-699;
  - the typed headers are validated, not echoed: I is a decimal call id, Q is
    "NUMBER METHOD" (a request's Q names its own method), L a decimal byte
    count, X a decimal number of seconds; I, Q and L occur at most once; A and
    W have the challenge form (scheme, blank, key="value" pairs);
  - the head and the body must be valid UTF-8.
"""

import re
import xml.etree.ElementTree as ET

VERSION = "PELQ/4.0"
CRLF = b"\r\n"

METHODS = frozenset(["A", "B", "BN", "C", "IN", "I", "M", "N", "NEG", "O", "R", "REF", "S",
                     "SUB"])

_NAME = re.compile(r"[A-Z]{1,2}\Z")
_DECIMAL = re.compile(r"[0-9]{1,10}\Z")
_CSEQ = re.compile(r"([0-9]{1,10}) ([A-Z]{1,3})\Z")
_CHALLENGE = re.compile(r'[A-Za-z][A-Za-z0-9-]* [a-z-]+="[^"\r\n]*"(,[a-z-]+="[^"\r\n]*")*\Z')
_CHALLENGE_PAIR = re.compile(r'([a-z-]+)="([^"]*)"')


class Message:
    def __init__(self, start, headers=None, body=b""):
        self.start = start            # the start line, without CR LF
        self.headers = list(headers or [])  # [(NAME, value)] in wire order, names as sent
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
            if n == name:
                return v
        return None

    def headers_named(self, name):
        name = name.upper()
        return [v for n, v in self.headers if n == name]

    @property
    def call_id(self):
        value = self.header("I")
        return int(value) if value is not None else None

    @property
    def cseq(self):
        """(number, method) of the Q header, or None."""
        value = self.header("Q")
        if value is None:
            return None
        number, method = value.split(" ")
        return int(number), method

    @property
    def text(self):
        return self.body.decode("utf-8")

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


# The client's XML dialect knows hexadecimal character references only ("&#x0A;"); the
# standard library writes the line feed, carriage return and tab of an attribute value as
# decimal ones ("&#10;"), which that dialect rejects as malformed. A literal "&" in a value
# is always written as "&amp;", so every "&#" in the output is one of those references.
_DECIMAL_REFERENCE = re.compile(r"&#([0-9]+);")


def xml_bytes(element):
    """An element tree as the UTF-8 body of a message, without a declaration."""
    text = ET.tostring(element, encoding="unicode")
    return _DECIMAL_REFERENCE.sub(lambda m: "&#x%02X;" % int(m.group(1)), text).encode("utf-8")


def challenge_fields(value):
    """The scheme and the key="value" fields of an A or W header value."""
    scheme, _, rest = value.partition(" ")
    return scheme, dict(_CHALLENGE_PAIR.findall(rest))


def request(method, uri, headers=(), body=b""):
    return Message("%s %s %s" % (method, uri, VERSION), headers, body)


def response(to, status, reason="OK", headers=(), body=b""):
    """An answer to `to`, carrying its call id and sequence as the service does."""
    copied = [(n, to.header(n)) for n in ("I", "Q") if to.header(n) is not None]
    return Message("%s %d %s" % (VERSION, status, reason), copied + list(headers), body)


class ParseError(Exception):
    pass


def _check_start(line):
    if line.startswith(VERSION + " "):
        parts = line.split(" ", 2)
        if len(parts) != 3 or not re.fullmatch(r"[1-6][0-9][0-9]", parts[1]):
            raise ParseError("bad status line: %r" % line)
        return
    parts = line.split(" ")
    if len(parts) != 3 or parts[2] != VERSION:
        raise ParseError("bad request line: %r" % line)
    if parts[0] not in METHODS:
        raise ParseError("unknown method: %r" % line)
    if not parts[1]:
        raise ParseError("empty request URI: %r" % line)


def _voice_invite_call_ids(start, headers, name):
    """A voice-chat invitation ("I" request) names its call twice, with one value."""
    values = [v for n, v in headers if n == name]
    return name == "I" and start.startswith("I ") and len(values) == 2 and values[0] == values[1]


def _check_headers(start, headers):
    seen = {}
    for n, v in headers:
        seen[n] = seen.get(n, 0) + 1
    for n in ("I", "Q", "L"):
        if seen.get(n, 0) > 1 and not _voice_invite_call_ids(start, headers, n):
            raise ParseError("header %s occurs %d times" % (n, seen[n]))
    for n, v in headers:
        if n in ("I", "L", "X") and not _DECIMAL.match(v):
            raise ParseError("header %s is not a decimal number: %r" % (n, v))
        if n == "Q":
            m = _CSEQ.match(v)
            if not m or m.group(2) not in METHODS:
                raise ParseError("header Q is not 'NUMBER METHOD': %r" % v)
            if not start.startswith(VERSION + " ") and m.group(2) != start.split(" ", 1)[0]:
                raise ParseError("header Q names %s in a %s request" %
                                 (m.group(2), start.split(" ", 1)[0]))
        if n in ("A", "W") and not _CHALLENGE.match(v):
            raise ParseError("header %s is not in challenge form: %r" % (n, v))
        if n == "N" and not v:
            raise ParseError("empty event header")


class StreamParser:
    """Cuts a byte stream into messages; feed() returns the complete ones.

    Raises ParseError (or UnicodeDecodeError) on the first malformed message;
    the stream cannot be resumed after that.
    """

    MAX_MESSAGE = 16 * 1024 * 1024

    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        self.buffer += data
        out = []
        try:
            return self._parse(out)
        except (ParseError, UnicodeDecodeError) as e:
            e.complete = out  # the messages before the fault, for callers that want them
            raise

    def _parse(self, out):
        while True:
            end = self.buffer.find(CRLF + CRLF)
            head_bytes = self.buffer if end < 0 else self.buffer[:end]
            # A lone CR or LF can never become part of a valid head: fail at once
            # rather than wait for a CR LF CR LF that a LF-only writer never sends.
            stripped = head_bytes.replace(CRLF, b"")
            if end < 0 and stripped.endswith(b"\r"):
                stripped = stripped[:-1]  # the CR of a CR LF still on its way
            if b"\r" in stripped or b"\n" in stripped:
                raise ParseError("lone CR or LF in the head")
            if end < 0:
                if len(self.buffer) > self.MAX_MESSAGE:
                    raise ParseError("header block too long")
                return out
            head = head_bytes.decode("utf-8")
            lines = head.split("\r\n")
            _check_start(lines[0])
            headers = []
            for line in lines[1:]:
                name, sep, value = line.partition(": ")
                if not sep or not _NAME.match(name):
                    raise ParseError("malformed header line: %r" % line)
                headers.append((name, value))
            _check_headers(lines[0], headers)
            length = 0
            for n, v in headers:
                if n == "L":
                    length = int(v)
            if length > self.MAX_MESSAGE:
                raise ParseError("bad length %d" % length)
            total = end + 4 + length
            if len(self.buffer) < total:
                return out
            body = self.buffer[end + 4:total]
            body.decode("utf-8")  # must be valid UTF-8; raises UnicodeDecodeError
            out.append(Message(lines[0], headers, body))
            self.buffer = self.buffer[total:]


def main():
    """Reads a byte stream on standard input; prints its messages, or the error, as JSON.

    For comparing another reader with this one: one JSON object on standard output,
    {"messages": [{"start", "headers", "body"}...]} or {"error": "...", "messages": [...]}
    with the messages before the fault, and {"rest": N} bytes of an unfinished message.
    """
    import json
    import sys
    parser = StreamParser()
    out = {"messages": []}
    try:
        out["messages"] = [m.as_record() for m in parser.feed(sys.stdin.buffer.read())]
    except (ParseError, UnicodeDecodeError, ValueError) as e:
        out["error"] = str(e)
        out["messages"] = [m.as_record() for m in getattr(e, "complete", [])]
    out["rest"] = len(parser.buffer)
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
