"""POST /agent/v1/certificates/renew: a new device certificate on the same key, or one of the
deliberately wrong answers the agent must refuse (the behaviour's "variant")."""

import asyncio
import datetime
import json

from cryptography.hazmat.primitives.asymmetric import ec

import enrolment
import gwpki
import httpio

RENEW_LIMIT = 32 * 1024  # the agent refuses a body of more than this many bytes

# Variants that change only the names or usages of the certificate.
IDENTITY_VARIANTS = {"wrong_agent_id", "second_uri", "dns_name", "ip_address", "email",
                     "server_auth", "no_client_auth", "is_ca"}


def rfc3339(moment):
    return moment.replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")


def _padded(answer, size):
    """The answer's JSON padded with an ignored member to exactly `size` bytes."""
    answer = dict(answer, padding="")
    base = len(httpio.json_body(answer))
    if base > size:
        raise ValueError(f"answer already larger than {size} bytes")
    answer["padding"] = "x" * (size - base)
    body = httpio.json_body(answer)
    assert len(body) == size
    return body


def build_answer(gw, b, agent_id, current, csr):
    """(answer body bytes, issued certificate or None, description) for one renewal."""
    variant = b["variant"]
    now = gwpki.utcnow()
    current_expiry = current.not_valid_after
    not_before = now - datetime.timedelta(minutes=5)
    not_after = now + datetime.timedelta(days=b["cert_days"])
    public_key = csr.public_key()
    issuer, chain_tail = gw.pki.intermediate, gw.pki.intermediate.pem()
    if variant == "wrong_key":
        public_key = ec.generate_private_key(ec.SECP256R1()).public_key()
    elif variant == "expired":
        not_before, not_after = now - datetime.timedelta(days=100), now - datetime.timedelta(days=1)
    elif variant == "not_yet_valid":
        not_before = now + datetime.timedelta(days=1)
    elif variant == "not_later":
        not_after = current_expiry
    elif variant == "too_long":
        not_after = now + datetime.timedelta(days=92)
    elif variant == "foreign_ca":
        issuer = gw.pki.foreign_intermediate
        chain_tail = gw.pki.foreign_intermediate.pem() + gw.pki.foreign.pem()
    elif variant == "pinned_ca_only":
        issuer, chain_tail = gw.pki.root, gw.pki.root.pem()
    cert = gwpki.device_certificate(issuer, public_key, agent_id, not_before, not_after,
                                    variant if variant in IDENTITY_VARIANTS else "good")
    chain = gwpki.pki.cert_pem(cert) + chain_tail
    if variant == "leaf_only":
        chain = gwpki.pki.cert_pem(cert)
    elif variant == "garbage":
        chain = enrolment.GARBAGE_PEM
    answer_not_after = cert.not_valid_after
    if variant == "not_after_mismatch":
        answer_not_after += datetime.timedelta(hours=1)
    if b["activate_in_seconds"] is not None:
        activate = now + datetime.timedelta(seconds=b["activate_in_seconds"])
    else:
        activate = min(now + datetime.timedelta(days=7), current_expiry)
    if variant == "activate_past":
        activate = now - datetime.timedelta(minutes=1)
    elif variant == "activate_too_far":
        activate = now + datetime.timedelta(days=8)
    elif variant == "activate_after_expiry":
        activate = current_expiry + datetime.timedelta(minutes=1)
    answer = {
        "certificate_chain_pem": chain,
        "not_after": rfc3339(answer_not_after),
        "activate_before": rfc3339(activate),
    }
    if variant == "oversize":
        body = _padded(answer, RENEW_LIMIT + 1)
    elif variant == "exact_32768":
        body = _padded(answer, RENEW_LIMIT)
    else:
        body = httpio.json_body(answer)
    why = f"{variant}, expire {answer['not_after']}, activer avant {answer['activate_before']}"
    return body, cert, why


async def handle(gw, request, peer):
    agent, refusal = gw.registry.authenticate(peer)
    problems = []
    csr = None
    try:
        req = json.loads(request.body.decode("utf-8"))
        if not isinstance(req, dict) or list(req.keys()) != ["csr_pem"]:
            got = list(req) if isinstance(req, dict) else req
            problems.append(f"membres attendus ['csr_pem'], reçus {got!r}")
        csr, why = gwpki.load_csr(req.get("csr_pem", "") if isinstance(req, dict) else "")
        if why:
            problems.append(why)
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        problems.append(f"JSON illisible: {e}")
    same_key = bool(csr and peer and gwpki.spki(csr.public_key()) == gwpki.spki(peer.public_key()))
    if csr and peer and not same_key:
        problems.append("le CSR n'est pas sur la clé du certificat client")
    gw.journal.emit("renew_request",
                    f"demande de renouvellement de {agent['agent_id'] if agent else '(inconnu)'}",
                    agent_id=agent["agent_id"] if agent else None,
                    client_cert=gwpki.cert_summary(peer) if peer else None,
                    same_key=same_key, problems=problems)

    pad_to = None  # set once the behaviour is taken

    def answer(status, body, content_type="application/json", headers=(), why=""):
        body = httpio.padded(body, pad_to)
        gw.journal.emit("renew_answer", f"renouvellement: HTTP {status} {why}".strip(),
                        status=status, detail={"body": body.decode("utf-8", "replace")})
        return httpio.response_bytes(status, body, headers, content_type)

    if refusal:
        status, ptype = refusal
        body, ctype = httpio.problem(status, ptype, "certificat client refusé")
        return answer(status, body, ctype, why=ptype)
    b = gw.behaviour.take("renew")
    pad_to = b["pad_to"]
    if b["delay_seconds"]:
        await asyncio.sleep(b["delay_seconds"])
    status = b["status"]
    if b["body"] is not None:
        return answer(status, b["body"].encode(), why="(corps imposé)")
    if status != 200:
        if 300 <= status < 400:
            location = b["location"] or gw.urls["server_url"] + "/elsewhere"
            return answer(status, b"", None, [("Location", location)], "(redirection)")
        ptype = b["problem_type"] or ("unavailable" if status >= 500 else "refused")
        body, ctype = httpio.problem(status, ptype, "refus imposé par le scénario")
        return answer(status, body, ctype, why=ptype)
    if problems:
        body, ctype = httpio.problem(400, "invalid-request", "; ".join(problems))
        return answer(400, body, ctype, why="invalid-request")
    body, cert, why = build_answer(gw, b, agent["agent_id"], peer, csr)
    if b["variant"] in ("good", "exact_32768"):
        gw.registry.renewed(agent["agent_id"], cert)
    return answer(200, body, why=why)
