"""The test gateway's certificates: a root CA, an intermediate CA that signs the gateway's own
server certificate and the agents' device certificates, and the deliberately wrong device
certificates the renewal endpoint can be told to hand out.

Device certificates carry exactly what the agent checks: not a CA, one URI name
"urn:velisto:agent:<agent id>", no other name, client authentication as the only usage.
"""

import datetime
import hashlib
import ipaddress
import json
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

import pki  # tests/peers/pki.py: key and PEM helpers shared by every peer

AGENT_URI_PREFIX = "urn:velisto:agent:"
SERVER_NAMES = ("agent.velisto.test", "localhost")
SERVER_IPS = ("127.0.0.1", "::1")


def utcnow():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def _name(cn, org="Velisto test gateway"):
    return x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, org),
        x509.NameAttribute(NameOID.COMMON_NAME, cn),
    ])


def _ca_key_usage():
    return x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                         content_commitment=False, key_encipherment=False,
                         data_encipherment=False, key_agreement=False, encipher_only=False,
                         decipher_only=False)


def _leaf_key_usage():
    return x509.KeyUsage(digital_signature=True, key_cert_sign=False, crl_sign=False,
                         content_commitment=False, key_encipherment=False,
                         data_encipherment=False, key_agreement=False, encipher_only=False,
                         decipher_only=False)


class CA:
    """A certificate authority: its key and certificate (self-signed when it has no parent)."""

    def __init__(self, key, cert):
        self.key = key
        self.cert = cert

    @classmethod
    def create(cls, cn, parent=None, days=3650):
        key = pki.new_key()
        now = utcnow()
        builder = (x509.CertificateBuilder()
                   .subject_name(_name(cn))
                   .issuer_name(parent.cert.subject if parent else _name(cn))
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(hours=1))
                   .not_valid_after(now + datetime.timedelta(days=days))
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .add_extension(_ca_key_usage(), critical=True)
                   .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                                  critical=False))
        if parent:
            builder = builder.add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(parent.key.public_key()),
                critical=False)
        signer = parent.key if parent else key
        return cls(key, builder.sign(signer, hashes.SHA256()))

    def pem(self):
        return pki.cert_pem(self.cert)

    def sign(self, builder):
        builder = builder.issuer_name(self.cert.subject).add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
            critical=False)
        return builder.sign(self.key, hashes.SHA256())


def device_certificate(issuer, public_key, agent_id, not_before, not_after, variant="good"):
    """A device certificate for `agent_id` on `public_key`, signed by `issuer` (a CA).

    `variant` adds one deliberate fault for the renewal tests: "second_uri", "dns_name",
    "ip_address", "email", "server_auth" (a second usage), "no_client_auth", "is_ca",
    "wrong_agent_id". Anything else gives the certificate as it should be.
    """
    uris = [AGENT_URI_PREFIX + agent_id]
    if variant == "wrong_agent_id":
        uris = [AGENT_URI_PREFIX + "00000000-0000-4000-8000-000000000000"]
    sans = [x509.UniformResourceIdentifier(u) for u in uris]
    if variant == "second_uri":
        sans.append(x509.UniformResourceIdentifier("urn:velisto:agent:other"))
    if variant == "dns_name":
        sans.append(x509.DNSName("pc.velisto.test"))
    if variant == "ip_address":
        sans.append(x509.IPAddress(ipaddress.ip_address("127.0.0.1")))
    if variant == "email":
        sans.append(x509.RFC822Name("pc@velisto.test"))
    usages = [ExtendedKeyUsageOID.CLIENT_AUTH]
    if variant == "server_auth":
        usages.append(ExtendedKeyUsageOID.SERVER_AUTH)
    if variant == "no_client_auth":
        usages = [ExtendedKeyUsageOID.SERVER_AUTH]
    is_ca = variant == "is_ca"
    builder = (x509.CertificateBuilder()
               .subject_name(_name(agent_id, org="Velisto agents"))
               .public_key(public_key)
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before)
               .not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=is_ca, path_length=None), critical=True)
               .add_extension(_ca_key_usage() if is_ca else _leaf_key_usage(), critical=True)
               .add_extension(x509.SubjectAlternativeName(sans), critical=False)
               .add_extension(x509.ExtendedKeyUsage(usages), critical=False)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key),
                              critical=False))
    return issuer.sign(builder)


def agent_id_of(cert):
    """The agent id in a device certificate's URI name, or "" when it carries none."""
    try:
        sans = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    except x509.ExtensionNotFound:
        return ""
    for uri in sans.get_values_for_type(x509.UniformResourceIdentifier):
        if uri.startswith(AGENT_URI_PREFIX):
            return uri[len(AGENT_URI_PREFIX):]
    return ""


def spki(public_key):
    return public_key.public_bytes(serialization.Encoding.DER,
                                   serialization.PublicFormat.SubjectPublicKeyInfo)


def fingerprint(cert):
    return hashlib.sha256(cert.public_bytes(serialization.Encoding.DER)).hexdigest()


def cert_summary(cert):
    return {
        "serial": format(cert.serial_number, "x"),
        "sha256": fingerprint(cert),
        "subject": cert.subject.rfc4514_string(),
        "agent_id": agent_id_of(cert),
        "not_before": cert.not_valid_before.isoformat() + "Z",
        "not_after": cert.not_valid_after.isoformat() + "Z",
    }


class GatewayPKI:
    """Everything the gateway signs with, made fresh or loaded from a folder of PEM files.

    Files in `directory`: root.pem (the CA the agent pins), intermediate.pem, server-chain.pem
    and server.key (what the gateway presents), client-ca.pem (what the gateway trusts for client
    certificates), and the private keys of both CAs (mode 0600). A foreign CA (for the renewal's
    untrusted-chain faults) is made fresh on every start and never written.
    """

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory, mode=0o700, exist_ok=True)
        if os.path.exists(self.path("root.pem")) and os.path.exists(self.path("root.key")):
            self._load()
        else:
            self._create()
        self.foreign = CA.create("Foreign CA (not trusted)")
        self.foreign_intermediate = CA.create("Foreign intermediate", parent=self.foreign)

    def path(self, name):
        return os.path.join(self.directory, name)

    def _write(self, name, text, secret=False):
        with open(self.path(name), "w") as f:
            f.write(text)
        if secret:
            os.chmod(self.path(name), 0o600)

    def _create(self):
        self.root = CA.create("Velisto test root CA")
        self.intermediate = CA.create("Velisto test agents CA", parent=self.root)
        server_key = pki.new_key()
        now = utcnow()
        sans = [x509.DNSName(n) for n in SERVER_NAMES]
        sans += [x509.IPAddress(ipaddress.ip_address(a)) for a in SERVER_IPS]
        builder = (x509.CertificateBuilder()
                   .subject_name(_name(SERVER_NAMES[0]))
                   .public_key(server_key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(hours=1))
                   .not_valid_after(now + datetime.timedelta(days=365))
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                   .add_extension(_leaf_key_usage(), critical=True)
                   .add_extension(x509.SubjectAlternativeName(sans), critical=False)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                  critical=False))
        server_cert = self.intermediate.sign(builder)
        self._write("root.pem", self.root.pem())
        self._write("root.key", pki.key_pem(self.root.key), secret=True)
        self._write("intermediate.pem", self.intermediate.pem())
        self._write("intermediate.key", pki.key_pem(self.intermediate.key), secret=True)
        self._write("server-chain.pem", pki.cert_pem(server_cert) + self.intermediate.pem())
        self._write("server.key", pki.key_pem(server_key), secret=True)
        self._write("client-ca.pem", self.root.pem() + self.intermediate.pem())

    def _load(self):
        def load(name):
            with open(self.path(name), "rb") as f:
                return f.read()
        self.root = CA(serialization.load_pem_private_key(load("root.key"), None),
                       x509.load_pem_x509_certificate(load("root.pem")))
        self.intermediate = CA(serialization.load_pem_private_key(load("intermediate.key"), None),
                               x509.load_pem_x509_certificate(load("intermediate.pem")))

    def files(self):
        return {
            "ca": self.path("root.pem"),
            "intermediate": self.path("intermediate.pem"),
            "server_chain": self.path("server-chain.pem"),
            "server_key": self.path("server.key"),
            "client_ca": self.path("client-ca.pem"),
        }

    def device_chain(self, cert, with_root=False):
        """The PEM chain handed to an agent: its certificate, then the issuing CA(s)."""
        text = pki.cert_pem(cert) + self.intermediate.pem()
        return text + self.root.pem() if with_root else text

    def client_material(self, agent_id, days=90, not_before=None):
        """A key and device chain for `agent_id`, as an enrolled agent would hold (self-tests)."""
        key = ec.generate_private_key(ec.SECP256R1())
        now = utcnow()
        cert = device_certificate(self.intermediate, key.public_key(), agent_id,
                                  not_before or now - datetime.timedelta(minutes=5),
                                  now + datetime.timedelta(days=days))
        return key, cert


def load_csr(pem_text):
    """Parses and checks a PEM signing request; returns (csr, problem text or "")."""
    try:
        csr = x509.load_pem_x509_csr(pem_text.encode())
    except (ValueError, TypeError, AttributeError) as e:
        return None, f"csr_pem illisible: {e}"
    if not csr.is_signature_valid:
        return None, "signature du CSR invalide"
    return csr, ""


def dump_json(value):
    return json.dumps(value, ensure_ascii=False, sort_keys=False)
