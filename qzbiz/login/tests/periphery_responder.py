"""Loopback stand-ins of the service's HTTP(S) addresses for the account tests:
account operations, weather, personal info, portraits and the network test.

Argument: the folder of the local servers (server.pem/server.key signed by
their test CA). Serves plain HTTP and HTTPS on 127.0.0.1 and, when asked with
a second argument "proxy", starts tinyproxy with Basic authentication and a
request log. Prints "http=N", "https=N" (and "proxy=N", "proxy_log=PATH"),
then "ready"; afterwards one JSON line per request, written before it is
answered: method, path, query and form (urllib.parse.parse_qs), headers (lower
case), tls flag and the body in hex. The path picks a canned answer
(ANSWERS) or "/status/N". Ends with its standard input.
"""
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

X = "text/xml"
ANSWERS = {
    # weather
    "/weather/GetWeatherInfo.aspx": (200, X, b'<weather-info><display><city>Talvex City</city></display>'
        b'<weather><date>2026-12-19</date><description>sunny</description><temperature>1~9</temperature>'
        b'<wind-direction>N</wind-direction><wind-power>3</wind-power><code>0;1</code></weather>'
        b'<weather><date>2026-12-20</date><code>7</code></weather></weather-info>'),
    "/nocity/GetWeatherInfo.aspx": (200, X, b'<weather-info><display/><weather><code></code></weather></weather-info>'),
    "/empty/GetWeatherInfo.aspx": (200, X, b'<weather-info/>'),
    "/other/GetWeatherInfo.aspx": (200, X, b'<other><weather/></other>'),
    "/text/GetWeatherInfo.aspx": (200, X, b'not xml'),
    "/fail/GetWeatherInfo.aspx": (503, X, b'<weather-info><weather/></weather-info>'),
    # account operations
    "/acct/fee": (200, X, b'<results><fee version="3" text="fee text" second-text="more"/></results>'),
    "/acct/fee-partial": (200, X, b'<results><fee text="only"/></results>'),
    "/acct/agreement": (200, X, b'<results><agreement version="2">agree &amp; sign</agreement></results>'),
    "/acct/agreement-empty": (200, X, b'<results><agreement version="2"/></results>'),
    "/acct/pic": (200, X, b'<results><pic-certificate id="p1" pic="QUJD"/></results>'),
    "/acct/pic-empty": (200, X, b'<results><pic-certificate id="p1" pic=""/></results>'),
    "/acct/none": (200, X, b'<results/>'),
    "/acct/ok": (200, X, b"<results/>"),
    "/acct/other": (200, X, b'<other/>'),
    "/acct/text": (200, X, b'not xml'),
    "/acct/e401": (500, X, b'<results><error code="-401"/></results>'),
    "/acct/e104": (500, X, b'<results><error code="-104"/></results>'),
    "/acct/e400": (500, X, b'<results><error code="-400"/></results>'),
    "/acct/e999": (500, X, b'<results><error code="-999"/></results>'),
    "/acct/user": (200, X, b'<results><user sid="9100" uri="sip:9100@talvex.example" free-end-month="2027-01" '
                   b'is-fresh-user="1" is-free-user="0"/></results>'),
    "/acct/user-bare": (200, X, b'<results><user sid="9100" is-fresh-user="x"/></results>'),
    "/acct/st200": (200, X, b'<results status-code="200"/>'),
    "/acct/st-1": (200, X, b'<results status-code="-1"/>'),
    "/acct/st486": (200, X, b'<results status-code="486"/>'),
    "/acct/stbad": (200, X, b'<results status-code="x"/>'),
    # personal info
    "/profile/get": (200, X, b'<results><personal version="7" nickname="from http" impresa="hi"/></results>'),
    "/profile/set": (200, X, b'<results><personal version="8" nickname="set over http"/></results>'),
    "/profile/empty": (200, X, b''),
    # portraits
    "/portrait/empty": (200, "image/jpeg", b''),
    "/portrait/upload": (200, "text/plain", b'424242'),
    "/portrait/upload-neg": (200, "text/plain", b'-7'),
    "/portrait/upload-page": (200, "text/html", b'<html>error</html>'),
    # network test
    "/nav/ok": (200, X, b'<config><servers version="1"><pelq-proxy>127.0.0.1:1</pelq-proxy></servers></config>'),
    "/nav/noservers": (200, X, b'<config><client/></config>'),
    "/nav/text": (200, X, b'not xml'),
    "/tc/ok": (200, "text/plain", b'ok'),
    "/tc/204": (204, "text/plain", b''),
}
count = [0]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        path, _, query = self.path.partition("?")
        ctype = self.headers.get("Content-Type") or ""
        form = {}
        if ctype.startswith("application/x-www-form-urlencoded"):
            form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True)
        with lock:
            count[0] += 1
            serial = count[0]
            sys.stdout.write(json.dumps({
                "m": self.command, "p": path, "raw": self.path,
                "q": urllib.parse.parse_qs(query, keep_blank_values=True), "f": form,
                "h": {k.lower(): v for k, v in self.headers.items()},
                "tls": int(isinstance(self.connection, ssl.SSLSocket)), "b": body.hex()}) + "\n")
            sys.stdout.flush()
        if path.startswith("/status/"):
            status, ct, data = int(path.rsplit("/", 1)[1]), "text/html", b"<html>status page</html>"
        elif path.startswith("/portrait/img"):
            status, ct, data = 200, "image/jpeg", b"\xff\xd8\xff\xe0IMG-%d\xff\xd9" % serial
        else:
            status, ct, data = ANSWERS.get(path, (404, "text/plain", b"unknown"))
        self.send_response(status)
        self.send_header("Content-Type", ct)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


TINYPROXY_CONF = """Port {port}
Listen 127.0.0.1
Timeout 60
MaxClients 20
LogLevel Info
LogFile "{d}/tinyproxy.log"
PidFile "{d}/tinyproxy.pid"
BasicAuth {user} {password}
{runas}
"""


def main():
    folder = sys.argv[1]
    plain = Server(("127.0.0.1", 0), Handler)
    tls = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    for s in (plain, tls):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("http=%d" % plain.server_address[1])
    print("https=%d" % tls.server_address[1])
    proxy = None
    d = None
    if len(sys.argv) > 2 and sys.argv[2] == "proxy":
        d = tempfile.mkdtemp(prefix="talvex-tc-")
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        runas = "User root\nGroup root" if os.geteuid() == 0 else ""
        with open(os.path.join(d, "tinyproxy.conf"), "w") as f:
            f.write(TINYPROXY_CONF.format(port=port, d=d, user=sys.argv[3], password=sys.argv[4], runas=runas))
        proxy = subprocess.Popen(["tinyproxy", "-d", "-c", os.path.join(d, "tinyproxy.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.02)
        print("proxy=%d" % port)
        print("proxy_log=%s/tinyproxy.log" % d)
    print("ready", flush=True)
    sys.stdin.read()
    if proxy:
        proxy.terminate()
        proxy.wait()
    plain.shutdown()
    tls.shutdown()


if __name__ == "__main__":
    main()
