"""A second account that answers what it is sent: signs in to the running loopback service
with the service's own small test client and, for every message that reaches it, accepts it
and answers in the same dialog with a plain text quoting what it got. Invitations and nudges
are accepted too. The run command pairs it with the desktop program so a conversation can be
watched without a second person.

    python3 answering_peer.py --ready READY.json --account 916000002 --password 'bob & = pass'

READY.json holds the service's ready line. The peer prints one line per message it answers
and ends when the service closes its link, when its standard input closes (with --stdin) or
after --limit seconds, whichever comes first.
"""

import argparse
import html
import json
import os
import re
import select
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pelq_wire  # noqa: E402
from test_talvex_service import MiniClient  # noqa: E402

TAG = re.compile(r"<[^>]*>")


def plain_text(body, content_type):
    """The words of a body: markup loses its tags and entities, nothing in it is followed."""
    text = body.decode("utf-8", "replace")
    if content_type and "html" in content_type:
        text = html.unescape(TAG.sub("", text))
    return text.replace("\u2028", "\n").strip()


def answer_text(text):
    return 'Bob here: got "%s". Thanks!' % text


class Service:
    """What MiniClient needs of a service: its ready line."""

    def __init__(self, ready):
        self.ready = ready


class Link(MiniClient):
    """One connection of the peer: its main one, or one to a conversation server."""

    def __init__(self, ready, sid, password, listener="pelq_main"):
        super().__init__(Service(ready), sid, password, link=listener)
        self.dialog = None  # the call id of a conversation server registration
        self.cseq = 1


class AnsweringPeer:
    """Answers on its main connection and on every conversation server it is invited to."""

    def __init__(self, ready, sid, password):
        self.ready, self.sid, self.password = ready, sid, password
        self.main = Link(ready, sid, password)
        self.links = [self.main]
        self.sequences = {}
        self.next_dialog = 900

    def sign_in(self):
        return self.main.sign_in()

    def close(self):
        for link in self.links:
            link.close()

    @staticmethod
    def reply(link, request, status=200, headers=()):
        link.write(pelq_wire.response(request, status, "OK", headers).to_bytes())

    def join(self, invite):
        """Accepts an invitation; one to a conversation server is joined by registering
        there with the credential it names."""
        self.reply(self.main, invite, 200, [("K", "text/html-fragment")])
        a = invite.header("A")
        if not a or not a.startswith("CS "):
            return
        _, f = pelq_wire.challenge_fields(a)
        cs = Link(self.ready, self.sid, self.password, listener="pelq_cs")
        self.next_dialog += 1
        cs.dialog = self.next_dialog
        cs.send("R", [("A", 'TICKS auth="%s"' % f["credential"]), ("K", "text/html-fragment"),
                      ("K", "nudge"), ("K", "multiparty")], call_id=cs.dialog)
        self.links.append(cs)

    def answer(self, link, m):
        """One message that came in on a link."""
        if not m.is_request:
            return
        if m.method == "I" and link is self.main:
            self.join(m)
        elif m.method == "IN":
            self.reply(link, m)
        elif m.method == "M":
            self.reply(link, m)
            got = plain_text(m.body, m.header("C"))
            body = answer_text(got).encode("utf-8")
            if link.dialog is not None:  # in the conversation server's dialog
                link.cseq += 1
                link.send("M", [("C", "text/plain")], body, call_id=link.dialog, cseq=link.cseq)
            else:
                cseq = self.sequences.get(m.call_id, 1) + 1
                self.sequences[m.call_id] = cseq
                link.send("M", [("T", m.header("F")), ("C", "text/plain")], body,
                          call_id=m.call_id, cseq=cseq)
            print("answered %s: %s" % (m.header("F"), got), flush=True)

    def serve(self, until, watch_stdin):
        while self.main.inbox:  # what came in with the sign-in's answers
            self.answer(self.main, self.main.inbox.pop(0))
        while time.monotonic() < until:
            socks = {link.sock: link for link in self.links}
            watched = list(socks) + ([sys.stdin] if watch_stdin else [])
            ready, _, _ = select.select(watched, [], [], max(0.0, until - time.monotonic()))
            if sys.stdin in ready and not sys.stdin.readline():
                return "standard input closed"
            for sock in ready:
                link = socks.get(sock)
                if link is None:
                    continue
                data = sock.recv(65536)
                if not data:
                    if link is self.main:
                        return "the service closed the link"
                    self.links.remove(link)  # a conversation ended
                    link.close()
                    continue
                for m in link.parser.feed(data):
                    self.answer(link, m)
        return "time limit"


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--ready", required=True, help="file holding the service's ready line")
    p.add_argument("--account", default="916000002")
    p.add_argument("--password", default="bob & = pass")
    p.add_argument("--limit", type=float, default=300.0, help="seconds before it ends")
    p.add_argument("--stdin", action="store_true", help="end when standard input closes")
    args = p.parse_args(argv)
    with open(args.ready, encoding="utf-8") as f:
        ready = json.loads(f.readline())
    peer = AnsweringPeer(ready, args.account, args.password)
    signed = peer.sign_in()
    if signed is None or signed.status != 200:
        print("sign-in of %s failed: %s" % (args.account, signed and signed.status),
              file=sys.stderr)
        return 1
    print("%s signed in and answering" % args.account, flush=True)
    why = peer.serve(time.monotonic() + args.limit, args.stdin)
    peer.close()
    print("answering peer ended: %s" % why, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
