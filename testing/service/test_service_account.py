"""The service's account periphery: endpoints, temporary passwords, the own profile over Pelq
and HTTPS, the account web operations, weather, portraits and the network test's addresses,
driven by the small client of test_talvex_service.py.
"""

import http.client
import json
import struct
import unittest
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

from service_account import generated_portrait
from test_talvex_service import FORM, NAV_BODY, SAMPLE, MiniClient, ServiceProcess, https

ALICE, BOB = "916000001", "916000002"
DOMAIN = "talvex.corvane.example"


class Client(MiniClient):
    """The mini client, keeping the service's own requests while it waits for answers."""

    def __init__(self, svc, sid, password):
        super().__init__(svc, sid, password)
        self.notes = []

    def answer_for(self, call_id):
        while True:
            m = self.receive()
            if m is None:
                return None
            if m.is_request:
                self.notes.append(m)
            elif m.call_id == call_id:
                return m

    def service(self, event, body=b""):
        return self.answer_for(self.send("S", [("N", event)], body))

    def credential(self, domain):
        answer = ET.fromstring(self.signed.body)
        creds = answer.find("credentials")
        if domain == "kernel":
            return self.decrypt(creds.get("kernel"))
        return self.decrypt(next(c.get("c") for c in creds if c.get("domain") == domain))


class AccountTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = ServiceProcess()
        cls.alice = Client(cls.svc, ALICE, "alice-pass1")
        cls.alice.signed = cls.alice.sign_in()
        assert cls.alice.signed.status == 200

    @classmethod
    def tearDownClass(cls):
        cls.alice.close()
        cls.svc.stop()

    def setUp(self):
        self.base = len(self.svc.command("failures")["failures"])
        self.expected_failures = 0

    def tearDown(self):
        failures = self.svc.command("failures")["failures"][self.base:]
        self.assertEqual(len(failures), self.expected_failures, failures)

    def ok(self, line):
        reply = self.svc.command(line)
        self.assertTrue(reply["ok"], reply)
        return reply

    def get(self, path, port="https"):
        return https(self.svc, "GET", path, port=port)

    def post(self, path, body, content_type=FORM, headers=None):
        if isinstance(body, dict):
            body = urllib.parse.urlencode(body)
        return https(self.svc, "POST", path, body, content_type=content_type, headers=headers)

    def nav_items(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.svc.ready["ports"]["http"],
                                          timeout=10)
        conn.request("POST", "/nav/getsystemconfig.aspx", body=NAV_BODY,
                     headers={"Content-Type": "text/xml"})
        cfg = ET.fromstring(conn.getresponse().read())
        conn.close()
        out = {e.tag: e.text for e in cfg.find("servers")}
        out.update({e.tag: e.text for e in cfg.find("http-applications")})
        return out

    def path_of(self, item):
        return urllib.parse.urlsplit(self.nav_items()[item]).path

    # -- Pelq ----------------------------------------------------------------
    def test_temporary_passwords_are_fresh_and_scripted_outcomes_answer_instead(self):
        first = self.alice.service("GetTempPwd")
        second = self.alice.service("GetTempPwd")
        self.assertEqual((first.status, second.status), (200, 200))
        pw = [ET.fromstring(m.body).findtext("password") for m in (first, second)]
        self.assertNotEqual(pw[0], pw[1])
        self.assertEqual(self.ok("temp_passwords %s" % ALICE)["passwords"][-2:], pw)
        self.ok('fault %s GetTempPwd 486 {"status":200,"body":"not xml"}' % ALICE)
        self.assertEqual(self.alice.service("GetTempPwd").status, 486)
        bad = self.alice.service("GetTempPwd")
        self.assertEqual((bad.status, bad.body), (200, b"not xml"))
        self.assertEqual(self.alice.service("GetTempPwd", b"<args/>").status, 400)
        self.expected_failures += 1

    def test_endpoint_announcements_reach_the_signed_in_link(self):
        self.ok('endpoints %s pc-1 {"device-id":"pc-1","device-type":"PC","device-caps":"ff"} '
                '{"device-id":"ph-2","device-type":"PHONE"}' % ALICE)
        self.alice.service("GetTempPwd")  # the announcement arrives before this answer
        note = [m for m in self.alice.notes if m.header("N") == "UpdateEndpoint"][-1]
        self.assertEqual(note.method, "BN")
        ev = ET.fromstring(note.body).find("event")
        self.assertEqual((ev.get("type"), ev.get("self")), ("EndpointChanged", "pc-1"))
        self.assertEqual([dict(e.attrib) for e in ev.find("endpoints")],
                         [{"device-id": "pc-1", "device-type": "PC", "device-caps": "ff"},
                          {"device-id": "ph-2", "device-type": "PHONE"}])
        self.assertFalse(self.svc.command("endpoints %s x" % BOB)["ok"], "Bob is signed out")

    def test_own_profile_fetch_update_and_refusal(self):
        fetch = (b'<args><personal version="0" attributes="all"/><services attributes="all"/>'
                 b'<config attributes="all"/><mobile-device attributes="all"/></args>')
        got = self.alice.service("GetPersonalInfo", fetch)
        self.assertEqual(got.status, 200)
        personal = ET.fromstring(got.body).find("userinfo/personal")
        self.assertEqual(personal.get("sid"), ALICE)
        version = personal.get("version")

        update = (b'<args><userinfo><personal nickname="Ally &amp; co" company="Co"'
                  b' global-permission="birthday=0;"/></userinfo></args>')
        answer = self.alice.service("SetUserInfoV4", update)
        self.assertEqual(answer.status, 200)
        new = ET.fromstring(answer.body).find("userinfo/personal")
        self.assertEqual((new.get("nickname"), new.get("company")), ("Ally & co", "Co"))
        self.assertEqual(int(new.get("version")), int(version) + 1)
        recorded = self.svc.records("set_user_info")[-1]
        self.assertEqual(recorded["body"], update.decode())
        info = self.ok("account_info %s" % ALICE)
        self.assertEqual((info["nickname"], info["profile"]["global-permission"]),
                         ("Ally & co", "birthday=0;"))
        again = ET.fromstring(self.alice.service("GetPersonalInfo", fetch).body)
        self.assertEqual(again.find("userinfo/personal").get("company"), "Co")

        # A refusal changes nothing; a value of the wrong form is a failed check.
        self.ok("fault %s SetUserInfoV4 486" % ALICE)
        self.assertEqual(self.alice.service(
            "SetUserInfoV4", b'<args><userinfo><personal company="X"/></userinfo></args>').status,
            486)
        self.assertEqual(self.ok("account_info %s" % ALICE)["profile"]["company"], "Co")
        for body in (b'<args><userinfo><personal gender="male"/></userinfo></args>',
                     b'<args><userinfo><personal sid="1"/></userinfo></args>',
                     b'<args><personal version="0" attributes="all"/></args>'):
            event = "GetPersonalInfo" if b"userinfo" not in body else "SetUserInfoV4"
            self.assertEqual(self.alice.service(event, body).status, 400, body)
            self.expected_failures += 1
        # The user configuration alone still goes to its own upload.
        cc = self.alice.service("SetUserInfoV4",
                                b'<args><userinfo><custom-config>x</custom-config></userinfo></args>')
        self.assertEqual(cc.status, 200)
        self.assertIsNotNone(ET.fromstring(cc.body).find("userinfo/custom-config"))

    # -- HTTPS ---------------------------------------------------------------
    def test_the_navigation_reply_names_every_address(self):
        items = self.nav_items()
        for item in ("get-general-info", "get-pic-code", "apply-sub-service", "sub-service",
                     "update-pwd", "get-personal-info", "set-personal-info", "get-portrait",
                     "set-portrait", "weather-info-url"):
            self.assertTrue(items[item].startswith("https://127.0.0.1:"), item)

    def test_fee_and_agreement(self):
        path = self.path_of("get-general-info")
        status, body, _ = self.get(path + "?T=FeeText&p1=Imps&p2=L")
        self.assertEqual(status, 200)
        self.assertIsNotNone(ET.fromstring(body).find("fee").get("text"))
        status, body, _ = self.get(path + "?T=SvcAgreement&p1=Imps&p2=L")
        self.assertEqual(ET.fromstring(body).findtext("agreement"), "You agree <to> the terms.")
        self.assertEqual(self.get(path + "?T=FeeText&p1=Imps&p2=L&p2=L")[0], 400)
        self.assertEqual(self.get(path + "?T=Other&p1=Imps&p2=L")[0], 400)
        self.expected_failures += 2
        self.ok('account_fault general_info 503 not_xml')
        self.assertEqual(self.get(path + "?T=FeeText&p1=Imps&p2=L")[0], 503)
        self.assertEqual(self.get(path + "?T=FeeText&p1=Imps&p2=L")[1], b"this is not < xml")

    def picture(self):
        status, body, _ = self.get(self.path_of("get-pic-code") + "?algorithm=picc")
        pid = ET.fromstring(body).find("pic-certificate").get("id")
        return pid, self.ok("picture_code %s" % pid)["code"]

    def sms(self, mobile):
        pid, code = self.picture()
        status, body, _ = self.post(self.path_of("apply-sub-service"),
                                    {"PicCertSessionId": pid, "PicCertCode": code,
                                     "MobileNo": mobile})
        self.assertEqual(status, 200, body)
        return self.ok("sms_code %s" % mobile)["code"]

    def subscribe_form(self, mobile, password, code):
        return {"MobileNo": mobile, "Password": password, "ValidateCode": code,
                "RequestSource": "Client.Pc.RichClient.", "ExternalOrderFlag": "0",
                "SendSuccessNotifySms": "1", "OemTag": ""}

    def test_registration_with_picture_and_sms_codes_makes_an_account_that_signs_in(self):
        apply_path = self.path_of("apply-sub-service")
        pid, code = self.picture()
        # A wrong code, and a code smuggling a field: refused as the wire says.
        status, body, _ = self.post(apply_path, {"PicCertSessionId": pid, "PicCertCode": "no",
                                                 "MobileNo": "13900000001"})
        self.assertEqual((status, ET.fromstring(body).find("error").get("code")), (500, "-401"))
        raw = "PicCertSessionId=%s&PicCertCode=%s&MobileNo=999&MobileNo=13900000001" % (pid, code)
        self.assertEqual(self.post(apply_path, raw)[0], 400)
        self.expected_failures += 1

        sms = self.sms("13900000001")
        sub = self.path_of("sub-service")
        status, body, _ = self.post(sub, self.subscribe_form("13900000001", "n p&w=", "000000x"))
        self.assertEqual(ET.fromstring(body).find("error").get("code"), "-400")
        status, body, _ = self.post(sub, self.subscribe_form("13900000001", "n p&w=", sms))
        self.assertEqual(status, 200, body)
        user = ET.fromstring(body).find("user")
        self.assertEqual(user.get("is-fresh-user"), "1")
        info = self.ok("account_info %s" % user.get("sid"))
        self.assertEqual(info["password"], "n p&w=")
        status, body, _ = self.post(sub, self.subscribe_form(self.alice_mobile(), "x", "1"))
        self.assertEqual(ET.fromstring(body).find("error").get("code"), "-104")
        new = Client(self.svc, user.get("sid"), "n p&w=")
        try:
            self.assertEqual(new.sign_in().status, 200)
        finally:
            new.close()

    def alice_mobile(self):
        return self.ok("account_info %s" % ALICE)["mobile"]

    def test_password_reset_needs_the_sms_code_of_the_number(self):
        path = self.path_of("update-pwd")
        mobile = "13800000003"  # Cleo's
        status, body, _ = self.post(path, {"MobileNo": mobile, "Password": "a", "SmsCode": "1"})
        self.assertEqual((status, ET.fromstring(body).get("status-code")), (200, "-1"))
        sms = self.sms(mobile)
        status, body, _ = self.post(path, {"MobileNo": mobile, "Password": "new & pw",
                                           "SmsCode": sms})
        self.assertEqual(ET.fromstring(body).get("status-code"), "200")
        self.assertEqual(self.ok("account_info %s" % mobile)["password"], "new & pw")
        status, body, _ = self.post(path, {"MobileNo": "13999999999", "Password": "a",
                                           "SmsCode": "1"})
        self.assertEqual(ET.fromstring(body).get("status-code"), "404")
        self.ok('account_fault update_pwd {"status_code":-1} {"status":500,"error":"-401"}')
        self.assertEqual(ET.fromstring(self.post(path, {"MobileNo": mobile, "Password": "a",
                                                        "SmsCode": "1"})[1]).get("status-code"),
                         "-1")
        self.assertEqual(self.post(path, {"MobileNo": mobile, "Password": "a",
                                          "SmsCode": "1"})[0], 500)

    def test_personal_info_over_https_needs_a_service_credential(self):
        cookie = {"Cookie": "ssic=" + self.alice.credential(DOMAIN)}
        get_path, set_path = self.path_of("get-personal-info"), self.path_of("set-personal-info")
        body = ('<args><personal attributes="%s" /></args>' %
                "nickname;gender;impresa;portrait-crc;name;birth-date;birthday-valid;nation;"
                "province;city;profile;lunar-animal;horoscope;blood-type;occupation;job-title;"
                "home-phone;work-phone;other-phone;personal-email;work-email;other-email;"
                "primary-email;company;company-website")
        status, out, _ = self.post(get_path, body, "text/xml", cookie)
        self.assertEqual(status, 200, out)
        self.assertEqual(ET.fromstring(out).find("personal").get("sid"), ALICE)
        self.assertEqual(self.post(get_path, body, "text/xml", {"Cookie": "ssic=forged"})[0], 401)
        self.assertEqual(self.post(get_path, "<args><personal/></args>", "text/xml", cookie)[0],
                         400)
        self.expected_failures += 2
        status, out, _ = self.post(set_path, '<args><userinfo><personal job-title="Lead"/>'
                                   '</userinfo></args>', "text/xml", cookie)
        self.assertEqual(status, 200, out)
        self.assertEqual(ET.fromstring(out).find("personal").get("job-title"), "Lead")
        self.assertEqual(self.ok("account_info %s" % ALICE)["profile"]["job-title"], "Lead")

    def test_weather_needs_the_sign_in_credential(self):
        kernel = self.alice.credential("kernel")
        path = urllib.parse.urlsplit(self.nav_items()["weather-info-url"]).path
        q = urllib.parse.urlencode({"Region": "CN.bj.10.", "c": kernel})
        status, body, _ = self.get(path + "GetWeatherInfo.aspx?" + q)
        self.assertEqual(status, 200, body)
        info = ET.fromstring(body)
        self.assertEqual(info.findtext("display/city"), "City of CN.bj.10.")
        self.assertEqual([w.findtext("code") for w in info.findall("weather")],
                         ["0;1", "2", "14;15"])
        self.assertEqual(self.svc.records("weather_asked")[-1]["region"], "CN.bj.10.")
        bad = urllib.parse.urlencode({"Region": "x", "c": "forged"})
        self.assertEqual(self.get(path + "GetWeatherInfo.aspx?" + bad)[0], 400)
        self.expected_failures += 1

    def test_portraits_download_and_upload(self):
        c = self.alice.credential(DOMAIN)
        get_path, set_path = self.path_of("get-portrait"), self.path_of("set-portrait")
        bob = "sip:%s@%s" % (BOB, DOMAIN)
        q = urllib.parse.urlencode({"Uri": bob, "Size": "120", "c": c})
        self.assertEqual(self.get(get_path + "?" + q)[0], 404, "no portrait yet")
        image = b"\xff\xd8bob\xff\xd9"
        reply = self.ok("portrait %s %s" % (BOB, image.hex()))
        self.assertEqual(reply["crc"], struct.unpack("<i", struct.pack("<I", zlib.crc32(image)))[0])
        status, body, _ = self.get(get_path + "?" + q)
        self.assertEqual((status, body), (200, image))
        self.assertEqual(self.get(get_path + "?" + q.replace("c=", "c=x"))[0], 400)
        self.expected_failures += 1

        mine = b"\xff\xd8alice\xff\xd9"
        status, body, _ = self.post(set_path, mine, "image/jpeg", {"Cookie": "ssic=" + c})
        self.assertEqual(status, 200)
        self.assertEqual(int(body), self.ok("account_info %s" % ALICE)["portrait_crc"])
        self.ok("account_fault portrait_set page")
        status, body, _ = self.post(set_path, mine, "image/jpeg", {"Cookie": "ssic=" + c})
        self.assertTrue(body.startswith(b"<html>"))
        self.ok("account_fault portrait_get empty")
        self.assertEqual(self.get(get_path + "?" + q)[:2], (200, b""))

    def test_the_network_tests_addresses(self):
        body = ('<config><user mobile-no="13800138000" /><client type="PC" version="4.0.0000" '
                'platform="W6.0" /><servers version="0" /></config>')

        def nav(text=body):
            conn = http.client.HTTPConnection("127.0.0.1", self.svc.ready["ports"]["http"],
                                              timeout=10)
            conn.request("POST", "/nav/getsystemconfig.aspx", body=text,
                         headers={"Content-Type": "text/xml"})
            r = conn.getresponse()
            out = (r.status, r.read())
            conn.close()
            return out

        status, out = nav()
        self.assertEqual(status, 200)
        self.assertIsNotNone(ET.fromstring(out).find("servers"))
        self.ok("nav primary not_xml no_servers 404")
        self.assertRaises(ET.ParseError, ET.fromstring, nav()[1])
        self.assertIsNone(ET.fromstring(nav()[1]).find("servers"))
        self.assertEqual(nav()[0], 404)
        self.assertEqual(nav(body.replace("4.0.0000", "4.0.0"))[0], 400)
        self.expected_failures += 1

        path = urllib.parse.urlsplit(self.svc.ready["test_connection_url"]).path
        headers = {"Pragma": "no-cache", "Proxy-Connection": "Keep-Alive"}
        self.assertEqual(https(self.svc, "GET", path, headers=headers)[:2], (200, b"ok"))
        self.assertEqual(https(self.svc, "GET", path)[0], 400)
        self.expected_failures += 1



def png_pixels(data):
    """Width, height and the RGB rows of an 8-bit RGB PNG without filters, checking chunks."""
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    at, idat, size = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xffffffff, kind
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
            assert body[8:10] == b"\x08\x02", "8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    w, h = size
    rows = [raw[y * (3 * w + 1):(y + 1) * (3 * w + 1)] for y in range(h)]
    assert all(r[0] == 0 for r in rows)
    return w, h, [r[1:] for r in rows]


class GeneratedPortraitTest(unittest.TestCase):
    def test_a_portrait_of_its_own_per_account(self):
        a, b = generated_portrait("916000001"), generated_portrait("916000002")
        self.assertEqual(a, generated_portrait("916000001"))
        wa, ha, rows_a = png_pixels(a)
        _, _, rows_b = png_pixels(b)
        self.assertEqual((wa, ha), (96, 96))
        self.assertNotEqual(rows_a[0][:3], rows_b[0][:3], "background colours differ")
        self.assertEqual(rows_a[36][48 * 3:48 * 3 + 3], b"\xff\xff\xff", "the head is white")

    def test_served_for_an_account_that_asks_for_one(self):
        with open(SAMPLE) as f:
            spec = json.load(f)
        for account in spec["accounts"]:
            if account["sid"] == BOB:
                account["portrait"] = "generated"
            else:
                account.pop("portrait", None)
        svc = ServiceProcess(json.dumps(spec))
        try:
            bob = svc.command("account_info %s" % BOB)
            alice = svc.command("account_info %s" % ALICE)
            self.assertEqual(bytes.fromhex(bob["portrait"]), generated_portrait(BOB))
            self.assertEqual(bob["portrait_crc"],
                             struct.unpack("<i", struct.pack("<I", zlib.crc32(
                                 generated_portrait(BOB))))[0])
            self.assertEqual(alice["portrait_crc"], 0, "only where asked")
        finally:
            svc.stop()


if __name__ == "__main__":
    unittest.main()
