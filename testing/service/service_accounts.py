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

# The SERVICE requests of the contact list, each a step whose outcome a test can script.
CONTACT_EVENTS = ("HandleContactRequestV4", "GetContactInfoV4", "InviteUserV4", "AddBuddyV4",
                  "CreateBuddyList", "DeleteBuddyList", "SetBuddyListInfo", "AddToBlacklist",
                  "RemoveFromBlacklistV4", "AddChatFriend", "DeleteBuddyV4",
                  "DeleteChatFriendV4", "SetContactInfoV4")
# The messaging steps (service_message.py), scripted per sending account.
MESSAGE_STEPS = ("message", "invite", "start_chat", "cs_register", "invite_buddy")


def digest_type1(pwd_domain, password):
    """SHA-1 over "PwdDomain:password" (UTF-8), as 40 lower-case hex digits."""
    return hashlib.sha1(("%s:%s" % (pwd_domain, password)).encode("utf-8")).hexdigest()


def digest_type2(type1_hex, user_id):
    """SHA-1 over the user id as a 32-bit little-endian integer and the type-1 bytes."""
    return hashlib.sha1(struct.pack("<i", int(user_id)) + bytes.fromhex(type1_hex)).hexdigest()


class Account:
    # Steps whose outcome a test can script, one entry per attempt (see README.md).
    # The contact operations are steps too, named by their event (service_contacts.py).
    STEPS = ("sso", "reg1", "reg2", "keep_logon", "presence", "logout", "heartbeat") + \
        CONTACT_EVENTS + MESSAGE_STEPS + ("pgroup_message",)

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
        self.applications = {}    # applicant user id -> pending add-buddy application
        self.invitations = []     # invitations this account sent (InviteUserV4)

    def bump_version(self):
        """Every change of the lists moves the contact-list version on by one."""
        v = self.contact_list_version
        self.contact_list_version = str(int(v) + 1) if v.isdigit() else "1"
        return self.contact_list_version

    def buddy(self, user_id):
        return next((c for c in self.buddies if c["user_id"] == user_id), None)

    def chat_friend(self, user_id):
        return next((c for c in self.chat_friends if c["user_id"] == user_id), None)

    def blocked(self, user_id=None, uri=None):
        return next((c for c in self.blacklist if (user_id and c["user_id"] == user_id) or
                     (uri and c["uri"] == uri)), None)

    def lists(self):
        """Everything the account's contact list holds, for the control port."""
        return {"version": self.contact_list_version,
                "buddy_lists": [{"id": i, "name": n} for i, n in self.buddy_lists],
                "buddies": [dict(c) for c in self.buddies],
                "chat_friends": [dict(c) for c in self.chat_friends],
                "blacklist": [dict(c) for c in self.blacklist],
                "allow_list": list(self.allow_list),
                "applications": [dict(v, user_id=k) for k, v in self.applications.items()],
                "invitations": list(self.invitations)}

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
        # The transfer engine's relay servers, as navigation's "multiple-transfer" text.
        self.multiple_transfer = svc.get("multiple_transfer", "")
        self.proxy = dict(svc.get("proxy", {}))  # {"user", "password"} of the strict proxy
        self.pgroup = dict(doc.get("pgroup", {}))  # personal groups (service_pgroup.py)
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
        # Mobile-number buddies and robots are buddies whose address says what they are.
        for m in spec.get("mobile_buddies", []):
            e = self._entry(dict(m, uri=m.get("uri", "tel:%s" % m["mobile"])))
            e["user_id"] = e["user_id"] or str(600000000 + len(a.buddies))
            a.buddies.append(e)
        for r in spec.get("robots", []):
            a.buddies.append(self._entry(r))
        a.chat_friends = [self._entry(c) for c in spec.get("chat_friends", [])]
        a.blacklist = [self._entry(c) for c in spec.get("blacklist", [])]
        a.allow_list = list(spec.get("allow_list", []))

    def find_uri(self, uri):
        """The account a sip: or tel: address names (its id part: sid, mobile or user id)."""
        if not uri:
            return None
        if uri.startswith("sip:") or uri.startswith("tel:"):
            return self.find(uri[4:].split("@", 1)[0].split(";", 1)[0])
        return None

    def sees_presence_of(self, a, other):
        """Whether `a` is told `other`'s presence: an established buddy or a chat friend of
        `a`, and `a` is not on `other`'s blacklist."""
        held = a.buddy(other.user_id)
        if not ((held is not None and held["relation"] == 1) or a.chat_friend(other.user_id)):
            return False
        return other.blocked(user_id=a.user_id, uri=a.uri) is None

    def watchers_of(self, account):
        """Signed-in accounts that subscribed and are told `account`'s presence."""
        return [a for a in self.accounts if a is not account and a.signed_in and a.subscribed
                and self.sees_presence_of(a, account)]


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


def area_attributes(spec):
    """The home area as ISO 3166 codes: the country (alpha-2), its first-level subdivision
    and, where ISO 3166-2 has one, the subdivision below it (each without the country
    prefix), as the client's area table (generated from iso-codes) knows them."""
    return {"nation": spec.get("nation", "CN"), "province": spec.get("province", "BJ"),
            "city": spec.get("city", "")}


def user_region(spec):
    """The dotted `user-region` of a contact's details (nation.province.city)."""
    if "nation" not in spec:
        return "CN.bj.10"
    area = area_attributes(spec)
    return "%s.%s.%s" % (area["nation"], area["province"], area["city"])


def user_info_element(a):
    """The `user-info` of the registration answer: profile, settings, quotas, caps, contacts."""
    ui = ET.Element("user-info")
    ET.SubElement(ui, "personal", {
        "version": a.personal_version, "user-id": a.user_id, "sid": a.sid,
        "mobile-no": a.mobile, "uri": a.uri, "nickname": a.nickname, "impresa": a.impresa,
        "gender": str(a.spec.get("gender", 0)), "portrait-crc": str(getattr(a, "portrait_crc", 0)),
        "global-permission": a.spec.get("global_permission",
                                        "birthday=1;buddy=2;business=0;contact=1;email=0;ivr=2;phone=0;"),
        "sms-online-status": "0.00:00:00", "carrier": a.spec.get("carrier", "CORVANE"),
        "carrier-status": "0", "carrier-region": "CN.bj.10", "user-region": "CN.bj.10",
        "birth-date": a.spec.get("birth_date", "1990-1-1"),
        "birthday-valid": "1" if a.spec.get("birth_date") else "0", "save-xeno-msg": "1",
        "blood-type": str(a.spec.get("blood_type", 0)),
        "lunar-animal": str(a.spec.get("lunar_animal", 0)),
        "horoscope": str(a.spec.get("horoscope", 0)),
        **area_attributes(a.spec)})
    # What the own-profile requests stored (service_account.py) holds over the defaults.
    ui.find("personal").attrib.update(getattr(a, "profile", {}))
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
