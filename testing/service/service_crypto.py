"""The service's keys and cryptographic steps, all through the openssl command.

Everything is made fresh per run in a private folder: a test CA, a server
certificate for 127.0.0.1/localhost, one for a wrong host name, and the
service's 1024-bit RSA key pair. Nothing here is ever committed, and the
client is only ever told where the public parts are.

Using the openssl command (not the client's own code, not python's RSA) keeps
the service an independent counterpart of the client's RSA and AES work.
"""

import base64
import hashlib
import os
import queue
import subprocess
import threading


class CryptoError(Exception):
    pass


def _run(args, cwd=None, data=None):
    p = subprocess.run(args, cwd=cwd, input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=False)
    if p.returncode != 0:
        raise CryptoError("%s failed: %s" % (" ".join(args[:3]),
                                             p.stderr.decode("utf-8", "replace").strip()))
    return p.stdout


class RunKeys:
    """The per-run certificates and key pair, in folder `d`."""

    def __init__(self, d):
        self.dir = d
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        _run(["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days",
              "2", "-subj", "/CN=Talvex Test Service CA"], cwd=d)
        for name, san in (("server", "IP:127.0.0.1,DNS:localhost"),
                          ("wrongname", "DNS:wrong.example")):
            _run(["openssl", "req", *ec, "-keyout", name + ".key", "-out", name + ".csr",
                  "-subj", "/CN=" + name], cwd=d)
            with open(os.path.join(d, name + ".ext"), "w") as f:
                f.write("subjectAltName=%s\n" % san)
            _run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
                  "ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                  "-extfile", name + ".ext"], cwd=d)
        _run(["openssl", "genrsa", "-out", "service_rsa.pem", "1024"], cwd=d)
        _run(["openssl", "rsa", "-in", "service_rsa.pem", "-pubout", "-out",
              "service_rsa_pub.pem"], cwd=d)
        text = _run(["openssl", "rsa", "-in", "service_rsa.pem", "-noout", "-text"],
                    cwd=d).decode()
        modulus = _run(["openssl", "rsa", "-in", "service_rsa.pem", "-noout", "-modulus"],
                       cwd=d).decode().strip().split("=", 1)[1]
        exponent = int(text.split("publicExponent:", 1)[1].split()[0])
        # The key as the client reads it: 128 bytes of modulus, then the exponent, big-endian.
        self.public_key_hex = (modulus.rjust(256, "0") +
                               "%06X" % exponent).upper()
        self.ca = os.path.join(d, "ca.pem")
        self.server_cert = os.path.join(d, "server.pem")
        self.server_key = os.path.join(d, "server.key")
        self.wrong_cert = os.path.join(d, "wrongname.pem")
        self.wrong_key = os.path.join(d, "wrongname.key")
        self.private_key = os.path.join(d, "service_rsa.pem")
        self.public_key = os.path.join(d, "service_rsa_pub.pem")
        # A challenge's signature needs nothing from the client, so a couple are made ahead on
        # a thread of their own: a sign-in then waits for no openssl process at its first
        # REGISTER.
        self._signed = queue.Queue(maxsize=2)
        threading.Thread(target=self._sign_ahead, daemon=True).start()

    def _sign_ahead(self):
        while True:
            nonce = os.urandom(16).hex().upper()
            try:
                signature = self.challenge_signature(self.public_key_hex, nonce)
            except CryptoError:
                return  # the run's folder is going away
            self._signed.put((nonce, signature))

    def signed_challenge(self):
        """A fresh nonce and its challenge signature; made now when none is ready."""
        try:
            return self._signed.get_nowait()
        except queue.Empty:
            nonce = os.urandom(16).hex().upper()
            return nonce, self.challenge_signature(self.public_key_hex, nonce)

    # -- the challenge -------------------------------------------------------
    def sign(self, data):
        """RSA PKCS#1 v1.5 signature (type 1 padding, no DigestInfo) of raw bytes."""
        return _run(["openssl", "pkeyutl", "-sign", "-inkey", self.private_key], data=data)

    def challenge_signature(self, key_hex, nonce):
        """What the client checks: the signature of SHA-1 over ":" key ":" nonce."""
        digest = hashlib.sha1((":%s:%s" % (key_hex, nonce)).encode("utf-8")).digest()
        return self.sign(digest)

    def decrypt(self, ciphertext):
        """RSA PKCS#1 v1.5 decryption with the service's private key."""
        return _run(["openssl", "pkeyutl", "-decrypt", "-inkey", self.private_key, "-pkeyopt",
                     "rsa_padding_mode:pkcs1"], data=ciphertext)


def encrypt_credential(text, key, iv_hex):
    """A credential as the client receives it: Base64 of AES-256-CBC (PKCS#7 padding)."""
    return encrypt_credentials([text], key, iv_hex)[0]


def encrypt_credentials(texts, key, iv_hex):
    """encrypt_credential of each text, their openssl processes all running at once."""
    if len(key) != 32:
        raise CryptoError("the session key must be 32 bytes")
    args = ["openssl", "enc", "-aes-256-cbc", "-K", key.hex(), "-iv", iv_hex]
    procs = [subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) for _ in texts]
    # Every process is waited for before any failure is raised: none is left behind.
    done = [p.communicate(text.encode("utf-8")) for p, text in zip(procs, texts)]
    for p, (_, err) in zip(procs, done):
        if p.returncode != 0:
            raise CryptoError("openssl enc failed: %s" % err.decode("utf-8", "replace").strip())
    return [base64.b64encode(data).decode("ascii") for data, _ in done]


def decrypt_credential(b64, key, iv_hex):
    """The reverse, for the service's own tests."""
    return _run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", iv_hex],
                data=base64.b64decode(b64)).decode("utf-8")
