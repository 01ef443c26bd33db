#!/usr/bin/python3
"""Loopback HTTP counterparts for the HTTP client and web queue tests.

Started once per test suite. Makes a fresh folder, a test CA and server
certificates with the openssl command, and starts on 127.0.0.1 (ports picked
now):

  nginx      plain HTTP and HTTPS (HTTP/2 offered over TLS): cookies, redirects,
             a 404 with an HTML body, a large static body (with a length,
             chunked, and trickled at 4 KiB/s)
  recorder   this script's own HTTP server, which shows exactly what arrived
             (raw request bytes, multipart parts through email.parser), holds
             requests on demand and stalls on demand; as a misbehaving peer it
             also sends an endless chunked body or trickles one byte at a time
  tinyproxy  with Basic authentication
  s_server   two `openssl s_server` instances: a self-signed certificate and a
             CA-signed certificate for another host name
  blackhole  a port whose full accept queue leaves every connect hanging

When everything answers it prints `key=value` lines and then `ready`. It runs
until its standard input closes (the test process ended, however it ended),
then stops every server it started and removes its folder. On a failure it
prints `error=<text>` and exits.
"""

import email.parser
import email.policy
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

LARGE_BODY_SIZE = 8 * 1024 * 1024
LARGE_TEXT_SIZE = 32 * 1024 * 1024
PROXY_USER = "talvexproxy"
PROXY_PASSWORD = "pr0xy-secret"


def reserve_port():
    """A port kept bound (not listening, SO_REUSEADDR) until the server is up.

    While it is bound no other process is handed the same port, yet the server
    (which sets SO_REUSEADDR too) can bind and listen on it.
    """
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    return s


def wait_port(port, proc, name, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"{name} exited with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"{name} did not listen on {port}")


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(d):
    """CA, a server certificate for 127.0.0.1/localhost, a wrong-name one, a self-signed one."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Talvex Test CA", cwd=d)

    def signed(name, san):
        run("openssl", "req", *ec, "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={name}", cwd=d)
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={san}\n")
        run("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=d)

    signed("server", "IP:127.0.0.1,DNS:localhost")
    signed("wrongname", "DNS:wrong.example")
    run("openssl", "req", "-x509", *ec, "-keyout", "selfsigned.key", "-out", "selfsigned.pem",
        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", cwd=d)


NGINX_CONF = """
worker_processes 1;
{user}
pid {d}/nginx.pid;
error_log {d}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {d}/ngx-body;
  proxy_temp_path {d}/ngx-proxy;
  fastcgi_temp_path {d}/ngx-fastcgi;
  uwsgi_temp_path {d}/ngx-uwsgi;
  scgi_temp_path {d}/ngx-scgi;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{http_port};
    listen 127.0.0.1:{https_port} ssl http2;
    ssl_certificate {d}/server.pem;
    ssl_certificate_key {d}/server.key;
    root {d}/www;
    location = /cookie {{
      add_header Set-Cookie "ssic=abc123; Path=/; HttpOnly" always;
      add_header Set-Cookie "Other=Upper; Domain=127.0.0.1" always;
      default_type text/plain;
      return 200 "cookie body";
    }}
    location = /redirect {{ return 302 /final.txt; }}
    location = /redirect-loop {{ return 302 /redirect-loop; }}
    location = /to-plain {{ return 302 http://127.0.0.1:{http_port}/final.txt; }}
    location = /xml {{ default_type text/xml; return 200 "<root><a>1</a></root>"; }}
    location = /notxml {{ default_type text/xml; return 200 "this is <not xml"; }}
    location = /hello {{ default_type text/plain; return 200 "hello"; }}
    # The large body without a length (chunked), and the large body trickled.
    location = /chunked.bin {{
      alias {d}/www/large.bin;
      add_after_body /final.txt;
      addition_types *;
    }}
    location = /slow.bin {{ alias {d}/www/large.bin; limit_rate 4k; }}
  }}
}}
"""

TINYPROXY_CONF = """
Port {port}
Listen 127.0.0.1
Timeout 60
MaxClients 50
LogLevel Error
LogFile "{d}/tinyproxy.log"
PidFile "{d}/tinyproxy.pid"
BasicAuth {user} {password}
{runas}
"""


class Recorder(http.server.BaseHTTPRequestHandler):
    """Answers with what arrived, so tests check the client's bytes, not ours."""

    protocol_version = "HTTP/1.1"
    lock = threading.Lock()
    held_now = 0
    held_max = 0
    trickling = 0
    arrivals = []
    # Held requests wait for a permit (`/release?n=K`) or for `/release`
    # (all of them, now and later, until `/reset`).
    gate = threading.Condition(lock)
    permits = 0
    release_all = False

    def log_message(self, *args):
        pass

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def raw_request(self, body):
        head = self.requestline.encode("latin-1") + b"\r\n"
        for k, v in self.headers.raw_items():
            head += k.encode("latin-1") + b": " + v.encode("latin-1") + b"\r\n"
        return head + b"\r\n" + body

    def handle_any(self):
        body = self.read_body()
        path = self.path.split("?", 1)[0]
        if path == "/echo":
            self.send(200, self.raw_request(body), [("Content-Type", "application/octet-stream")])
        elif path == "/multipart":
            self.send(200, self.parse_multipart(body), [("Content-Type", "text/plain")])
        elif path == "/status":
            code = int(self.path.split("code=", 1)[1])
            self.send(code, b"<html><body>status page</body></html>", [("Content-Type", "text/html")])
        elif path == "/redirect-nobody":
            # A 3xx without any body whose Set-Cookie must survive the followed redirect.
            self.send(302, b"", [("Location", "/final"), ("Set-Cookie", "ssic=fromredirect; Path=/")])
        elif path == "/redirect307":
            # The client must send its whole body again to the new place.
            self.send(307, b"", [("Location", "/echo")])
        elif path == "/final":
            self.send(200, b"final body", [("Content-Type", "text/plain")])
        elif path == "/hold":
            self.hold()
        elif path == "/stats":
            with Recorder.lock:
                text = (f"held={Recorder.held_now}\nmax={Recorder.held_max}\n"
                        f"order={','.join(Recorder.arrivals)}\ntrickling={Recorder.trickling}\n")
            self.send(200, text.encode(), [("Content-Type", "text/plain")])
        elif path == "/release":
            with Recorder.gate:
                if "n=" in self.path:
                    Recorder.permits += int(self.path.split("n=", 1)[1])
                else:
                    Recorder.release_all = True
                Recorder.gate.notify_all()
            self.send(200, b"released")
        elif path == "/reset":
            with Recorder.gate:
                Recorder.release_all = True  # frees what a previous test left held
                Recorder.gate.notify_all()
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                with Recorder.lock:
                    if Recorder.held_now == 0 and Recorder.trickling == 0:
                        break
                time.sleep(0.01)
            with Recorder.gate:
                Recorder.held_max = 0
                Recorder.arrivals = []
                Recorder.permits = 0
                Recorder.release_all = False
            self.send(200, b"reset")
        elif path == "/stall":
            self.stall()
        elif path == "/endless-chunked":
            self.endless_chunked()
        elif path == "/trickle":
            self.trickle()
        else:
            self.send(404, b"unknown")

    do_GET = handle_any
    do_POST = handle_any

    def parse_multipart(self, body):
        ctype = self.headers.get("Content-Type", "")
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
        lines = [f"multipart={int(msg.is_multipart())}", f"defects={len(msg.defects)}"]
        for part in (msg.iter_parts() if msg.is_multipart() else []):
            cd = part.get("Content-Disposition", "")
            data = part.get_payload(decode=True) or b""
            lines.append("\t".join(["part", part.get_param("name", "", "content-disposition"),
                                    part.get_param("filename", "", "content-disposition"),
                                    part.get_content_type(), str(len(data)), data[:32].hex(),
                                    str(len(part.defects)), cd]))
        return ("\n".join(lines) + "\n").encode()

    def hold(self):
        tag = self.path.split("tag=", 1)[1] if "tag=" in self.path else "?"
        with Recorder.gate:
            Recorder.arrivals.append(tag)
            Recorder.held_now += 1
            Recorder.held_max = max(Recorder.held_max, Recorder.held_now)
            Recorder.gate.wait_for(lambda: Recorder.release_all or Recorder.permits > 0, 30)
            if Recorder.permits > 0 and not Recorder.release_all:
                Recorder.permits -= 1
            Recorder.held_now -= 1
        self.send(200, tag.encode(), [("Content-Type", "text/plain")])

    def endless_chunked(self):
        # A chunked body that never ends, sent as fast as the client reads.
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"%x\r\n" % 65536 + b"e" * 65536 + b"\r\n"
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
        self.close_connection = True

    def trickle(self):
        # A byte every `ms` milliseconds (20 by default) of an announced 1 MiB
        # body: never stalled, never done.
        ms = int(self.path.split("ms=", 1)[1]) if "ms=" in self.path else 20
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        with Recorder.lock:
            Recorder.trickling += 1
        try:
            for _ in range(1 << 20):
                self.wfile.write(b"t")
                self.wfile.flush()
                time.sleep(ms / 1000.0)
        except OSError:
            pass
        finally:
            with Recorder.lock:
                Recorder.trickling -= 1
        self.close_connection = True

    def stall(self):
        # Accept, read the request, then send nothing until the client gives up.
        self.connection.settimeout(None)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        self.close_connection = True


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    d = tempfile.mkdtemp(prefix="talvex-http-")
    procs = []
    is_root = os.geteuid() == 0
    try:
        make_certificates(d)
        www = os.path.join(d, "www")
        os.makedirs(www)
        with open(os.path.join(www, "final.txt"), "wb") as f:
            f.write(b"the final body\n")
        with open(os.path.join(www, "large.bin"), "wb") as f:
            block = bytes(range(256)) * 4096
            for _ in range(LARGE_BODY_SIZE // len(block)):
                f.write(block)
        with open(os.path.join(www, "large.txt"), "wb") as f:
            line = b"the quick brown fox jumps over the lazy dog, line of a large text body\n"
            f.write(line * (LARGE_TEXT_SIZE // len(line)) + b"x" * (LARGE_TEXT_SIZE % len(line)))
        for i in range(64):
            with open(os.path.join(www, f"small{i}.txt"), "wb") as f:
                f.write(b"x" * 1024)

        reserved = {k: reserve_port() for k in ("http", "https", "proxy", "selfsigned", "wrongname", "closed")}
        ports = {k: r.getsockname()[1] for k, r in reserved.items()}
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(NGINX_CONF.format(d=d, http_port=ports["http"], https_port=ports["https"],
                                      user="user root;" if is_root else ""))
        procs.append(("nginx", ports["http"], subprocess.Popen(
            ["nginx", "-c", os.path.join(d, "nginx.conf"), "-p", d, "-g", "daemon off;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))

        with open(os.path.join(d, "tinyproxy.conf"), "w") as f:
            f.write(TINYPROXY_CONF.format(port=ports["proxy"], d=d, user=PROXY_USER, password=PROXY_PASSWORD,
                                          runas="User root\nGroup root" if is_root else ""))
        procs.append(("tinyproxy", ports["proxy"], subprocess.Popen(
            ["tinyproxy", "-d", "-c", os.path.join(d, "tinyproxy.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))

        for name in ("selfsigned", "wrongname"):
            procs.append((name, ports[name], subprocess.Popen(
                ["openssl", "s_server", "-quiet", "-www", "-accept", f"127.0.0.1:{ports[name]}",
                 "-cert", os.path.join(d, f"{name}.pem"), "-key", os.path.join(d, f"{name}.key")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))

        # A port whose accept queue is full: connecting there never completes.
        blackhole = socket.socket()
        blackhole.bind(("127.0.0.1", 0))
        blackhole.listen(0)
        ports["blackhole"] = blackhole.getsockname()[1]
        fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            try:
                filler.connect(("127.0.0.1", ports["blackhole"]))
            except BlockingIOError:
                pass
            fillers.append(filler)

        recorder = QuietServer(("127.0.0.1", 0), Recorder)
        ports["recorder"] = recorder.server_address[1]
        threading.Thread(target=recorder.serve_forever, daemon=True).start()

        for name, port, proc in procs:
            wait_port(port, proc, name)
        wait_port(ports["https"], procs[0][2], "nginx https")
        for name, r in reserved.items():
            if name != "closed":  # the closed port stays bound and never listens
                r.close()

        out = [f"{k}_port={v}" for k, v in ports.items()]
        out += [f"ca_file={d}/ca.pem", f"dir={d}", f"large_size={LARGE_BODY_SIZE}",
                f"large_text_size={LARGE_TEXT_SIZE}",
                f"proxy_user={PROXY_USER}", f"proxy_password={PROXY_PASSWORD}", "ready"]
        sys.stdout.write("\n".join(out) + "\n")
        sys.stdout.flush()
        sys.stdin.read()  # until the test process closes its end
    except Exception as e:  # reported to the test, which fails with the text
        detail = getattr(e, "stderr", b"") or b""
        sys.stdout.write(f"error={e} {detail.decode(errors='replace').strip()}\n".replace("\n", " ") + "\n")
        sys.stdout.flush()
    finally:
        for _, _, proc in procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for _, _, proc in procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
