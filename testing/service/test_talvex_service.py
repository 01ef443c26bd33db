"""Drives the loopback service through a whole sign-in with a small client of its own.

The client side here uses python3-cryptography (not openssl, which the
service uses), so each side checks the other's RSA and AES work.
"""

import base64
import hashlib
import http.client
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import pelq_wire
import service_accounts

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "accounts.sample.json")


class ServiceProcess:
    """The service as the C++ fixture runs it: a child whose stdin we hold."""

    def __init__(self, accounts=SAMPLE):
        self.proc = subprocess.Popen([sys.executable, "-B", os.path.join(HERE, "talvex_service.py"),
                                      "--accounts", accounts], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.ready = json.loads(self.proc.stdout.readline())
        assert self.ready["ready"], self.ready
        self.control = socket.create_connection(("127.0.0.1", self.ready["ports"]["control"]),
                                                timeout=10)
        self.control_file = self.control.makefile("rwb")

    def command(self, line):
        self.control_file.write(line.encode() + b"\n")
        self.control_file.flush()
        return json.loads(self.control_file.readline())

    def records(self, kind=None):
        with open(self.ready["record"], encoding="utf-8") as f:
            out = [json.loads(l) for l in f if l.strip()]
        return [r for r in out if kind is None or r["kind"] == kind]

    def stop(self):
        self.control_file.close()
        self.control.close()
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class TunnelTransport:
    """The polling tunnel, as far as a test client needs it."""

    def __init__(self, ready, tunnel_id, cookie=""):
        self.conn = http.client.HTTPConnection("127.0.0.1", ready["ports"]["http"], timeout=10)
        self.headers = {"Pragma": "TALVEXT" + tunnel_id, "Cookie": "ssic=" + cookie,
                        "User-Agent": "Orv2.0/PC 4.0.0", "Content-Type": "application/oct-stream"}
        self.counter = 0
        self.state = "i"

    def post(self, body):
        self.counter += 1
        self.conn.request("POST", "/tunnel?t=%s&i=%d" % (self.state, self.counter),
                          body=body + b"SIPP", headers=self.headers)
        r = self.conn.getresponse()
        data = r.read()
        assert r.status == 200 and data.endswith(b"SIPP"), (r.status, data)
        self.state = "s"
        return pelq_wire.StreamParser().feed(data[:-4])

    def close(self):
        self.conn.close()


class MiniClient:
    """Just enough of a client to walk the service's sign-in, over TCP or the tunnel."""

    def __init__(self, svc, sid, password, link="pelq_main", tunnel=None):
        self.svc = svc
        self.ready = svc.ready
        self.sid = sid
        self.t1 = service_accounts.digest_type1(self.ready["pwd_domain"], password)
        self.tunnel = tunnel
        if tunnel is None:
            self.sock = socket.create_connection(("127.0.0.1", self.ready["ports"][link]),
                                                 timeout=10)
            self.parser = pelq_wire.StreamParser()
        self.inbox = []
        self.next_call = 0

    def close(self):
        if self.tunnel is not None:
            self.tunnel.close()
        else:
            self.sock.close()

    def write(self, data):
        if self.tunnel is not None:
            self.inbox += self.tunnel.post(data)
        else:
            self.sock.sendall(data)

    def receive(self):
        while not self.inbox:
            if self.tunnel is not None:
                self.inbox += self.tunnel.post(b"")
                continue
            data = self.sock.recv(65536)
            if not data:
                return None
            self.inbox += self.parser.feed(data)
        return self.inbox.pop(0)

    def answer_for(self, call_id):
        while True:
            m = self.receive()
            if m is None or (not m.is_request and m.call_id == call_id):
                return m

    def send(self, method, headers, body=b"", call_id=None, cseq=1):
        if call_id is None:
            self.next_call += 1
            call_id = self.next_call
        hs = [("F", self.sid), ("I", str(call_id)), ("Q", "%d %s" % (cseq, method))]
        self.write(pelq_wire.request(method, self.ready["service_domain"], hs + headers,
                                     body).to_bytes())
        return call_id

    def register1(self):
        self.call = self.send("R", [("CN", "0A1B2C3D"), ("CL", 'type="PCMac",version="1.0.0000"')])
        return self.answer_for(self.call)

    def public_key(self):
        hexkey = self.ready["public_key_hex"]
        return rsa.RSAPublicNumbers(int(hexkey[256:], 16), int(hexkey[:256], 16)).public_key()

    def check_signature(self, w):
        _, f = pelq_wire.challenge_fields(w)
        try:
            data = self.public_key().recover_data_from_signature(
                bytes.fromhex(f["signature"]), padding.PKCS1v15(), None)
        except InvalidSignature:
            return False
        return data == hashlib.sha1((":%s:%s" % (f["key"], f["nonce"])).encode()).digest()

    def register2(self, challenge, digest_hex=None, presence=400, extra=()):
        _, f = pelq_wire.challenge_fields(challenge.header("W"))
        key = rsa.RSAPublicNumbers(int(f["key"][256:], 16), int(f["key"][:256], 16)).public_key()
        self.session_key = os.urandom(32)
        plain = f["nonce"].encode() + bytes.fromhex(digest_hex or self.t1) + self.session_key
        response = key.encrypt(plain, padding.PKCS1v15()).hex().upper()
        body = ('<args><device accept-language="zh-cn" machine-code="0123456789AB" />'
                '<caps value="5FF" /><events value="7F" /><user-info mobile-no="" user-id="">'
                '<personal version="0" attributes="v4default;restricted" />'
                '<custom-config version="0" />'
                '<contact-list version="0" buddy-attributes="v4default" /></user-info>'
                '<credentials domains="talvex.corvane.example" /><presence>'
                '<basic value="%d" desc="" /><extendeds /></presence></args>' % presence)
        self.sent2 = ([("A", 'Digest algorithm="SHA1-sess-v4",response="%s"' % response)] +
                      list(extra), body.encode())
        self.send("R", self.sent2[0], self.sent2[1], call_id=self.call, cseq=2)
        return self.answer_for(self.call)

    def decrypt(self, b64):
        d = Cipher(algorithms.AES(self.session_key),
                   modes.CBC(bytes.fromhex(self.ready["credential_iv"]))).decryptor()
        out = d.update(base64.b64decode(b64)) + d.finalize()
        return out[:-out[-1]].decode()

    def sign_in(self, presence=400):
        return self.register2(self.register1(), presence=presence)


def https(svc, method, path, body=b"", port="https", content_type=None, headers=None):
    ctx = ssl.create_default_context(cafile=svc.ready["ca"])
    conn = http.client.HTTPSConnection("127.0.0.1", svc.ready["ports"][port], context=ctx,
                                       timeout=10)
    headers = dict(headers or {})
    if content_type:
        headers["Content-Type"] = content_type
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    out = (r.status, r.read(), r.getheader("Set-Cookie"))
    conn.close()
    return out


def wait_for(done, limit=10.0):
    """Polls until done() holds (the limit catches a hang; it is not a deadline under test)."""
    end = time.monotonic() + limit
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


FORM = "application/x-www-form-urlencoded; charset=utf-8"
NAV_BODY = ('<config><user sid="916000001" /><client type="PC" version="4.0.0" platform="W6.0" />'
            + "".join('<%s version="0" />' % s for s in ["servers", "service-no", "parameters",
                                                          "hints", "http-applications",
                                                          "client-config", "services"])
            + "</config>")


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = ServiceProcess()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def setUp(self):
        # Failures accumulate over the class; each test counts only its own.
        self.base = len(self.svc.command("failures")["failures"])
        self.expected_failures = 0

    def tearDown(self):
        failures = self.svc.command("failures")["failures"][self.base:]
        self.assertEqual(len(failures), self.expected_failures, failures)

    def nav(self, body=NAV_BODY, path="/nav/getsystemconfig.aspx", ct="text/xml"):
        conn = http.client.HTTPConnection("127.0.0.1", self.svc.ready["ports"]["http"], timeout=10)
        conn.request("POST", path, body=body, headers={"Content-Type": ct})
        r = conn.getresponse()
        out = (r.status, r.read())
        conn.close()
        return out

    def test_navigation_reply_names_every_endpoint(self):
        status, body = self.nav()
        self.assertEqual(status, 200)
        servers = ET.fromstring(body).find("servers")
        p = self.svc.ready["ports"]
        self.assertEqual(servers.findtext("pelq-proxy"), "127.0.0.1:%d" % p["pelq_main"])
        self.assertEqual(servers.findtext("pelq-ssl-proxy-backup"),
                         "127.0.0.1:%d" % p["pelq_ssl_backup"])
        self.assertEqual(servers.findtext("ssi-app-sign-in-v2"), self.svc.ready["sso_url"])
        self.assertEqual(servers.findtext("http-tunnel"), self.svc.ready["tunnel_url"])
        self.assertEqual(servers.findtext("multiple-transfer"),
                         "{Corvane|192.0.2.30:443,8080;CTC|192.0.2.31:8080;}")

    def test_share_store_takes_blocks_and_serves_ranges(self):
        status, body = self.nav()
        apps = ET.fromstring(body).find("http-applications")
        upload = urllib.parse.urlsplit(apps.findtext("upload-share-content"))
        self.assertEqual(upload.port, self.svc.ready["ports"]["share_store"])
        data = bytes(range(256)) * 20
        boundary = "TlvxPC4-boundary"
        form = (("--%s\r\nContent-Disposition: form-data; name=\"UploadFile\"; "
                 "filename=\"a.bin\"\r\nContent-Type: application/oct-stream\r\n\r\n"
                 % boundary).encode() + data + ("\r\n--%s--\r\n" % boundary).encode())
        conn = http.client.HTTPConnection("127.0.0.1", upload.port, timeout=10)
        conn.request("POST", upload.path + "?FileSize=%d&To=1" % len(data), body=form,
                     headers={"Content-Type": "multipart/form-data; boundary=" + boundary,
                              "Range": "bytes=0-%d" % (len(data) - 1)})
        r = conn.getresponse()
        results = ET.fromstring(r.read())
        self.assertEqual((r.status, results.tag), (200, "results"))
        download = urllib.parse.urlsplit(results.get("download"))
        conn.request("GET", download.path + "?123", headers={"Range": "bytes=100-299"})
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Range"), r.read()),
                         (206, "bytes 100-299/%d" % len(data), data[100:300]))
        conn.close()

    def test_navigation_refuses_a_malformed_request_and_follows_its_script(self):
        self.assertEqual(self.nav(NAV_BODY.replace('version="4.0.0"', 'version="4"'))[0], 400)
        self.assertEqual(self.nav(ct="text/plain")[0], 400)
        self.expected_failures += 2
        self.svc.command("nav primary 503 omit:pelq-ssl-proxy")
        self.assertEqual(self.nav()[0], 503)
        status, body = self.nav()
        servers = ET.fromstring(body).find("servers")
        self.assertIsNone(servers.find("pelq-ssl-proxy"))
        self.assertIsNotNone(servers.find("pelq-proxy"))
        self.assertEqual(self.nav()[0], 200)
        self.assertEqual(self.nav(path="/nav-candidate/getsystemconfig.aspx")[0], 200)

    def sso_form(self, **fields):
        base = {"domains": "talvex.corvane.example;pim.corvane.example", "sid": "916000001",
                "v4digest-type": "1",
                "v4digest": service_accounts.digest_type1("talvex.corvane.example",
                                                          "alice-pass1")}
        base.update(fields)
        return urllib.parse.urlencode({k: v for k, v in base.items() if v is not None})

    def test_sso_returns_identity_credentials_and_cookie(self):
        status, body, cookie = https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                                     self.sso_form(), content_type=FORM)
        self.assertEqual(status, 200, body)
        user = ET.fromstring(body).find("user")
        self.assertEqual((user.get("uri"), user.get("user-id"), user.get("mobile-no")),
                         ("sip:916000001@talvex.corvane.example", "100001", "13800000001"))
        creds = user.find("credentials")
        self.assertTrue(cookie.startswith("ssic=%s;" % creds.get("kernel")))
        # The relay domain's credential is the one the transfer engine's relays take.
        self.assertEqual(sorted(c.get("domain") for c in creds),
                         ["pim.corvane.example", "relay.talvex.example", "talvex.corvane.example"])
        # The type-2 digest is accepted as well.
        t2 = service_accounts.digest_type2(service_accounts.digest_type1(
            "talvex.corvane.example", "alice-pass1"), "100001")
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                               self.sso_form(**{"v4digest-type": "2", "v4digest": t2}),
                               content_type=FORM)[0], 200)

    def test_sso_refresh_with_the_cookie_of_a_sign_in(self):
        _, _, cookie = https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                             self.sso_form(), content_type=FORM)
        ssic = cookie.split(";")[0]
        status, body, again = https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                                    "domains=a%3bb%3bc", content_type=FORM,
                                    headers={"Cookie": ssic})
        self.assertEqual(status, 200, body)
        self.assertNotEqual(again.split(";")[0], ssic)  # fresh credentials
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                               "domains=a%3bb%3bc", content_type=FORM,
                               headers={"Cookie": ssic})[0], 401)  # the old one is gone
        self.expected_failures += 1

    def test_sso_form_values_holding_separators_arrive_whole(self):
        # Bob's picture code holds "&" and "=": only a properly encoded form carries it whole.
        self.svc.command("set 916000002 sso_verification.times 1")
        t1 = service_accounts.digest_type1("talvex.corvane.example", "bob & = pass")
        plain = self.sso_form(sid="916000002", v4digest=t1)
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", plain,
                               content_type=FORM)[0], 421)
        # Unencoded, the code smuggles a field in: refused, not obeyed.
        raw = plain + "&algorithm=picc&pid=1&pic=7&Q=2"
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", raw,
                               content_type=FORM)[0], 400)
        self.expected_failures += 1
        encoded = self.sso_form(sid="916000002", v4digest=t1, algorithm="picc", pid="1",
                                pic="7&Q=2")
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", encoded,
                               content_type=FORM)[0], 200)
        form = self.svc.records("sso_request")[-1]["form"]
        self.assertEqual((form["pic"], form["domains"]),
                         ("7&Q=2", "talvex.corvane.example;pim.corvane.example"))

    def test_sso_scripted_failures_and_wrong_password(self):
        self.svc.command("fault 916000001 sso 500 503")
        statuses = [https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", self.sso_form(),
                          content_type=FORM)[0] for _ in range(3)]
        self.assertEqual(statuses, [500, 503, 200])
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                               self.sso_form(v4digest="00" * 20), content_type=FORM)[0], 401)
        self.expected_failures += 1

    def test_sso_picture_challenge(self):
        self.svc.command('set 916000001 sso_verification {"status":421,"algorithm":"picc",'
                         '"type":"GeneralPic","code":"7QK2","times":1}')
        status, body, _ = https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                                self.sso_form(), content_type=FORM)
        self.assertEqual(status, 421)
        v = ET.fromstring(body).find("verification")
        self.assertEqual((v.get("algorithm"), v.get("type")), ("picc", "GeneralPic"))
        status, body, _ = https(self.svc, "GET", "/ssiportal/getpiccode.aspx?algorithm=picc")
        pid = ET.fromstring(body).find("pic-certificate").get("id")
        self.assertTrue(base64.b64decode(ET.fromstring(body).find("pic-certificate")
                                         .get("pic")).startswith(b"\x89PNG"))
        wrong = self.sso_form(algorithm="picc", pid=pid, pic="XXXX")
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", wrong,
                               content_type=FORM)[0], 421)
        right = self.sso_form(algorithm="picc", pid=pid, pic="7QK2")
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", right,
                               content_type=FORM)[0], 200)
        # Once passed, the next sign-in is not challenged.
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                               self.sso_form(), content_type=FORM)[0], 200)

    def picture(self):
        status, body, _ = https(self.svc, "GET", "/ssiportal/getpiccode.aspx?algorithm=picc")
        cert = ET.fromstring(body).find("pic-certificate")
        return cert.get("id"), base64.b64decode(cert.get("pic"))

    def test_sso_asks_for_the_code_drawn_on_the_picture(self):
        self.svc.command('set 916000001 sso_verification {"from_picture":true,"times":1}')
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx",
                               self.sso_form(), content_type=FORM)[0], 421)
        pid, png = self.picture()
        # A real picture of four characters, wide enough to read.
        self.assertEqual(png[12:16], b"IHDR")
        width, height = struct.unpack(">II", png[16:24])
        self.assertGreater(width, 4 * 20)
        self.assertGreater(height, 28)
        code = self.svc.command("picture_code %s" % pid)["code"]
        self.assertRegex(code, r"^[A-Z3-9]{4}$")
        # A wrong answer spends the picture: its right code no longer passes either.
        # A wrong answer is refused (420) and spends the picture: its right code no longer
        # passes either.
        for answer in ("ZZZZ" if code != "ZZZZ" else "YYYY", code):
            form = self.sso_form(algorithm="picc", pid=pid, pic=answer)
            self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", form,
                                   content_type=FORM)[0], 420)
        pid2, _ = self.picture()
        self.assertNotEqual(pid2, pid)
        code2 = self.svc.command("picture_code %s" % pid2)["code"]
        form = self.sso_form(algorithm="picc", pid=pid2, pic=code2.lower())
        self.assertEqual(https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", form,
                               content_type=FORM)[0], 200)

    def test_wrong_name_port_fails_verification(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            https(self.svc, "POST", "/ssiportal/SSIAppSignInV4.aspx", self.sso_form(),
                  port="https_wrong_name", content_type=FORM)

    def test_full_registration_keep_logon_heartbeat_and_logout(self):
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        challenge = c.register1()
        self.assertEqual(challenge.status, 401)
        self.assertTrue(c.check_signature(challenge.header("W")))
        ok = c.register2(challenge)
        self.assertEqual(ok.status, 200, ok.body)
        self.assertEqual(ok.header("X"), "600")
        stats = self.svc.command("stats")
        self.assertEqual((stats["reg2_contacts"], stats["reg2_answer_bytes"]), (5, len(ok.body)))
        self.assertGreater(stats["reg2_answer_seconds"], 0)
        results = ET.fromstring(ok.body)
        buddies = results.findall("user-info/contact-list/buddies/b")
        self.assertEqual([b.get("n") for b in buddies], ["Bob", "Carol", "Grandma", "Helper"])
        self.assertEqual(buddies[0].get("i"), "100002")
        state = self.svc.command("state 916000001")
        self.assertTrue(state["signed_in"])
        self.assertEqual(state["session_key"], c.session_key.hex())
        creds = results.find("credentials")
        self.assertEqual(c.decrypt(creds.get("kernel")), state["credentials"]["kernel"])
        # keep-logon: same call id, next CSeq, new credentials that decrypt with the same key
        c.send("R", [("N", "KeepAlive")],
               b'<args><credentials domains="talvex.corvane.example" /></args>',
               call_id=c.call, cseq=3)
        kl = c.answer_for(c.call)
        self.assertEqual(kl.status, 200)
        kernel = ET.fromstring(kl.body).find("credentials").get("kernel")
        self.assertEqual(c.decrypt(kernel),
                         self.svc.command("state 916000001")["credentials"]["kernel"])
        hb = c.send("O", [("N", "SouthAfrica2010")])
        self.assertEqual(c.answer_for(hb).status, 200)
        c.send("R", [("X", "0")], call_id=c.call, cseq=4)
        self.assertEqual(c.answer_for(c.call).status, 200)
        self.assertFalse(self.svc.command("state 916000001")["signed_in"])

    def test_race_winner_and_closed_loser_are_told_apart(self):
        main = MiniClient(self.svc, "916000001", "alice-pass1", link="pelq_main")
        backup = MiniClient(self.svc, "916000001", "alice-pass1", link="pelq_backup")
        self.addCleanup(main.close)
        first, second = main.register1(), backup.register1()
        self.assertEqual((first.status, second.status), (401, 401))
        self.assertEqual(backup.register2(second).status, 200)
        main.close()
        winner = self.svc.command("state 916000001")["link"]
        self.assertTrue(winner.startswith("pelq_backup#"), winner)
        self.assertTrue(wait_for(lambda: any(r["link"].startswith("pelq_main#")
                                             for r in self.svc.records("tcp_close"))))
        backup.close()

    def test_tampered_signature_and_wrong_digest(self):
        self.svc.command("fault 916000001 reg1 bad_signature")
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        self.assertFalse(c.check_signature(c.register1().header("W")))
        c2 = MiniClient(self.svc, "916000001", "not-the-password")
        self.addCleanup(c2.close)
        self.assertEqual(c2.sign_in().status, 401)
        self.expected_failures += 1

    def test_second_register_checks_call_id_and_body(self):
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        challenge = c.register1()
        c.call += 1  # a second REGISTER on another call id
        self.assertEqual(c.register2(challenge).status, 400)
        self.expected_failures += 1

    def test_scripted_registration_outcomes(self):
        self.svc.command("fault 916000001 reg1 silent")
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        c.send("R", [("CN", "0A1B2C3D"), ("CL", 'type="PCMac",version="1.0.0000"')])
        # The service records that it leaves the request unanswered; nothing has arrived then.
        self.assertTrue(wait_for(lambda: self.svc.records("unanswered")))
        c.sock.setblocking(False)
        with self.assertRaises(BlockingIOError):
            c.sock.recv(100)
        c.sock.setblocking(True)
        self.svc.command("fault 916000001 reg2 438")
        c2 = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c2.close)
        challenge = c2.register1()
        self.assertEqual(c2.register2(challenge).status, 438)
        headers, body = c2.sent2
        c2.send("R", headers + [("N", "Confirmed")], body, call_id=c2.call, cseq=2)
        self.assertEqual(c2.answer_for(c2.call).status, 200)

    def test_refusal_with_a_reason_given_as_json_with_blanks(self):
        self.svc.command('fault 916000001 reg2 {"status": 494, "text": "too many tries",'
                         ' "refer_url": "https://help.example/x"} 500')
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        refused = c.sign_in()
        self.assertEqual(refused.status, 494)
        reason = ET.fromstring(refused.body).find("reason")
        self.assertEqual((reason.get("text"), reason.get("refer-url")),
                         ("too many tries", "https://help.example/x"))
        self.assertEqual(self.svc.command("state 916000001")["ok"], True)
        c2 = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c2.close)
        self.assertEqual(c2.sign_in().status, 500)

    def test_deregistration_and_drop(self):
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        self.assertEqual(c.sign_in().status, 200)
        self.assertTrue(self.svc.command("deregister 916000001")["ok"])
        m = c.receive()
        self.assertEqual((m.method, m.header("N")), ("BN", "registration"))
        self.assertEqual(ET.fromstring(m.body).find("event").get("type"), "deregistered")
        self.assertFalse(self.svc.command("state 916000001")["signed_in"])
        c2 = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c2.close)
        self.assertEqual(c2.sign_in().status, 200)
        self.assertTrue(self.svc.command("drop 916000001")["ok"])
        self.assertIsNone(c2.receive())
        self.assertFalse(self.svc.command("state 916000001")["signed_in"])

    def test_presence_reaches_a_subscribed_contact(self):
        alice = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(alice.close)
        self.assertEqual(alice.sign_in().status, 200)
        sub = alice.send("SUB", [("N", "PresenceV4")],
                         b'<args><subscription self="v4default;mail-count;impresa" '
                         b'buddy="v4default;multi-client;PCMac" version="" /></args>')
        self.assertEqual(alice.answer_for(sub).status, 200)
        bob = MiniClient(self.svc, "916000002", "bob & = pass")
        self.addCleanup(bob.close)
        self.assertEqual(bob.sign_in(presence=400).status, 200)
        note = alice.receive()
        self.assertEqual((note.method, note.header("N")), ("BN", "PresenceV4"))
        c = ET.fromstring(note.body).find("event/contacts/c")
        self.assertEqual((c.get("id"), c.find("pr").get("b")), ("100002", "400"))

    def test_picture_code_for_a_signed_in_request(self):
        self.svc.command('set 916000001 pelq_verification {"method":"S","event":"SetPresenceV4",'
                         '"status":420,"algorithm":"picc","type":"GeneralPic","code":"K9",'
                         '"times":1}')
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        self.assertEqual(c.sign_in().status, 200)
        body = b'<args><presence><basic value="100" /></presence></args>'
        call = c.send("S", [("N", "SetPresenceV4")], body)
        first = c.answer_for(call)
        self.assertEqual(first.status, 420)
        self.assertEqual(first.header("W"), 'Verify algorithm="picc",type="GeneralPic"')
        for code, status in (("XX", 420), ("K9", 200)):
            verify = 'Verify algorithm="picc",response="%s",chid="p1",type="GeneralPic"' % code
            c.send("S", [("N", "SetPresenceV4"), ("A", verify)], body, call_id=call)
            self.assertEqual(c.answer_for(call).status, status)
        self.assertEqual(self.svc.command("state 916000001")["presence"], 100)

    def test_picture_code_drawn_on_the_picture_for_a_send(self):
        self.svc.command('set 916000001 pelq_verification {"method":"S","event":"SetPresenceV4",'
                         '"from_picture":true,"times":1}')
        c = MiniClient(self.svc, "916000001", "alice-pass1")
        self.addCleanup(c.close)
        self.assertEqual(c.sign_in().status, 200)
        body = b'<args><presence><basic value="100" /></presence></args>'
        call = c.send("S", [("N", "SetPresenceV4")], body)
        self.assertEqual(c.answer_for(call).status, 421)
        status, reply, _ = https(self.svc, "GET", "/ssiportal/getpiccode.aspx?algorithm=picc")
        pid = ET.fromstring(reply).find("pic-certificate").get("id")
        code = self.svc.command("picture_code %s" % pid)["code"]
        for chid, answer, status in ((pid, "22", 420), (pid, code, 420), ("p", code, 420)):
            verify = 'Verify algorithm="picc",response="%s",chid="%s",type="GeneralPic"' % (
                answer, chid)
            c.send("S", [("N", "SetPresenceV4"), ("A", verify)], body, call_id=call)
            self.assertEqual(c.answer_for(call).status, status, (chid, answer))
        status, reply, _ = https(self.svc, "GET", "/ssiportal/getpiccode.aspx?algorithm=picc")
        pid = ET.fromstring(reply).find("pic-certificate").get("id")
        code = self.svc.command("picture_code %s" % pid)["code"]
        verify = 'Verify algorithm="picc",response="%s",chid="%s",type="GeneralPic"' % (code, pid)
        c.send("S", [("N", "SetPresenceV4"), ("A", verify)], body, call_id=call)
        self.assertEqual(c.answer_for(call).status, 200)

    def test_picture_code_for_the_second_register_then_a_timed_drop(self):
        self.svc.command('set 916000002 pelq_verification {"method": "R", "status": 421,'
                         ' "algorithm": "picc", "type": "GeneralPic", "code": "Z7", "times": 1}')
        self.svc.command("set 916000002 drop_after 0.05")
        c = MiniClient(self.svc, "916000002", "bob & = pass")
        self.addCleanup(c.close)
        asked = c.sign_in()
        self.assertEqual((asked.status, asked.header("W")),
                         (421, 'Verify algorithm="picc",type="GeneralPic"'))
        headers, body = c.sent2
        verify = ("A", 'Verify algorithm="picc",response="Z7",chid="p",type="GeneralPic"')
        c.send("R", headers + [verify], body, call_id=c.call, cseq=2)
        self.assertEqual(c.answer_for(c.call).status, 200)
        self.assertIsNone(c.receive())  # the service drops the link shortly after sign-in
        self.assertFalse(self.svc.command("state 916000002")["signed_in"])
        self.svc.command("set 916000002 drop_after null")

    def test_links_switch_down_and_up(self):
        port = self.svc.ready["ports"]["pelq_backup"]
        self.svc.command("link pelq_backup down")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        self.svc.command("link pelq_backup up")
        socket.create_connection(("127.0.0.1", port), timeout=5).close()

    def test_malformed_client_message_closes_the_link(self):
        for raw in (b"R talvex.corvane.example PELQ/4.0\nI: 1\n\n",
                    b"R talvex.corvane.example PELQ/4.0\r\nI: x1\r\nQ: 1 R\r\n\r\n",
                    b"R talvex.corvane.example PELQ/4.0\r\ni: 1\r\nQ: 1 R\r\n\r\n"):
            s = socket.create_connection(("127.0.0.1", self.svc.ready["ports"]["pelq_main"]),
                                         timeout=10)
            s.sendall(raw)
            self.assertEqual(s.recv(100), b"")
            s.close()
        self.expected_failures += 3

    def test_tunnel_carries_a_registration(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.svc.ready["ports"]["http"], timeout=10)
        self.addCleanup(conn.close)
        headers = {"Pragma": "TALVEXT11111111-2222-3333-4444-555555555555",
                   "Cookie": "ssic=abc", "User-Agent": "Orv2.0/PC 4.0.0",
                   "Content-Type": "application/oct-stream"}

        def post(t, i, body):
            hs = dict(headers, Connection="Close") if t == "d" else headers
            conn.request("POST", "/tunnel?t=%s&i=%d" % (t, i), body=body, headers=hs)
            r = conn.getresponse()
            return r.status, r.read()

        self.assertEqual(post("i", 1, b"SIPP"), (200, b"SIPP"))
        self.svc.command("tunnel 500")
        self.assertEqual(post("i", 2, b"SIPP")[0], 500)
        reg = pelq_wire.request("R", "talvex.corvane.example",
                                [("F", "916000001"), ("I", "1"), ("Q", "1 R"), ("CN", "0A1B2C3D"),
                                 ("CL", 'type="PCMac",version="1.0.0000"')])
        status, body = post("s", 3, reg.to_bytes() + b"SIPP")
        [answer] = pelq_wire.StreamParser().feed(body[:-4])
        self.assertEqual(answer.status, 401)
        self.assertEqual(post("d", 4, b"")[0], 200)


    def test_sign_in_over_the_tunnel_survives_a_reopened_tunnel(self):
        c = MiniClient(self.svc, "916000001", "alice-pass1",
                       tunnel=TunnelTransport(self.svc.ready, "0-first"))
        self.addCleanup(c.close)
        self.assertEqual(c.sign_in().status, 200)
        state = self.svc.command("state 916000001")
        self.assertEqual(state["link_kind"], "tunnel")
        # After a 500 the client opens a new tunnel id with the same credential.
        c.tunnel.close()
        c.tunnel = TunnelTransport(self.svc.ready, "1-second",
                                   state["credentials"]["talvex.corvane.example"])
        hb = c.send("O", [("N", "SouthAfrica2010")])
        self.assertEqual(c.answer_for(hb).status, 200)
        self.assertTrue(self.svc.command("deregister 916000001")["ok"])
        m = c.receive()
        self.assertEqual(m.header("N"), "registration")


class ProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = ServiceProcess()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def connect(self, text):
        s = socket.create_connection(("127.0.0.1", self.svc.ready["ports"]["proxy"]), timeout=10)
        self.addCleanup(s.close)
        s.sendall(text.encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            data = s.recv(4096)
            if not data:
                break
            reply += data
        return s, reply.decode()

    @staticmethod
    def text(port, version="HTTP/1.1", auth=None, host="127.0.0.1"):
        line = "Proxy-Authorization: Basic %s\r\n" % base64.b64encode(auth.encode()).decode() \
            if auth else ""
        return ("CONNECT %s:%d %s\r\nHost: %s\r\nContent-Length: 0\r\n"
                "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n%s\r\n" %
                (host, port, version, host, line))

    def test_connect_checked_authenticated_and_tunnelled(self):
        ssl_port = self.svc.ready["ports"]["pelq_ssl"]
        self.svc.command("proxy_auth user1 pa:ss")
        self.addCleanup(self.svc.command, "proxy_auth none")
        self.assertIn(" 407 ", self.connect(self.text(ssl_port))[1])
        self.assertIn(" 407 ", self.connect(self.text(ssl_port, auth="user1:wrong"))[1])
        s, reply = self.connect(self.text(ssl_port, "HTTP/1.0", auth="user1:pa:ss"))
        self.assertTrue(reply.startswith("HTTP/1.0 200 "), reply)
        s.sendall(pelq_wire.request("R", "talvex.corvane.example", [
            ("F", "916000001"), ("I", "1"), ("Q", "1 R"), ("CN", "0A1B2C3D"),
            ("CL", 'type="PCMac",version="1.0.0000"')]).to_bytes())
        parser, got = pelq_wire.StreamParser(), []
        while not got:
            got = parser.feed(s.recv(4096))
        self.assertEqual(got[0].status, 401)
        self.assertEqual(self.svc.records("proxy_connect")[-1]["user"], "user1")

    def test_malformed_or_foreign_connect_is_refused(self):
        ssl_port = self.svc.ready["ports"]["pelq_ssl"]
        base = len(self.svc.command("failures")["failures"])
        self.assertIn(" 400 ", self.connect(self.text(ssl_port).replace("Pragma", "pragma"))[1])
        self.assertIn(" 400 ", self.connect(self.text(ssl_port).replace("\r\nHost", "\nHost"))[1])
        self.assertEqual(len(self.svc.command("failures")["failures"]), base + 2)
        self.assertIn(" 403 ", self.connect(self.text(self.svc.ready["ports"]["http"]))[1])
        self.svc.command("proxy deny")
        self.addCleanup(self.svc.command, "proxy up")
        self.assertIn(" 403 ", self.connect(self.text(ssl_port))[1])


class StrictWireTest(unittest.TestCase):
    CASES = [
        (b"R d PELQ/4.0\r\nI: 1\r\nQ: 1 R\r\n\r\n", None),
        (b"R d PELQ/4.0\r\nI: 1\r\nQ: 1 R\r\nL: 3\r\n\r\nabc", None),
        (b"R d PELQ/4.0\nI: 1\r\n\r\n", "lone CR or LF"),
        (b"R d PELQ/4.0\r\nI: 1\rQ: 1 R\r\n\r\n", "lone CR or LF"),
        (b"R d PELQ/4.0\r\nI:1\r\n\r\n", "malformed header"),
        (b"R d PELQ/4.0\r\ni: 1\r\n\r\n", "malformed header"),
        (b"R d PELQ/4.0\r\n I: 1\r\n\r\n", "malformed header"),
        (b"R d PELQ/4.0\r\nI: 1x\r\n\r\n", "not a decimal"),
        (b"R d PELQ/4.0\r\nI: 1\r\nI: 2\r\n\r\n", "occurs 2 times"),
        (b"R d PELQ/4.0\r\nQ: 1 M\r\n\r\n", "names M in a R request"),
        (b"R d PELQ/4.0\r\nQ: 1\r\n\r\n", "NUMBER METHOD"),
        (b"R d PELQ/4.0\r\nL: -1\r\n\r\n", "not a decimal"),
        (b"R d PELQ/4.0\r\nA: Digest response=abc\r\n\r\n", "challenge form"),
        (b"R d PELQ/4.0\r\nL: 2\r\n\r\n\xc3(", "invalid"),
        (b"INVITE d PELQ/4.0\r\nI: 1\r\n\r\n", "unknown method"),
        (b"R  PELQ/4.0\r\nI: 1\r\n\r\n", "empty request URI"),
        (b"PELQ/4.0 800 Odd\r\nI: 1\r\n\r\n", "bad status line"),
    ]

    def test_table(self):
        for raw, error in self.CASES:
            with self.subTest(raw=raw):
                if error is None:
                    [m] = pelq_wire.StreamParser().feed(raw)
                    self.assertEqual(m.to_bytes(), raw)
                else:
                    with self.assertRaises((pelq_wire.ParseError, UnicodeDecodeError)) as cm:
                        pelq_wire.StreamParser().feed(raw)
                    self.assertIn(error, str(cm.exception))

    def test_command_line_reports_messages_before_the_fault(self):
        raw = (b"R d PELQ/4.0\r\nI: 1\r\nQ: 1 R\r\nL: 3\r\n\r\nabc"
               b"PELQ/4.0 200 OK\r\nI: x\r\n\r\nR d PELQ/4.0\r\n")
        out = json.loads(subprocess.run([sys.executable, "-B", os.path.join(HERE, "pelq_wire.py")],
                                        input=raw, stdout=subprocess.PIPE, check=True).stdout)
        self.assertEqual([m["body"] for m in out["messages"]], ["abc"])
        self.assertIn("header I", out["error"])

    def test_cut_anywhere(self):
        raw = b"R d PELQ/4.0\r\nI: 1\r\nQ: 1 R\r\nL: 3\r\n\r\nabc"
        for cut in range(1, len(raw)):
            p = pelq_wire.StreamParser()
            got = p.feed(raw[:cut]) + p.feed(raw[cut:])
            self.assertEqual(len(got), 1, cut)


if __name__ == "__main__":
    unittest.main()
