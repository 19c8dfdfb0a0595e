"""POST /agent/v1/enroll: checks the agent's request, then answers as the behaviour says.

The request is checked the way a real gateway would (member order, CSR, nonce, fingerprint,
token or setup code); what is wrong is recorded in the event's "problems", and with "strict"
on (the default) such a request is refused with 400 "invalid-request".
"""

import asyncio
import base64
import binascii
import datetime
import json
import uuid

from cryptography.hazmat.primitives.asymmetric import ec

import gwpki
import httpio

REQUEST_ORDER = ["enrollment_token", "setup_code", "customer", "csr_pem", "key_storage",
                 "agent_version", "protocol_major", "os", "device", "nonce"]
REQUIRED = ["csr_pem", "key_storage", "agent_version", "protocol_major", "os", "device", "nonce"]
OS_ORDER = ["family", "name", "version", "build", "arch"]
DEVICE_ORDER = ["hostname", "manufacturer", "model", "serial_number",
                "hardware_fingerprint_sha256"]
CUSTOMER_ORDER = ["company_name", "site_name", "address", "postal_code", "city", "contact_name",
                  "contact_phone", "contact_email", "assigned_to", "notes"]
CUSTOMER_ALWAYS = ["company_name", "site_name"]

GARBAGE_PEM = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n"

DEFAULT_PROBLEMS = {
    200: None,
    400: "invalid-request",
    401: "invalid-token",
    403: "invalid-token",
    404: "not-found",
    409: "already-enrolled",
    410: "token-expired",
    429: "rate-limited",
}


def _b64_len(text, size):
    try:
        return len(base64.b64decode(text, validate=True)) == size
    except (binascii.Error, ValueError, TypeError):
        return False


def _check_order(where, obj, order, problems):
    keys = list(obj.keys())
    unknown = [k for k in keys if k not in order]
    if unknown:
        problems.append(f"{where}: membres inconnus {unknown}")
    known = [k for k in keys if k in order]
    if known != sorted(known, key=order.index):
        problems.append(f"{where}: ordre des membres {known}")


def check_request(body):
    """Returns (parsed request or None, member order, problems)."""
    problems = []
    try:
        req = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        return None, [], [f"JSON illisible: {e}"]
    if not isinstance(req, dict):
        return None, [], ["la requête n'est pas un objet JSON"]
    order = list(req.keys())
    _check_order("requête", req, REQUEST_ORDER, problems)
    for key in REQUIRED:
        if key not in req:
            problems.append(f"membre manquant: {key}")
    for key in ("enrollment_token", "setup_code"):
        if key in req and (not isinstance(req[key], str) or req[key] == ""):
            problems.append(f"{key} présent mais vide (il doit être omis)")
    if "enrollment_token" in req and ("setup_code" in req or "customer" in req):
        problems.append("jeton et code d'installation envoyés ensemble")
    if "customer" in req:
        customer = req["customer"]
        if not isinstance(customer, dict):
            problems.append("customer n'est pas un objet")
        else:
            _check_order("customer", customer, CUSTOMER_ORDER, problems)
            for key in CUSTOMER_ALWAYS:
                if key not in customer:
                    problems.append(f"customer.{key} manquant")
            for key in set(customer) - set(CUSTOMER_ALWAYS):
                if customer[key] == "":
                    problems.append(f"customer.{key} vide (il doit être omis)")
    csr = None
    if isinstance(req.get("csr_pem"), str):
        csr, why = gwpki.load_csr(req["csr_pem"])
        if why:
            problems.append(why)
    elif "csr_pem" in req:
        problems.append("csr_pem n'est pas un texte")
    if "key_storage" in req and req["key_storage"] not in ("TPM", "SOFTWARE_KSP"):
        problems.append(f"key_storage inattendu: {req['key_storage']!r}")
    if "protocol_major" in req and (req["protocol_major"] != 1
                                    or isinstance(req["protocol_major"], bool)):
        problems.append(f"protocol_major inattendu: {req['protocol_major']!r}")
    if not isinstance(req.get("agent_version", ""), str) or req.get("agent_version") == "":
        problems.append("agent_version vide")
    os_info = req.get("os")
    if isinstance(os_info, dict):
        _check_order("os", os_info, OS_ORDER, problems)
        if os_info.get("family") != "WINDOWS":
            problems.append(f"os.family inattendu: {os_info.get('family')!r}")
        if os_info.get("arch") != "amd64":
            problems.append(f"os.arch inattendu: {os_info.get('arch')!r}")
    elif "os" in req:
        problems.append("os n'est pas un objet")
    device = req.get("device")
    if isinstance(device, dict):
        _check_order("device", device, DEVICE_ORDER, problems)
        if not _b64_len(device.get("hardware_fingerprint_sha256"), 32):
            problems.append("device.hardware_fingerprint_sha256: pas 32 octets en Base64")
    elif "device" in req:
        problems.append("device n'est pas un objet")
    if "nonce" in req and not (isinstance(req["nonce"], str) and len(req["nonce"]) == 24
                               and _b64_len(req["nonce"], 16)):
        problems.append("nonce: pas 16 octets en Base64 (24 caractères)")
    req["_csr"] = csr
    return req, order, problems


def _redacted(req):
    """The request as shown in the person-readable log: the token is a secret."""
    shown = {k: v for k, v in req.items() if k != "_csr"}
    if isinstance(shown.get("enrollment_token"), str):
        token = shown["enrollment_token"]
        shown["enrollment_token"] = f"<{len(token)} caractères>"
    if isinstance(shown.get("csr_pem"), str):
        shown["csr_pem"] = f"<CSR PEM, {len(shown['csr_pem'])} caractères>"
    return shown


def _chain_for(gw, b, csr, agent_id):
    if b["chain"] == "garbage":
        return GARBAGE_PEM, None
    public_key = csr.public_key()
    if b["chain"] == "wrong_key":
        public_key = ec.generate_private_key(ec.SECP256R1()).public_key()
    now = gwpki.utcnow()
    cert = gwpki.device_certificate(gw.pki.intermediate, public_key, agent_id,
                                    now - datetime.timedelta(minutes=5),
                                    now + datetime.timedelta(days=b["cert_days"]))
    if b["chain"] == "leaf_only":
        return gwpki.pki.cert_pem(cert), cert
    return gw.pki.device_chain(cert, with_root=b["chain_with_root"]), cert


async def handle(gw, request):
    """Returns the response bytes for one enrolment request."""
    req, order, problems = check_request(request.body)
    shown = _redacted(req) if req is not None else None
    token = req.get("enrollment_token") if req else None
    code = req.get("setup_code") if req else None
    full = {k: v for k, v in req.items() if k != "_csr"} if req else None
    gw.journal.emit("enroll_request",
                    "demande d'enrôlement ("
                    + ("jeton" if token else "code" if code else "sans jeton") + ")"
                    + (f", {len(problems)} problème(s)" if problems else ""),
                    detail={"request": full, "member_order": order},
                    request=shown, member_order=order, problems=problems)
    b = gw.behaviour.take("enroll")
    if b["delay_seconds"]:
        await asyncio.sleep(b["delay_seconds"])
    status = b["status"]

    def answer(status, body, content_type="application/json", headers=(), why=""):
        body = httpio.padded(body, b["pad_to"])
        gw.journal.emit("enroll_answer", f"enrôlement: HTTP {status} {why}".strip(),
                        status=status, detail={"body": body.decode("utf-8", "replace")})
        return httpio.response_bytes(status, body, headers, content_type)

    if b["body"] is not None:
        return answer(status, b["body"].encode(), why="(corps imposé)")
    if status != 201 and status != 200:
        headers = []
        if 300 <= status < 400:
            headers.append(("Location", b["location"] or gw.urls["server_url"] + "/elsewhere"))
            return answer(status, b"", None, headers, "(redirection)")
        if b["retry_after"] is not None:
            headers.append(("Retry-After", str(b["retry_after"])))
        ptype = b["problem_type"] or DEFAULT_PROBLEMS.get(status) or (
            "unavailable" if status >= 500 else "refused")
        body, ctype = httpio.problem(status, ptype, "refus imposé par le scénario")
        return answer(status, body, ctype, headers, ptype)
    if req is None or (problems and b["strict"]):
        body, ctype = httpio.problem(400, "invalid-request", "; ".join(problems))
        return answer(400, body, ctype, why="invalid-request")
    if token:
        if b["tokens"] is not None and token not in b["tokens"]:
            body, ctype = httpio.problem(403, "invalid-token", "jeton inconnu")
            return answer(403, body, ctype, why="invalid-token")
    elif code:
        if b["setup_codes"] is not None and code not in b["setup_codes"]:
            body, ctype = httpio.problem(403, "invalid-setup-code", "code inconnu")
            return answer(403, body, ctype, why="invalid-setup-code")
    else:
        body, ctype = httpio.problem(400, "missing-credential", "ni jeton ni code")
        return answer(400, body, ctype, why="missing-credential")
    if req["_csr"] is None:
        body, ctype = httpio.problem(400, "invalid-csr", "CSR illisible")
        return answer(400, body, ctype, why="invalid-csr")

    agent_id = b["agent_id"] if b["agent_id"] is not None else str(uuid.uuid4())
    chain, cert = _chain_for(gw, b, req["_csr"], agent_id or "empty")
    nonce = req.get("nonce", "")
    if b["nonce"] == "wrong":
        nonce = base64.b64encode(b"\x00" * 16).decode() if nonce != "AAAAAAAAAAAAAAAAAAAAAA==" \
            else base64.b64encode(b"\x01" * 16).decode()
    answer_body = {
        "agent_id": agent_id,
        "status": b["agent_status"],
        "certificate_chain_pem": chain,
        "device": {
            "id": "dev-" + (agent_id[:8] if agent_id else "none"),
            "display_name": b["display_name"],
            "organization_name": b["organization_name"],
            "site_name": b["site_name"],
        },
        "gateway_url": b["gateway_url"] if b["gateway_url"] is not None else gw.urls["gateway_url"],
    }
    if b["nonce"] != "missing":
        answer_body["nonce"] = nonce
    if agent_id and cert is not None:
        gw.registry.enrol(agent_id, b, cert, req)
    return answer(status, httpio.json_body(answer_body),
                  why=f"agent {agent_id or '(vide)'} {b['agent_status']}")
