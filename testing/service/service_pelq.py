"""The service's side of Pelq: registration, keep-logon, heartbeat, presence, logout.

One `PelqLink` per client connection (a TCP stream or one HTTP tunnel); the
`PelqService` dispatches each request by method and event to a handler, so
later features add a handler to the table. Every check that a request fails
is recorded (kind "check_failed") and answered 400, so the client's test sees
the fault as a failed round trip and the record says why.
"""

import base64
import os
import re
import socket
import struct
import threading
import time
import traceback
import xml.etree.ElementTree as ET

import pelq_wire
import service_accounts
import service_crypto


class CheckFailed(Exception):
    pass


def require(cond, why):
    if not cond:
        raise CheckFailed(why)


def sender_id(value):
    """The number an F value names: parameters dropped, a sip:/tel: address reduced to its id."""
    v = (value or "").split(";", 1)[0]
    if v.startswith(("sip:", "tel:")):
        v = v[4:].split("@", 1)[0]
    return v


def parse_xml(msg, root):
    try:
        doc = ET.fromstring(msg.body.decode("utf-8"))
    except ET.ParseError as e:
        raise CheckFailed("body is not XML: %s" % e)
    require(doc.tag == root, "body root is %s, not %s" % (doc.tag, root))
    return doc


class PelqLink:
    """One client connection as the service sees it."""

    def __init__(self, kind, name, send, close):
        self.kind = kind          # "tcp" or "tunnel"
        self.name = name          # the listener, or the tunnel id
        self._send = send
        self._close = close
        self.account = None
        self.state = "new"        # new, challenged, registered, signed_out, closed
        self.nonce = None
        self.call_id = None
        self.cseq = 0
        self.session_key = None
        self.server_call_id = 0   # call ids of the service's own requests
        self.pending_verify = None
        self.confirm_asked = False

    def send(self, msg):
        self._send(msg.to_bytes())

    def close(self):
        self.state = "closed"
        self._close()


class PelqService:
    def __init__(self, directory, keys, recorder, iv_hex):
        self.dir = directory
        self.keys = keys
        self.rec = recorder
        self.iv = iv_hex
        self.lock = threading.RLock()
        self.failures = []
        self.stats = {}
        self.timers = []
        self.contacts = None      # the contact operations (service_contacts.py) plug in here
        self.messages = None      # messaging (service_message.py) plugs in here
        # (method, event) -> handler(link, msg); event None matches any event.
        self.handlers = {
            ("R", None): self.on_register,
            ("O", None): self.on_options,
            ("SUB", "PresenceV4"): self.on_subscribe_presence,
            ("S", "SetPresenceV4"): self.on_set_presence,
            ("S", "SetUserInfoV4"): self.on_set_user_info,
            ("B", None): self.on_bye,  # messaging (service_message.py) replaces it
        }

    # -- plumbing ------------------------------------------------------------
    def fail(self, step, why, account=None):
        entry = {"step": step, "why": why, "account": account.sid if account else None}
        with self.lock:
            self.failures.append(entry)
        self.rec.add(kind="check_failed", **entry)

    def handle(self, link, msg):
        self.rec.add(kind="pelq_in", link=link.name, **msg.as_record())
        if not msg.is_request:
            # Answers to our own requests are recorded; messaging relays the ones it waits for.
            if self.messages is not None:
                with self.lock:
                    self.messages.answered(link, msg)
            return
        handler = (self.handlers.get((msg.method, msg.header("N"))) or
                   self.handlers.get((msg.method, None)))
        with self.lock:
            try:
                if handler is None:
                    raise CheckFailed("no handler for %s %s" % (msg.method, msg.header("N")))
                if msg.method != "R":
                    require(link.state == "registered",
                            "%s before the registration completed" % msg.method)
                    if self.needs_verification(link, msg):
                        return
                handler(link, msg)
            except CheckFailed as e:
                self.fail("%s %s" % (msg.method, msg.header("N") or ""), str(e), link.account)
                self.answer(link, msg, 400, "Bad Request")
            except Exception:  # a fault of the service itself: visible, never a hang
                self.fail("internal", traceback.format_exc(), link.account)
                self.answer(link, msg, 500, "Service Fault")

    def answer(self, link, msg, status, reason="OK", headers=(), body=b""):
        r = pelq_wire.response(msg, status, reason, headers, body)
        self.rec.add(kind="pelq_out", link=link.name, **r.as_record())
        link.send(r)

    def server_request(self, link, method, event, body, headers=()):
        link.server_call_id += 1
        a = link.account
        hs = [("F", a.domain if a else "")] if a else []
        hs += [("I", str(link.server_call_id)), ("Q", "1 %s" % method)]
        if event:
            hs.append(("N", event))
        req = pelq_wire.request(method, a.uri if a else "sip:client", hs + list(headers), body)
        self.rec.add(kind="pelq_out", link=link.name, **req.as_record())
        link.send(req)

    def link_closed(self, link):
        with self.lock:
            a = link.account
            if a is not None and a.link is link:
                a.link = None
                a.subscribed = False
                a.presence = 0
                self.notify_watchers(a)
            link.state = "closed"
        self.rec.add(kind="link_closed", link=link.name, account=a.sid if a else None)

    # -- REGISTER ------------------------------------------------------------
    def on_register(self, link, msg):
        digest = [v for v in msg.headers_named("A") if v.startswith("Digest ")]
        if msg.header("N") == "KeepAlive":
            return self.on_keep_logon(link, msg)
        if msg.header("X") == "0" and link.state in ("registered", "signed_out"):
            return self.on_logout(link, msg)
        if digest:
            return self.on_second_register(link, msg, digest[0])
        return self.on_first_register(link, msg)

    def on_first_register(self, link, msg):
        require(link.state in ("new", "challenged"), "first REGISTER in state %s" % link.state)
        require(not msg.body, "first REGISTER carries a body")
        account = self.dir.find(sender_id(msg.header("F")))
        require(msg.uri == self.dir.domain, "request URI %r is not the service domain" % msg.uri)
        require(msg.cseq is not None and msg.call_id is not None, "no I or Q header")
        require(re.fullmatch(r"[0-9A-F]{8}", msg.header("CN") or ""),
                "CN is not 8 upper-case hex digits: %r" % msg.header("CN"))
        require(re.fullmatch(r'type="[^"]+",version="[^"]+"', msg.header("CL") or ""),
                "CL is not type=\"...\",version=\"...\": %r" % msg.header("CL"))
        if account is None:
            self.answer(link, msg, 404, "Not Found")
            return
        fault = account.next_fault("reg1")
        if fault == "silent":
            self.rec.add(kind="unanswered", link=link.name, what="first REGISTER")
            return
        if isinstance(fault, int):
            self.answer(link, msg, fault, "Scripted")
            return
        link.account = account
        link.call_id = msg.call_id
        link.cseq = msg.cseq[0]
        link.nonce, signature = self.keys.signed_challenge()
        signature = bytearray(signature)
        link.state = "challenged"
        key = self.keys.public_key_hex
        if fault == "bad_signature":
            signature[len(signature) // 2] ^= 0x01
        w = 'Digest algorithm="SHA1-sess-v4",nonce="%s",key="%s",signature="%s"' % (
            link.nonce, key, bytes(signature).hex().upper())
        self.answer(link, msg, 401, "Unauthorized", [("W", w)])

    def check_register_body(self, msg, account):
        args = parse_xml(msg, "args")
        device = args.find("device")
        require(device is not None and device.get("machine-code"), "no device machine-code")
        require(device.get("accept-language") is not None, "no device accept-language")
        require(args.find("caps") is not None and args.find("caps").get("value"), "no caps value")
        require(args.find("events") is not None and args.find("events").get("value") == "7F",
                "events value is not 7F")
        ui = args.find("user-info")
        require(ui is not None, "no user-info")
        for child, attrs in (("personal", ("version", "attributes")),
                             ("custom-config", ("version",)),
                             ("contact-list", ("version", "buddy-attributes"))):
            e = ui.find(child)
            require(e is not None, "no user-info/%s" % child)
            for attr in attrs:
                require(e.get(attr) is not None, "no %s of user-info/%s" % (attr, child))
        creds = args.find("credentials")
        require(creds is not None and creds.get("domains"), "no credentials domains")
        basic = args.find("presence/basic")
        require(basic is not None and re.fullmatch(r"-?[0-9]+", basic.get("value") or ""),
                "no presence/basic value")
        require(args.find("presence/extendeds") is not None, "no presence/extendeds")
        return int(basic.get("value"))

    def on_second_register(self, link, msg, digest_header):
        require(link.state == "challenged", "second REGISTER in state %s" % link.state)
        account = link.account
        require(msg.call_id == link.call_id, "second REGISTER on call id %s, not %s" %
                (msg.call_id, link.call_id))
        require(msg.cseq[0] == link.cseq + 1, "second REGISTER CSeq %d, not %d" %
                (msg.cseq[0], link.cseq + 1))
        require(self.dir.find(sender_id(msg.header("F"))) is account, "sender changed")
        scheme, fields = pelq_wire.challenge_fields(digest_header)
        require(fields.get("algorithm") == "SHA1-sess-v4", "algorithm is not SHA1-sess-v4")
        require(re.fullmatch(r"[0-9A-Fa-f]{256}", fields.get("response", "")),
                "response is not 256 hex digits")
        try:
            plain = self.keys.decrypt(bytes.fromhex(fields["response"]))
        except service_crypto.CryptoError as e:
            raise CheckFailed("digest does not decrypt: %s" % e)
        nonce = link.nonce.encode("utf-8")
        require(len(plain) == len(nonce) + 20 + 32,
                "decrypted digest holds %d bytes, not %d" % (len(plain), len(nonce) + 52))
        require(plain.startswith(nonce), "decrypted digest does not begin with the nonce")
        pw = plain[len(nonce):len(nonce) + 20].hex()
        presence = self.check_register_body(msg, account)
        if not account.digest_matches(pw):
            self.fail("R", "wrong password digest", account)
            self.answer(link, msg, 401, "Unauthorized")
            link.state = "new"
            return
        if self.needs_verification(link, msg):
            return
        if link.confirm_asked:
            require(msg.header("N") == "Confirmed", "re-sent REGISTER without N: Confirmed")
        else:
            fault = account.next_fault("reg2")
            if fault is not None and self.reg2_fault(link, msg, fault):
                return
        t0 = time.perf_counter()
        link.session_key = plain[len(nonce) + 20:]
        link.cseq = msg.cseq[0]
        link.state = "registered"
        previous = account.link
        account.link = link
        account.presence = presence
        if previous is not None and previous is not link:
            previous.close()
        body = ET.Element("results")
        body.append(service_accounts.user_info_element(account))
        body.append(self.credentials_element(account, link.session_key))
        text = pelq_wire.xml_bytes(body)
        self.answer(link, msg, 200, "OK", [("X", str(account.expires))], text)
        self.stats["reg2_answer_seconds"] = time.perf_counter() - t0
        self.stats["reg2_answer_bytes"] = len(text)
        self.stats["reg2_contacts"] = len(account.buddies) + len(account.chat_friends)
        if account.drop_after is not None:
            t = threading.Timer(float(account.drop_after), self.drop_link, args=(account, link))
            t.daemon = True
            t.start()
            self.timers.append(t)
        self.notify_watchers(account)

    def reg2_fault(self, link, msg, fault):
        """Answers a scripted failure of the second REGISTER; False lets it succeed."""
        if fault == "silent":
            self.rec.add(kind="unanswered", link=link.name, what="second REGISTER")
            return True
        status = fault["status"] if isinstance(fault, dict) else int(fault)
        body = b""
        if isinstance(fault, dict) and ("text" in fault or "refer_url" in fault):
            r = ET.Element("results")
            ET.SubElement(r, "reason", {"text": fault.get("text", ""),
                                        "refer-url": fault.get("refer_url", "")})
            body = pelq_wire.xml_bytes(r)
        if status == 438:
            link.confirm_asked = True
        self.answer(link, msg, status, "Scripted", (), body)
        return True

    def ask_verification(self, link, msg, spec):
        link.pending_verify = spec
        status = int(spec.get("status", 421))
        w = 'Verify algorithm="%s",type="%s"' % (spec.get("algorithm", "picc"),
                                                  spec.get("type", "GeneralPic"))
        r = ET.Element("results")
        ET.SubElement(r, "reason", {"text": spec.get("text", "Type the code"),
                                    "tips": spec.get("tips", ""),
                                    "refer-url": spec.get("refer_url", "")})
        self.answer(link, msg, status, "Verify", [("W", w)],
                    pelq_wire.xml_bytes(r))

    def needs_verification(self, link, msg):
        """Asks for a picture code before a signed-in request, as the account's verification setting says.

        True when the request was answered here (challenged again); the request then
        comes back with an A header of scheme Verify.
        """
        spec = link.account.pelq_verification
        if not spec or spec.get("method", "R") != msg.method or int(spec.get("times", 1)) == 0:
            return False
        if spec.get("event") not in (None, msg.header("N")):
            return False
        link.pending_verify = spec
        if not any(v.startswith("Verify ") for v in msg.headers_named("A")):
            self.ask_verification(link, msg, spec)
            return True
        if not self.verified(link, msg):
            return True
        if int(spec.get("times", 1)) > 0:
            spec["times"] = int(spec.get("times", 1)) - 1
        return False

    def verified(self, link, msg):
        """Checks the Verify answer of a re-sent request; answers and returns False if wrong."""
        spec = link.pending_verify
        verify = [v for v in msg.headers_named("A") if v.startswith("Verify ")]
        require(len(verify) == 1, "%d Verify A headers" % len(verify))
        _, fields = pelq_wire.challenge_fields(verify[0])
        require(fields.get("algorithm") == spec.get("algorithm", "picc"), "Verify algorithm")
        require(fields.get("type") == spec.get("type", "GeneralPic"), "Verify type")
        if spec.get("from_picture"):
            right = self.picture_answer(fields.get("chid", ""), fields.get("response", ""))
        else:
            right = fields.get("response") == spec.get("code")
        if not right:
            # A wrong code read off a picture is asked again as refused.
            self.ask_verification(link, msg, dict(spec, status=420) if spec.get("from_picture")
                                  else spec)
            return False
        link.pending_verify = None
        return True

    def picture_answer(self, pid, answer):
        """True when `answer` is the code drawn on picture `pid` (the HTTP side answers)."""
        return False

    def credentials_element(self, account, key):
        """Credentials for every domain, encrypted with the session key (openssl enc)."""
        self.issue_credentials(account)
        domains = self.dir.credential_domains
        kernel, *sealed = service_crypto.encrypt_credentials(
            [account.credentials[d] for d in ["kernel"] + domains], key, self.iv)
        creds = ET.Element("credentials", kernel=kernel)
        for domain, c in zip(domains, sealed):
            ET.SubElement(creds, "credential", domain=domain, c=c)
        return creds

    def issue_credentials(self, account):
        life = struct.pack("<i", self.dir.credential_lifetime)
        for domain in ["kernel"] + self.dir.credential_domains:
            account.credentials[domain] = base64.b64encode(
                b"\x01" + life + os.urandom(15)).decode("ascii")

    # -- signed in -------------------------------------------------------------
    def check_registration_request(self, link, msg):
        require(msg.call_id == link.call_id, "call id %s is not the registration's %s" %
                (msg.call_id, link.call_id))
        require(msg.cseq[0] > link.cseq, "CSeq %d does not follow %d" % (msg.cseq[0], link.cseq))
        link.cseq = msg.cseq[0]

    def on_keep_logon(self, link, msg):
        require(link.state == "registered", "keep-logon in state %s" % link.state)
        self.check_registration_request(link, msg)
        args = parse_xml(msg, "args")
        creds = args.find("credentials")
        require(creds is not None and creds.get("domains"), "no credentials domains")
        a = link.account
        a.keep_logons = getattr(a, "keep_logons", 0) + 1
        fault = a.next_fault("keep_logon")
        if fault == "silent":
            return
        if fault is not None:
            self.answer(link, msg, int(fault), "Scripted")
            return
        body = ET.Element("results")
        body.append(self.credentials_element(a, link.session_key))
        self.answer(link, msg, 200, "OK", [("X", str(a.expires))],
                    pelq_wire.xml_bytes(body))

    def on_logout(self, link, msg):
        self.check_registration_request(link, msg)
        require(not msg.body, "logout REGISTER carries a body")
        a = link.account
        fault = a.next_fault("logout")
        if fault == "silent":
            return
        self.answer(link, msg, int(fault) if fault else 200, "OK")
        link.state = "signed_out"
        if a.link is link:
            a.link = None
            a.subscribed = False
            a.presence = 0
            self.notify_watchers(a)

    def on_options(self, link, msg):
        require(msg.header("N") == "SouthAfrica2010", "heartbeat event %r" % msg.header("N"))
        require(not msg.body, "heartbeat carries a body")
        a = link.account
        a.heartbeats = getattr(a, "heartbeats", 0) + 1
        calls = getattr(link, "heartbeat_call", None)
        if calls is None:
            link.heartbeat_call = (msg.call_id, msg.cseq[0])
        else:
            require(msg.call_id == calls[0], "heartbeat call id changed")
            require(msg.cseq[0] > calls[1], "heartbeat CSeq did not grow")
            link.heartbeat_call = (msg.call_id, msg.cseq[0])
        fault = a.next_fault("heartbeat")
        if fault == "silent":
            return
        self.answer(link, msg, int(fault) if fault else 200, "OK")

    def on_subscribe_presence(self, link, msg):
        args = parse_xml(msg, "args")
        sub = args.find("subscription")
        require(sub is not None and sub.get("self") is not None and sub.get("buddy"),
                "no subscription self/buddy")
        a = link.account
        fault = a.next_fault("presence")
        if fault is not None:
            self.answer(link, msg, int(fault), "Scripted")
            return
        a.subscribed = True
        self.answer(link, msg, 200, "OK")
        self.send_presence(a, [c for c in a.buddies + a.chat_friends])
        if self.contacts is not None:
            self.contacts.deliver_applications(a)

    def on_set_presence(self, link, msg):
        args = parse_xml(msg, "args")
        basic = args.find("presence/basic")
        a = link.account
        fault = a.next_fault("presence")
        if fault is not None:
            self.answer(link, msg, int(fault), "Scripted")
            return
        if basic is not None:
            require(re.fullmatch(r"-?[0-9]+", basic.get("value") or ""), "basic value")
            a.presence = int(basic.get("value"))
            a.presence_desc = basic.get("desc", "")
        self.answer(link, msg, 200, "OK")
        self.notify_watchers(a)

    def on_set_user_info(self, link, msg):
        """The user configuration (custom-config) or the own profile (personal), or both."""
        args = parse_xml(msg, "args")
        cc = args.find("userinfo/custom-config")
        personal = args.find("userinfo/personal")
        require(cc is not None or personal is not None,
                "no userinfo/custom-config or userinfo/personal")
        a = link.account
        r = ET.Element("results")
        ui = ET.SubElement(r, "userinfo")
        notify = False
        if personal is not None:
            for attr, field in (("nickname", "nickname"), ("impresa", "impresa")):
                v = personal.get(attr)
                if v is not None and v != getattr(a, field):
                    setattr(a, field, v)
                    notify = True
            if personal.attrib:
                v = a.personal_version
                a.personal_version = str(int(v) + 1) if v.isdigit() else "1"
            ET.SubElement(ui, "personal", dict(personal.attrib, version=a.personal_version))
        if cc is not None:
            ET.SubElement(ui, "custom-config", version=str(int(time.time())),
                          type="PC").text = cc.text
        self.answer(link, msg, 200, "OK", (), pelq_wire.xml_bytes(r))
        if notify:  # a new mood phrase or nickname reaches whoever sees this account
            self.notify_watchers(a)

    def on_bye(self, link, msg):
        # A dialog's end; conversations are not routed yet, so there is nothing to close.
        self.answer(link, msg, 200, "OK")

    # -- notifications ---------------------------------------------------------
    def presence_body(self, entries):
        events = ET.Element("events")
        ev = ET.SubElement(events, "event", type="PresenceChanged")
        contacts = ET.SubElement(ev, "contacts")
        for user_id, other in entries:
            c = ET.SubElement(contacts, "c", id=user_id)
            if other is not None:
                ET.SubElement(c, "p", sid=other.sid, n=other.nickname, i=other.impresa,
                              p=str(getattr(other, "portrait_crc", 0)))
                ET.SubElement(c, "pr", b=str(other.presence), d=getattr(other, "presence_desc", ""))
        return pelq_wire.xml_bytes(events)

    def send_presence(self, to, contacts):
        entries = []
        for c in contacts:
            other = self.dir.find(c["user_id"])
            if other is not None and other.signed_in and self.dir.sees_presence_of(to, other):
                entries.append((other.user_id, other))
        if entries and to.link is not None:
            self.server_request(to.link, "BN", "PresenceV4", self.presence_body(entries))

    def notify_watchers(self, account):
        for w in self.dir.watchers_of(account):
            self.server_request(w.link, "BN", "PresenceV4", self.presence_body([(account.user_id,
                                                                                 account)]))

    # -- control ---------------------------------------------------------------
    def deregister(self, account, kind="deregistered"):
        with self.lock:
            if account.link is None:
                return False
            events = ET.Element("events")
            ET.SubElement(events, "event", type=kind)
            link = account.link
            self.server_request(link, "BN", "registration",
                                pelq_wire.xml_bytes(events))
            # The registration is over for the service; the link itself stays open.
            link.state = "signed_out"
            account.link = None
            account.subscribed = False
            account.presence = 0
            self.notify_watchers(account)
            return True

    def drop_link(self, account, link):
        """Drops `link` if it still carries the account's registration."""
        with self.lock:
            if account.link is not link:
                return False
        return self.drop(account)

    def drop(self, account):
        with self.lock:
            link = account.link
        if link is None:
            return False
        # Signed out before the client can see the close, not when the reader thread notices.
        self.link_closed(link)
        link.close()
        return True


class TcpListener:
    """One plain Pelq listener whose behaviour a test can switch.

    Modes: "up" serves; "down" closes the listening socket (connects are refused)
    and "up" opens it again on the same port; "drop" accepts and closes at once;
    "silent" accepts and reads without ever answering.
    """

    def __init__(self, name, service):
        self.name = name
        self.service = service
        self.mode = "up"
        self.port = 0
        self.sock = None
        self.stopping = False
        self.links = []
        self.accepted = 0  # connections accepted so far; names them "listener#n"
        self.lock = threading.Lock()
        self.open()

    def open(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(64)
        s.settimeout(0.05)
        self.port = s.getsockname()[1]
        self.sock = s
        threading.Thread(target=self.accept_loop, args=(s,), daemon=True).start()

    def set_mode(self, mode):
        with self.lock:
            was_down = self.mode == "down"
            self.mode = mode
            if mode == "down" and not was_down:
                # shutdown() stops the listening at once, even while accept() waits.
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.sock.close()
            elif mode != "down" and was_down:
                self.open()

    def accept_loop(self, s):
        while not self.stopping and s.fileno() >= 0:
            try:
                conn, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        rec = self.service.rec
        with self.lock:
            self.accepted += 1
            name = "%s#%d" % (self.name, self.accepted)
        rec.add(kind="tcp_connect", listener=self.name, link=name)
        # Each message goes out in one write: without this, a second message
        # queued behind an unacknowledged one waits for the peer's delayed ACK.
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        if self.mode == "drop":
            conn.close()
            rec.add(kind="tcp_close", listener=self.name, link=name)
            return
        lock = threading.Lock()
        open_ = [True]

        def send(data):
            with lock:
                if open_[0]:
                    try:
                        conn.sendall(data)
                    except OSError:
                        pass

        def close():
            with lock:
                open_[0] = False
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        link = PelqLink("tcp", name, send, close)
        with self.lock:
            self.links.append(link)
        parser = pelq_wire.StreamParser()
        silent = self.mode == "silent"
        while open_[0]:
            try:
                data = conn.recv(65536)
            except OSError:
                break
            if not data:
                break
            if silent:
                rec.add(kind="tcp_ignored", listener=self.name, link=name, bytes=len(data))
                continue
            try:
                messages = parser.feed(data)
            except (pelq_wire.ParseError, UnicodeDecodeError, ValueError) as e:
                self.service.fail("parse", "%s: %s" % (name, e), link.account)
                rec.add(kind="tcp_parse_error", listener=self.name, link=name, error=str(e))
                break
            for m in messages:
                self.service.handle(link, m)
        close()
        conn.close()
        self.service.link_closed(link)
        rec.add(kind="tcp_close", listener=self.name, link=name)

    def stop(self):
        self.stopping = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
            self.sock.close()
        except OSError:
            pass
        with self.lock:
            for link in self.links:
                link.close()
