"""The service's HTTP side: navigation, single sign-in, picture codes, the Pelq tunnel.

Plain HTTP carries navigation and the polling tunnel; HTTPS (certificates of
the per-run test CA) carries single sign-in and the picture codes, on a
second HTTPS port also with a certificate for a wrong host name.
"""

import base64
import http.server
import os
import random
import ssl
import threading
import traceback
import urllib.parse
import xml.etree.ElementTree as ET

import pelq_wire
import service_pelq
import service_picture

SIPP = b"SIPP"
NAV_PATHS = {"/nav/getsystemconfig.aspx": "primary", "/nav-candidate/getsystemconfig.aspx":
             "candidate"}
SSO_PATH = "/ssiportal/SSIAppSignInV4.aspx"
PIC_PATH = "/ssiportal/getpiccode.aspx"
GET_URI_PATH = "/nav/GetUri.aspx"
NAV_SECTIONS = ["servers", "service-no", "parameters", "hints", "http-applications",
                "client-config", "services"]
SSO_FIELDS = {"domains", "sid", "mobileno", "v4digest-type", "v4digest", "algorithm", "pid", "pic"}


def xml_bytes(e):
    return pelq_wire.xml_bytes(e)


class HttpSide:
    """State of the HTTP endpoints; the handlers below call into it."""

    def __init__(self, service):
        self.svc = service
        self.pelq = service.pelq
        self.lock = threading.Lock()
        self.nav_script = {"primary": [], "candidate": []}
        self.tunnel_statuses = []
        self.get_uri_statuses = []    # scripted HTTP statuses of the next address lookups
        self.sso_endpoint = "https"   # or "https_wrong_name"
        self.pics = {}                # picture id -> algorithm
        self.client_release = None    # (version, download address) the client config announces
        # The code a picture shows (set by the account side, which answers for codes).
        self.code_of = lambda pid: service_picture.random_code(random.SystemRandom())
        self.tunnels = {}             # tunnel id -> PelqLink
        self.tunnel_queues = {}       # tunnel id -> [bytes]
        self.counters = {}            # tunnel id -> last request counter
        self.stopping = threading.Event()
        # Further modules: routes(method, endpoint, path, query, headers, body) answer a request
        # with (status, body, headers, content type) or leave it (None); nav_extenders(config)
        # add their addresses to the navigation reply.
        self.routes = []
        self.nav_extenders = []

    # -- address lookup ------------------------------------------------------
    def get_uri(self, content_type, body):
        """POST "Sid=ID" (text/xml): the address and mobile number of that service id."""
        self.svc.rec.add(kind="get_uri_request", body=body.decode("utf-8", "replace"))
        with self.lock:
            scripted = self.get_uri_statuses.pop(0) if self.get_uri_statuses else None
        try:
            service_pelq.require((content_type or "").startswith("text/xml"),
                                 "address lookup content type %r" % content_type)
            text = body.decode("utf-8")
            service_pelq.require(text == "" or text.startswith("Sid="),
                                 "address lookup body %r is not Sid=..." % text)
        except (service_pelq.CheckFailed, UnicodeDecodeError) as e:
            self.pelq.fail("get-uri", str(e))
            return 400, b""
        if scripted is not None:
            return int(scripted), b""
        reply = ET.Element("results")
        sid = text[4:]
        with self.pelq.lock:
            a = self.pelq.dir.find(sid) if sid else None
            if sid and a is None:
                return 404, b""
            if a is not None:
                ET.SubElement(reply, "uri", value=a.uri)
                ET.SubElement(reply, "mobile-no", value=a.mobile)
        return 200, xml_bytes(reply)

    # -- navigation ----------------------------------------------------------
    def navigation(self, which, content_type, body):
        rec = self.svc.rec
        with self.lock:
            scripted = self.nav_script[which].pop(0) if self.nav_script[which] else None
        try:
            service_pelq.require((content_type or "").startswith("text/xml"),
                                 "content type %r" % content_type)
            try:
                doc = ET.fromstring(body.decode("utf-8"))
            except (ET.ParseError, UnicodeDecodeError) as e:
                raise service_pelq.CheckFailed("not XML: %s" % e)
            service_pelq.require(not body.lstrip().startswith(b"<?"), "XML declaration sent")
            service_pelq.require(doc.tag == "config", "root %s" % doc.tag)
            names = [c.tag for c in doc]
            if names == ["client", "client-config"]:
                return self.nav_client_config(which, doc)
            service_pelq.require(names == ["user", "client"] + NAV_SECTIONS,
                                 "children %s" % names)
            user = doc.find("user")
            service_pelq.require(len(user.attrib) == 1 and
                                 list(user.attrib)[0] in ("sid", "mobile-no"),
                                 "user attributes %s" % dict(user.attrib))
            client = doc.find("client")
            service_pelq.require(dict(client.attrib) == {"type": "PC", "version": "4.0.0",
                                                         "platform": "W6.0"},
                                 "client attributes %s" % dict(client.attrib))
            for s in NAV_SECTIONS:
                service_pelq.require(dict(doc.find(s).attrib) == {"version": "0"},
                                     "section %s attributes" % s)
        except service_pelq.CheckFailed as e:
            self.pelq.fail("navigation", str(e))
            return 400, b""
        rec.add(kind="nav_request", listener=which, user=dict(user.attrib))
        if scripted == "close":
            return "close", b""
        if isinstance(scripted, str) and scripted.startswith("omit:"):
            reply = self.nav_reply()
            servers = reply.find("servers")
            for item in servers.findall(scripted[5:]):
                servers.remove(item)
            return 200, xml_bytes(reply)
        if scripted is not None:
            return int(scripted), b""
        return 200, xml_bytes(self.nav_reply())

    def nav_client_config(self, which, doc):
        """The client-only download a client makes at start-up, before anybody signs in: an
        empty client element and the client-config section at version 0."""
        client = doc.find("client")
        service_pelq.require(dict(client.attrib) == {"type": "PC", "version": "4.0.0",
                                                     "platform": "W6.0"},
                             "client attributes %s" % dict(client.attrib))
        service_pelq.require(dict(doc.find("client-config").attrib) == {"version": "0"},
                             "client-config attributes")
        self.svc.rec.add(kind="nav_client_config", listener=which)
        cfg = ET.Element("config")
        self.client_config(cfg)
        return 200, xml_bytes(cfg)

    def client_config(self, cfg):
        """The client-config section, with the newer release when one is announced."""
        section = ET.SubElement(cfg, "client-config", version="1")
        # The operator's number ranges: the sample accounts' 138 numbers, not the 139 ones.
        ET.SubElement(section, "item", key="mobile-no-dist",
                      value='<r><c><d s="13800000000" e="13899999999"/></c></r>')
        if self.client_release:
            version, url = self.client_release
            ET.SubElement(section, "item", key="pcmac-version", value=version)
            ET.SubElement(section, "item", key="pcmac-downloadurl", value=url)

    def nav_reply(self):
        p = self.svc.ports
        host = "127.0.0.1"
        sso = "https://%s:%d%s" % (host, p[self.sso_endpoint], SSO_PATH)
        cfg = ET.Element("config")
        servers = ET.SubElement(cfg, "servers", version="1")
        for item, value in (
                ("pelq-proxy", "%s:%d" % (host, p["pelq_main"])),
                ("pelq-proxy-backup", "%s:%d" % (host, p["pelq_backup"])),
                ("pelq-ssl-proxy", "%s:%d" % (host, p["pelq_ssl"])),
                ("pelq-ssl-proxy-backup", "%s:%d" % (host, p["pelq_ssl_backup"])),
                ("http-tunnel", "http://%s:%d/tunnel" % (host, p["http"])),
                ("ssi-app-sign-in-v2", sso),
                ("get-pic-code", "https://%s:%d%s" % (host, p[self.sso_endpoint], PIC_PATH)),
                ("get-uri", "http://%s:%d%s" % (host, p["http"], GET_URI_PATH))):
            ET.SubElement(servers, item).text = value
        if self.svc.directory.multiple_transfer:
            ET.SubElement(servers, "multiple-transfer").text = self.svc.directory.multiple_transfer
        sn = ET.SubElement(cfg, "service-no", version="1")
        ET.SubElement(sn, "sms").text = "161"
        params = ET.SubElement(cfg, "parameters", version="1")
        ET.SubElement(params, "max-buddies").text = "300"
        ET.SubElement(cfg, "hints", version="1")
        ET.SubElement(cfg, "http-applications", version="1")
        self.client_config(cfg)
        ET.SubElement(cfg, "client", version="1")
        ET.SubElement(cfg, "services", version="1")
        for extend in self.nav_extenders:
            extend(cfg)
        return cfg

    # -- single sign-in ----------------------------------------------------------
    def picture(self, query):
        algorithm = urllib.parse.parse_qs(query).get("algorithm", [""])[0]
        pid = os.urandom(8).hex()
        with self.lock:
            self.pics[pid] = algorithm
        picture = service_picture.code_png(self.code_of(pid))
        r = ET.Element("results")
        ET.SubElement(r, "pic-certificate", id=pid, pic=base64.b64encode(picture).decode())
        self.svc.rec.add(kind="pic_request", algorithm=algorithm, id=pid)
        return 200, xml_bytes(r), []

    def sso(self, content_type, body, endpoint, cookie=""):
        pelq = self.pelq
        try:
            service_pelq.require((content_type or "").startswith(
                "application/x-www-form-urlencoded"), "content type %r" % content_type)
            try:
                form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True,
                                             strict_parsing=True)
            except (ValueError, UnicodeDecodeError) as e:
                raise service_pelq.CheckFailed("form does not parse: %s" % e)
            for k, v in form.items():
                service_pelq.require(k in SSO_FIELDS, "unknown field %r" % k)
                service_pelq.require(len(v) == 1, "field %r given %d times" % (k, len(v)))
            form = {k: v[0] for k, v in form.items()}
            if list(form) == ["domains"]:
                return self.sso_refresh(cookie, form)
            for k in ("domains", "v4digest-type", "v4digest"):
                service_pelq.require(k in form, "no field %r" % k)
            service_pelq.require(("sid" in form) != ("mobileno" in form),
                                 "exactly one of sid and mobileno")
            service_pelq.require(form["v4digest-type"] in ("1", "2"), "digest type")
            pic_fields = [k for k in ("algorithm", "pid", "pic") if k in form]
            service_pelq.require(pic_fields in ([], ["algorithm", "pid", "pic"]),
                                 "picture fields %s" % pic_fields)
        except service_pelq.CheckFailed as e:
            pelq.fail("sso", str(e))
            return 400, b"", []
        self.svc.rec.add(kind="sso_request", endpoint=endpoint, form=form)
        a = self.svc.directory.find(form.get("sid") or form.get("mobileno"))
        if a is None:
            return 404, b"", []
        with pelq.lock:
            fault = a.next_fault("sso")
        if fault is not None:
            return int(fault), b"", []
        expected = a.t1 if form["v4digest-type"] == "1" else a.t2
        if form["v4digest"].lower() != expected:
            pelq.fail("sso", "wrong password digest of type %s" % form["v4digest-type"], a)
            r = ET.Element("results")
            ET.SubElement(r, "reason", text="wrong password")
            return 401, xml_bytes(r), []
        spec = a.sso_verification
        if spec and int(spec.get("times", 1)) != 0:
            if not self.picture_passes(form, spec):
                status = int(spec.get("status", 421))
                if spec.get("from_picture") and "pic" in form:
                    status = 420   # the code given was wrong: asked again as refused
                r = ET.Element("results")
                ET.SubElement(r, "verification", {
                    "algorithm": spec.get("algorithm", "picc"),
                    "type": spec.get("type", "GeneralPic"),
                    "text": spec.get("text", "Type the characters"),
                    "tips": spec.get("tips", ""), "refer-url": spec.get("refer_url", "")})
                return status, xml_bytes(r), []
            if int(spec.get("times", 1)) > 0:
                spec["times"] = int(spec.get("times", 1)) - 1
        return self.sso_success(a)

    def sso_refresh(self, cookie, form):
        """The sign-in-only refresh: the domain list and the ssic cookie of the last sign-in."""
        ssic = cookie.split("ssic=", 1)[1].split(";", 1)[0].strip() if "ssic=" in cookie else ""
        self.svc.rec.add(kind="sso_refresh", form=form, cookie=cookie)
        for a in self.svc.directory.accounts:
            if ssic and a.credentials.get("kernel") == ssic:
                return self.sso_success(a)
        self.pelq.fail("sso", "refresh without the ssic cookie of a sign-in")
        return 401, b"", []

    def sso_success(self, a):
        with self.pelq.lock:
            self.pelq.issue_credentials(a)
            creds = dict(a.credentials)
        r = ET.Element("results")
        user = ET.SubElement(r, "user", {"uri": a.uri, "mobile-no": a.mobile,
                                         "user-id": a.user_id, "user-status": "101"})
        c = ET.SubElement(user, "credentials", kernel=creds["kernel"])
        for domain in self.svc.directory.credential_domains:
            ET.SubElement(c, "credential", domain=domain, c=creds[domain])
        return 200, xml_bytes(r), [("Set-Cookie", "ssic=%s; Path=/" % creds["kernel"])]

    def picture_passes(self, form, spec):
        if "pic" not in form:
            return False
        if form["algorithm"] != spec.get("algorithm", "picc"):
            return False
        if spec.get("require_pid") and form["pid"] not in self.pics:
            return False
        if spec.get("from_picture"):
            return self.shown_code_matches(form["pid"], form["pic"])
        return form["pic"] == spec.get("code")

    def shown_code_matches(self, pid, answer):
        """True when the answer is the code drawn on the issued picture `pid`; a picture
        serves one answer, right or wrong."""
        with self.lock:
            issued = pid in self.pics
        code = self.code_of(pid) if issued else None
        with self.lock:
            self.pics.pop(pid, None)
        return code is not None and answer.upper() == code

    # -- tunnel ---------------------------------------------------------------------
    def tunnel_link(self, tid, cookie):
        with self.lock:
            link = self.tunnels.get(tid)
            if link is None:
                # A tunnel that reopened after a 405 or 500 has a new id but the same
                # credential: it carries on the registration of the old one.
                link = self.reopened_tunnel(cookie)
                if link is not None:
                    self.tunnels[tid] = link
                    self.tunnel_queues[tid] = self.tunnel_queues.get(link.tunnel_id, [])
                    link.tunnel_id = tid
            if link is None or link.state == "closed":
                queue = self.tunnel_queues.setdefault(tid, [])

                def send(data, queue=queue):
                    with self.lock:
                        queue.append(data)

                link = service_pelq.PelqLink("tunnel", "tunnel:" + tid, send,
                                             lambda: None)
                link.tunnel_id = tid
                self.tunnels[tid] = link
            return link

    def check_tunnel_post(self, tid, t, counter, headers, body):
        """Checks the form of one tunnel POST; a fault is recorded, the POST still served."""
        why = []
        if not headers.get("Pragma"):
            why.append("no Pragma header")
        if not (headers.get("Cookie") or "").startswith("ssic="):
            why.append("Cookie %r is not ssic=..." % headers.get("Cookie"))
        if not headers.get("User-Agent"):
            why.append("no User-Agent")
        if t == "d":
            if body or (headers.get("Connection") or "").lower() != "close":
                why.append("close request with a body or without Connection: Close")
        else:
            if headers.get("Content-Type") != "application/oct-stream":
                why.append("Content-Type %r" % headers.get("Content-Type"))
            if not counter.isdigit():
                why.append("request counter %r" % counter)
            else:
                with self.lock:
                    last = self.counters.get(tid, 0)
                    self.counters[tid] = int(counter)
                if int(counter) <= last and not (t == "i" and counter == "1"):
                    why.append("request counter %s after %d" % (counter, last))
        for w in why:
            self.pelq.fail("tunnel", w)

    def reopened_tunnel(self, cookie):
        ssic = cookie.split("ssic=", 1)[1].split(";", 1)[0].strip() if "ssic=" in cookie else ""
        if not ssic:
            return None
        domain = self.svc.directory.domain
        for a in self.svc.directory.accounts:
            link = a.link
            if link is not None and link.kind == "tunnel" and \
                    a.credentials.get(domain) == ssic:
                return link
        return None

    def tunnel(self, query, headers, body):
        rec = self.svc.rec
        q = urllib.parse.parse_qs(query)
        t = q.get("t", [""])[0]
        pragma = headers.get("Pragma", "")
        tid = pragma or "default"
        rec.add(kind="tunnel_post", t=t, i=q.get("i", [""])[0], pragma=pragma,
                cookie=headers.get("Cookie", ""), body=body.decode("utf-8", "replace"))
        self.check_tunnel_post(tid, t, q.get("i", [""])[0], headers, body)
        if t == "d":
            with self.lock:
                link = self.tunnels.pop(tid, None)
                self.tunnel_queues.pop(tid, None)
            if link is not None:
                self.pelq.link_closed(link)
            return 200, b""
        with self.lock:
            status = self.tunnel_statuses.pop(0) if self.tunnel_statuses else 200
        if status == "stall":
            self.stopping.wait()
            return None, b""
        if status not in (200, 206):
            return int(status), b""
        if t not in ("i", "s") or not body.endswith(SIPP):
            self.pelq.fail("tunnel", "bad tunnel POST t=%r body end %r" % (t, body[-4:]))
            return 400, b""
        link = self.tunnel_link(tid, headers.get("Cookie", ""))
        if len(body) > len(SIPP):
            try:
                messages = pelq_wire.StreamParser().feed(body[:-len(SIPP)])
            except (pelq_wire.ParseError, UnicodeDecodeError, ValueError) as e:
                self.pelq.fail("parse", "tunnel: %s" % e, link.account)
                rec.add(kind="tunnel_parse_error", error=str(e))
                return 400, b""
            for m in messages:
                self.pelq.handle(link, m)
        with self.lock:
            queue = self.tunnel_queues.setdefault(tid, [])
            out = b"".join(queue)
            del queue[:]
        return 200, out + SIPP


def make_handler(side, endpoint):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # A reply goes out at once: with Nagle on, a small last segment waits for the
        # client's delayed acknowledgement (about 40 ms on Linux).
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def reply(self, status, body, headers=(), content_type="text/xml; charset=utf-8"):
            try:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                # Headers and body in one write (one TLS record where they fit).
                self._headers_buffer.append(b"\r\n" + body)
                self.flush_headers()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        def body(self):
            n = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(n) if n else b""

        def do_GET(self):
            self.guarded(self.get)

        def do_POST(self):
            self.guarded(self.post)

        def guarded(self, work):
            try:
                work()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            except Exception:  # a fault of the service itself: visible, never a hang
                side.pelq.fail("internal", traceback.format_exc())
                self.reply(500, b"")

        def routed(self, body):
            path, _, query = self.path.partition("?")
            for route in side.routes:
                out = route(self.command, endpoint, path, query, self.headers, body)
                if out is not None:
                    if out[0] is not None:  # None: held until the service stops, unanswered
                        self.reply(out[0], out[1], out[2], out[3])
                    return True
            return False

        def get(self):
            if self.routed(b""):
                return
            path, _, query = self.path.partition("?")
            if endpoint != "http" and path == PIC_PATH:
                status, body, hs = side.picture(query)
                return self.reply(status, body, hs)
            self.reply(404, b"")

        def post(self):
            path, _, query = self.path.partition("?")
            body = self.body()
            if self.routed(body):
                return
            if endpoint == "http" and path in NAV_PATHS:
                status, out = side.navigation(NAV_PATHS[path], self.headers.get("Content-Type"),
                                              body)
                if status == "close":
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                return self.reply(status, out)
            if endpoint == "http" and path == GET_URI_PATH:
                return self.reply(*side.get_uri(self.headers.get("Content-Type"), body))
            if endpoint == "http" and path == "/tunnel":
                status, out = side.tunnel(query, self.headers, body)
                if status is None:
                    return
                return self.reply(status, out, content_type="application/oct-stream")
            if endpoint != "http" and path == SSO_PATH:
                status, out, hs = side.sso(self.headers.get("Content-Type"), body, endpoint,
                                           self.headers.get("Cookie") or "")
                return self.reply(status, out, hs)
            self.reply(404, b"")

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, handler, context=None):
        self.context = context
        super().__init__(("127.0.0.1", 0), handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context is not None:
            # The handshake runs in the handler's thread: a client that refuses
            # our certificate must not stall the accepting thread.
            sock = self.context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx
