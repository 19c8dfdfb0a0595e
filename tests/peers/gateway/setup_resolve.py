"""POST /agent/v1/setup/resolve: what an installation code stands for, before installing.

The request is {"code": the normalised 12-character code}. The answer, as the behaviour says:
200 {"bound", "organization_name", "site_name"} (a bound code names its customer and site, an
unbound one leaves them to the person installing), a refusal (401/403 invalid-code, 429
rate-limited, 5xx unavailable), a redirection, a raw body, a padded body or a slow answer.
"""

import asyncio
import json

import httpio

CODE_ALPHABET = set("0123456789ABCDEFGHJKMNPQRSTVWXYZ")

DEFAULT_PROBLEMS = {
    400: "invalid-request",
    401: "invalid-code",
    403: "invalid-code",
    429: "rate-limited",
}


def check_request(body):
    """Returns (code or None, problems)."""
    try:
        req = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        return None, [f"JSON illisible: {e}"]
    if not isinstance(req, dict):
        return None, ["la requête n'est pas un objet JSON"]
    problems = []
    if list(req.keys()) != ["code"]:
        problems.append(f"membres attendus ['code'], reçus {list(req.keys())}")
    code = req.get("code")
    if not isinstance(code, str) or len(code) != 12 or not set(code) <= CODE_ALPHABET:
        problems.append(f"code non normalisé: {code!r}")
    return code if isinstance(code, str) else None, problems


async def handle(gw, request):
    """Returns the response bytes for one resolution request."""
    code, problems = check_request(request.body)
    ctype_sent = request.header("content-type")
    if ctype_sent.split(";")[0].strip() != "application/json":
        problems.append(f"Content-Type {ctype_sent!r}")
    gw.journal.emit("resolve_request",
                    "résolution d'un code d'installation"
                    + (f", {len(problems)} problème(s)" if problems else ""),
                    code=code, problems=problems)
    b = gw.behaviour.take("resolve")
    if b["delay_seconds"]:
        await asyncio.sleep(b["delay_seconds"])
    status = b["status"]

    def answer(status, body, content_type="application/json", headers=(), why=""):
        body = httpio.padded(body, b["pad_to"])
        gw.journal.emit("resolve_answer", f"résolution: HTTP {status} {why}".strip(),
                        status=status, detail={"body": body.decode("utf-8", "replace")})
        return httpio.response_bytes(status, body, headers, content_type)

    if b["body"] is not None:
        return answer(status, b["body"].encode(), why="(corps imposé)")
    if status != 200:
        if 300 <= status < 400:
            headers = [("Location", b["location"] or gw.urls["server_url"] + "/elsewhere")]
            return answer(status, b"", None, headers, "(redirection)")
        ptype = DEFAULT_PROBLEMS.get(status) or ("unavailable" if status >= 500 else "refused")
        body, ctype = httpio.problem(status, ptype, "refus imposé par le scénario")
        return answer(status, body, ctype, why=ptype)
    if problems and b["strict"]:
        body, ctype = httpio.problem(400, "invalid-request", "; ".join(problems))
        return answer(400, body, ctype, why="invalid-request")
    if b["codes"] is not None and code not in b["codes"]:
        body, ctype = httpio.problem(403, "invalid-code", "code inconnu")
        return answer(403, body, ctype, why="invalid-code")
    bound = b["bound"]
    return answer(200, httpio.json_body({
        "bound": bound,
        "organization_name": b["organization_name"] if bound else "",
        "site_name": b["site_name"] if bound else "",
    }), why="rattaché" if bound else "libre")
