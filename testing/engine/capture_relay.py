"""A recording TCP relay between two transfer engines on loopback.

Usage: capture_relay.py TARGET_PORT OUT_PREFIX RATE

Listens on 127.0.0.1 (an ephemeral port, printed as the first line), takes one connection,
connects it to 127.0.0.1:TARGET_PORT and forwards both ways, writing every byte that went
from the target to the client to OUT_PREFIX.down and the other way to OUT_PREFIX.up. RATE
(bytes a second, 0 for none) paces the target-to-client direction, so that the sending engine
sees a slow link. It stops when both sides have closed or its standard input closes.
"""
import socket
import sys
import threading
import time


def pump(src, dst, out, rate):
    start = time.monotonic()
    moved = 0
    with open(out, 'wb') as f:
        while True:
            try:
                data = src.recv(16384)
            except OSError:
                break
            if not data:
                break
            f.write(data)
            f.flush()
            moved += len(data)
            if rate:
                ahead = moved / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
            try:
                dst.sendall(data)
            except OSError:
                break
    for s in (dst, src):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    target, prefix, rate = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), listener.close(),
                                     __import__('os')._exit(0)), daemon=True).start()
    client, _ = listener.accept()
    upstream = socket.create_connection(('127.0.0.1', target))
    down = threading.Thread(target=pump, args=(upstream, client, prefix + '.down', rate))
    up = threading.Thread(target=pump, args=(client, upstream, prefix + '.up', 0))
    down.start()
    up.start()
    down.join()
    up.join()
    print('done', flush=True)


if __name__ == '__main__':
    main()
