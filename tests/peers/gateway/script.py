"""What the test gateway does and what it saw.

`Behaviour` holds, for each endpoint ("enroll", "renew", "connect"), a default answer and a queue
of one-off answers: each request takes the next queued item (merged over the default) or, when
the queue is empty, the default. A scenario file and the control endpoint both change it with
the same JSON shape (see README.md).

`Journal` keeps every event in order and prints each as one JSON line on stdout; tests read
the events back through the control endpoint and can wait for a given kind to arrive.
All of this lives on the gateway's single asyncio loop: nothing here is thread-safe.
"""

import asyncio
import copy
import datetime
import json
import sys

ENDPOINTS = ("enroll", "renew", "connect", "next", "package", "status", "help", "reply",
             "resolve", "join", "assist")

DEFAULTS = {
    "enroll": {
        # 201 with an identity; any other status answers a problem (or the body below).
        "status": 201,
        "delay_seconds": 0,
        "agent_status": "ACTIVE",  # stored for the agent, repeated in its HelloAck
        "display_name": "PC-TEST-01",
        "organization_name": "Velisto Démo",
        "site_name": "Siège",
        "agent_id": None,  # None: a new random id; any text (even "") is sent as it is
        "gateway_url": None,  # None: this gateway's own wss URL
        "nonce": "echo",  # "echo" | "wrong" | "missing"
        "chain": "good",  # "good" | "garbage" | "leaf_only" | "wrong_key"
        "chain_with_root": False,  # append the root CA after the intermediate
        "cert_days": 90,  # validity of the issued device certificate
        "tokens": None,  # accepted enrolment tokens; None: any non-empty token
        "setup_codes": None,  # accepted setup codes; None: any non-empty code
        "strict": True,  # refuse (400) a request that breaks the expected shape
        "problem_type": None,  # problem "type" of a refusal; None: one per status
        "location": None,  # Location header of a 3xx answer
        "retry_after": None,  # Retry-After header of a 429/503
        "body": None,  # raw body text, sent instead of anything built here
        "pad_to": None,  # answer body padded with trailing spaces to this many bytes
    },
    "renew": {
        "status": 200,
        "delay_seconds": 0,
        # "good", or one fault: "wrong_key", "wrong_agent_id", "second_uri", "dns_name",
        # "ip_address", "email", "server_auth", "no_client_auth", "is_ca", "expired",
        # "not_yet_valid", "not_later", "too_long", "foreign_ca", "pinned_ca_only",
        # "leaf_only", "garbage", "not_after_mismatch", "activate_past", "activate_too_far",
        # "activate_after_expiry", "oversize", "exact_32768"
        "variant": "good",
        "cert_days": 90,
        "activate_in_seconds": None,  # None: 7 days, or the current certificate's expiry if sooner
        "problem_type": None,
        "location": None,
        "body": None,
        "pad_to": None,  # answer body padded with trailing spaces to this many bytes
    },
    "connect": {
        "http_status": None,  # refuse the upgrade with this status (401, 403, 302, 500, ...)
        "location": None,
        "subprotocol": "select",  # "select" | "none" | "other"
        "first_message": "hello_ack",  # "hello_ack" | "heartbeat_ack" | "none"
        "hello_ack_delay_seconds": 0,
        "heartbeat_interval_seconds": 60,
        "state": None,  # None: the agent's stored status; "ACTIVE" | "PENDING_APPROVAL" | ...
        "device": None,  # None: the stored names; else {"display_name": ..., ...}
        "inventory_requested": True,
        "cert_renewal_required": False,
        "server_time_offset_seconds": 0,
        "answer_heartbeats": True,
        "update_available": False,
        "answer_pings": True,
        "after_hello": [],  # actions run in order once the HelloAck is sent
        "withhold_ack_versions": [],  # agent versions whose Hello gets no HelloAck
    },
    "next": {
        "status": 204,  # 204: nothing offered; 200: an offer of `package_file`; 3xx, others
        "delay_seconds": 0,
        "location": None,  # Location header of a 3xx answer
        "body": None,  # raw body text, sent instead of anything built here
        "package_file": None,  # the file offered as the package
        "version": "9.9.9",  # the manifest's version
        "os": "WINDOWS",
        "arch": "amd64",
        "expires_in_seconds": 86400,
        "signature": "good",  # "good" | "bad" (of other bytes) | "unknown_key"
        "job_id": None,  # None: a new UUID; any text is sent as it is
        "job_id_upper": False,  # the new UUID written in upper case
    },
    "package": {
        "status": 200,  # 200, 3xx with `location`, 404, ...
        "location": None,
        # "good" | "one_more" (a byte more) | "one_less" (a byte less) | "altered" (same size,
        # another digest)
        "variant": "good",
        "piece_delay_seconds": 0,  # a pause after each 64 KiB piece (a slow download)
    },
    "status": {
        "status": 204,  # 204 accepts the report; 404, 409, 410, 500, ... refuse it
    },
    "help": {
        # How each HelpRequest is answered: "accept" (a HelpRequestAck with a reference),
        # "refuse" (accepted false with `message`), "none" (no answer), "late" (the answer of
        # `late_answer` after `delay_seconds`).
        "answer": "accept",
        "reference": None,  # None: "REQ-" and a counter
        "message": "",
        "late_answer": "accept",
        "delay_seconds": 25,
    },
    "reply": {
        # How each HelpReply is answered: "accept", "refuse" (with `message`) or "none".
        "answer": "accept",
        "message": "",
    },
    "resolve": {
        # 200 with the code's attachment; 3xx with `location`; any other status a problem.
        "status": 200,
        "delay_seconds": 0,  # a slow answer
        "bound": True,  # the code names its customer and site
        "organization_name": "Velisto Démo",
        "site_name": "Siège",
        "codes": None,  # accepted codes; None: any well-formed code; others get 403
        "strict": True,  # refuse (400) a request that is not {"code": <12 characters>}
        "location": None,  # Location header of a 3xx answer
        "body": None,  # raw body text, sent instead of anything built here
        "pad_to": None,  # answer body padded with trailing spaces to this many bytes
    },
    "join": {
        # The assistance join: 200 with a ticket and the technician's name (a code not made of
        # 6 digits, or not among `codes`, gets 401); any other status a problem body.
        "status": 200,
        "delay_seconds": 0,  # a slow answer
        "codes": None,  # accepted codes; None: any 6 digits
        "ticket": None,  # None: a new random ticket; any text is sent as it is ("" too)
        "technician": "Julie Martin",
        "extra": None,  # more members of the 200 answer (which the device ignores)
        "body": None,  # raw body text, sent instead of anything built here
        "pad_to": None,  # answer body padded with trailing spaces to this many bytes
    },
    "assist": {
        # The control WebSocket (taken once per upgrade).
        "http_status": None,  # refuse the upgrade with this status (a bad ticket gets 401)
        "ping_every_seconds": 0,  # a "ping" every so often; 0: only scripted ones
        "after_open": [],  # actions run in order once the WebSocket is open
    },
    "registry": {
        # Accept a device certificate of this PKI whose agent id this gateway never issued
        # (a gateway restarted on a given PKI folder); off: such a certificate gets HTTP 401.
        "accept_unknown": False,
    },
}


def deep_merge(base, update):
    """A copy of `base` with `update` merged in: dictionaries merge, everything else replaces."""
    out = copy.deepcopy(base)
    for key, value in update.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = deep_merge(out[key], value)
        else:
            out[key] = copy.deepcopy(value)
    return out


class ScriptError(ValueError):
    pass


class Behaviour:
    def __init__(self):
        self.reset()

    def reset(self):
        self.defaults = copy.deepcopy(DEFAULTS)
        self.queues = {e: [] for e in ENDPOINTS}

    def apply(self, update):
        """Applies a scenario or control update:
        {"enroll": {"default": {...}, "queue": [...]}, "connect": {...}, "registry": {...}}.
        A "queue" given here replaces that endpoint's queue; unknown keys are refused."""
        if not isinstance(update, dict):
            raise ScriptError("the behaviour must be a JSON object")
        for endpoint, part in update.items():
            if endpoint == "registry":
                self._check_keys("registry", part, DEFAULTS["registry"])
                self.defaults["registry"] = deep_merge(self.defaults["registry"], part)
                continue
            if endpoint not in ENDPOINTS or not isinstance(part, dict):
                raise ScriptError(f"unknown endpoint {endpoint!r}")
            for key in part:
                if key not in ("default", "queue"):
                    raise ScriptError(f"{endpoint}: expected 'default' and/or 'queue', got {key!r}")
            if "default" in part:
                self._check_keys(endpoint, part["default"], DEFAULTS[endpoint])
                self.defaults[endpoint] = deep_merge(self.defaults[endpoint], part["default"])
            if "queue" in part:
                self.queues[endpoint] = []
                self.push(endpoint, part["queue"])

    def push(self, endpoint, items):
        if endpoint not in ENDPOINTS:
            raise ScriptError(f"unknown endpoint {endpoint!r}")
        if isinstance(items, dict):
            items = [items]
        if not isinstance(items, list):
            raise ScriptError("queue items must be JSON objects")
        for item in items:
            self._check_keys(endpoint, item, DEFAULTS[endpoint])
        self.queues[endpoint].extend(copy.deepcopy(items))

    def take(self, endpoint):
        """The answer for the next request to `endpoint` (consumes one queued item)."""
        item = self.queues[endpoint].pop(0) if self.queues[endpoint] else {}
        return deep_merge(self.defaults[endpoint], item)

    def snapshot(self):
        return {"defaults": copy.deepcopy(self.defaults), "queues": copy.deepcopy(self.queues)}

    @staticmethod
    def _check_keys(where, item, known):
        if not isinstance(item, dict):
            raise ScriptError(f"{where}: expected a JSON object")
        unknown = sorted(set(item) - set(known))
        if unknown:
            raise ScriptError(f"{where}: unknown setting(s) {', '.join(unknown)}")


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace(
        "+00:00", "Z")


class Journal:
    """The ordered record of events. Each event is printed on stdout as one JSON line
    {"t", "seq", "event", "msg", ...fields}; its "detail" (whole requests and messages) is kept
    for the control endpoint and printed only when `verbose`."""

    def __init__(self, out=sys.stdout, verbose=False, quiet_events=("ping",)):
        self.records = []
        self.last_seq = 0
        self.out = out
        self.verbose = verbose
        self.quiet_events = set(quiet_events)
        self._changed = asyncio.Event()

    def emit(self, event, msg, detail=None, **fields):
        self.last_seq += 1
        record = {"t": now_text(), "seq": self.last_seq, "event": event, "msg": msg}
        record.update(fields)
        if detail is not None:
            record["detail"] = detail
        self.records.append(record)
        if self.verbose or event not in self.quiet_events:
            shown = record if self.verbose else {k: v for k, v in record.items() if k != "detail"}
            self.out.write(json.dumps(shown, ensure_ascii=False, default=str) + "\n")
            self.out.flush()
        self._changed.set()
        self._changed = asyncio.Event()
        return record

    def select(self, event=None, since=0):
        return [r for r in self.records
                if r["seq"] > since and (event is None or r["event"] == event)]

    async def wait_for(self, event, count, since, timeout):
        """The first `count` records of `event` after `since`, once they exist; None on time-out."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            found = self.select(event, since)
            if len(found) >= count:
                return found[:count]
            left = deadline - loop.time()
            if left <= 0:
                return None
            try:
                await asyncio.wait_for(self._changed.wait(), left)
            except asyncio.TimeoutError:
                pass
