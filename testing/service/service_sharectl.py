"""The service's side of share-content signalling inside a dialog.

What the clients of one dialog say to each other about a share travels through the
service, on the main connection (dialogs paired by call id) and on the conversation
server alike:

  - an Options request ("O") with a Supported value "ShareContent" (the invitation) and
    every Info ("IN") whose XML root is `share-content` or `action` are delivered to the
    peer with F set to the sender, and the peer's answer (status and body) is relayed
    back as the one answer the sender gets. A peer that never answers leaves the request
    unanswered, as it would be;
  - "S" with the event "StartTransfer" asks for a TCP relay: it is answered 200 with
    `A: TR address="127.0.0.1:P;127.0.0.1:443",credential="N.M"` (P the share relay's
    port, N.M a fresh credential) and the peer is told the same in a "BN" with the event
    "starttransfer" in its dialog;
  - a MESSAGE ("M") with the event "ShareContent" is a push of a stored file to a phone:
    it is recorded (`wap_pushes`) and answered 200, and reaches nobody.

`share_modes ACCOUNT MODES` makes an account look like an older client: the invitations it
receives and the answers it gives announce MODES (for example without "scV2").

Every step is recorded ("share_signal" entries: what, from, to, root, action, answer),
so tests can check that each request got exactly one answer.
"""

import os
import xml.etree.ElementTree as ET

import pelq_wire

SHARE_ROOTS = ("share-content", "action")


def share_root(msg):
    """(root tag, action) of a share-content Info, or None for any other body."""
    try:
        root = ET.fromstring(msg.body.decode("utf-8"))
    except (ET.ParseError, UnicodeDecodeError):
        return None
    if root.tag not in SHARE_ROOTS:
        return None
    return root.tag, root.get("action") or root.get("type") or ""


class ShareSignalling:
    def __init__(self, pelq, relay_port):
        self.pelq = pelq
        self.m = pelq.messages
        self.rec = pelq.rec
        self.relay_port = relay_port
        self.signals = []      # what passed, for tests: dicts as recorded
        self.wap_pushes = []   # (from, to, body)
        self.relays = []       # (from, credential)
        # sid -> modes: that account's client is made to look older, its invitations and
        # their answers announcing these modes instead of its own.
        self.peer_modes = {}
        h = pelq.handlers
        h[("S", "StartTransfer")] = self.on_start_transfer
        # Main-connection requests: whoever took them before keeps everything else.
        self._main_info = h[("IN", None)]
        self._main_message = h[("M", None)]
        h[("IN", None)] = self.on_main_info
        h[("M", None)] = self.on_main_message
        self._main_options = h.get(("O", None))
        h[("O", None)] = self.on_main_any_options
        # Conversation-server requests.
        self._cs_handle = self.m.cs.handle
        self.m.cs.handle = self.on_cs

    # -- recording ------------------------------------------------------------
    def note(self, **entry):
        self.signals.append(entry)
        self.rec.add(kind="share_signal", **entry)
        return entry

    def state(self):
        return {"signals": list(self.signals), "wap_pushes": list(self.wap_pushes),
                "relays": list(self.relays)}

    # -- relaying -------------------------------------------------------------
    @staticmethod
    def is_share_options(msg):
        return "ShareContent" in msg.headers_named("K")

    def relay(self, link, msg, to_link, to_call, what, root=None):
        a = link.account
        entry = {"what": what, "from": a.uri, "to": to_link.account.uri,
                 "root": root[0] if root else None, "action": root[1] if root else None,
                 "answer": None}
        entry = self.note(**entry)
        headers = [("F", a.uri)] + [(n, v) for n, v in msg.headers if n in ("K", "XI", "N")]
        body = msg.body
        if what == "options" and to_link.account.sid in self.peer_modes:
            body = self.with_modes(body, self.peer_modes[to_link.account.sid])

        def back(answer):
            entry["answer"] = answer.status
            self.rec.add(kind="share_answer", what=what, status=answer.status,
                         action=entry["action"])
            reply = answer.body
            if what == "options" and to_link.account.sid in self.peer_modes:
                reply = self.with_modes(reply, self.peer_modes[to_link.account.sid])
            self.pelq.answer(link, msg, answer.status, "OK" if answer.status == 200 else "Peer",
                             (), reply)

        self.m.request_to(to_link, msg.method, to_call, headers, body, back)

    @staticmethod
    def with_modes(body, modes):
        try:
            root = ET.fromstring(body.decode("utf-8"))
        except (ET.ParseError, UnicodeDecodeError):
            return body
        caps = root.find("caps")
        if caps is None:
            return body
        caps.set("modes", modes)
        return pelq_wire.xml_bytes(root)

    def main_peer(self, link, msg):
        peer, cid = self.m.peer_of(link, msg)
        if peer is None or cid is None:
            return None, None
        return peer.link, cid

    # -- main connection --------------------------------------------------------
    def on_main_info(self, link, msg):
        root = share_root(msg)
        if root is None:
            return self._main_info(link, msg)
        to, cid = self.main_peer(link, msg)
        if to is None:
            self.pelq.answer(link, msg, 404, "Not Found")
            return
        self.relay(link, msg, to, cid, "info", root)

    def on_main_options(self, link, msg):
        to, cid = self.main_peer(link, msg)
        if to is None:
            self.pelq.answer(link, msg, 404, "Not Found")
            return
        self.relay(link, msg, to, cid, "options")

    def on_main_any_options(self, link, msg):
        if self.is_share_options(msg):
            return self.on_main_options(link, msg)
        return self._main_options(link, msg)

    def on_main_message(self, link, msg):
        if msg.header("N") != "ShareContent":
            return self._main_message(link, msg)
        self.wap_pushes.append((link.account.uri, msg.header("T"), msg.body.decode("utf-8")))
        self.note(what="wap_push", **{"from": link.account.uri, "to": msg.header("T")})
        self.pelq.answer(link, msg, 200, "OK")

    def on_start_transfer(self, link, msg, to=None, cid=None):
        if to is None:
            to, cid = self.main_peer(link, msg)
        cred = "%d.%d" % (int.from_bytes(os.urandom(3), "big"), int.from_bytes(os.urandom(3), "big"))
        value = 'TR address="127.0.0.1:%d;127.0.0.1:443",credential="%s"' % (self.relay_port, cred)
        self.relays.append((link.account.uri, cred))
        self.note(what="start_transfer", **{"from": link.account.uri,
                                            "to": to.account.uri if to else None})
        self.pelq.answer(link, msg, 200, "OK", [("A", value)])
        if to is not None:
            hs = [("F", link.account.uri), ("N", "starttransfer"), ("A", value)]
            xi = msg.header("XI")
            if xi:
                hs.append(("XI", xi))
            self.m.request_to(to, "BN", cid, hs, b"", lambda answer: None)

    # -- conversation server ------------------------------------------------------
    def on_cs(self, link, msg):
        if not msg.is_request or link.state != "registered":
            return self._cs_handle(link, msg)
        root = share_root(msg) if msg.method == "IN" else None
        share_options = msg.method == "O" and self.is_share_options(msg)
        start = msg.method == "S" and msg.header("N") == "StartTransfer"
        if root is None and not share_options and not start:
            return self._cs_handle(link, msg)
        self.rec.add(kind="pelq_in", link=link.name, **msg.as_record())
        with self.pelq.lock:
            targets = self.cs_targets(link, msg)
            to, cid = targets[0] if len(targets) == 1 else (None, None)
            if start:
                return self.on_start_transfer(link, msg, to, cid)
            if not targets:
                self.pelq.answer(link, msg, 481, "No Peer")
                return
            if len(targets) == 1:
                self.relay(link, msg, to, cid, "options" if share_options else "info", root)
                return
            # Said to everyone in a multi-party chat: the service's own answer is the one.
            self.pelq.answer(link, msg, 200, "OK")
            a = link.account
            for other, other_call in targets:
                self.note(what="info", **{"from": a.uri, "to": other.account.uri,
                                          "root": root[0] if root else None,
                                          "action": root[1] if root else None, "answer": 200})
                self.m.request_to(other, msg.method, other_call, [("F", a.uri)], msg.body,
                                  lambda answer: None)

    def cs_targets(self, link, msg):
        """The members a conversation-server request is for: the one its To names, else all."""
        session = getattr(link, "session", None)
        others = [o for o in (session.members if session else [])
                  if o is not link and o.state == "registered"]
        to = msg.header("T")
        if to:
            named = [o for o in others if o.account.uri == to]
            if named:
                others = named
        return [(o, o.call_id) for o in others]


def register(service):
    """Adds share-content signalling to a running service (after messaging)."""
    service.pelq.share_signalling = ShareSignalling(service.pelq, service.share_relay.port)
    return service.pelq.share_signalling
