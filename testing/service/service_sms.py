"""The service's side of SMS, direct SMS, scheduled SMS and voice chat.

SMS ("M" with N SendSMS, SendCatSMS, PGSendSMS, PGSendCatSMS) count against the
sending account's quotas: under both limits the SMS is kept and answered 280
with `results/quota-frequency/frequency name="send-sms"` and the new day and
month counts; past a limit it is answered 486 with `results/error
reason="sms-daily-limit"` (or "sms-monthly-limit") and not counted. The limits
are those of the registration answer (600 a day, 5000 a month) unless the
account's "sms" entry (`{"day_limit": N, "month_limit": N, "day_count": N,
"month_count": N}`) or `sms_limit ACCOUNT DAY MONTH` says otherwise. A test
scripts other answers with `sms_answer ACCOUNT ENTRY...` (a status, `"silent"`,
or a list of statuses sent in order, such as `[180, 200]`); each send takes one.

Direct SMS need the ability: "O" with N DirectSMS is answered 200 (or the
scripted `dsms_ability ACCOUNT STATUS...`), after which "M" SendDirectSMS (To
tel:NUMBER) is answered 200 and a group "S" SendDirectSMS (`args/contacts/
contact uri=`, `args/content`) is answered 200 with one `results/contacts/
contact uri= status-code= [error-reason=]` per number, each number counted on
its own (486 "sms-daily-limit" past the limit). A direct SMS before the ability
query of that link is answered 422. `direct_sms ACCOUNT NUMBER TEXT` sends the
account an SMS from a mobile number (F tel:NUMBER, N DirectSMS).

Scheduled SMS are kept per account: SSSetScheduleSms / SSSetScheduleCatSms,
SSUpdateScheduleSms, SSDeleteScheduleSms, SSGetScheduleSmsList (answered with
the list version, `page-size` and the ids), SSGetScheduleSms (the details of
the ids asked for) and SSQueryScheduleSmsQuota (486 "sms-non-send-limit" once
the account keeps `schedule_limit` of them, default 10). A "send-time" must be
"YYYY-MM-DD HH:MM:SS", else 400. `schedule_page ACCOUNT N` sets the page size.

"S" CCToSms (a chat copied to the own phone) is kept as sent.

Voice chat: an "I" whose body holds "s=VoiceChat" is relayed to the account its
To names (F the inviter, a call id of the service), and that account's answers
(provisional ones too) go back to the inviter; an invitee that is not signed in
is answered 480. A "C" of the inviter reaches the invitee in the same call; "S"
StartVoiceChat is answered 200 and kept. `voice_invite FROM TO` makes the
service invite TO on behalf of FROM (signed in or not); `voice_cancel FROM TO`
cancels that invitation.

`sms ACCOUNT` shows what an account sent, its counts, its scheduled SMS, its
copies to SMS and the voice-chat traffic it took part in.
"""

import email.utils
import os
import re
import xml.etree.ElementTree as ET

import pelq_wire
from service_pelq import CheckFailed, require

SMS_EVENTS = ("SendSMS", "SendCatSMS", "PGSendSMS", "PGSendCatSMS")
DIRECT_EVENTS = ("SendDirectSMS", "SendDirectCatSMS")
SEND_TIME = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")
VOICE_CALL_BASE = 700000  # the service's own call ids of relayed invitations


def xml_bytes(e):
    return pelq_wire.xml_bytes(e)


def results(*children):
    r = ET.Element("results")
    for c in children:
        r.append(c)
    return r


def error(reason):
    return xml_bytes(results(ET.Element("error", reason=reason)))


def parse_body(msg, root):
    try:
        doc = ET.fromstring(msg.body.decode("utf-8"))
    except (ET.ParseError, UnicodeDecodeError) as e:
        raise CheckFailed("body is not XML: %s" % e)
    require(doc.tag == root, "body root is %s, not %s" % (doc.tag, root))
    return doc


class Quota:
    def __init__(self, spec):
        s = spec.get("sms", {})
        self.day_limit = int(s.get("day_limit", 600))
        self.month_limit = int(s.get("month_limit", 5000))
        self.day = int(s.get("day_count", 0))
        self.month = int(s.get("month_count", 0))

    def take(self):
        """None when one more SMS may go (and counts it), else the reason it may not."""
        if self.day >= self.day_limit:
            return "sms-daily-limit"
        if self.month >= self.month_limit:
            return "sms-monthly-limit"
        self.day += 1
        self.month += 1
        return None

    def body(self):
        q = ET.Element("quota-frequency")
        ET.SubElement(q, "frequency", {"name": "send-sms", "day-count": str(self.day),
                                       "month-count": str(self.month)})
        return xml_bytes(results(q))


class Account:
    """What the SMS side keeps of one account."""

    def __init__(self, a):
        self.quota = Quota(a.spec)
        self.sent = []           # SMS and direct SMS as they arrived
        self.cc = []             # copies to SMS
        self.answers = []        # scripted SMS answers
        self.ability = []        # scripted ability answers
        self.schedule = {}       # id -> record
        self.version = 0
        self.page_size = 10
        self.schedule_limit = 10
        self.voice = []


class SmsService:
    def __init__(self, pelq):
        self.pelq = pelq
        self.dir = pelq.dir
        self.rec = pelq.rec
        self.accounts = {}
        self.next_id = 0
        self.abled = set()       # id(link) of links whose ability was asked
        self.voice = {}          # (inviter sid, inviter call id) -> relay
        self.voice_by_invitee = {}  # (invitee link id, service call id) -> relay
        h = pelq.handlers
        for e in SMS_EVENTS:
            h[("M", e)] = self.on_sms
        for e in DIRECT_EVENTS:
            h[("M", e)] = self.on_direct_sms
            h[("S", e)] = self.on_direct_group
        h[("O", "DirectSMS")] = self.on_ability
        h[("S", "CCToSms")] = self.on_cc
        for e in ("SSSetScheduleSms", "SSSetScheduleCatSms", "SSUpdateScheduleSms"):
            h[("S", e)] = self.on_set_schedule
        h[("S", "SSDeleteScheduleSms")] = self.on_delete_schedule
        h[("S", "SSGetScheduleSmsList")] = self.on_schedule_list
        h[("S", "SSGetScheduleSms")] = self.on_schedule_details
        h[("S", "SSQueryScheduleSmsQuota")] = self.on_schedule_quota
        h[("S", "StartVoiceChat")] = self.on_start_voice
        # Voice-chat invitations share the method of dialog invitations.
        self.dialog_invite = h.get(("I", None))
        h[("I", None)] = self.on_invite
        h[("C", None)] = self.on_cancel

    def of(self, a):
        if a.sid not in self.accounts:
            self.accounts[a.sid] = Account(a)
        return self.accounts[a.sid]

    def answer(self, link, msg, status, reason="OK", headers=(), body=b""):
        self.pelq.answer(link, msg, status, reason, headers, body)

    def stamp(self):
        self.next_id += 1
        return [("XI", "sms-%d-%s" % (self.next_id, os.urandom(4).hex())),
                ("D", email.utils.formatdate(usegmt=True))]

    # -- SMS ------------------------------------------------------------------
    def refuse_over_quota(self, link, msg, s, entry):
        """Spends one SMS of the account's quota; when none is left, answers 486 with the
        reason, notes it in `entry` and returns True."""
        refused = s.quota.take()
        if not refused:
            return False
        entry["answer"] = 486
        self.answer(link, msg, 486, "Busy Here", body=error(refused))
        return True

    def on_sms(self, link, msg):
        a = link.account
        s = self.of(a)
        to = msg.header("T")
        require(to, "SMS without To")
        require(msg.body, "SMS without text")
        entry = {"kind": "sms", "to": to, "event": msg.header("N"),
                 "body": msg.body.decode("utf-8"), "answer": None}
        s.sent.append(entry)
        scripted = s.answers.pop(0) if s.answers else None
        if scripted == "silent":
            entry["answer"] = "silent"
            return
        if scripted is not None:
            statuses = scripted if isinstance(scripted, list) else [scripted]
            for st in statuses:
                self.answer(link, msg, int(st), "Scripted")
            entry["answer"] = statuses[-1]
            return
        if self.refuse_over_quota(link, msg, s, entry):
            return
        entry["answer"] = 280
        self.answer(link, msg, 280, "Sent As SMS", self.stamp(), s.quota.body())

    # -- direct SMS -----------------------------------------------------------
    def on_ability(self, link, msg):
        s = self.of(link.account)
        status = int(s.ability.pop(0)) if s.ability else 200
        if status == 200:
            self.abled.add(id(link))
        s.sent.append({"kind": "ability", "answer": status})
        self.answer(link, msg, status, "OK" if status == 200 else "Refused")

    def on_direct_sms(self, link, msg):
        s = self.of(link.account)
        to = msg.header("T") or ""
        require(to.startswith("tel:") and to[4:].isdigit(), "direct SMS To %r" % to)
        require(msg.header("SV") == "1", "direct SMS without SV 1")
        entry = {"kind": "direct", "to": to, "event": msg.header("N"),
                 "body": msg.body.decode("utf-8"), "answer": None}
        s.sent.append(entry)
        if id(link) not in self.abled:
            entry["answer"] = 422
            self.answer(link, msg, 422, "Ability Not Confirmed")
            return
        if self.refuse_over_quota(link, msg, s, entry):
            return
        entry["answer"] = 200
        self.answer(link, msg, 200, "OK", self.stamp())

    def on_direct_group(self, link, msg):
        s = self.of(link.account)
        require(msg.header("SV") == "1", "direct SMS without SV 1")
        doc = parse_body(msg, "args")
        uris = [c.get("uri", "") for c in doc.findall("contacts/contact")]
        text = doc.findtext("content") or ""
        require(uris, "group direct SMS without numbers")
        if id(link) not in self.abled:
            s.sent.append({"kind": "direct_group", "to": uris, "body": text, "answer": 422})
            self.answer(link, msg, 422, "Ability Not Confirmed")
            return
        contacts = ET.Element("contacts")
        outcome = []
        for uri in uris:
            refused = s.quota.take()
            attrs = {"uri": uri, "status-code": "486" if refused else "200"}
            if refused:
                attrs["error-reason"] = refused
            ET.SubElement(contacts, "contact", attrs)
            outcome.append(int(attrs["status-code"]))
        s.sent.append({"kind": "direct_group", "to": uris, "body": text, "answer": outcome})
        self.answer(link, msg, 200, "OK", self.stamp(), xml_bytes(results(contacts)))

    def send_direct_sms(self, a, number, text):
        """An SMS from a mobile number to the account, as the service delivers it."""
        link = a.link
        if link is None or link.state != "registered":
            return False
        link.server_call_id += 1
        hs = [("F", "tel:" + number), ("I", str(link.server_call_id)), ("Q", "1 M"),
              ("N", "DirectSMS")] + self.stamp()
        req = pelq_wire.request("M", a.uri, hs, text.encode("utf-8"))
        self.rec.add(kind="pelq_out", link=link.name, **req.as_record())
        link.send(req)
        return True

    def on_cc(self, link, msg):
        doc = parse_body(msg, "arg")
        f, m = doc.find("from"), doc.find("msg")
        require(f is not None and m is not None, "CCToSms without from or msg")
        self.of(link.account).cc.append({"sid": f.get("sid"), "nickname": f.get("nickname"),
                                         "cat": m.get("is-cat-sms"), "text": m.text or ""})
        self.answer(link, msg, 200)

    # -- scheduled SMS ----------------------------------------------------------
    def on_set_schedule(self, link, msg):
        s = self.of(link.account)
        sms = parse_body(msg, "args").find("schedule-sms")
        require(sms is not None, "no schedule-sms")
        send_time = sms.get("send-time", "")
        require(SEND_TIME.match(send_time), "send-time %r" % send_time)
        require(sms.get("type") in (None, "0", "1"), "type %r" % sms.get("type"))
        update = msg.header("N") == "SSUpdateScheduleSms"
        if update:
            sid = sms.get("id")
            require(sid in s.schedule, "no scheduled SMS %r" % sid)
        elif len(s.schedule) >= s.schedule_limit:
            self.answer(link, msg, 486, "Busy Here", body=error("sms-non-send-limit"))
            return
        else:
            self.next_id += 1
            sid = "sc%d" % self.next_id
        s.version += 1
        s.schedule[sid] = {"id": sid, "send_time": send_time, "type": sms.get("type", "0"),
                           "message": sms.findtext("message") or "",
                           "receivers": [r.get("uri") for r in sms.findall("receivers/receiver")],
                           "version": str(s.version), "cat": msg.header("N").endswith("CatSms")}
        lst = ET.Element("schedule-sms-list", version=str(s.version))
        ET.SubElement(lst, "schedule-sms", id=sid, type=s.schedule[sid]["type"])
        self.answer(link, msg, 200, "OK", body=xml_bytes(results(lst)))

    def on_delete_schedule(self, link, msg):
        s = self.of(link.account)
        lst = ET.Element("schedule-sms-list")
        for e in parse_body(msg, "args").findall("schedule-sms-list/schedule-sms"):
            if s.schedule.pop(e.get("id"), None) is not None:
                ET.SubElement(lst, "schedule-sms", id=e.get("id"))
        s.version += 1
        lst.set("version", str(s.version))
        self.answer(link, msg, 200, "OK", body=xml_bytes(results(lst)))

    def on_schedule_list(self, link, msg):
        s = self.of(link.account)
        require(parse_body(msg, "args").find("schedule-sms-list") is not None,
                "no schedule-sms-list")
        lst = ET.Element("schedule-sms-list", {"version": str(s.version),
                                               "page-size": str(s.page_size)})
        for sid, r in sorted(s.schedule.items()):
            ET.SubElement(lst, "schedule-sms", id=sid, type=r["type"])
        self.answer(link, msg, 200, "OK", body=xml_bytes(results(lst)))

    def on_schedule_details(self, link, msg):
        s = self.of(link.account)
        asked = [e.get("id") for e in
                 parse_body(msg, "args").findall("schedule-sms-list/schedule-sms")]
        require(asked, "no ids asked for")
        if s.page_size > 0:
            require(len(asked) <= s.page_size, "%d ids, page size %d" % (len(asked), s.page_size))
        s.sent.append({"kind": "schedule_details", "ids": asked})
        lst = ET.Element("schedule-sms-list")
        for sid in asked:
            r = s.schedule.get(sid)
            if r is None:
                continue
            e = ET.SubElement(lst, "schedule-sms", {"id": sid, "version": r["version"],
                                                    "send-time": r["send_time"],
                                                    "type": r["type"]})
            ET.SubElement(e, "message").text = r["message"]
            rs = ET.SubElement(e, "receivers")
            for uri in r["receivers"]:
                ET.SubElement(rs, "receiver", uri=uri)
        self.answer(link, msg, 200, "OK", body=xml_bytes(results(lst)))

    def on_schedule_quota(self, link, msg):
        s = self.of(link.account)
        if len(s.schedule) >= s.schedule_limit:
            self.answer(link, msg, 486, "Busy Here", body=error("sms-non-send-limit"))
        else:
            self.answer(link, msg, 200)

    # -- voice chat ---------------------------------------------------------------
    def on_invite(self, link, msg):
        if b"s=VoiceChat" not in msg.body:
            require(self.dialog_invite is not None, "no dialog invitations here")
            return self.dialog_invite(link, msg)
        a = link.account
        to = msg.header("T")
        require(to, "voice-chat invitation without To")
        ids = msg.headers_named("I")
        require(len(ids) == 2 and ids[0] == ids[1], "voice-chat invitation Call-IDs %r" % ids)
        self.of(a).voice.append({"kind": "invite", "to": to,
                                 "users": re.findall(r"a=user:([^\r]*)\r\n",
                                                     msg.body.decode("utf-8"))})
        invitee = self.dir.find_uri(to)
        if invitee is None or invitee.link is None or invitee.link.state != "registered":
            self.answer(link, msg, 480, "Temporarily Unavailable")
            return
        self.relay_invite(a, invitee, msg.body, lambda st, reason: self.answer(
            link, msg, st, reason), (a.sid, msg.call_id))

    def relay_invite(self, inviter, invitee, body, back, key):
        ilink = invitee.link
        self.next_id += 1
        cid = VOICE_CALL_BASE + self.next_id
        relay = {"inviter": inviter.sid, "invitee": invitee.sid, "call_id": cid,
                 "link": ilink, "answers": []}
        self.voice[key] = relay
        self.voice_by_invitee[(id(ilink), cid)] = relay
        s = self.of(invitee)
        s.voice.append({"kind": "invited", "from": inviter.uri, "call_id": cid})
        m = self.pelq.messages
        slot = (id(ilink), cid, 1)

        def on_answer(answer):
            relay["answers"].append(answer.status)
            s.voice.append({"kind": "answered", "status": answer.status, "call_id": cid})
            if 100 <= answer.status < 200:
                m.pending[slot] = on_answer  # the final answer follows
            if back is not None:
                back(answer.status, answer.start.split(" ", 2)[2] if answer.start.count(" ") >= 2 else "")

        hs = [("F", inviter.uri), ("I", str(cid))]
        m.request_to(ilink, "I", cid, hs, body, on_answer)

    def on_cancel(self, link, msg):
        a = link.account
        relay = self.voice.pop((a.sid, msg.call_id), None)
        self.of(a).voice.append({"kind": "cancel", "to": msg.header("T"),
                                 "matched": relay is not None})
        if relay is not None:
            self.cancel_relay(a, relay)
        self.answer(link, msg, 200)

    def cancel_relay(self, inviter, relay):
        ilink = relay["link"]
        if ilink.state == "registered":
            self.pelq.messages.request_to(ilink, "C", relay["call_id"], [("F", inviter.uri)])

    def on_start_voice(self, link, msg):
        chat = parse_body(msg, "args").find("voice-chat")
        require(chat is not None, "no voice-chat")
        self.of(link.account).voice.append(
            {"kind": "start", "begin": chat.get("begin-date"),
             "users": [u.get("sid") for u in chat.findall("users/user")]})
        self.answer(link, msg, 200)

    # -- control --------------------------------------------------------------------
    def state(self, a):
        s = self.of(a)
        return {"sent": s.sent, "day_count": s.quota.day, "month_count": s.quota.month,
                "cc": s.cc, "schedule": s.schedule, "voice": s.voice}


def command(svc, verb, args, account, values):
    """The control commands of this side; None for a verb that is not one."""
    sms = svc.pelq.sms
    if verb == "sms":              # sms ACCOUNT
        return dict(ok=True, **sms.state(account(args[0])))
    if verb == "sms_limit":        # sms_limit ACCOUNT DAY MONTH
        q = sms.of(account(args[0])).quota
        q.day_limit, q.month_limit = int(args[1]), int(args[2])
        return {"ok": True}
    if verb == "sms_answer":       # sms_answer ACCOUNT ENTRY...
        sms.of(account(args[0])).answers.extend(values(" ".join(args[1:])))
        return {"ok": True}
    if verb == "dsms_ability":     # dsms_ability ACCOUNT STATUS...
        sms.of(account(args[0])).ability.extend(values(" ".join(args[1:])))
        return {"ok": True}
    if verb == "schedule_page":    # schedule_page ACCOUNT N
        sms.of(account(args[0])).page_size = int(args[1])
        return {"ok": True}
    if verb == "direct_sms":       # direct_sms ACCOUNT NUMBER TEXT...
        return {"ok": sms.send_direct_sms(account(args[0]), args[1], " ".join(args[2:]))}
    if verb == "voice_invite":     # voice_invite FROM TO
        inviter, invitee = account(args[0]), account(args[1])
        if invitee.link is None:
            return {"ok": False, "error": "not signed in"}
        body = ("v=0\r\no=-0 0 IN IP4 127.0.0.1:7554\r\ns=VoiceChat\r\nt=0 0\r\n"
                "a=user:%s\r\nm=ivr 7554 sip %s" % (invitee.uri, inviter.uri)).encode("utf-8")
        sms.relay_invite(inviter, invitee, body, None, (inviter.sid, "control:" + invitee.sid))
        return {"ok": True}
    if verb == "voice_cancel":     # voice_cancel FROM TO
        inviter, invitee = account(args[0]), account(args[1])
        relay = sms.voice.pop((inviter.sid, "control:" + invitee.sid), None)
        if relay is not None:
            sms.cancel_relay(inviter, relay)
        return {"ok": relay is not None}
    return None
