"""Runs a standard relay server (coturn's turnserver) on 127.0.0.1 for the message parser's tests.

Prints port=N and ready once it accepts TCP, then waits for standard input to close and stops it.
Arguments after the script are passed on (for example --no-auth, or the credential mechanism).
"""
import os, shutil, socket, subprocess, sys, tempfile, time

def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]

def main():
    exe = shutil.which('turnserver')
    if not exe:
        print('error=turnserver is not installed', flush=True)
        return
    port = free_port()
    work = tempfile.mkdtemp(prefix='turn')
    args = [exe, '-n', '--no-cli', '--no-tls', '--no-dtls', '-L', '127.0.0.1', '-E', '127.0.0.1',
            '-p', str(port), '--min-port', '49152', '--max-port', '65535', '--fingerprint',
            '--no-stdout-log', '--simple-log', '-l', os.path.join(work, 'turn.log'),
            '--pidfile', os.path.join(work, 'turn.pid')] + sys.argv[1:]
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    print('error=turnserver did not start', flush=True)
                    return
                time.sleep(0.05)
        print('port=%d' % port, flush=True)
        print('ready', flush=True)
        sys.stdin.read()
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(work, ignore_errors=True)

main()
