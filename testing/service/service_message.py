"""The service's side of messaging: dialogs, the conversation server, and the routing of
instant messages, nudges and other Info requests between signed-in accounts.

Two ways to start a dialog:
  - on the main connection: an Invite ("I", To = the peer) is forwarded to the peer as
    an invitation from the sender and the peer's answer is relayed (200, then the
    sender's Ack). Messages ("M") and Info ("IN") with a To header are delivered to the
    peer on its main connection, in a dialog the service pairs by call id, so the
    peer's answers and replies reach the right conversation;
  - on the conversation server: "S" StartChat on the main connection is answered 200
    with `A: CS address="127.0.0.1:P;127.0.0.1:443",credential="..."`, P being the
    `pelq_cs` listener. The client connects there, registers ("R" with
    `A: TICKS auth="<credential>"`, answered 200 with X and the server's K values),
    and invites its contacts ("S" InviteBuddy). Each invitee that is signed in gets an
    invitation on its main connection (an "I" with the conversation server's A header,
    XI the conversation id, and one "a=user:" line per participant); it joins by
    registering there with its own credential. Everyone in the conversation is told
    who entered and who left (BN "conversation" with USERENTERED / USERLEFT events).

A multi-party chat on the main connection is a temporary group ("S"
CreateTemporaryGroup): an address "sip:TG..." whose members are invited by an "I"
from the group and joined by answering it 200; what a member sends to the group
reaches the others with F the group and SO the sender, both set here.

The sender of everything delivered is the account the sender's link registered:
its F and SO headers are never passed on (a forged one is only recorded), so no
peer can make a message pass for another sender. Messages are delivered whatever
the receiver's lists say: filtering a stranger or a blacklisted sender is the
receiver's own work, and `received ACCOUNT` shows what reached it and how its
client answered.

Every step is scripted per sending account (`fault ACCOUNT STEP ENTRY...`): steps
`message`, `invite`, `start_chat`, `cs_register`, `invite_buddy`; an entry is a
status to answer instead, `"silent"`, `{"status": 486, "reason": "sms-daily-limit"}`
(a `results/error reason=` body), `{"status": 280, "day_count": 3, "month_count": 9}`
(delivered as an SMS, with the quota body) or, for start_chat, `"no_address"`
(200 without an A header).
"""

import email.utils
import os
import signal
import xml.etree.ElementTree as ET

import pelq_wire
from service_accounts import MESSAGE_STEPS  # noqa: F401 (the steps scripted here)
from service_pelq import CheckFailed, require, sender_id

SESSION_BODY = " s=session m=message "
SERVER_SUPPORTED = ("text/html-fragment", "multiparty", "nudge")
DIALOG_CALL_BASE = 100000  # service-chosen call ids stay clear of the client's own


def xml_bytes(e):
    return pelq_wire.xml_bytes(e)


def relation_of(receiver, sender):
    """How the receiver's lists hold the sender: what its client will filter on."""
    if receiver.blocked(user_id=sender.user_id, uri=sender.uri):
        return "blacklisted"
    held = receiver.buddy(sender.user_id)
    if held is not None:
        return "buddy" if held["relation"] == 1 else "pending"
    if receiver.chat_friend(sender.user_id):
        return "chat_friend"
    return "stranger"


def fault_status(fault):
    if isinstance(fault, dict):
        return int(fault.get("status", 500))
    return int(fault)


def fault_body(fault):
    """The body a scripted answer carries: the 486 reason or the 280 SMS quota."""
    if not isinstance(fault, dict):
        return b""
    if "reason" in fault:
        r = ET.Element("results")
        ET.SubElement(r, "error", reason=fault["reason"])
        return xml_bytes(r)
    if "day_count" in fault or "month_count" in fault:
        r = ET.Element("results")
        q = ET.SubElement(r, "quota-frequency")
        ET.SubElement(q, "frequency", {"name": "send-sms",
                                       "day-count": str(fault.get("day_count", 0)),
                                       "month-count": str(fault.get("month_count", 0))})
        return xml_bytes(r)
    return b""


class Session:
    """One conversation on the conversation server."""

    def __init__(self, sid):
        self.id = sid
        self.members = []     # registered CS links, in order of joining
        self.invited = []     # uris invited and not yet joined

    def uris(self):
        return [l.account.uri for l in self.members]


class TempGroup:
    """A temporary group: its members' call ids on their own main links."""

    def __init__(self, uri):
        self.uri = uri
        self.members = {}     # sid -> call id, in order of joining
        self.invited = {}     # sid -> call id of the invitation not yet accepted

    def calls(self):
        return set(self.members.items())


class MessageService:
    def __init__(self, pelq):
        self.pelq = pelq
        self.dir = pelq.dir
        self.rec = pelq.rec
        # (id(link), call id, CSeq) -> callback(answer): several may be out in one dialog.
        self.pending = {}
        self.dialogs = {}     # (sid, call id) -> (peer sid, peer call id)
        self.received = {}    # sid -> [what reached it]
        self.credentials = {}  # credential -> (account, session)
        self.sessions = {}
        self.cs_port = 0      # set once the conversation server listens
        self.keep_alives = {}  # sid -> count
        self.next_id = 0
        # sid -> (answers, pid): once that many injected requests to the account are
        # answered, the process is killed at once (the client's crash tests).
        self.kill_after = {}
        pelq.messages = self
        pelq.handlers[("I", None)] = self.on_invite
        pelq.handlers[("A", None)] = self.on_ack
        pelq.handlers[("M", None)] = self.on_message
        pelq.handlers[("IN", None)] = self.on_info
        pelq.handlers[("B", None)] = self.on_bye
        pelq.handlers[("S", "StartChat")] = self.on_start_chat
        pelq.handlers[("S", "CreateTemporaryGroup")] = self.on_create_temporary_group
        pelq.handlers[("O", "XenoIM")] = self.on_stranger
        self.groups = {}      # temporary-group uri -> TempGroup
        self.cs = ConversationServer(self)

    # -- plumbing ------------------------------------------------------------
    def new_id(self):
        self.next_id += 1
        return self.next_id

    def answered(self, link, msg):
        """An answer to one of our requests: hands it to whoever waits for it."""
        cseq = msg.cseq[0] if msg.cseq else None
        cb = self.pending.pop((id(link), msg.call_id, cseq), None)
        if cb is not None:
            cb(msg)
            return True
        return False

    def peer_call(self, link):
        link.dialog_call_id = getattr(link, "dialog_call_id", DIALOG_CALL_BASE) + 1
        return link.dialog_call_id

    def request_to(self, link, method, call_id, headers, body=b"", on_answer=None):
        """A request of ours in a dialog: explicit call id, CSeq growing per call id."""
        seqs = link.__dict__.setdefault("dialog_cseq", {})
        seqs[call_id] = seqs.get(call_id, 0) + 1
        hs = [("I", str(call_id)), ("Q", "%d %s" % (seqs[call_id], method))] + list(headers)
        req = pelq_wire.request(method, link.account.uri, hs, body)
        if on_answer is not None:
            self.pending[(id(link), call_id, seqs[call_id])] = on_answer
        self.rec.add(kind="pelq_out", link=link.name, **req.as_record())
        link.send(req)

    def note_received(self, to, entry):
        self.received.setdefault(to.sid, []).append(entry)
        self.rec.add(kind="delivered", account=to.sid, what=entry["kind"],
                     **{k: v for k, v in entry.items() if k not in ("answer", "kind")})

    def check_sender(self, link, msg):
        """The sender is the link's account; a different F or any SO is only recorded."""
        a = link.account
        f = msg.header("F")
        forged = []
        if f is not None and self.dir.find(sender_id(f)) is not a:
            forged.append(("F", f))
        forged += [("SO", v) for v in msg.headers_named("SO")]
        if forged:
            self.rec.add(kind="sender_ignored", link=link.name, account=a.sid,
                         headers=[list(h) for h in forged])
        return a

    def peer_of(self, link, msg):
        """(peer account, peer call id) of a main-connection dialog request, or (None, None)."""
        a = link.account
        known = self.dialogs.get((a.sid, msg.call_id))
        to = msg.header("T")
        peer = self.dir.find_uri(to) if to else None
        if known is not None and (peer is None or peer.sid == known[0]):
            peer = self.dir.find(known[0])
            if peer.link is None or peer.link.state != "registered":
                return peer, None  # signed out since: its side of the dialog is gone
            return peer, known[1]
        if peer is None:
            return None, None
        require(peer is not a, "a dialog with oneself")
        if peer.link is None or peer.link.state != "registered":
            return peer, None
        cid = self.peer_call(peer.link)
        self.dialogs[(a.sid, msg.call_id)] = (peer.sid, cid)
        self.dialogs[(peer.sid, cid)] = (a.sid, msg.call_id)
        return peer, cid

    def relayed_headers(self, msg, names=("C", "K")):
        hs = [(n, v) for n, v in msg.headers if n in names]
        # Only the events the receiver acts on as the sender's word pass on; never SO/SN.
        hs += [("N", v) for v in msg.headers_named("N")
               if v.lower() in ("auto-reply", "xenoim", "forceofflinemsg", "catmsg",
                                "transferv4")]
        return hs

    def stamp(self):
        return [("XI", os.urandom(16).hex()), ("D", email.utils.formatdate(usegmt=True))]

    # -- main connection ------------------------------------------------------
    def injected_answer(self, to, entry, answer):
        entry["answer"] = answer.status
        trigger = self.kill_after.get(to.sid)
        if trigger is None:
            return
        count = sum(1 for e in self.received.get(to.sid, ())
                    if e.get("injected") and e.get("answer") is not None)
        if count >= trigger[0]:
            del self.kill_after[to.sid]
            try:
                os.kill(trigger[1], signal.SIGKILL)
            except OSError:
                pass
            self.rec.add(kind="killed", account=to.sid, pid=trigger[1], answers=count)

    def inject(self, sender, to, kind, text="", events=()):
        """A message or nudge from `sender` (signed in or not) to `to`, as if sent by it:
        for tests of one client against strangers, blocked or absent accounts. A message
        carries the given events (N headers), such as "XenoIM" for a stranger's message in
        a stranger conversation; the receiver's answer and the events it carries are kept."""
        if to.link is None or to.link.state != "registered":
            return None
        pair = next((theirs for mine, theirs in self.dialogs.items()
                     if mine[0] == sender.sid and theirs[0] == to.sid), None)
        if pair is None:
            pair = (to.sid, self.peer_call(to.link))
            own = (sender.sid, 900000 + self.new_id())
            self.dialogs[own] = pair
            self.dialogs[pair] = own
        cid = pair[1]
        entry = {"kind": kind, "from": sender.uri, "call_id": cid, "route": "main",
                 "relation": relation_of(to, sender), "injected": True, "answer": None}
        if kind == "message":
            stamp = self.stamp()
            entry.update(body=text, content_type="text/plain", events=list(events),
                         id=stamp[0][1])
            headers, body, method = [("F", sender.uri)] + stamp + [("C", "text/plain")] + \
                [("N", e) for e in events], text.encode("utf-8"), "M"
        else:
            entry.update(state="nudge", root="is-composing")
            headers, body, method = [("F", sender.uri)], \
                b"<is-composing><state>nudge</state></is-composing>", "IN"
        self.note_received(to, entry)

        def back(answer):
            entry["answer_events"] = answer.headers_named("N")
            self.injected_answer(to, entry, answer)

        self.request_to(to.link, method, cid, headers, body, back)
        return cid

    def on_ack(self, link, msg):
        self.rec.add(kind="ack", link=link.name, call_id=msg.call_id)

    def on_invite(self, link, msg):
        require(SESSION_BODY.strip() in msg.body.decode("utf-8"), "Invite body lacks m=message")
        a = self.check_sender(link, msg)
        require(msg.header("T"), "Invite without To")
        fault = a.next_fault("invite")
        if fault == "silent":
            return
        if fault is not None:
            self.pelq.answer(link, msg, fault_status(fault), "Scripted")
            return
        peer, cid = self.peer_of(link, msg)
        if peer is None:
            self.pelq.answer(link, msg, 404, "Not Found")
            return
        if cid is None:  # not signed in: the service takes the dialog for it (offline)
            self.pelq.answer(link, msg, 200, "OK", [("K", v) for v in SERVER_SUPPORTED],
                             SESSION_BODY.encode())
            return
        entry = {"kind": "invite", "from": a.uri, "call_id": cid, "route": "main",
                 "relation": relation_of(peer, a), "answer": None}
        self.note_received(peer, entry)

        def back(answer):
            entry["answer"] = answer.status
            ks = [("K", v) for v in answer.headers_named("K")]
            self.pelq.answer(link, msg, answer.status, "OK" if answer.status == 200 else "Peer",
                             ks, answer.body)

        self.request_to(peer.link, "I", cid, [("F", a.uri)] + self.relayed_headers(msg, ("K",)),
                        SESSION_BODY.encode(), back)

    def on_message(self, link, msg):
        a = self.check_sender(link, msg)
        fault = a.next_fault("message")
        if fault == "silent":
            self.rec.add(kind="unanswered", link=link.name, what="M")
            return
        status = fault_status(fault) if fault is not None else None
        if status is not None and status != 280:
            self.pelq.answer(link, msg, status, "Scripted", (), fault_body(fault))
            return
        group = self.group_of(link, msg)
        if group is not None:
            stamp = self.stamp()
            sent = self.to_group(group, a, "M", msg, stamp + self.relayed_headers(msg),
                                 {"kind": "message", "content_type": msg.header("C"),
                                  "events": msg.headers_named("N"),
                                  "body": msg.body.decode("utf-8"), "id": stamp[0][1]})
            self.pelq.answer(link, msg, 200 if sent else 481, "OK", stamp)
            return
        peer, cid = self.peer_of(link, msg)
        if peer is None:
            self.pelq.answer(link, msg, 404, "Not Found")
            return
        stamp = self.stamp()
        entry = {"kind": "message", "from": a.uri, "call_id": cid, "route": "main",
                 "relation": relation_of(peer, a), "content_type": msg.header("C"),
                 "events": msg.headers_named("N"), "body": msg.body.decode("utf-8"),
                 "id": stamp[0][1], "answer": None}
        if status == 280 or cid is None:  # as an SMS, or kept for an account signed out
            entry["route"] = "sms" if status == 280 else "offline"
            self.note_received(peer, entry)
            self.pelq.answer(link, msg, 280 if status == 280 else 200, "OK", stamp,
                             fault_body(fault))
            return
        self.note_received(peer, entry)

        def back(answer):
            entry["answer"] = answer.status
            self.pelq.answer(link, msg, answer.status, "OK" if answer.status == 200 else "Peer",
                             stamp if answer.status == 200 else ())

        self.request_to(peer.link, "M", cid, [("F", a.uri)] + stamp + self.relayed_headers(msg),
                        msg.body, back)

    # -- strangers -----------------------------------------------------------
    def on_stranger(self, link, msg):
        """A chat with someone outside the sender's contact list, admitted in two steps: the
        ability query ("O" N XenoIM, To the stranger) is answered 200 with X the chat's lifetime
        (1800 s), or 202 while the sender's `stranger_check` ({"times": N}) asks for a picture
        code; the validation (the same "O" with `A: XenoIM algorithm="picc",chid=,response=`)
        is answered 200 when the response is the code drawn on the picture `chid` the sender
        fetched (and takes one of the times), else 420. Each step is recorded (kind
        "stranger") and kept in the sender's `stranger_checks`."""
        a = self.check_sender(link, msg)
        to = msg.header("T")
        require(to, "stranger query without To")
        require(msg.header("SO") in (None, a.uri), "stranger query SO %r" % msg.header("SO"))
        peer = self.dir.find_uri(to)
        require(peer is None or peer is not a, "a stranger chat with oneself")
        auth = [v for v in msg.headers_named("A") if v.startswith("XenoIM ")]
        check = getattr(a, "stranger_check", None) or {}
        entry = {"step": "validation" if auth else "ability", "to": to,
                 "nickname": msg.header("SN"), "answer": None}
        if auth:
            _, fields = pelq_wire.challenge_fields(auth[0])
            require(fields.get("algorithm") == "picc", "validation algorithm %r"
                    % fields.get("algorithm"))
            entry["chid"] = fields.get("chid", "")
            right = self.pelq.picture_answer(fields.get("chid", ""), fields.get("response", ""))
            if right and int(check.get("times", 0)) > 0:
                check["times"] = int(check["times"]) - 1
            entry["answer"] = 200 if right else 420
        else:
            entry["answer"] = 202 if int(check.get("times", 0)) > 0 else 200
        a.stranger_checks = getattr(a, "stranger_checks", []) + [entry]
        self.rec.add(kind="stranger", account=a.sid, **entry)
        if entry["answer"] == 200:
            self.pelq.answer(link, msg, 200, "OK", [("X", "1800")])
        elif entry["answer"] == 202:
            self.pelq.answer(link, msg, 202, "Validation Required")
        else:
            self.pelq.answer(link, msg, 420, "Bad Validation Code")

    def info_kind(self, msg):
        try:
            root = ET.fromstring(msg.body.decode("utf-8"))
        except ET.ParseError:
            raise CheckFailed("Info body is not XML")
        state = root.findtext("state") if root.tag == "is-composing" else None
        return root.tag, state

    def on_info(self, link, msg):
        a = self.check_sender(link, msg)
        tag, state = self.info_kind(msg)
        group = self.group_of(link, msg)
        if group is not None:
            self.pelq.answer(link, msg, 200, "OK")
            if msg.header("N") == "AddParticipant":
                root = ET.fromstring(msg.body.decode("utf-8"))
                for p in root.findall("temporary-group/participant"):
                    self.invite_to_group(group, a, p.get("uri"))
            elif state == "keep-alive":
                self.keep_alives[a.sid] = self.keep_alives.get(a.sid, 0) + 1
            else:
                self.to_group(group, a, "IN", msg, self.relayed_headers(msg, ()),
                              {"kind": "nudge" if state == "nudge" else "info", "state": state,
                               "root": tag})
            return
        if tag == "upgrade-session":
            # The receiving side knows this request by its historical spelling.
            root = ET.fromstring(msg.body.decode("utf-8"))
            root.tag = "upgrde-session"
            msg = pelq_wire.Message(msg.start, msg.headers, xml_bytes(root))
            tag = root.tag
        if state == "keep-alive" and not msg.header("T") and \
                (a.sid, msg.call_id) not in self.dialogs:
            self.keep_alives[a.sid] = self.keep_alives.get(a.sid, 0) + 1
            self.pelq.answer(link, msg, 200, "OK")
            return
        peer, cid = self.peer_of(link, msg)
        self.pelq.answer(link, msg, 200 if peer is not None else 404, "OK")
        if state == "keep-alive":
            self.keep_alives[a.sid] = self.keep_alives.get(a.sid, 0) + 1
            return
        if cid is None:
            return
        self.note_received(peer, {"kind": "nudge" if state == "nudge" else "info",
                                  "state": state, "root": tag, "from": a.uri, "call_id": cid,
                                  "route": "main", "relation": relation_of(peer, a)})
        self.request_to(peer.link, "IN", cid, [("F", a.uri)] + self.relayed_headers(msg, ()),
                        msg.body, lambda answer: None)

    def on_bye(self, link, msg):
        self.pelq.answer(link, msg, 200, "OK")
        a = link.account
        group = self.group_of(link, msg)
        if group is not None:
            self.leave_group(group, a)
            return
        known = self.dialogs.pop((a.sid, msg.call_id), None)
        if known is None:
            return
        self.dialogs.pop(known, None)
        peer = self.dir.find(known[0])
        if peer is not None and peer.link is not None and peer.link.state == "registered":
            self.note_received(peer, {"kind": "bye", "from": a.uri, "call_id": known[1],
                                      "route": "main"})
            self.request_to(peer.link, "B", known[1], [("F", a.uri)], b"", lambda answer: None)

    def on_start_chat(self, link, msg):
        a = link.account
        fault = a.next_fault("start_chat")
        if fault == "silent":
            return
        if fault == "no_address":
            self.pelq.answer(link, msg, 200, "OK")
            return
        if fault is not None:
            self.pelq.answer(link, msg, fault_status(fault), "Scripted")
            return
        session = Session("CS%06d" % self.new_id())
        self.sessions[session.id] = session
        self.pelq.answer(link, msg, 200, "OK", [("A", self.cs_authorization(a, session))])

    def cs_authorization(self, account, session):
        cred = os.urandom(12).hex().upper()
        self.credentials[cred] = (account, session)
        return 'CS address="127.0.0.1:%d;127.0.0.1:443",credential="%s"' % (self.cs_port, cred)

    # -- temporary groups (multi-party on the main connection) ----------------------
    def group_of(self, link, msg):
        """The temporary group a request names (To) or belongs to (its call id)."""
        to = msg.header("T")
        group = self.groups.get(to.split(";", 1)[0]) if to else None
        if group is None and to is None:
            group = next((g for g in self.groups.values()
                          if (link.account.sid, msg.call_id) in g.calls()), None)
        if group is not None:
            require(link.account.sid in group.members, "not a member of %s" % group.uri)
        return group

    def on_create_temporary_group(self, link, msg):
        a = link.account
        try:
            root = ET.fromstring(msg.body.decode("utf-8"))
        except ET.ParseError as e:
            raise CheckFailed("CreateTemporaryGroup body is not XML: %s" % e)
        uris = [p.get("uri") for p in root.findall("participants/participant")]
        require(root.tag == "args" and uris and all(uris), "CreateTemporaryGroup without "
                "participants/participant uri")
        group = TempGroup("sip:TG%06d@%s" % (self.new_id(), self.dir.domain))
        self.groups[group.uri] = group
        group.members[a.sid] = msg.call_id
        r = ET.Element("results")
        ET.SubElement(r, "temporary-group", uri=group.uri)
        self.pelq.answer(link, msg, 200, "OK", (), xml_bytes(r))
        # The creator's conversation (its call id) learns the group's address by invitation.
        self.request_to(link, "I", msg.call_id, [("F", group.uri), ("K", "text/html-fragment"),
                                                 ("K", "multiparty")], SESSION_BODY.encode(),
                        lambda answer: None)
        for uri in uris:
            self.invite_to_group(group, a, uri)

    def invite_to_group(self, group, inviter, uri):
        peer = self.dir.find_uri(uri)
        if peer is None or peer.link is None or peer.link.state != "registered" or \
                peer.sid in group.members or peer.sid in group.invited:
            self.rec.add(kind="invite_skipped", session=group.uri, uri=uri)
            return
        cid = self.peer_call(peer.link)
        group.invited[peer.sid] = cid
        self.note_received(peer, {"kind": "group_invite", "from": group.uri, "call_id": cid,
                                  "route": "main", "by": inviter.uri, "answer": None})
        entry = self.received[peer.sid][-1]

        def back(answer):
            entry["answer"] = answer.status
            if group.invited.pop(peer.sid, None) is None or answer.status != 200:
                return
            others = list(group.members)
            group.members[peer.sid] = cid
            for sid in others:
                self.group_event(group, sid, "UserEntered", [peer.uri])
            self.group_event(group, peer.sid, "UserEntered",
                             [self.dir.find(s).uri for s in others])

        self.request_to(peer.link, "I", cid, [("F", group.uri), ("K", "text/html-fragment"),
                                              ("K", "multiparty")], SESSION_BODY.encode(), back)

    def group_event(self, group, sid, kind, uris):
        member = self.dir.find(sid)
        if member is None or member.link is None or member.link.state != "registered":
            return
        events = ET.Element("events")
        ev = ET.SubElement(events, "event", type=kind)
        for u in uris:
            ET.SubElement(ev, "member", uri=u)
        self.request_to(member.link, "BN", group.members[sid],
                        [("F", group.uri), ("N", "conversation")], xml_bytes(events))

    def to_group(self, group, sender, method, msg, headers, entry):
        """Delivers to every other member: F the group, SO the sender the service knows."""
        sent = 0
        for sid, cid in group.members.items():
            member = self.dir.find(sid)
            if sid == sender.sid or member.link is None or member.link.state != "registered":
                continue
            e = dict(entry, **{"from": sender.uri, "group": group.uri, "call_id": cid,
                               "route": "main", "relation": relation_of(member, sender),
                               "answer": None})
            self.note_received(member, e)
            self.request_to(member.link, method, cid,
                            [("F", group.uri), ("SO", sender.uri)] + list(headers), msg.body,
                            lambda answer, e=e: e.__setitem__("answer", answer.status))
            sent += 1
        return sent

    def leave_group(self, group, account):
        if group.members.pop(account.sid, None) is None:
            return
        for sid in list(group.members):
            self.group_event(group, sid, "UserLeft", [account.uri])

    # -- conversation server ----------------------------------------------------
    def invite_to_session(self, inviter, session, uri):
        peer = self.dir.find_uri(uri)
        if peer is None or peer.link is None or peer.link.state != "registered":
            self.rec.add(kind="invite_skipped", session=session.id, uri=uri)
            return False
        if peer.uri in session.uris() or peer.uri in session.invited:
            return True
        session.invited.append(peer.uri)
        body = SESSION_BODY + "".join("\r\na=user:%s" % u for u in session.uris())
        cid = self.peer_call(peer.link)
        self.note_received(peer, {"kind": "cs_invite", "from": inviter.uri, "call_id": cid,
                                  "route": "main", "session": session.id,
                                  "relation": relation_of(peer, inviter), "answer": None})
        entry = self.received[peer.sid][-1]

        def back(answer):
            entry["answer"] = answer.status

        self.request_to(peer.link, "I", cid,
                        [("F", inviter.uri), ("A", self.cs_authorization(peer, session)),
                         ("XI", session.id), ("K", "text/html-fragment"), ("K", "multiparty")],
                        body.encode(), back)
        return True

    def conversation_event(self, to_link, kind, uris):
        events = ET.Element("events")
        ev = ET.SubElement(events, "event", type=kind)
        for u in uris:
            ET.SubElement(ev, "member", uri=u)
        self.request_to(to_link, "BN", to_link.call_id, [("N", "conversation")],
                        xml_bytes(events))

    def joined(self, link, session):
        others = list(session.members)
        session.members.append(link)
        if link.account.uri in session.invited:
            session.invited.remove(link.account.uri)
        for other in others:
            self.conversation_event(other, "UserEntered", [link.account.uri])
        if others:
            self.conversation_event(link, "UserEntered", [o.account.uri for o in others])

    def left(self, link):
        session = getattr(link, "session", None)
        if session is None or link not in session.members:
            return
        session.members.remove(link)
        for other in session.members:
            if other.state == "registered":
                self.conversation_event(other, "UserLeft", [link.account.uri])


class ConversationServer:
    """The requests of the `pelq_cs` listener: one link per dialog of one account."""

    def __init__(self, messages):
        self.m = messages
        self.pelq = messages.pelq
        self.rec = messages.rec

    @property
    def lock(self):
        return self.pelq.lock

    def fail(self, step, why, account=None):
        self.pelq.fail(step, why, account)

    def handle(self, link, msg):
        self.rec.add(kind="pelq_in", link=link.name, **msg.as_record())
        with self.pelq.lock:
            if not msg.is_request:
                self.m.answered(link, msg)
                return
            try:
                if msg.method == "R":
                    return self.on_register(link, msg)
                require(link.state == "registered", "%s before the conversation-server "
                        "registration" % msg.method)
                if msg.method == "S" and msg.header("N") == "InviteBuddy":
                    return self.on_invite_buddy(link, msg)
                if msg.method == "M":
                    return self.on_message(link, msg)
                if msg.method == "IN":
                    return self.on_info(link, msg)
                if msg.method == "B":
                    self.pelq.answer(link, msg, 200, "OK")
                    self.m.left(link)
                    link.state = "signed_out"
                    return
                if msg.method == "A":
                    return
                raise CheckFailed("no conversation-server handler for %s %s" %
                                  (msg.method, msg.header("N")))
            except CheckFailed as e:
                self.fail("cs %s %s" % (msg.method, msg.header("N") or ""), str(e), link.account)
                self.pelq.answer(link, msg, 400, "Bad Request")

    def link_closed(self, link):
        with self.pelq.lock:
            if link.state == "registered":
                self.m.left(link)
            link.state = "closed"
        self.rec.add(kind="link_closed", link=link.name,
                     account=link.account.sid if link.account else None)

    def on_register(self, link, msg):
        require(link.state == "new", "second conversation-server REGISTER")
        ticks = [v for v in msg.headers_named("A") if v.startswith("TICKS ")]
        require(len(ticks) == 1, "no A: TICKS auth=")
        _, fields = pelq_wire.challenge_fields(ticks[0])
        cred = fields.get("auth", "")
        known = self.m.credentials.get(cred)
        if known is None:
            self.pelq.answer(link, msg, 401, "Unauthorized")
            return
        account, session = known
        require(self.pelq.dir.find(sender_id(msg.header("F"))) is account,
                "conversation-server REGISTER from another account than its credential's")
        fault = account.next_fault("cs_register")
        if fault == "silent":
            return
        if fault is not None:
            self.pelq.answer(link, msg, fault_status(fault), "Scripted")
            return
        del self.m.credentials[cred]  # one registration per credential
        link.account = account
        link.session = session
        link.call_id = msg.call_id
        link.supported = msg.headers_named("K")
        link.state = "registered"
        self.pelq.answer(link, msg, 200, "OK", [("X", str(account.expires))] +
                         [("K", v) for v in SERVER_SUPPORTED])
        self.m.joined(link, session)

    def on_invite_buddy(self, link, msg):
        a = link.account
        fault = a.next_fault("invite_buddy")
        if fault == "silent":
            return
        if fault is not None:
            self.pelq.answer(link, msg, fault_status(fault), "Scripted")
            return
        try:
            root = ET.fromstring(msg.body.decode("utf-8"))
        except ET.ParseError as e:
            raise CheckFailed("InviteBuddy body is not XML: %s" % e)
        require(root.tag == "args", "InviteBuddy root is %s" % root.tag)
        uris = [c.get("uri") for c in root.findall("contacts/contact")]
        require(uris and all(uris), "InviteBuddy without contact uri")
        self.pelq.answer(link, msg, 200, "OK")
        for uri in uris:
            self.m.invite_to_session(a, link.session, uri)

    def deliver(self, link, msg, method, entry, headers):
        sent = 0
        for other in link.session.members:
            if other is link or other.state != "registered":
                continue
            e = dict(entry, call_id=other.call_id, route="cs",
                     relation=relation_of(other.account, link.account))
            self.m.note_received(other.account, e)
            self.m.request_to(other, method, other.call_id, [("F", link.account.uri)] + headers,
                              msg.body, lambda answer, e=e: e.__setitem__("answer", answer.status))
            sent += 1
        return sent

    def on_message(self, link, msg):
        a = self.m.check_sender(link, msg)
        fault = a.next_fault("message")
        if fault == "silent":
            return
        if fault is not None and fault_status(fault) != 280:
            self.pelq.answer(link, msg, fault_status(fault), "Scripted", (), fault_body(fault))
            return
        stamp = self.m.stamp()
        entry = {"kind": "message", "from": a.uri, "content_type": msg.header("C"),
                 "events": msg.headers_named("N"), "body": msg.body.decode("utf-8"),
                 "id": stamp[0][1], "session": link.session.id, "answer": None}
        sent = self.deliver(link, msg, "M", entry, stamp + self.m.relayed_headers(msg))
        # Nobody else in the conversation yet: the message has nowhere to go.
        self.pelq.answer(link, msg, 200 if sent else 481, "OK" if sent else "No Peer", stamp)

    def on_info(self, link, msg):
        a = self.m.check_sender(link, msg)
        tag, state = self.m.info_kind(msg)
        self.pelq.answer(link, msg, 200, "OK")
        if state == "keep-alive":
            self.m.keep_alives[a.sid] = self.m.keep_alives.get(a.sid, 0) + 1
            return
        self.deliver(link, msg, "IN", {"kind": "nudge" if state == "nudge" else "info",
                                       "state": state, "root": tag, "from": a.uri,
                                       "session": link.session.id},
                     self.m.relayed_headers(msg, ()))


def session_state(m):
    out = [{"id": s.id, "participants": s.uris(), "invited": list(s.invited)}
           for s in m.sessions.values()]
    for g in m.groups.values():
        out.append({"id": g.uri, "participants": [m.dir.find(s).uri for s in g.members],
                    "invited": [m.dir.find(s).uri for s in g.invited]})
    return out

