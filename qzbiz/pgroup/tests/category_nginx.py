#!/usr/bin/env python3
"""nginx on a free 127.0.0.1 port serving a group-category document.

Prints the port and then the access log's path, one a line; serves until its
standard input closes. Paths: /cat (the document, whatever the query), /error
(500), /notxml; anything else is 404.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

CATEGORIES = """<?xml version="1.0" encoding="utf-8"?>
<results>
  <group-category version="12">
    <category id="1" value="Hobbies">
      <category id="11" value="Music">
        <category id="111" value="Too deep"/>
      </category>
      <category id="12" value="\u65C5\u884C"/>
    </category>
    <category id="2" value="Work"/>
  </group-category>
</results>
"""

CONF = """
worker_processes 1;
{user}
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 64; }}
http {{
  log_format plain '$request_uri $status';
  access_log {d}/access.log plain;
  client_body_temp_path {d}/b; proxy_temp_path {d}/p; fastcgi_temp_path {d}/f;
  uwsgi_temp_path {d}/u; scgi_temp_path {d}/s;
  server {{
    listen 127.0.0.1:{port};
    location = /cat {{ default_type text/xml; alias {d}/cat.xml; }}
    location = /error {{ return 500; }}
    location = /notxml {{ default_type text/xml; return 200 "<results><group-category"; }}
  }}
}}
"""


def main():
    d = tempfile.mkdtemp(prefix="talvex-cat-")
    with open(os.path.join(d, "cat.xml"), "w", encoding="utf-8") as f:
        f.write(CATEGORIES)
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    with open(os.path.join(d, "nginx.conf"), "w") as f:
        f.write(CONF.format(d=d, port=port, user="user root;" if os.geteuid() == 0 else ""))
    proc = subprocess.Popen(["nginx", "-c", os.path.join(d, "nginx.conf"), "-p", d,
                             "-g", "daemon off;"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    # Ready once the port answers.
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            break
        except OSError:
            if proc.poll() is not None:
                sys.exit("nginx did not start")
            import time
            time.sleep(0.02)
    print(port, flush=True)
    print(os.path.join(d, "access.log"), flush=True)
    try:
        sys.stdin.read()
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
