"""A tiny agent stand-in for the gateway's self-tests: starts the gateway as a real process,
enrols over HTTPS, renews, and opens the WebSocket with a device certificate.

Synchronous except for the WebSocket (websockets' asyncio client); nothing here is shared
between threads.
"""

import atexit
import base64
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.request

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))


def python_path():
    """PYTHONPATH for the gateway: the caller's, else the ci build's generated code."""
    current = os.environ.get("PYTHONPATH", "")
    fallback = os.path.join(SOURCE_ROOT, "build", "ci", "python")
    return current if current else fallback


class GatewayProcess:
    """The gateway running as a child process; `info` is its start-up line."""

    def __init__(self, *extra_args):
        env = dict(os.environ, PYTHONPATH=python_path())
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "gateway.py"),
                                      *extra_args], stdout=subprocess.PIPE, env=env, text=True)
        first = self.proc.stdout.readline()
        if not first:
            self.proc.wait(10)
            raise RuntimeError(f"the gateway did not start (exit {self.proc.returncode})")
        self.info = json.loads(first)
        self.lines = [first]
        self._drain = threading.Thread(target=self._read_rest, daemon=True)
        self._drain.start()

    def _read_rest(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._drain.join(5)

    def control(self, method, path, body=None, timeout=30):
        """(status, decoded JSON) of one control request."""
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.info["control_url"] + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return resp.status, json.loads(resp.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def records(self, event=None):
        query = f"?event={event}" if event else ""
        return self.control("GET", "/records" + query)[1]["records"]

    def wait(self, event, count=1, since=0, timeout=10):
        status, body = self.control(
            "GET", f"/wait?event={event}&count={count}&since={since}&timeout={timeout}",
            timeout=timeout + 5)
        if status != 200:
            raise AssertionError(f"no {count} {event} event(s) within {timeout} s")
        return body["records"]


def new_device_key():
    return ec.generate_private_key(ec.SECP256R1())


def csr_pem(key, cn="vls-agent"):
    csr = (x509.CertificateSigningRequestBuilder()
           .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)]))
           .sign(key, hashes.SHA256()))
    return csr.public_bytes(serialization.Encoding.PEM).decode()


def enrol_body(key, token="jeton-de-test", nonce=None, **override):
    """An enrolment request as the agent builds it, members in the agent's order."""
    body = {}
    if token is not None:
        body["enrollment_token"] = token
    body.update({
        "csr_pem": csr_pem(key),
        "key_storage": "SOFTWARE_KSP",
        "agent_version": "0.3.21",
        "protocol_major": 1,
        "os": {"family": "WINDOWS", "name": "Windows 11 Pro", "version": "23H2",
               "build": "22631", "arch": "amd64"},
        "device": {"hostname": "PC-TEST", "manufacturer": "Maker", "model": "M1",
                   "serial_number": "SN1",
                   "hardware_fingerprint_sha256": base64.b64encode(b"\x11" * 32).decode()},
        "nonce": nonce or base64.b64encode(os.urandom(16)).decode(),
    })
    body.update(override)
    return body


def tls_context(ca_file, key=None, chain_pem=None):
    """A TLS 1.3 client context pinning `ca_file`, with a client certificate when given."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    ctx.load_verify_locations(ca_file)
    if key is not None:
        folder = tempfile.mkdtemp(prefix="vls-gwclient-")
        atexit.register(shutil.rmtree, folder, True)
        key_path = os.path.join(folder, "key.pem")
        chain_path = os.path.join(folder, "chain.pem")
        with open(key_path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        with open(chain_path, "w") as f:
            f.write(chain_pem)
        ctx.load_cert_chain(chain_path, key_path)
    return ctx


def post(info, path, body, ctx):
    """(status, headers, raw body) of one HTTPS POST to the gateway; redirects not followed."""
    conn = http.client.HTTPSConnection("127.0.0.1", info["port"], context=ctx, timeout=30)
    try:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        conn.request("POST", path, data, {"Content-Type": "application/json"})
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read()
    finally:
        conn.close()


def load_chain(pem_text):
    """Every certificate of a PEM chain, in order."""
    marker = "-----END CERTIFICATE-----"
    blocks = [b + marker for b in pem_text.split(marker) if "-----BEGIN CERTIFICATE-----" in b]
    return [x509.load_pem_x509_certificate(b.strip().encode()) for b in blocks]
