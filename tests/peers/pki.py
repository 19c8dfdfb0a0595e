"""Certificates made at test time for the test peers (python3-cryptography).

Every peer that speaks TLS makes its own authority at start and writes that authority's
certificate where the test asked (--ca-out), so the agent's side pins it like the real pool.
"""

import datetime
import ipaddress

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def new_key():
    return ec.generate_private_key(ec.SECP256R1())


def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _validity(builder):
    now = datetime.datetime.utcnow()
    return builder.not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(
        now + datetime.timedelta(days=1))


class Authority:
    """A self-signed CA (or an intermediate, when issued by another Authority)."""

    def __init__(self, cn="vls test CA", parent=None):
        self.key = new_key()
        builder = x509.CertificateBuilder().subject_name(_name(cn)).public_key(
            self.key.public_key()).serial_number(x509.random_serial_number())
        builder = _validity(builder).add_extension(
            x509.BasicConstraints(ca=True, path_length=None), critical=True).add_extension(
                x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                              content_commitment=False, key_encipherment=False,
                              data_encipherment=False, key_agreement=False,
                              encipher_only=False, decipher_only=False), critical=True)
        issuer_name = parent.cert.subject if parent else _name(cn)
        signer = parent.key if parent else self.key
        self.cert = builder.issuer_name(issuer_name).sign(signer, hashes.SHA256())

    def issue(self, public_key, cn, dns_names=(), ip_addresses=(), server=True, client=False):
        sans = [x509.DNSName(n) for n in dns_names]
        sans += [x509.IPAddress(ipaddress.ip_address(a)) for a in ip_addresses]
        usages = []
        if server:
            usages.append(ExtendedKeyUsageOID.SERVER_AUTH)
        if client:
            usages.append(ExtendedKeyUsageOID.CLIENT_AUTH)
        builder = x509.CertificateBuilder().subject_name(_name(cn)).issuer_name(
            self.cert.subject).public_key(public_key).serial_number(x509.random_serial_number())
        builder = _validity(builder).add_extension(
            x509.BasicConstraints(ca=False, path_length=None), critical=True)
        if sans:
            builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
        if usages:
            builder = builder.add_extension(x509.ExtendedKeyUsage(usages), critical=False)
        return builder.sign(self.key, hashes.SHA256())

    def pem(self):
        return cert_pem(self.cert)


def cert_pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM).decode()


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()


def server_context(ca_out, authority_cn, dns_names, prefix, tls13_only=False):
    """The TLS server context of a peer: an authority of its own named `authority_cn`, whose
    certificate is written to `ca_out` for the test to pin, and a server certificate from it for
    `dns_names` and 127.0.0.1 in a new temporary folder named with `prefix`."""
    import ssl
    import tempfile
    authority = Authority(authority_cn)
    with open(ca_out, "w") as f:
        f.write(authority.pem())
    cert_path, key_path = server_files(tempfile.mkdtemp(prefix=prefix), authority, dns_names)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if tls13_only:
        context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(cert_path, key_path)
    return context


def server_files(directory, authority, dns_names, ip_addresses=("127.0.0.1",), cn="vls peer"):
    """Writes a server certificate and key for the names into `directory`; returns the paths."""
    import os
    key = new_key()
    cert = authority.issue(key.public_key(), cn, dns_names, ip_addresses)
    cert_path = os.path.join(directory, "server.crt")
    key_path = os.path.join(directory, "server.key")
    with open(cert_path, "w") as f:
        f.write(cert_pem(cert))
    with open(key_path, "w") as f:
        f.write(key_pem(key))
    os.chmod(key_path, 0o600)
    return cert_path, key_path
