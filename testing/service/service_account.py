"""The service's account periphery: the account's other endpoints, temporary passwords,
the own profile (over Pelq and over HTTPS), the account web operations, the weather,
portraits and the network test's two addresses.

Pelq (SERVICE requests of a signed-in link, dispatched through `PelqService.handlers`):

- `GetTempPwd`: no body; 200 with `results/password` holding a fresh password.
- `GetPersonalInfo`: `args` with `personal` (`version`, `attributes` "all"), `services`,
  `config`, `mobile-device` (each `attributes` "all"), in that order; 200 with
  `results/userinfo` holding the account's `personal` (its current version), `score`,
  `capability-list`.
- `SetUserInfoV4` with `userinfo/personal`: every attribute is checked and kept in the
  account's profile (the registration answer and later fetches carry it), recorded as
  `set_user_info` with the body as it arrived; a custom-config alone goes on to the user
  configuration upload of service_pelq.py.
- BN `UpdateEndpoint`: sent on the `endpoints` control command.

Each of the three requests is a step of the account's fault script, named by its event:
an entry is a Pelq status, "silent", or {"status": 200, "body": "..."}.

HTTPS (the per-run test CA), every address named in the navigation reply:

| address | method | what |
|---|---|---|
| servers `get-general-info` `/account/GetGeneralInfo.aspx` | GET `T` FeeText or SvcAgreement, `p1` Imps, `p2` L | `results/fee` or `results/agreement` |
| servers `get-pic-code` (service_http.py) | GET | the picture; its code: control `picture_code` |
| servers `apply-sub-service` `/account/ApplySubService.aspx` | POST `PicCertSessionId`, `PicCertCode`, `MobileNo` | an SMS code for the number |
| servers `sub-service` `/account/SubService.aspx` | POST `MobileNo`, `Password`, `ValidateCode`, `RequestSource`, `ExternalOrderFlag`, `SendSuccessNotifySms`, `OemTag` | a new account |
| servers `update-pwd` `/account/UpdatePwd.aspx` | POST `MobileNo`, `Password`, `SmsCode` | the account's new password |
| http-applications `get-personal-info` `/hds/getpersonalinfo.aspx` | POST text/xml, Cookie ssic= | `results/personal`, `score` |
| http-applications `set-personal-info` `/hds/setpersonalinfo.aspx` | POST text/xml, Cookie ssic= | `results/personal` |
| http-applications `weather-info-url` `/gws/` + `GetWeatherInfo.aspx` | GET `Region`, `c` | `weather-info` |
| http-applications `get-portrait` `/hds/getportrait.aspx` | GET `Uri`, `Size`, `c` | the portrait's bytes |
| http-applications `set-portrait` `/hds/setportrait.aspx` | POST image/jpeg, Cookie ssic= | the new checksum as decimal text |
| ready line `test_connection_url` `/nettest/check.aspx` | GET with `Pragma` and `Proxy-Connection` | "ok" |

Queries and forms are read with `urllib.parse.parse_qs(strict_parsing=True)`: a field that is
not the operation's, or one given twice (a value whose "&" or "=" was not encoded), is a
failed check (answered 400). Every request is recorded with what arrived.

The network test's navigation request (a `config` holding only `user mobile-no`, `client`
and `servers`) arrives at the sign-in's navigation address; it is answered here and takes
the entries of the `nav primary` script, which may also be "not_xml", "no_servers" and "stall".
"""

import os
import random
import re
import signal
import socket
import string
import struct
import subprocess
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

import pelq_wire
import service_accounts
import service_picture
from service_http import NAV_PATHS
from service_pelq import CheckFailed, parse_xml, require

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
PORTRAIT_COLOURS = ((84, 173, 219), (231, 111, 81), (42, 157, 143), (233, 160, 40),
                    (142, 110, 200), (220, 90, 140), (90, 140, 80), (70, 110, 190))


def generated_portrait(seed, size=96):
    """A PNG portrait of its own for an account: a white head and shoulders on a colour
    chosen by the seed, so that sample people look different."""
    r, g, b = PORTRAIT_COLOURS[zlib.crc32(seed.encode()) % len(PORTRAIT_COLOURS)]
    c = size / 2.0
    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for x in range(size):
            head = (x - c) ** 2 + (y - size * 0.38) ** 2 <= (size * 0.19) ** 2
            body = y >= size * 0.62 and (x - c) ** 2 / (size * 0.34) ** 2 + \
                (y - size) ** 2 / (size * 0.38) ** 2 <= 1
            rows += bytes((255, 255, 255)) if head or body else bytes((r, g, b))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    return (PNG_MAGIC + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


PELQ_STEPS = ("GetTempPwd", "GetPersonalInfo", "SetUserInfoV4")
# Service-wide scripts of the HTTPS addresses (the `account_fault` command).
HTTP_STEPS = ("general_info", "sms_code", "subscribe", "update_pwd", "personal_get",
              "personal_set", "weather", "portrait_get", "portrait_set", "test_connection")
COMMANDS = ("endpoints", "profile", "portrait", "account_fault", "picture_code", "sms_code",
            "temp_passwords", "account_info", "tinyproxy")

GENERAL_INFO_PATH = "/account/GetGeneralInfo.aspx"
APPLY_SUB_PATH = "/account/ApplySubService.aspx"
SUB_PATH = "/account/SubService.aspx"
UPDATE_PWD_PATH = "/account/UpdatePwd.aspx"
GET_PERSONAL_PATH = "/hds/getpersonalinfo.aspx"
SET_PERSONAL_PATH = "/hds/setpersonalinfo.aspx"
WEATHER_PREFIX = "/gws/"
WEATHER_PATH = WEATHER_PREFIX + "GetWeatherInfo.aspx"
GET_PORTRAIT_PATH = "/hds/getportrait.aspx"
SET_PORTRAIT_PATH = "/hds/setportrait.aspx"
TEST_CONNECTION_PATH = "/nettest/check.aspx"

STALL = (None, b"", [], "")  # a scripted request that is never answered
FORM_TYPE = "application/x-www-form-urlencoded"
HTTP_PERSONAL_ATTRIBUTES = (
    "nickname;gender;impresa;portrait-crc;name;birth-date;birthday-valid;nation;province;city;"
    "profile;lunar-animal;horoscope;blood-type;occupation;job-title;home-phone;work-phone;"
    "other-phone;personal-email;work-email;other-email;primary-email;company;company-website")
PERMISSION_KEYS = ("birthday", "buddy", "business", "contact", "email", "ivr", "phone")
# Profile attributes a client may change, and the form each value must have.
DECIMAL = re.compile(r"-?[0-9]+")
PROFILE_FORMS = {
    "name": None, "nickname": None, "impresa": None, "gender": DECIMAL,
    "portrait-crc": DECIMAL, "birth-date": re.compile(r"[0-9]{1,4}-[0-9]{1,2}-[0-9]{1,2}"),
    "birthday-valid": re.compile(r"[01]"), "lunar-animal": DECIMAL, "horoscope": DECIMAL,
    "blood-type": DECIMAL, "job-title": None, "work-phone": None, "work-email": None,
    "company": None, "company-website": None,
    "global-permission": re.compile(r"((%s)=-?[0-9]+;)*" % "|".join(PERMISSION_KEYS)),
    "save-xeno-msg": re.compile(r"[01]"),
    "sms-online-status": re.compile(r"[0-9]+\.[0-9]{2}:[0-9]{2}:[0-9]{2}"),
}
WEATHER_DAYS = (("2026-12-19", "sunny", "1~9", "N", "3", "0;1"),
                ("2026-12-20", "cloudy", "-2~4", "NE", "4", "2"),
                ("2026-12-21", "snow", "-5~0", "E", "2", "14;15"))
TINYPROXY_CONF = """Port {port}
Listen 127.0.0.1
Timeout 60
MaxClients 20
LogLevel Info
LogFile "{log}"
PidFile "{dir}/tinyproxy.pid"
BasicAuth {user} {password}
{runas}
"""


def xml_bytes(e):
    return pelq_wire.xml_bytes(e)


def signed32(n):
    """An unsigned 32-bit checksum as the signed int the profile carries."""
    return n - (1 << 32) if n >= (1 << 31) else n


def cookie_value(headers, name):
    for part in (headers.get("Cookie") or "").split(";"):
        k, _, v = part.strip().partition("=")
        if k == name:
            return v
    return None


def strict_fields(text, allowed, required=()):
    """The fields of a query or form, each once and each one of `allowed`."""
    try:
        got = urllib.parse.parse_qs(text, keep_blank_values=True, strict_parsing=True)
    except ValueError as e:
        raise CheckFailed("%r does not parse: %s" % (text, e))
    for k, v in got.items():
        require(k in allowed, "unknown field %r" % k)
        require(len(v) == 1, "field %r given %d times" % (k, len(v)))
    fields = {k: v[0] for k, v in got.items()}
    for k in required:
        require(k in fields, "no field %r" % k)
    return fields


class AccountSide:
    """The periphery's state and handlers; talvex_service.py makes one per service."""

    def __init__(self, service):
        self.svc = service
        self.pelq = service.pelq
        self.dir = service.directory
        self.rec = service.rec
        self.side = service.http_side
        self.lock = threading.RLock()
        self.script = {step: [] for step in HTTP_STEPS}
        self.picture_codes = {}   # picture id -> the code its picture shows
        self.sms_codes = {}       # mobile number -> the last SMS code sent to it
        self.temp_passwords = {}  # sid -> temporary passwords handed out, in order
        self.tinyproxies = []
        self.random = random.SystemRandom()
        for a in self.dir.accounts:
            self.adopt(a)
        pelq = self.pelq
        pelq.handlers[("S", "GetTempPwd")] = self.on_temp_pwd
        pelq.handlers[("S", "GetPersonalInfo")] = self.on_get_personal_info
        self.user_config_upload = pelq.handlers[("S", "SetUserInfoV4")]
        pelq.handlers[("S", "SetUserInfoV4")] = self.on_set_user_info
        self.side.routes.append(self.route)
        self.side.code_of = self.picture_code
        # Every credential handed out stays good for these addresses (a real one lives out its
        # lifetime), so a client holding the sign-in's while the registration made newer ones
        # is not refused.
        self.issue_credentials = pelq.issue_credentials
        pelq.issue_credentials = self.issue_and_keep
        self.side.nav_extenders.append(self.extend_nav)

    def adopt(self, a):
        """Gives an account the periphery's state: fault steps, profile, portrait."""
        for step in PELQ_STEPS:
            a.script.setdefault(step, list(a.spec.get("faults", {}).get(step, [])))
        a.profile = {}
        a.issued = set()          # (domain or "kernel", credential) ever handed out
        a.portrait = None
        a.portrait_crc = 0
        if a.spec.get("portrait_hex"):
            self.set_portrait(a, bytes.fromhex(a.spec["portrait_hex"]), bump=False)
        elif a.spec.get("portrait") == "generated":
            self.set_portrait(a, generated_portrait(a.sid), bump=False)

    def https_url(self, path, port="https"):
        return "https://127.0.0.1:%d%s" % (self.svc.ports[port], path)

    def ready_fields(self):
        return {"test_connection_url": self.https_url(TEST_CONNECTION_PATH),
                "test_connection_wrong_name_url":
                    self.https_url(TEST_CONNECTION_PATH, "https_wrong_name")}

    def extend_nav(self, cfg):
        servers = cfg.find("servers")
        for item, path in (("get-general-info", GENERAL_INFO_PATH),
                           ("apply-sub-service", APPLY_SUB_PATH), ("sub-service", SUB_PATH),
                           ("update-pwd", UPDATE_PWD_PATH)):
            ET.SubElement(servers, item).text = self.https_url(path)
        apps = cfg.find("http-applications")
        for item, path in (("get-personal-info", GET_PERSONAL_PATH),
                           ("set-personal-info", SET_PERSONAL_PATH),
                           ("get-portrait", GET_PORTRAIT_PATH),
                           ("set-portrait", SET_PORTRAIT_PATH),
                           ("weather-info-url", WEATHER_PREFIX)):
            ET.SubElement(apps, item).text = self.https_url(path)

    # -- plumbing ------------------------------------------------------------
    def fail(self, step, why, account=None):
        self.pelq.fail(step, why, account)

    def next_http_fault(self, step):
        with self.lock:
            entries = self.script[step]
            return entries.pop(0) if entries else None

    def scripted_reply(self, step):
        """The scripted answer of this request at `step`, or None for the normal one."""
        f = self.next_http_fault(step)
        if f is None:
            return None
        if f in ("stall", "silent"):
            return STALL
        if f == "not_xml":
            return (200, b"this is not < xml", [], "text/xml")
        if f == "empty":
            return (200, b"", [], "text/xml")
        if f == "page":
            return (200, b"<html><body>service error</body></html>", [], "text/html")
        if isinstance(f, dict):
            if "status_code" in f:
                r = ET.Element("results", {"status-code": str(f["status_code"])})
                return (int(f.get("status", 200)), xml_bytes(r), [], "text/xml")
            body = f.get("body", "").encode("utf-8")
            if "error" in f:
                r = ET.Element("results")
                ET.SubElement(r, "error", code=str(f["error"]))
                body = xml_bytes(r)
            return (int(f.get("status", 500)), body, [], "text/xml")
        return (int(f), b"<html>scripted</html>", [], "text/html")

    def issue_and_keep(self, a):
        self.issue_credentials(a)
        for domain, value in a.credentials.items():
            a.issued.add((domain, value))

    def account_by_credential(self, value, domain):
        if not value:
            return None
        for a in self.dir.accounts:
            if (domain, value) in a.issued:
                return a
        return None

    # -- Pelq ----------------------------------------------------------------
    def pelq_fault(self, link, msg, step):
        """Answers a scripted outcome; True when the request was answered (or left) so."""
        fault = link.account.next_fault(step)
        if fault is None:
            return False
        if fault == "silent":
            self.rec.add(kind="unanswered", link=link.name, what=step)
        elif isinstance(fault, dict):
            self.pelq.answer(link, msg, int(fault.get("status", 200)), "Scripted", (),
                             fault.get("body", "").encode("utf-8"))
        else:
            self.pelq.answer(link, msg, int(fault), "Scripted")
        return True

    def on_temp_pwd(self, link, msg):
        require(not msg.body, "GetTempPwd carries a body")
        if self.pelq_fault(link, msg, "GetTempPwd"):
            return
        a = link.account
        password = "".join(self.random.choice(string.ascii_letters + string.digits)
                           for _ in range(10))
        self.temp_passwords.setdefault(a.sid, []).append(password)
        self.rec.add(kind="temp_pwd", account=a.sid, password=password)
        r = ET.Element("results")
        ET.SubElement(r, "password").text = password
        self.pelq.answer(link, msg, 200, "OK", (), xml_bytes(r))

    def personal_element(self, a):
        """The account's whole profile, as the registration answer carries it."""
        return service_accounts.user_info_element(a).find("personal")

    def on_get_personal_info(self, link, msg):
        args = parse_xml(msg, "args")
        names = [c.tag for c in args]
        require(names == ["personal", "services", "config", "mobile-device"],
                "GetPersonalInfo children %s" % names)
        personal = args.find("personal")
        require(DECIMAL.fullmatch(personal.get("version") or ""),
                "personal version %r" % personal.get("version"))
        for c in args:
            require(c.get("attributes") == "all", "%s attributes %r" % (c.tag, c.get("attributes")))
        a = link.account
        self.rec.add(kind="get_personal_info", account=a.sid, version=personal.get("version"))
        if self.pelq_fault(link, msg, "GetPersonalInfo"):
            return
        info = service_accounts.user_info_element(a)
        r = ET.Element("results")
        ui = ET.SubElement(r, "userinfo")
        for child in ("personal", "score", "capability-list"):
            ui.append(info.find(child))
        self.pelq.answer(link, msg, 200, "OK", (), xml_bytes(r))

    def check_personal(self, personal):
        for k, v in personal.attrib.items():
            require(k in PROFILE_FORMS, "personal attribute %r cannot be set" % k)
            form = PROFILE_FORMS[k]
            require(form is None or form.fullmatch(v), "personal %s=%r" % (k, v))

    def apply_personal(self, a, attrib):
        """Keeps what an update changed; a new nickname or mood phrase reaches the watchers."""
        notify = False
        for k, v in attrib.items():
            if k == "nickname" and v != a.nickname:
                a.nickname, notify = v, True
            elif k == "impresa" and v != a.impresa:
                a.impresa, notify = v, True
            elif k == "portrait-crc":
                a.portrait_crc = int(v)
            elif k not in ("nickname", "impresa"):
                a.profile[k] = v
        if attrib:
            self.bump(a)
        return notify

    @staticmethod
    def bump(a):
        v = a.personal_version
        a.personal_version = str(int(v) + 1) if v.isdigit() else "1"

    def on_set_user_info(self, link, msg):
        args = parse_xml(msg, "args")
        personal = args.find("userinfo/personal")
        if personal is None:
            return self.user_config_upload(link, msg)  # the user configuration alone
        a = link.account
        self.rec.add(kind="set_user_info", account=a.sid, body=msg.body.decode("utf-8"),
                     personal=dict(personal.attrib))
        self.check_personal(personal)
        if self.pelq_fault(link, msg, "SetUserInfoV4"):
            return
        notify = self.apply_personal(a, personal.attrib)
        r = ET.Element("results")
        ui = ET.SubElement(r, "userinfo")
        ET.SubElement(ui, "personal", dict(personal.attrib, version=a.personal_version))
        cc = args.find("userinfo/custom-config")
        if cc is not None:
            ET.SubElement(ui, "custom-config", version=str(int(time.time())),
                          type="PC").text = cc.text
        self.pelq.answer(link, msg, 200, "OK", (), xml_bytes(r))
        if notify:
            self.pelq.notify_watchers(a)

    def send_endpoints(self, a, own, entries):
        """BN UpdateEndpoint: the account's endpoints as the service sees them."""
        if a.link is None or a.link.state != "registered":
            return False
        events = ET.Element("events")
        ev = ET.SubElement(events, "event", type="EndpointChanged", self=own)
        eps = ET.SubElement(ev, "endpoints")
        for e in entries:
            ET.SubElement(eps, "endpoint", {k: str(v) for k, v in e.items()})
        self.pelq.server_request(a.link, "BN", "UpdateEndpoint", xml_bytes(events))
        return True

    # -- HTTPS ---------------------------------------------------------------
    def route(self, method, endpoint, path, query, headers, body):
        if endpoint == "http" and method == "POST" and NAV_PATHS.get(path) == "primary":
            return self.network_test_nav(headers, body)
        if endpoint == "http":
            return None
        if endpoint == "https_wrong_name" and path != TEST_CONNECTION_PATH:
            return None
        table = {
            ("GET", GENERAL_INFO_PATH): lambda: self.general_info(query),
            ("POST", APPLY_SUB_PATH): lambda: self.sms_code(headers, body),
            ("POST", SUB_PATH): lambda: self.subscribe(headers, body),
            ("POST", UPDATE_PWD_PATH): lambda: self.update_pwd(headers, body),
            ("POST", GET_PERSONAL_PATH): lambda: self.http_personal(headers, body, False),
            ("POST", SET_PERSONAL_PATH): lambda: self.http_personal(headers, body, True),
            ("GET", WEATHER_PATH): lambda: self.weather(query),
            ("GET", GET_PORTRAIT_PATH): lambda: self.get_portrait(query),
            ("POST", SET_PORTRAIT_PATH): lambda: self.set_portrait_http(headers, body),
            ("GET", TEST_CONNECTION_PATH): lambda: self.test_connection(endpoint, headers),
        }
        work = table.get((method, path))
        if work is None:
            return None
        try:
            with self.pelq.lock:
                out = work()
        except CheckFailed as e:
            self.fail(path, str(e))
            return (400, b"", [], "text/html")
        if out is STALL:  # held, unanswered, until the service stops; no lock is held
            self.side.stopping.wait()
            return (None, b"", [], "")
        return out

    def check_form(self, headers):
        ct = headers.get("Content-Type") or ""
        require(ct.startswith(FORM_TYPE), "content type %r" % ct)

    def general_info(self, query):
        self.rec.add(kind="general_info_request", query=query)
        f = strict_fields(query, ("T", "p1", "p2"), ("T", "p1", "p2"))
        require(f["T"] in ("FeeText", "SvcAgreement"), "T=%r" % f["T"])
        require(f["p1"] == "Imps" and f["p2"] == "L", "p1=%r p2=%r" % (f["p1"], f["p2"]))
        scripted = self.scripted_reply("general_info")
        if scripted:
            return scripted
        r = ET.Element("results")
        if f["T"] == "FeeText":
            ET.SubElement(r, "fee", {"version": "3", "text": "Talvex costs nothing & more",
                                     "second-text": "SMS at the usual rate"})
        else:
            ET.SubElement(r, "agreement", version="2").text = "You agree <to> the terms."
        return (200, xml_bytes(r), [], "text/xml")

    def picture_code(self, pid):
        """The code the picture of an issued id shows (made when first asked)."""
        with self.side.lock:
            issued = pid in self.side.pics
        if not issued:
            return None
        with self.lock:
            if pid not in self.picture_codes:
                self.picture_codes[pid] = service_picture.random_code(self.random)
            return self.picture_codes[pid]

    @staticmethod
    def error_reply(code, status=500):
        r = ET.Element("results")
        ET.SubElement(r, "error", code=code)
        return (status, xml_bytes(r), [], "text/xml")

    def sms_code(self, headers, body):
        self.check_form(headers)
        f = strict_fields(body.decode("utf-8"), ("PicCertSessionId", "PicCertCode", "MobileNo"),
                          ("PicCertSessionId", "PicCertCode", "MobileNo"))
        self.rec.add(kind="sms_code_request", form=f)
        scripted = self.scripted_reply("sms_code")
        if scripted:
            return scripted
        if not re.fullmatch(r"1[0-9]{10}", f["MobileNo"]):
            return self.error_reply("-400")
        code = self.picture_code(f["PicCertSessionId"])
        if code is None or f["PicCertCode"].upper() != code:
            return self.error_reply("-401")
        with self.side.lock:
            self.side.pics.pop(f["PicCertSessionId"], None)  # a picture serves once
        sms = "%06d" % self.random.randrange(1000000)
        self.sms_codes[f["MobileNo"]] = sms
        self.rec.add(kind="sms_sent", mobile=f["MobileNo"], code=sms)
        return (200, b"<results/>", [], "text/xml")

    def subscribe(self, headers, body):
        self.check_form(headers)
        names = ("MobileNo", "Password", "ValidateCode", "RequestSource", "ExternalOrderFlag",
                 "SendSuccessNotifySms", "OemTag")
        f = strict_fields(body.decode("utf-8"), names, names)
        self.rec.add(kind="subscribe_request", form=f)
        require(f["RequestSource"] == "Client.Pc.RichClient.", "RequestSource %r" %
                f["RequestSource"])
        require(f["ExternalOrderFlag"] == "0" and f["SendSuccessNotifySms"] == "1",
                "ExternalOrderFlag %r SendSuccessNotifySms %r" %
                (f["ExternalOrderFlag"], f["SendSuccessNotifySms"]))
        scripted = self.scripted_reply("subscribe")
        if scripted:
            return scripted
        mobile = f["MobileNo"]
        if self.dir.find(mobile) is not None:
            return self.error_reply("-104")
        if not f["Password"] or self.sms_codes.get(mobile) != f["ValidateCode"]:
            return self.error_reply("-400")
        del self.sms_codes[mobile]
        n = len(self.dir.accounts)
        spec = {"sid": str(916000100 + n), "mobile": mobile, "user_id": str(100100 + n),
                "password": f["Password"], "nickname": ""}
        a = service_accounts.Account(spec, self.dir)
        self.dir._build_contacts(a)
        self.adopt(a)
        self.dir.accounts.append(a)
        self.rec.add(kind="subscribed", sid=a.sid, mobile=mobile)
        r = ET.Element("results")
        ET.SubElement(r, "user", {"sid": a.sid, "uri": a.uri, "free-end-month": "2027-06",
                                  "is-fresh-user": "1", "is-free-user": "1"})
        return (200, xml_bytes(r), [], "text/xml")

    def update_pwd(self, headers, body):
        self.check_form(headers)
        names = ("MobileNo", "Password", "SmsCode")
        f = strict_fields(body.decode("utf-8"), names, names)
        self.rec.add(kind="update_pwd_request", form=f)
        scripted = self.scripted_reply("update_pwd")
        if scripted:
            return scripted
        a = self.dir.find(f["MobileNo"])
        if a is None or a.mobile != f["MobileNo"]:
            status = "404"
        elif not f["Password"] or self.sms_codes.get(a.mobile) != f["SmsCode"]:
            status = "-1"
        else:
            del self.sms_codes[a.mobile]
            a.password = f["Password"]
            a.t1 = service_accounts.digest_type1(self.dir.pwd_domain, a.password)
            a.t2 = service_accounts.digest_type2(a.t1, a.user_id)
            status = "200"
        return (200, xml_bytes(ET.Element("results", {"status-code": status})), [], "text/xml")

    def http_personal(self, headers, body, update):
        step = "personal_set" if update else "personal_get"
        ct = headers.get("Content-Type") or ""
        ssic = cookie_value(headers, "ssic")
        a = self.account_by_credential(ssic, self.dir.domain)
        self.rec.add(kind="http_" + step, account=a.sid if a else None,
                     body=body.decode("utf-8", "replace"))
        require(ct.startswith("text/xml"), "content type %r" % ct)
        try:
            doc = ET.fromstring(body.decode("utf-8"))
        except (ET.ParseError, UnicodeDecodeError) as e:
            raise CheckFailed("body is not XML: %s" % e)
        require(doc.tag == "args", "root %s" % doc.tag)
        if a is None:
            self.fail(step, "Cookie ssic is not a service credential handed out")
            return (401, b"", [], "text/html")
        if update:
            personal = doc.find("userinfo/personal")
            require(personal is not None and [c.tag for c in doc] == ["userinfo"],
                    "no args/userinfo/personal")
            self.check_personal(personal)
        else:
            require([c.tag for c in doc] == ["personal"] and len(doc[0]) == 0,
                    "args children %s" % [c.tag for c in doc])
            require(dict(doc[0].attrib) == {"attributes": HTTP_PERSONAL_ATTRIBUTES},
                    "personal attributes %r" % dict(doc[0].attrib))
        scripted = self.scripted_reply(step)
        if scripted:
            return scripted
        r = ET.Element("results")
        if update:
            notify = self.apply_personal(a, personal.attrib)
            ET.SubElement(r, "personal", dict(personal.attrib, version=a.personal_version))
            if notify:
                self.pelq.notify_watchers(a)
        else:
            info = service_accounts.user_info_element(a)
            r.append(info.find("personal"))
            r.append(info.find("score"))
        return (200, xml_bytes(r), [], "text/xml")

    def weather(self, query):
        self.rec.add(kind="weather_request", query=query)
        f = strict_fields(query, ("Region", "c"), ("Region", "c"))
        a = self.account_by_credential(f["c"], "kernel")
        require(a is not None, "c is not a sign-in credential handed out")
        self.rec.add(kind="weather_asked", account=a.sid, region=f["Region"])
        scripted = self.scripted_reply("weather")
        if scripted:
            return scripted
        info = ET.Element("weather-info")
        ET.SubElement(ET.SubElement(info, "display"), "city").text = "City of " + f["Region"]
        for date, desc, temp, wdir, power, codes in WEATHER_DAYS:
            w = ET.SubElement(info, "weather")
            for tag, text in (("date", date), ("description", desc), ("temperature", temp),
                              ("wind-direction", wdir), ("wind-power", power), ("code", codes)):
                ET.SubElement(w, tag).text = text
        return (200, xml_bytes(info), [], "text/xml")

    def set_portrait(self, a, data, bump=True):
        a.portrait = data
        a.portrait_crc = signed32(zlib.crc32(data)) or 1
        if bump:
            self.bump(a)
        return a.portrait_crc

    def get_portrait(self, query):
        self.rec.add(kind="portrait_request", query=query)
        f = strict_fields(query, ("Uri", "Size", "c"), ("Uri", "Size", "c"))
        asker = self.account_by_credential(f["c"], self.dir.domain)
        require(asker is not None, "c is not a service credential handed out")
        require(f["Size"] in ("96", "120"), "Size %r" % f["Size"])
        whose = self.dir.find_uri(f["Uri"])
        self.rec.add(kind="portrait_get", uri=f["Uri"], size=f["Size"], account=asker.sid,
                     owner=whose.sid if whose else None)
        scripted = self.scripted_reply("portrait_get")
        if scripted:
            return scripted
        if whose is None or whose.portrait is None:
            return (404, b"", [], "text/html")
        kind = "image/png" if whose.portrait.startswith(PNG_MAGIC) else "image/jpeg"
        return (200, whose.portrait, [], kind)

    def set_portrait_http(self, headers, body):
        ct = headers.get("Content-Type") or ""
        a = self.account_by_credential(cookie_value(headers, "ssic"), self.dir.domain)
        self.rec.add(kind="portrait_set", account=a.sid if a else None, bytes=body.hex())
        require(ct.startswith("image/jpeg"), "content type %r" % ct)
        require(body, "no image")
        if a is None:
            self.fail("portrait_set", "Cookie ssic is not a service credential handed out")
            return (401, b"", [], "text/html")
        scripted = self.scripted_reply("portrait_set")
        if scripted:
            return scripted
        crc = self.set_portrait(a, body)
        return (200, str(crc).encode("ascii"), [], "text/plain")

    # -- the network test ----------------------------------------------------
    def network_test_nav(self, headers, body):
        """The network test's navigation request; any other body is the sign-in's."""
        try:
            doc = ET.fromstring(body.decode("utf-8"))
        except (ET.ParseError, UnicodeDecodeError):
            return None
        if doc.tag != "config" or [c.tag for c in doc] != ["user", "client", "servers"]:
            return None
        try:
            ct = headers.get("Content-Type") or ""
            require(ct.startswith("text/xml"), "content type %r" % ct)
            user = dict(doc.find("user").attrib)
            require(list(user) == ["mobile-no"] and re.fullmatch(r"1[0-9]{10}", user["mobile-no"]),
                    "user %s" % user)
            client = dict(doc.find("client").attrib)
            require(client == {"type": "PC", "version": "4.0.0000", "platform": "W6.0"},
                    "client %s" % client)
            require(dict(doc.find("servers").attrib) == {"version": "0"}, "servers attributes")
        except CheckFailed as e:
            self.fail("network test", str(e))
            return (400, b"", [], "text/html")
        self.rec.add(kind="nav_test_request", user=user)
        with self.side.lock:
            queue = self.side.nav_script["primary"]
            scripted = queue.pop(0) if queue else None
        if scripted in ("stall", "close"):
            self.side.stopping.wait()
            return (None, b"", [], "")
        if scripted == "not_xml":
            return (200, b"<config><servers>", [], "text/xml")
        reply = self.side.nav_reply()
        if scripted == "no_servers":
            reply.remove(reply.find("servers"))
        elif isinstance(scripted, str) and scripted.startswith("omit:"):
            for item in reply.find("servers").findall(scripted[5:]):
                reply.find("servers").remove(item)
        elif scripted is not None:
            return (int(scripted), b"<html>scripted</html>", [], "text/html")
        return (200, xml_bytes(reply), [], "text/xml")

    def test_connection(self, endpoint, headers):
        got = {"pragma": headers.get("Pragma"), "proxy_connection": headers.get("Proxy-Connection")}
        self.rec.add(kind="test_connection", endpoint=endpoint, **got)
        require(got == {"pragma": "no-cache", "proxy_connection": "Keep-Alive"},
                "test address headers %s" % got)
        scripted = self.scripted_reply("test_connection")
        if scripted:
            return scripted
        return (200, b"ok", [], "text/plain")

    def start_tinyproxy(self, user, password):
        """tinyproxy with Basic authentication and a request log (the real counterpart)."""
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        d = os.path.join(self.svc.dir, "tinyproxy-%d" % port)
        os.makedirs(d, exist_ok=True)
        log = os.path.join(d, "tinyproxy.log")
        conf = os.path.join(d, "tinyproxy.conf")
        runas = "User root\nGroup root" if os.geteuid() == 0 else ""
        with open(conf, "w") as f:
            f.write(TINYPROXY_CONF.format(port=port, log=log, dir=d, user=user,
                                          password=password, runas=runas))
        proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.tinyproxies.append(proc)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return {"port": port, "log": log}
            except OSError:
                time.sleep(0.02)
        raise ValueError("tinyproxy did not start")

    def stop(self):
        for proc in self.tinyproxies:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)

    # -- control -------------------------------------------------------------
    def command(self, verb, args, account, values):
        if verb == "endpoints":      # endpoints ACCOUNT SELF ENTRY...
            return {"ok": self.send_endpoints(account(args[0]), args[1],
                                              values(" ".join(args[2:])))}
        if verb == "profile":        # profile ACCOUNT JSON
            a = account(args[0])
            attrib = values(" ".join(args[1:]))[0]
            personal = ET.Element("personal", {k: str(v) for k, v in attrib.items()})
            try:
                self.check_personal(personal)
            except CheckFailed as e:
                raise ValueError(str(e))
            self.apply_personal(a, personal.attrib)
            return {"ok": True, "version": a.personal_version}
        if verb == "portrait":       # portrait ACCOUNT HEX|none [notify]
            a = account(args[0])
            if args[1] == "none":
                a.portrait, a.portrait_crc = None, 0
                self.bump(a)
            else:
                self.set_portrait(a, bytes.fromhex(args[1]))
            # With "notify" the buddies hear of the new checksum at once, in the profile part
            # of a presence notification; without, they learn it when they next ask.
            if args[2:] == ["notify"]:
                self.pelq.notify_watchers(a)
            return {"ok": True, "crc": a.portrait_crc, "version": a.personal_version}
        if verb == "account_fault":  # account_fault STEP ENTRY...
            if args[0] not in self.script:
                raise KeyError("no step %r" % args[0])
            with self.lock:
                self.script[args[0]].extend(values(" ".join(args[1:])))
                return {"ok": True, "script": list(self.script[args[0]])}
        if verb == "picture_code":   # picture_code PID
            code = self.picture_code(args[0])
            return {"ok": code is not None, "code": code}
        if verb == "sms_code":       # sms_code MOBILE
            return {"ok": args[0] in self.sms_codes, "code": self.sms_codes.get(args[0])}
        if verb == "temp_passwords":  # temp_passwords ACCOUNT
            return {"ok": True, "passwords": list(self.temp_passwords.get(account(args[0]).sid,
                                                                          []))}
        if verb == "account_info":   # account_info ACCOUNT
            a = account(args[0])
            return {"ok": True, "sid": a.sid, "user_id": a.user_id, "mobile": a.mobile,
                    "password": a.password, "nickname": a.nickname, "impresa": a.impresa,
                    "personal_version": a.personal_version, "profile": dict(a.profile),
                    "portrait_crc": a.portrait_crc,
                    "portrait": a.portrait.hex() if a.portrait is not None else None}
        if verb == "tinyproxy":      # tinyproxy USER PASSWORD
            return dict(ok=True, **self.start_tinyproxy(args[0], " ".join(args[1:])))
        return {"ok": False, "error": "unknown command %r" % verb}
