"""The self-update endpoints: POST /agent/v1/updates/next (an offer signed with the update key,
or one of the faults the agent must refuse), GET /agent/v1/updates/<job>/package (the package of
that offer, or a faulty one) and POST /agent/v1/updates/<job>/status (the agent's reports).

Offers are signed with the gateway's update key: the Ed25519 private key of --update-key (the
one the test builds trust, made at configure time), or a fresh one whose public half is in the
start-up state ("update_public_key") for tests that hand the agent its keys themselves."""

import asyncio
import base64
import datetime
import hashlib
import json
import re
import uuid

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

import httpio

PREFIX = "/agent/v1/updates/"
JOB_PATH = re.compile(r"^/agent/v1/updates/([^/]+)/(package|status)$")
PIECE = 64 * 1024
STATUSES = ("INSTALLING", "SUCCEEDED", "FAILED")


def load_key(path):
    """The update signing key of `path` (PEM), or a fresh one when `path` is empty."""
    if not path:
        return ed25519.Ed25519PrivateKey.generate()
    with open(path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    if not isinstance(key, ed25519.Ed25519PrivateKey):
        raise ValueError(f"{path}: not an Ed25519 private key")
    return key


def public_key_text(key):
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode()


def rfc3339(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def _member_problems(body, required, optional=()):
    """What is wrong with the member order and presence of a JSON object body."""
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        return None, [f"JSON illisible: {e}"]
    if not isinstance(value, dict):
        return None, ["objet JSON attendu"]
    names = list(value)
    problems = []
    expected = list(required) + [m for m in optional if m in value]
    if names != expected:
        problems.append(f"membres attendus {expected!r}, reçus {names!r}")
    for m in optional:
        if m in value and value[m] in ("", None):
            problems.append(f"{m} vide au lieu d'être omis")
    return value, problems


def _offer(gw, b, package):
    """(job id as sent, canonical job id, offer body) for one offer of `package`."""
    job = uuid.uuid4()
    job_text = str(job).upper() if b["job_id_upper"] else str(job)
    if b["job_id"] is not None:
        job_text = b["job_id"]
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    manifest = {
        "schema": 1,
        "version": b["version"],
        "os": b["os"],
        "arch": b["arch"],
        "sha256": hashlib.sha256(package).hexdigest(),
        "size": len(package),
        "published_at": rfc3339(now - datetime.timedelta(minutes=1)),
        "expires_at": rfc3339(now + datetime.timedelta(seconds=b["expires_in_seconds"])),
    }
    manifest_bytes = json.dumps(manifest, separators=(",", ":")).encode()
    signed = manifest_bytes
    if b["signature"] == "bad":
        signed = manifest_bytes + b" "  # a signature of other bytes
    signature = gw.update_key.sign(signed)
    key_id = "inconnue" if b["signature"] == "unknown_key" else gw.update_key_id
    offer = {
        "job_id": job_text,
        "signed": {
            "manifest": base64.b64encode(manifest_bytes).decode(),
            "signature": base64.b64encode(signature).decode(),
            "key_id": key_id,
        },
    }
    return job_text, str(job), manifest, httpio.json_body(offer)


async def handle_next(gw, request, peer):
    agent, refusal = gw.registry.authenticate(peer)
    value, problems = _member_problems(request.body, ("arch", "version"))
    if value is not None and value.get("arch") != "amd64":
        problems.append(f"arch {value.get('arch')!r} au lieu de 'amd64'")
    record = dict(agent_id=agent["agent_id"] if agent else None, request=value,
                  problems=problems)

    def answer(status, body=b"", content_type="application/json", headers=(), msg="", **more):
        gw.journal.emit("update_next", f"proposition de mise à jour: HTTP {status} {msg}".strip(),
                        status=status, **record, **more)
        return httpio.response_bytes(status, body, headers, content_type)

    if refusal:
        status, ptype = refusal
        body, ctype = httpio.problem(status, ptype, "certificat client refusé")
        return answer(status, body, ctype, msg=ptype)
    b = gw.behaviour.take("next")
    if b["delay_seconds"]:
        await asyncio.sleep(b["delay_seconds"])
    status = b["status"]
    if b["body"] is not None:
        return answer(status, b["body"].encode(), msg="(corps imposé)")
    if status == 204:
        return answer(204, content_type=None, msg="(rien à proposer)")
    if 300 <= status < 400:
        location = b["location"] or gw.urls["server_url"] + "/elsewhere"
        return answer(status, b"", None, [("Location", location)], "(redirection)")
    if status != 200:
        body, ctype = httpio.problem(status, "unavailable", "refus imposé par le scénario")
        return answer(status, body, ctype)
    if not b["package_file"]:
        body, ctype = httpio.problem(500, "no-package", "aucun paquet dans le scénario")
        return answer(500, body, ctype, msg="(aucun paquet)")
    with open(b["package_file"], "rb") as f:
        package = f.read()
    job_text, job_id, manifest, body = _offer(gw, b, package)
    gw.update_jobs[job_id] = {"package": package, "manifest": manifest}
    return answer(200, body, msg=f"version {manifest['version']}, travail {job_text}",
                  job_id=job_id, offered_job_id=job_text, manifest=manifest,
                  signature=b["signature"])


async def handle_package(gw, request, peer, writer, job_id):
    """Writes the answer itself, piece by piece (a slow package pauses between pieces)."""
    agent, refusal = gw.registry.authenticate(peer)
    job = gw.update_jobs.get(job_id)
    b = gw.behaviour.take("package")
    status = b["status"]
    if refusal:
        status = refusal[0]
    elif job is None:
        status = 404
    package = b""
    if status == 200:
        package = job["package"]
        variant = b["variant"]
        if variant == "one_more":
            package += b"\0"
        elif variant == "one_less":
            package = package[:-1]
        elif variant == "altered":
            package = package[:-1] + bytes([package[-1] ^ 0xFF])
    headers = []
    if 300 <= status < 400:
        headers.append(("Location", b["location"] or gw.urls["server_url"] + "/elsewhere"))
    elif status != 200:
        package = b"refus\n"
    # Recorded before the body goes out: the agent may stop reading a package that is too long.
    gw.journal.emit("update_package", f"paquet {job_id}: HTTP {status}, {len(package)} octets",
                    job_id=job_id, status=status, bytes=len(package), variant=b["variant"],
                    agent_id=agent["agent_id"] if agent else None, path=request.path)
    head = httpio.response_bytes(status, b"", headers, "application/octet-stream")
    head = head.replace(b"Content-Length: 0", f"Content-Length: {len(package)}".encode())
    writer.write(head)
    for at in range(0, len(package), PIECE):
        writer.write(package[at:at + PIECE])
        await writer.drain()
        if b["piece_delay_seconds"]:
            await asyncio.sleep(b["piece_delay_seconds"])
    await writer.drain()


async def handle_status(gw, request, peer, job_id):
    agent, refusal = gw.registry.authenticate(peer)
    value, problems = _member_problems(request.body, ("status", "version"), ("error",))
    if value is not None and value.get("status") not in STATUSES:
        problems.append(f"statut {value.get('status')!r} inconnu")
    if refusal:
        status = refusal[0]
    else:
        status = gw.behaviour.take("status")["status"]
    value = value or {}
    gw.journal.emit("update_status",
                    f"état {value.get('status')} du travail {job_id}: HTTP {status}",
                    job_id=job_id, status=status, report=value.get("status"),
                    version=value.get("version"), error=value.get("error"),
                    agent_id=agent["agent_id"] if agent else None, problems=problems,
                    offered=job_id in gw.update_jobs, path=request.path)
    if status == 204:
        return httpio.response_bytes(204)
    body, ctype = httpio.problem(status, "refused", "refus imposé par le scénario")
    return httpio.response_bytes(status, body, content_type=ctype)


async def route(gw, request, peer, writer):
    """The answer bytes for an update request, None when it was written here, or False when
    the request is not one of the update endpoints."""
    if request.path == PREFIX + "next" and request.method == "POST":
        return await handle_next(gw, request, peer)
    match = JOB_PATH.match(request.path)
    if not match:
        return False
    job_id, what = match.groups()
    if what == "package" and request.method == "GET":
        await handle_package(gw, request, peer, writer, job_id)
        return None
    if what == "status" and request.method == "POST":
        return await handle_status(gw, request, peer, job_id)
    return False
