"""What the qzbiz tests' loopback HTTP stand-ins share.

`Handler` answers quietly, replies with a text/xml body, and returns at GET
/last what the script recorded of the last POST. `serve` prints the port on one
line, then answers until standard input closes.
"""
import http.server
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    last = [b""]

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply(200, self.last[0])


def serve(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()
