"""The share relay: a TCP relay for the share-content channels.

Each end of one relayed share connects and sends a 36-byte hello:

    offset 0   0x91, 0x01 (hello), 0x80, 12 (additional-header length)
    offset 4   low 32 bits of the file size (little-endian)
    offset 8   the session GUID (16 bytes, first three groups little-endian)
    offset 24  the sender's service id, then the two parts of the relay
               credential, each an unsigned 32-bit little-endian number

The relay answers every hello with 28 bytes whose byte 24 is the result
(0 accepted, 1 refused: a malformed hello or a credential it did not hand
out), and pairs the two connections whose session GUIDs are equal. Once
paired, it forwards every byte from one to the other, both ways, until one
side closes. A third hello for a session already paired is refused.

Run standalone for tests: python3 service_share.py [--credential A.B ...];
it prints "relay_port=N" and "ready", and stops when its stdin closes.

The share-content store (ShareStore) keeps shared files for block
transfers over HTTP. An upload is one multipart POST per block (field
"UploadFile", a "Range: bytes=A-B" header naming the block's place); the
first block of a file carries "?FileSize=N" (and "&To=" the receivers) and
is answered with <results upload="..." download="..."/>: where the later
blocks go and where the receiver fetches the file. Downloads are served by
nginx from the store's folder (real ranged answers), in front of which the
store's own paths sit: /dl/ok (ranged like nginx) and the misbehaving
/dl/whole, /dl/shifted, /dl/busy and /dl/stall. Tests script answers with POST /_script and read every request
with GET /_log (JSON).

Run the store standalone: python3 service_share.py --store; it prints
"store_port=N", "nginx_port=M", "store_dir=D", "nginx_log=L" and "ready".
"""

import argparse
import email.parser
import email.policy
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

from service_relay import pump, read_exactly

HELLO = struct.Struct("<BBBBI16sIII")


def reply(result, session=b"\0" * 16):
    return struct.pack("<BBBBI16sI", 0x91, 0x81, 0x80, 4, 0, session, result)



class ShareRelay:
    def __init__(self, credentials=None, host="127.0.0.1"):
        # None: any credential; else the set of (first, second) pairs handed out.
        self.credentials = credentials
        self.lock = threading.Lock()
        self.waiting = {}      # session bytes -> connection
        self.paired = set()
        self.hellos = []       # (session, size, sid, c1, c2) as received, for tests
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = read_exactly(conn, 36)
        if data is None:
            conn.close()
            return
        b0, kind, mode, extra, size, session, sid, c1, c2 = HELLO.unpack(data)
        with self.lock:
            self.hellos.append((session, size, sid, c1, c2))
        good = b0 >> 4 == 9 and kind == 0x01 and extra == 12
        if self.credentials is not None and (c1, c2) not in self.credentials:
            good = False
        peer = None
        with self.lock:
            if good and session in self.paired:
                good = False
            elif good:
                peer = self.waiting.pop(session, None)
                if peer is None:
                    self.waiting[session] = conn
                else:
                    self.paired.add(session)
        if not good:
            conn.sendall(reply(1, session))
            conn.close()
            return
        conn.sendall(reply(0, session))
        if peer is not None:
            threading.Thread(target=pump, args=(conn, peer, 65536), daemon=True).start()
            threading.Thread(target=pump, args=(peer, conn, 65536), daemon=True).start()

    def stop(self):
        self.sock.close()


class ShareStore:
    """The HTTP share-content store; uploads land in `folder`, one file per share."""

    def __init__(self, folder, public_base=None, host="127.0.0.1"):
        self.folder = folder
        # Where receivers fetch from: nginx in front of the store, or (None) the store itself.
        self.public_base = public_base
        self.lock = threading.Lock()
        self.log = []
        self.script = {"upload": [], "download": []}
        self.sizes = {}
        self.stop_event = threading.Event()
        store = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body=b"", headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                store.get(self)

            def do_POST(self):
                n = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(n)
                store.post(self, body)

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        if self.public_base is None:
            self.public_base = "http://%s:%d" % (host, self.port)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def record(self, handler, **extra):
        entry = {
            "method": handler.command,
            "path": handler.path,
            "range": handler.headers.get("Range"),
            "cookie": handler.headers.get("Cookie"),
            "pragma": handler.headers.get("Pragma"),
            "agent": handler.headers.get("User-Agent"),
        }
        entry.update(extra)
        with self.lock:
            self.log.append(entry)
        return entry

    def scripted(self, kind):
        with self.lock:
            return self.script[kind].pop(0) if self.script[kind] else None

    @staticmethod
    def parse_range(text):
        if not text or not text.startswith("bytes="):
            return None
        a, _, b = text[6:].partition("-")
        try:
            return int(a), int(b)
        except ValueError:
            return None

    def post(self, h, body):
        url = urllib.parse.urlsplit(h.path)
        if url.path == "/_script":
            with self.lock:
                for k, v in json.loads(body).items():
                    self.script[k] = list(v)
            return h.answer(200)
        if "upload" not in url.path.lower():
            return h.answer(404)
        ctype = h.headers.get("Content-Type", "")
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode() + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
        parts = [p for p in msg.iter_parts()] if msg.is_multipart() else []
        field = filename = part_type = None
        data = b""
        if len(parts) == 1:
            p = parts[0]
            field = p.get_param("name", header="content-disposition")
            filename = p.get_filename()
            part_type = p.get_content_type()
            data = p.get_payload(decode=True) or b""
        rng = self.parse_range(h.headers.get("Range"))
        query = urllib.parse.parse_qs(url.query)
        entry = self.record(h, field=field, filename=filename, type=part_type,
                            length=len(data), parts=len(parts), query=query)
        status = self.scripted("upload")
        if status == "notxml":  # a success whose body is no `results` document
            entry["status"] = 200
            return h.answer(200, b"<html>busy</html>", [("Content-Type", "text/html")])
        if status is not None:
            entry["status"] = status
            return h.answer(status)
        if field != "UploadFile" or rng is None or rng[1] - rng[0] + 1 != len(data):
            entry["status"] = 400
            return h.answer(400)
        if "FileSize" in query:
            sid = uuid.uuid4().hex
            with self.lock:
                self.sizes[sid] = int(query["FileSize"][0])
            open(os.path.join(self.folder, sid), "wb").close()
        else:
            sid = query.get("id", [""])[0]
            if sid not in self.sizes:
                entry["status"] = 404
                return h.answer(404)
        with open(os.path.join(self.folder, sid), "r+b") as f:
            f.seek(rng[0])
            f.write(data)
        entry["status"] = 200
        entry["id"] = sid
        if "FileSize" not in query:
            return h.answer(200, b"OK")
        xml = '<?xml version="1.0" encoding="utf-8"?><results upload="%s" download="%s"/>' % (
            self.upload_base(h) + "/upload/next?id=" + sid, self.public_base + "/share/" + sid)
        h.answer(200, xml.encode(), [("Content-Type", "text/xml; charset=utf-8")])

    def upload_base(self, h):
        # Behind nginx the Host header names nginx, which passes the later blocks on too.
        return "http://" + h.headers.get("Host", "127.0.0.1:%d" % self.port)

    def get(self, h):
        url = urllib.parse.urlsplit(h.path)
        if url.path == "/_log":
            with self.lock:
                body = json.dumps(self.log).encode()
            return h.answer(200, body, [("Content-Type", "application/json")])
        parts = url.path.split("/")  # "", "dl", kind, id
        if len(parts) == 3 and parts[1] == "share":  # without nginx the store serves its files
            parts = ["", "dl", "ok", parts[2]]
        if len(parts) != 4 or parts[1] != "dl":
            self.record(h, status=404)
            return h.answer(404)
        kind, sid = parts[2], parts[3]
        entry = self.record(h)
        status = self.scripted("download")
        if status is not None:
            entry["status"] = status
            return h.answer(status)
        try:
            with open(os.path.join(self.folder, sid), "rb") as f:
                data = f.read()
        except OSError:
            entry["status"] = 404
            return h.answer(404)
        rng = self.parse_range(h.headers.get("Range")) or (0, len(data) - 1)
        if kind == "stall":
            entry["status"] = 0
            self.stop_event.wait(120)
            return
        if kind == "busy":
            entry["status"] = 503
            return h.answer(503)
        if kind == "whole":
            entry["status"] = 200
            return h.answer(200, data)
        if kind == "ok":
            a, b = rng[0], min(rng[1], len(data) - 1)
            entry["status"] = 206
            return h.answer(206, data[a:b + 1],
                            [("Content-Range", "bytes %d-%d/%d" % (a, b, len(data)))])
        if kind == "shifted":
            a, b = rng[0] + 1, min(rng[1] + 1, len(data) - 1)
            entry["status"] = 206
            return h.answer(206, data[a:b + 1],
                            [("Content-Range", "bytes %d-%d/%d" % (a, b, len(data)))])
        entry["status"] = 404
        h.answer(404)

    def stop(self):
        self.stop_event.set()
        self.server.shutdown()


NGINX_CONF = """
worker_processes 1;
{user}
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 64; }}
http {{
  log_format share '$request_method $request_uri $http_range $status $bytes_sent c=$http_cookie';
  access_log {d}/access.log share;
  client_body_temp_path {d}/b; proxy_temp_path {d}/p; fastcgi_temp_path {d}/f;
  uwsgi_temp_path {d}/u; scgi_temp_path {d}/s;
  client_max_body_size 1m;
  server {{
    listen 127.0.0.1:{port};
    location /share/ {{ alias {files}/; default_type application/octet-stream; }}
    location / {{
      proxy_pass http://127.0.0.1:{store};
      proxy_set_header Host $host:$server_port;
      proxy_http_version 1.1;
      proxy_buffering off;
      proxy_request_buffering on;
    }}
  }}
}}
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_store(work):
    """The store behind nginx in `work`: (store, nginx process, nginx port, access log)."""
    files = os.path.join(work, "files")
    os.makedirs(files, exist_ok=True)
    for attempt in range(5):
        port = free_port()
        store = ShareStore(files, "http://127.0.0.1:%d" % port)
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(d=work, port=port, files=files, store=store.port,
                                      user="user root;" if os.geteuid() == 0 else ""))
        proc = subprocess.Popen(["nginx", "-c", conf, "-p", work, "-g", "daemon off;"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                return store, proc, port, os.path.join(work, "access.log")
            except OSError:
                time.sleep(0.05)
        proc.kill()
        proc.wait()
        store.stop()
    raise RuntimeError("nginx did not start")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--credential", action="append", default=None,
                    help="a credential A.B the relay accepts (default: any)")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--store", action="store_true",
                    help="run the HTTP share-content store behind nginx instead")
    a = ap.parse_args()
    if a.store:
        work = tempfile.mkdtemp(prefix="talvex-store-")
        try:
            store, proc, port, log = start_store(work)
        except RuntimeError as e:
            print("error=%s" % e)
            print("ready", flush=True)
            shutil.rmtree(work, ignore_errors=True)
            return
        print("store_port=%d" % store.port)
        print("nginx_port=%d" % port)
        print("store_dir=%s" % store.folder)
        print("nginx_log=%s" % log)
        print("ready", flush=True)
        sys.stdin.read()
        proc.terminate()
        proc.wait()
        store.stop()
        shutil.rmtree(work, ignore_errors=True)
        return
    creds = None
    if a.credential:
        creds = {tuple(int(x) for x in c.split(".")) for c in a.credential}
    relay = ShareRelay(creds, a.host)
    print("relay_port=%d" % relay.port)
    print("ready", flush=True)
    sys.stdin.read()
    relay.stop()


if __name__ == "__main__":
    main()
