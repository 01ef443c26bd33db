"""The service's accounts, loaded from one JSON file, and the documents made from them.

See README.md for the file format. An account is found by its Talvex number
(sid), its mobile number or its user id. Its password is kept in clear here
(a test fixture), and the service derives the two digest forms the client
may send from it.
"""

import hashlib
import json
import struct
import threading
import xml.etree.ElementTree as ET

DEFAULT_DOMAIN = "talvex.corvane.example"


def digest_type1(pwd_domain, password):
    """SHA-1 over "PwdDomain:password" (UTF-8), as 40 lower-case hex digits."""
    return hashlib.sha1(("%s:%s" % (pwd_domain, password)).encode("utf-8")).hexdigest()


def digest_type2(type1_hex, user_id):
    """SHA-1 over the user id as a 32-bit little-endian integer and the type-1 bytes."""
    return hashlib.sha1(struct.pack("<i", int(user_id)) + bytes.fromhex(type1_hex)).hexdigest()


class Account:
    # Steps whose outcome a test can script, one entry per attempt (see README.md).
    STEPS = ("sso", "reg1", "reg2", "keep_logon", "presence", "logout", "heartbeat")

    def __init__(self, spec, service):
        self.spec = spec
        self.sid = str(spec["sid"])
        self.mobile = str(spec.get("mobile", ""))
        self.user_id = str(spec["user_id"])
        self.password = spec["password"]
        self.domain = service.domain
        self.uri = spec.get("uri", "sip:%s@%s" % (self.sid, self.domain))
        self.nickname = spec.get("nickname", "")
        self.impresa = spec.get("impresa", "")
        self.presence = 0  # what others see: the sign-in presence while signed in
        self.personal_version = str(spec.get("personal_version", "1"))
        self.contact_list_version = str(spec.get("contact_list_version", "1"))
        self.expires = int(spec.get("expires", service.expires))
        self.drop_after = spec.get("drop_after")  # seconds after sign-in, or None
        self.sso_verification = spec.get("sso_verification")
        self.pelq_verification = spec.get("pelq_verification")
        self.script = {step: list(spec.get("faults", {}).get(step, [])) for step in self.STEPS}
        self.t1 = digest_type1(service.pwd_domain, self.password)
        self.t2 = digest_type2(self.t1, self.user_id)
        self.link = None          # the Pelq link it is signed in on
        self.subscribed = False   # subscribed to its contacts' presence
        self.credentials = {}     # domain -> credential text handed out last

    def next_fault(self, step):
        """The scripted outcome of this attempt at `step`, or None for the normal one."""
        entries = self.script.get(step)
        return entries.pop(0) if entries else None

    @property
    def signed_in(self):
        return self.link is not None

    def digest_matches(self, digest_hex):
        return digest_hex.lower() in (self.t1, self.t2)


class Directory:
    """Every account, with the service-wide settings of the same file."""

    def __init__(self, doc):
        svc = doc.get("service", {})
        self.domain = svc.get("domain", DEFAULT_DOMAIN)
        self.pwd_domain = svc.get("pwd_domain", self.domain)
        self.expires = int(svc.get("expires", 600))
        self.credential_iv = svc.get("credential_iv")
        self.credential_lifetime = int(svc.get("credential_lifetime", 7200))
        self.credential_domains = list(svc.get("credential_domains", [self.domain]))
        self.proxy = dict(svc.get("proxy", {}))  # {"user", "password"} of the strict proxy
        self.lock = threading.RLock()
        self.accounts = [Account(a, self) for a in doc.get("accounts", [])]
        for a in self.accounts:
            self._build_contacts(a)

    @classmethod
    def load(cls, path_or_text):
        text = path_or_text
        if not path_or_text.lstrip().startswith("{"):
            with open(path_or_text, encoding="utf-8") as f:
                text = f.read()
        return cls(json.loads(text))

    def find(self, key):
        """The account whose sid, mobile number or user id is `key`."""
        key = str(key)
        for a in self.accounts:
            if key and key in (a.sid, a.mobile, a.user_id):
                return a
        return None

    # -- contact lists ---------------------------------------------------------
    def _entry(self, c):
        """A contact entry of the JSON file, completed from the account it names."""
        other = self.find(c["sid"]) if "sid" in c else None
        user_id = str(c.get("user_id", other.user_id if other else ""))
        uri = c.get("uri", other.uri if other else "sip:%s@%s" % (c.get("sid", ""), self.domain))
        return {"user_id": user_id, "uri": uri, "local_name": c.get("local_name", ""),
                "buddy_lists": [int(x) for x in c.get("buddy_lists", [])],
                "relation": int(c.get("relation", 1)), "online_notify": int(c.get("online_notify", 0)),
                "permission": c.get("permission", "")}

    def _build_contacts(self, a):
        spec = a.spec
        a.buddy_lists = [(int(b["id"]), b["name"]) for b in spec.get("buddy_lists", [])]
        a.buddies = [self._entry(c) for c in spec.get("contacts", [])]
        for i in range(int(spec.get("generated_contacts", 0))):
            a.buddies.append({"user_id": str(700000000 + i),
                              "uri": "sip:%d@%s" % (800000000 + i, self.domain),
                              "local_name": "Contact %d" % i,
                              "buddy_lists": [a.buddy_lists[0][0]] if a.buddy_lists else [],
                              "relation": 1, "online_notify": 0, "permission": ""})
        a.chat_friends = [self._entry(c) for c in spec.get("chat_friends", [])]
        a.blacklist = [self._entry(c) for c in spec.get("blacklist", [])]
        a.allow_list = list(spec.get("allow_list", []))

    def watchers_of(self, account):
        """Signed-in accounts that subscribed and hold `account` in their lists."""
        out = []
        for a in self.accounts:
            if a is not account and a.signed_in and a.subscribed and any(
                    c["user_id"] == account.user_id for c in a.buddies + a.chat_friends):
                out.append(a)
        return out


def contact_list_element(a):
    cl = ET.Element("contact-list", version=a.contact_list_version)
    bls = ET.SubElement(cl, "buddy-lists")
    for bid, name in a.buddy_lists:
        ET.SubElement(bls, "buddy-list", id=str(bid), name=name)
    buddies = ET.SubElement(cl, "buddies")
    for c in a.buddies:
        ET.SubElement(buddies, "b", i=c["user_id"], u=c["uri"], n=c["local_name"],
                      l=";".join(str(x) for x in c["buddy_lists"]), r=str(c["relation"]),
                      o=str(c["online_notify"]), p=c["permission"])
    ET.SubElement(cl, "mobile-buddies")
    friends = ET.SubElement(cl, "chat-friends")
    for c in a.chat_friends:
        ET.SubElement(friends, "c", i=c["user_id"], u=c["uri"], n=c["local_name"])
    black = ET.SubElement(cl, "blacklist")
    for c in a.blacklist:
        ET.SubElement(black, "k", u=c["uri"], i=c["user_id"], n=c["local_name"])
    allow = ET.SubElement(cl, "allow-list")
    for uri in a.allow_list:
        ET.SubElement(allow, "contact", uri=uri)
    return cl


def user_info_element(a):
    """The `user-info` of the registration answer: profile, settings, quotas, caps, contacts."""
    ui = ET.Element("user-info")
    ET.SubElement(ui, "personal", {
        "version": a.personal_version, "user-id": a.user_id, "sid": a.sid,
        "mobile-no": a.mobile, "uri": a.uri, "nickname": a.nickname, "impresa": a.impresa,
        "gender": str(a.spec.get("gender", 0)), "portrait-crc": "0",
        "global-permission": a.spec.get("global_permission",
                                        "birthday=1;buddy=2;business=0;contact=1;email=0;ivr=2;phone=0;"),
        "sms-online-status": "0.00:00:00", "carrier": a.spec.get("carrier", "CORVANE"),
        "carrier-status": "0", "carrier-region": "CN.bj.10", "user-region": "CN.bj.10",
        "birth-date": "1990-1-1", "birthday-valid": "0", "save-xeno-msg": "1"})
    configs = ET.SubElement(ui, "configs")
    ET.SubElement(configs, "config", name="weather-city").text = "-1"
    ET.SubElement(configs, "config", name="multi-client").text = "1"
    quotas = ET.SubElement(ui, "quotas")
    limits = ET.SubElement(quotas, "quota-limit")
    ET.SubElement(limits, "limit", name="max-buddies", value="300")
    freq = ET.SubElement(quotas, "quota-frequency")
    ET.SubElement(freq, "frequency", {"name": "send-sms", "day-limit": "600", "day-count": "0",
                                      "month-limit": "5000", "month-count": "0"})
    ET.SubElement(ui, "score", {"value": "0", "level": "1", "level-score": "0"})
    caps = a.spec.get("caps", {})
    cap = ET.SubElement(ui, "capability-list", {
        "basic-caps": caps.get("basic", "1ff"), "contact-caps": caps.get("contact", "3ff"),
        "extended-caps": caps.get("extended", "3"), "restricted-caps": caps.get("restricted", "0")})
    ET.SubElement(cap, "contact", carrier="CORVANE", **{"contact-caps": caps.get("contact", "3ff")})
    ui.append(contact_list_element(a))
    return ui
