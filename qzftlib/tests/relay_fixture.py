"""The loopback service's transfer relays for the engine's tests, plus tinyproxy with Basic
authentication (its log at LogLevel Connect shows every CONNECT line) when asked.

Arguments: the relay credential, then optionally a network namespace to serve in, the address
to listen on there, and HOST:PORT for a plain forwarding port.
Prints tcp_relay_port, http_relay_port, closed_port (nothing listens there), control_port,
proxy_port, proxy_user, proxy_password, proxy_log and forward_port, then ready; stops when stdin
closes.
The control port takes one line per connection and answers one line:
    http_mode MODE | tcp_mode MODE      (service_relay's fault modes)
    stats                               (the HTTP relay's requests, as JSON)
    tcp_seen                            (the TCP relay's messages, as JSON)
"""
import json, os, shutil, socket, socketserver, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "testing", "service"))
import service_relay

USER, PASSWORD = "relayuser", "relay-secret"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def enter_netns(name):
    # The relays of a test lab live in a namespace of their own (a third "machine").
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/var/run/netns/" + name, os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


def main():
    args = sys.argv[1:]
    credential = args[0] if args else None
    host = "127.0.0.1"
    if len(args) >= 3:  # credential, namespace, listening address
        enter_netns(args[1])
        host = args[2]
    tcp = service_relay.TcpRelay(credential, host)
    web = service_relay.HttpRelay(credential, host)
    forward = None
    if len(args) >= 4:  # a plain forwarding port to HOST:PORT (benchmark yardstick)
        h, p = args[3].rsplit(":", 1)
        forward = service_relay.Forwarder((h, int(p)), host)

    class Control(socketserver.StreamRequestHandler):
        def handle(self):
            words = self.rfile.readline().decode().split()
            if words[:1] == ["http_mode"]:
                web.mode = words[1]
                out = "ok"
            elif words[:1] == ["tcp_mode"]:
                tcp.mode = words[1]
                out = "ok"
            elif words[:1] == ["stats"]:
                out = json.dumps(web.stats())
            elif words[:1] == ["tcp_seen"]:
                with tcp.lock:
                    out = json.dumps(tcp.seen)
            else:
                out = "error"
            self.wfile.write((out + "\n").encode())

    control = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Control)
    control.daemon_threads = True
    threading.Thread(target=control.serve_forever, args=(0.05,), daemon=True).start()
    work = tempfile.mkdtemp(prefix="relayfx")
    proxy, proxy_port = None, 0
    if shutil.which("tinyproxy"):
        proxy_port = free_port()
        conf = os.path.join(work, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nLogLevel Connect\n"
                    "LogFile \"%s/tinyproxy.log\"\nPidFile \"%s/tinyproxy.pid\"\n"
                    "BasicAuth %s %s\n%s" % (proxy_port, work, work, USER, PASSWORD,
                                             "User nobody\nGroup nogroup\n" if os.geteuid() == 0
                                             else ""))
        os.chmod(work, 0o777)
        proxy = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", proxy_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            proxy_port = 0
    lines = ["tcp_relay_port=%d" % tcp.port, "http_relay_port=%d" % web.port,
             "closed_port=%d" % free_port(), "control_port=%d" % control.server_address[1],
             "proxy_port=%d" % proxy_port, "proxy_user=" + USER, "proxy_password=" + PASSWORD,
             "proxy_log=%s/tinyproxy.log" % work,
             "forward_port=%d" % (forward.port if forward else 0), "ready"]
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()
    try:
        sys.stdin.read()
    finally:
        if proxy:
            proxy.terminate()
            proxy.wait(5)
        tcp.stop()
        web.stop()
        control.shutdown()
        shutil.rmtree(work, ignore_errors=True)


main()
