#!/usr/bin/env python3
"""A small stateful loopback Talvex service, for the client's end-to-end tests.

    talvex_service.py --accounts FILE_OR_JSON [--dir DIR] [--keep]

It makes a fresh folder with a test CA, server certificates and an RSA key
pair (openssl), opens every endpoint on 127.0.0.1 with ports the system picks,
prints ONE JSON line describing them (the ready line) and serves until its
standard input closes. Control commands arrive on the control port, one line
each, answered by one JSON line. README.md describes all of it.
"""

import argparse
import json
import os
import shutil
import socketserver
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET

import service_account
import service_accounts
import service_contacts
import service_crypto
import service_http
import service_message
import service_pelq
import service_pgroup
import service_proxy
import service_relay
import service_share
import service_sharectl
import service_sms

LISTENERS = ("pelq_main", "pelq_backup", "pelq_ssl", "pelq_ssl_backup")


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def add(self, **entry):
        with self.lock:
            self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.file.flush()


class Service:
    def __init__(self, accounts, folder=None):
        self.dir = folder or tempfile.mkdtemp(prefix="talvex-service-")
        self.keys = service_crypto.RunKeys(self.dir)
        self.directory = service_accounts.Directory.load(accounts)
        self.iv = self.directory.credential_iv or os.urandom(16).hex().upper()
        self.record_path = os.path.join(self.dir, "record.jsonl")
        self.rec = Recorder(self.record_path)
        self.pelq = service_pelq.PelqService(self.directory, self.keys, self.rec, self.iv)
        self.pelq.contacts = service_contacts.ContactService(self.pelq)
        self.pelq.messages = service_message.MessageService(self.pelq)
        self.pelq.sms = service_sms.SmsService(self.pelq)
        self.pelq.pgroups = service_pgroup.PGroupService(self.pelq)
        self.listeners = {n: service_pelq.TcpListener(n, self.pelq) for n in LISTENERS}
        # The conversation server: its own listener, named in StartChat answers.
        self.listeners["pelq_cs"] = service_pelq.TcpListener("pelq_cs", self.pelq.messages.cs)
        self.pelq.messages.cs_port = self.listeners["pelq_cs"].port
        self.http_side = service_http.HttpSide(self)
        self.pelq.picture_answer = self.http_side.shown_code_matches
        self.account = service_account.AccountSide(self)
        self.servers = {
            "http": service_http.Server(service_http.make_handler(self.http_side, "http")),
            "https": service_http.Server(
                service_http.make_handler(self.http_side, "https"),
                service_http.tls_context(self.keys.server_cert, self.keys.server_key)),
            "https_wrong_name": service_http.Server(
                service_http.make_handler(self.http_side, "https_wrong_name"),
                service_http.tls_context(self.keys.wrong_cert, self.keys.wrong_key)),
        }
        proxy = self.directory.proxy
        self.proxy = service_proxy.ProxyListener(self, proxy.get("user"), proxy.get("password"))
        self.control = ControlServer(self)
        self.ports = {n: l.port for n, l in self.listeners.items()}
        self.ports["proxy"] = self.proxy.port
        self.share_relay = service_share.ShareRelay()
        self.ports["share_relay"] = self.share_relay.port
        # The share-content store, named in the navigation's upload addresses.
        store_dir = os.path.join(self.dir, "share-store")
        os.makedirs(store_dir, exist_ok=True)
        self.share_store = service_share.ShareStore(store_dir)
        self.ports["share_store"] = self.share_store.port
        self.http_side.nav_extenders.append(self.share_store_nav)
        self.tcp_relay, self.http_relay = service_relay.TcpRelay(), service_relay.HttpRelay()
        self.ports["tcp_relay"], self.ports["http_relay"] = self.tcp_relay.port, self.http_relay.port
        service_sharectl.register(self)
        self.ports.update({n: s.server_address[1] for n, s in self.servers.items()})
        self.ports["control"] = self.control.server_address[1]
        for s in list(self.servers.values()) + [self.control]:
            threading.Thread(target=s.serve_forever, args=(0.05,), daemon=True).start()

    def share_store_nav(self, cfg):
        apps = cfg.find("http-applications")
        base = "http://127.0.0.1:%d" % self.share_store.port
        ET.SubElement(apps, "upload-share-content").text = base + "/hds/BlockUploadShareContent.aspx"
        ET.SubElement(apps, "relay-upload-share-content").text = (
            base + "/hds/RamRelayUploadShareContent.aspx")

    def ready_line(self):
        p = self.ports
        line = {
            "ready": True,
            "ports": p,
            "navigation_url": "http://127.0.0.1:%d/nav/getsystemconfig.aspx" % p["http"],
            "navigation_candidate_url":
                "http://127.0.0.1:%d/nav-candidate/getsystemconfig.aspx" % p["http"],
            "tunnel_url": "http://127.0.0.1:%d/tunnel" % p["http"],
            "sso_url": "https://127.0.0.1:%d%s" % (p["https"], service_http.SSO_PATH),
            "ca": self.keys.ca,
            "public_key": self.keys.public_key,
            "public_key_hex": self.keys.public_key_hex,
            "credential_iv": self.iv,
            "service_domain": self.directory.domain,
            "pwd_domain": self.directory.pwd_domain,
            "dir": self.dir,
            "record": self.record_path,
        }
        line.update(self.account.ready_fields())
        return line

    def stop(self):
        self.http_side.stopping.set()
        for t in self.pelq.timers:
            t.cancel()
        for l in self.listeners.values():
            l.stop()
        self.proxy.stop()
        self.share_relay.stop()
        self.share_store.stop()
        self.tcp_relay.stop()
        self.http_relay.stop()
        self.account.stop()
        for s in list(self.servers.values()) + [self.control]:
            s.shutdown()
            s.server_close()


class ControlServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, service):
        self.service = service
        super().__init__(("127.0.0.1", 0), ControlHandler)


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for raw in self.rfile:
            line = raw.decode("utf-8").strip()
            if not line:
                continue
            try:
                reply = run_command(self.server.service, line)
            except (KeyError, ValueError, IndexError, TypeError) as e:
                reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            self.wfile.write((json.dumps(reply) + "\n").encode("utf-8"))
            self.wfile.flush()


def value(text):
    """A command argument: a JSON value when it reads as one, else the text itself."""
    try:
        return json.loads(text)
    except ValueError:
        return text


def values(text):
    """The arguments in `text`: JSON values (which may hold blanks) or single words."""
    decoder = json.JSONDecoder()
    out, at = [], 0
    while True:
        while at < len(text) and text[at] == " ":
            at += 1
        if at >= len(text):
            return out
        try:
            v, at = decoder.raw_decode(text, at)
        except ValueError:
            end = text.find(" ", at)
            end = len(text) if end < 0 else end
            v, at = text[at:end], end
        out.append(v)


def account_state(svc, a):
    link = a.link
    return {"sid": a.sid, "signed_in": a.signed_in, "presence": a.presence,
            "subscribed": a.subscribed, "link": link.name if link else None,
            "link_kind": link.kind if link else None,
            "call_id": link.call_id if link else None, "cseq": link.cseq if link else None,
            "session_key": link.session_key.hex() if link and link.session_key else None,
            "keep_logons": getattr(a, "keep_logons", 0),
            "heartbeats": getattr(a, "heartbeats", 0),
            "keep_alives": svc.pelq.messages.keep_alives.get(a.sid, 0),
            "credentials": dict(a.credentials)}


def run_command(svc, line):
    words = line.split(" ")
    verb, args = words[0], words[1:]
    pelq = svc.pelq
    side = svc.http_side

    def account(key):
        a = svc.directory.find(key)
        if a is None:
            raise KeyError("no account %r" % key)
        return a

    with pelq.lock:
        if verb == "ping":
            return {"ok": True}
        if verb == "fault":        # fault ACCOUNT STEP ENTRY...
            a = account(args[0])
            if args[1] not in a.script:
                raise KeyError("no step %r" % args[1])
            a.script[args[1]].extend(values(" ".join(args[2:])))
            return {"ok": True, "script": a.script[args[1]]}
        if verb == "set":          # set ACCOUNT KEY JSON
            a = account(args[0])
            key, v = args[1], value(" ".join(args[2:]))
            key, _, sub = key.partition(".")  # "sso_verification.times": one field of it
            if key not in ("expires", "drop_after", "sso_verification", "pelq_verification",
                           "presence", "nickname", "impresa", "contact_list_version",
                           "stranger_check"):
                raise KeyError("cannot set %r" % key)
            if sub:
                if not isinstance(getattr(a, key), dict):
                    raise KeyError("%s is not set" % key)
                getattr(a, key)[sub] = v
            else:
                setattr(a, key, v)
            return {"ok": True}
        if verb == "link":         # link NAME up|down|drop|silent
            if args[1] not in ("up", "down", "drop", "silent"):
                raise ValueError("mode %r" % args[1])
            names = LISTENERS if args[0] == "all" else [args[0]]
            for n in names:
                svc.listeners[n].set_mode(args[1])
            return {"ok": True}
        if verb == "nav":          # nav primary|candidate ENTRY...
            side.nav_script[args[0]].extend(values(" ".join(args[1:])))
            return {"ok": True}
        if verb == "release":      # release VERSION URL: announced in the client config
            side.client_release = (args[0], args[1])
            return {"ok": True}
        if verb == "tunnel":       # tunnel STATUS...
            side.tunnel_statuses.extend(values(" ".join(args)))
            return {"ok": True}
        if verb == "get_uri":      # get_uri STATUS...
            side.get_uri_statuses.extend(values(" ".join(args)))
            return {"ok": True}
        if verb == "lists":        # lists ACCOUNT
            return dict(ok=True, **account(args[0]).lists())
        if verb == "change":       # change ACCOUNT buddy-list|buddy|chat-friend|blacklist ACTION JSON
            if args[2] not in ("add", "update", "remove"):
                raise ValueError("action %r" % args[2])
            sent = pelq.contacts.change_elsewhere(account(args[0]), args[1], args[2],
                                                  value(" ".join(args[3:])))
            return {"ok": True, "sent": sent}
        if verb == "sso_endpoint":  # sso_endpoint https|https_wrong_name
            if args[0] not in ("https", "https_wrong_name"):
                raise ValueError("endpoint %r" % args[0])
            side.sso_endpoint = args[0]
            return {"ok": True}
        if verb == "proxy":        # proxy up|deny|silent|close
            if args[0] not in ("up", "deny", "silent", "close"):
                raise ValueError("mode %r" % args[0])
            svc.proxy.mode = args[0]
            return {"ok": True}
        if verb == "proxy_auth":   # proxy_auth USER PASSWORD, or proxy_auth none
            svc.proxy.user = None if args[0] == "none" else args[0]
            svc.proxy.password = " ".join(args[1:]) if args[0] != "none" else None
            return {"ok": True}
        if verb == "deregister":   # deregister ACCOUNT [TYPE]
            return {"ok": pelq.deregister(account(args[0]),
                                          args[1] if len(args) > 1 else "deregistered")}
        if verb == "drop":         # drop ACCOUNT
            return {"ok": pelq.drop(account(args[0]))}
        if verb == "send":         # send ACCOUNT METHOD EVENT BODY...
            a = account(args[0])
            if a.link is None:
                return {"ok": False, "error": "not signed in"}
            pelq.server_request(a.link, args[1], args[2] if args[2] != "-" else None,
                                " ".join(args[3:]).encode("utf-8"))
            return {"ok": True}
        if verb == "received":     # received ACCOUNT [clear]
            a = account(args[0])
            got = list(pelq.messages.received.get(a.sid, []))
            if args[1:] == ["clear"]:
                pelq.messages.received[a.sid] = []
            return {"ok": True, "received": [dict(e) for e in got]}
        if verb == "kill_after":   # kill_after ACCOUNT ANSWERS PID
            pelq.messages.kill_after[account(args[0]).sid] = (int(args[1]), int(args[2]))
            return {"ok": True}
        if verb in ("message", "nudge", "xeno_message"):
            # message FROM TO TEXT... / nudge FROM TO / xeno_message FROM TO TEXT... (Event XenoIM)
            xeno = verb == "xeno_message"
            cid = pelq.messages.inject(account(args[0]), account(args[1]),
                                       "message" if xeno else verb, " ".join(args[2:]),
                                       ("XenoIM",) if xeno else ())
            if cid is None:
                return {"ok": False, "error": "not signed in"}
            return {"ok": True, "call_id": cid}
        if verb == "conversations":
            return {"ok": True, "conversations": service_message.session_state(pelq.messages)}
        if verb == "shares":       # shares: the share-content signalling that passed
            return dict(pelq.share_signalling.state(), ok=True)
        if verb == "share_modes":  # share_modes ACCOUNT MODES
            pelq.share_signalling.peer_modes[account(args[0]).sid] = args[1]
            return {"ok": True}
        if verb == "state":        # state ACCOUNT
            return dict(ok=True, **account_state(svc, account(args[0])))
        if verb == "failures":
            return {"ok": True, "failures": list(pelq.failures)}
        if verb == "clear_failures":
            cleared, pelq.failures[:] = list(pelq.failures), []
            return {"ok": True, "failures": cleared}
        if verb == "stats":
            return dict(ok=True, **pelq.stats)
        if verb in service_account.COMMANDS:
            return svc.account.command(verb, args, account, values)
        reply = service_sms.command(svc, verb, args, account, values)
        if reply is not None:
            return reply
        groups = getattr(pelq, "pgroups", None)
        answer = groups.command(verb, args) if groups is not None else None
        if answer is not None:
            return answer
    return {"ok": False, "error": "unknown command %r" % verb}


def demand_picture_codes(svc, where):
    """The --picture-codes switch: a demand for the code drawn on a served picture, once per
    account at sign-in and/or on its first message sent (until answered right)."""
    for w in where:
        if w not in ("sign-in", "send"):
            raise SystemExit("--picture-codes: unknown place %r" % w)
    for a in svc.directory.accounts:
        if "sign-in" in where:
            a.sso_verification = {"from_picture": True, "times": 1, "status": 421,
                                  "text": "请输入图片中的字符", "tips": "为了您的帐号安全"}
        if "send" in where:
            a.pelq_verification = {"from_picture": True, "times": 1, "method": "M",
                                   "status": 421, "text": "请输入图片中的字符"}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--accounts", required=True, help="a JSON file, or the JSON text itself")
    ap.add_argument("--dir", help="the run folder (default: a new temporary folder)")
    ap.add_argument("--keep", action="store_true", help="keep the run folder on exit")
    ap.add_argument("--picture-codes", default="",
                    help="where every account is asked for the code of a picture it fetched, "
                         "once each: 'sign-in', 'send' or 'sign-in,send'")
    args = ap.parse_args()
    if args.dir:
        os.makedirs(args.dir, exist_ok=True)
    try:
        svc = Service(args.accounts, args.dir)
    except (OSError, ValueError, KeyError, service_crypto.CryptoError) as e:
        print(json.dumps({"ready": False, "error": "%s: %s" % (type(e).__name__, e)}),
              flush=True)
        return 1
    demand_picture_codes(svc, [w for w in args.picture_codes.split(",") if w])
    print(json.dumps(svc.ready_line()), flush=True)
    sys.stdin.read()  # runs until the test closes our standard input
    svc.stop()
    if not args.keep and not args.dir:
        shutil.rmtree(svc.dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
