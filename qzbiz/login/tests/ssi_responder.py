"""A single sign-in counterpart for the tests, written from the wire description.

HTTPS on 127.0.0.1 with the certificate the local servers made (argument: their
folder). Prints "port=N", then "ready"; afterwards one line per request:
"form <path> <json of urllib.parse.parse_qs of the body> <json of headers>".
The answer depends on the path:
  /ok        200, the user with uri, mobile-no, user-id 5, credentials, ssic cookie
  /noid      200, the user without user-id
  /badid     200, a user-id holding "../"
  /nouser    200 without a user element
  /pic       421 with a verification element until the form carries a pic, then as /ok
  /bare421   421 without a verification element
  /status    500
The script ends with its standard input.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse

OK = (b'<results><user uri="sip:9001@talvex.example;p=1" mobile-no="13800000000" '
      b'user-id="5" user-status="101"><credentials kernel="k3rnel">'
      b'<credential domain="talvex.example" c="c1"/></credentials></user></results>')
NOID = b'<results><user uri="sip:9001@talvex.example;p=1" mobile-no="13900000000"/></results>'
BADID = b'<results><user uri="sip:9001@talvex.example;p=1" user-id="../x"/></results>'
NOUSER = b'<results/>'
VERIFY = (b'<results><verification algorithm="picc-ChineseText" type="GeneralPic" '
          b'text="type the code" tips="case matters" refer-url="https://help.example/"/></results>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, cookie=False):
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        if cookie:
            self.send_header("Set-Cookie", "ssic=s5ic; Path=/")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("utf-8")
        form = urllib.parse.parse_qs(raw, keep_blank_values=True, strict_parsing=False)
        headers = {k.lower(): v for k, v in self.headers.items()}
        path = self.path
        sys.stdout.write("form %s %s %s\n" % (path, json.dumps(form), json.dumps(headers)))
        sys.stdout.flush()
        if path == "/ok":
            self.send(200, OK, cookie=True)
        elif path == "/noid":
            self.send(200, NOID)
        elif path == "/badid":
            self.send(200, BADID)
        elif path == "/nouser":
            self.send(200, NOUSER)
        elif path == "/pic":
            if "pic" in form:
                self.send(200, OK, cookie=True)
            else:
                self.send(421, VERIFY)
        elif path == "/bare421":
            self.send(421, b"<results/>")
        else:
            self.send(500, b"")


def main():
    folder = sys.argv[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port=%d" % server.server_address[1])
    print("ready", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
