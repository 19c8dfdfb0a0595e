"""The assistance service: a one-off assistance joined with a 6-digit code.

POST /qs/v1/join exchanges {"code", "host", "user"} for {"ticket", "technician"} (or a
refusal: 401 for a code not accepted, 429, any status, a raw or padded body, a slow answer).
GET /qs/v1/connect is the control WebSocket of a joined device: it must carry
"Authorization: Bearer <a ticket this gateway issued>" and offer no sub-protocol. Its messages
are JSON texts with "t": the gateway sends "ping" (scripted, or every `ping_every_seconds`),
"offer" and "close"; the device answers pings with "ping" and offers with "decision".

Events: `join_request` (code, host, user, problems), `join_answer` (status, ticket),
`assist_refused` (status, reason), `assist_open` (conn, ticket, offered), `assist_ping_sent`
(conn, sent), `assist_ping_answer` (conn, answered, sent: pings sent so far), `assist_offer`,
`assist_close_sent`, `assist_decision` (session_id, decision, problems), `assist_message`
(other texts), `assist_protocol_error`, `assist_closed` (code, reason).
"""

import asyncio
import json
import re
import secrets
import uuid

from websockets.connection import State
from websockets.frames import OP_CLOSE, OP_CONT, OP_PING, OP_PONG, OP_TEXT
from websockets.server import ServerConnection

import httpio
from agentlink import accept_key

JOIN_PATH = "/qs/v1/join"
CONNECT_PATH = "/qs/v1/connect"
DEVICE_READ_LIMIT = 16384
DECISIONS = ("accepted", "declined", "timeout", "failed")
SIX_DIGITS = re.compile(r"^[0-9]{6}$")
MESSAGE_KEYS = ("t", "session_id", "technician", "capabilities", "stream_token",
                "consent_timeout_seconds", "decision", "reason")


def check_join(body):
    """Returns (request dict or {}, problems)."""
    try:
        req = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        return {}, [f"JSON illisible: {e}"]
    if not isinstance(req, dict):
        return {}, ["la requête n'est pas un objet JSON"]
    problems = []
    if list(req.keys()) != ["code", "host", "user"]:
        problems.append(f"membres attendus ['code', 'host', 'user'], reçus {list(req.keys())}")
    if not isinstance(req.get("code"), str) or not SIX_DIGITS.match(req["code"]):
        problems.append(f"code non normalisé: {req.get('code')!r}")
    return req, problems


async def handle_join(gw, request):
    req, problems = check_join(request.body)
    ctype = request.header("content-type")
    if ctype.split(";")[0].strip() != "application/json":
        problems.append(f"Content-Type {ctype!r}")
    code = req.get("code")
    gw.journal.emit("join_request", f"demande d'assistance avec le code {code!r}"
                    + (f", {len(problems)} problème(s)" if problems else ""),
                    code=code, host=req.get("host"), user=req.get("user"), problems=problems)
    b = gw.behaviour.take("join")
    if b["delay_seconds"]:
        await asyncio.sleep(b["delay_seconds"])
    status = b["status"]
    known = isinstance(code, str) and SIX_DIGITS.match(code) and (
        b["codes"] is None or code in b["codes"])
    if status == 200 and b["body"] is None and not known:
        status = 401
    ticket = None
    if b["body"] is not None:
        body = b["body"].encode()
    elif status == 200:
        ticket = b["ticket"] if b["ticket"] is not None else "T-" + secrets.token_hex(8)
        gw.assist_tickets[ticket] = b["technician"]
        answer = {"ticket": ticket, "technician": b["technician"]}
        answer.update(b["extra"] or {})
        body = httpio.json_body(answer)
    else:
        body, _ = httpio.problem(status, "refused", "refus de la passerelle de test")
    body = httpio.padded(body, b["pad_to"])
    gw.journal.emit("join_answer", f"demande d'assistance: HTTP {status}", status=status,
                    ticket=ticket, detail={"body": body.decode("utf-8", "replace")})
    return httpio.response_bytes(status, body, content_type="application/json")


def offer_message(action):
    """The "offer" of an `offer` action; keys left out when empty, as the service does."""
    message = {"t": "offer",
               "session_id": action.get("session_id", str(uuid.uuid4())),
               "technician": action.get("technician", "Julie Martin"),
               "capabilities": action.get("capabilities", ["CONTROL_INPUT"]),
               "stream_token": action.get("stream_token", "jeton-de-flux"),
               "consent_timeout_seconds": action.get("consent_timeout_seconds", 30)}
    return {k: v for k, v in message.items() if v not in ("", 0, [], None) or k == "t"}


class AssistLink:
    """One control WebSocket; `act` runs a scripted action on it, on the gateway's loop."""

    def __init__(self, gw, link_id, reader, writer, ticket, behaviour):
        self.gw = gw
        self.id = link_id
        self.reader = reader
        self.writer = writer
        self.ticket = ticket
        self.b = behaviour
        self.ws = ServerConnection(state=State.OPEN, max_size=1024 * 1024)
        self.closed = asyncio.Event()
        self.tasks = set()
        self.pings_sent = 0
        self.pings_answered = 0
        self.offers = set()
        self.fragments = None

    def _event(self, event, msg, **fields):
        return self.gw.journal.emit(event, msg, conn=self.id, **fields)

    def _flush(self):
        for chunk in self.ws.data_to_send():
            if chunk == b"":
                self._close_socket()
                return
            if not self.writer.is_closing():
                self.writer.write(chunk)

    def _close_socket(self):
        if not self.writer.is_closing():
            self.writer.close()
        self.closed.set()

    def _spawn(self, coro):
        task = asyncio.get_running_loop().create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task

    def send_json(self, message):
        self.ws.send_text(json.dumps(message, ensure_ascii=False).encode())
        self._flush()

    async def act(self, action):
        do = action.get("do")
        if do == "sleep":
            await asyncio.sleep(float(action.get("seconds", 1)))
            return
        if self.closed.is_set() or self.ws.state is not State.OPEN:
            self._event("action", f"action {do} ignorée: connexion fermée", do=do, done=False)
            return
        if do == "ping":
            self.pings_sent += 1
            self.send_json({"t": "ping"})
            self._event("assist_ping_sent", f"ping n° {self.pings_sent} envoyé",
                        sent=self.pings_sent)
        elif do == "pings":
            self._spawn(self._pings(int(action.get("count", 10)),
                                    float(action.get("every_seconds", 0.1))))
        elif do == "offer":
            message = offer_message(action)
            session_id = message.get("session_id", "")
            self.offers.add(session_id)
            self.send_json(message)
            self._event("assist_offer", f"offre {session_id!r} envoyée",
                        session_id=session_id, detail=message)
        elif do == "close":
            self.send_json({"t": "close", "reason": action.get("reason", "")})
            self._event("assist_close_sent", f"fin envoyée: {action.get('reason', '')}",
                        reason=action.get("reason", ""))
        elif do == "text":
            self.ws.send_text(action.get("text", "bonjour").encode())
            self._flush()
            self._event("action", "trame texte envoyée", do=do)
        elif do == "binary":
            self.ws.send_binary(bytes.fromhex(action.get("hex", "00")))
            self._flush()
            self._event("action", "trame binaire envoyée", do=do)
        elif do == "drop":
            self._event("action", "socket coupé sans fermeture WebSocket", do=do)
            self.writer.transport.abort()
            self.closed.set()
        elif do == "ws_close":
            self.ws.send_close(int(action.get("code", 1000)), action.get("reason", ""))
            self._flush()
            self._event("action", "fermeture WebSocket envoyée", do=do)
        else:
            raise ValueError(f"unknown action {do!r}")

    async def _pings(self, count, every):
        for _ in range(count):
            await self.act({"do": "ping"})
            await asyncio.sleep(every)

    async def _ping_every(self, seconds):
        while not self.closed.is_set():
            await asyncio.sleep(seconds)
            await self.act({"do": "ping"})

    def _on_text(self, text):
        try:
            message = json.loads(text)
        except json.JSONDecodeError:
            self._event("assist_protocol_error", "texte illisible reçu", text=text[:200])
            return
        if not isinstance(message, dict) or not isinstance(message.get("t"), str):
            self._event("assist_protocol_error", "message sans \"t\"", text=text[:200])
            return
        problems = [f"membre inconnu {k!r}" for k in message if k not in MESSAGE_KEYS]
        t = message["t"]
        if t == "ping":
            self.pings_answered += 1
            if list(message) != ["t"]:
                problems.append(f"réponse au ping {message}")
            self._event("assist_ping_answer", f"réponse au ping n° {self.pings_answered}",
                        answered=self.pings_answered, sent=self.pings_sent, problems=problems)
        elif t == "decision":
            session_id = message.get("session_id", "")
            decision = message.get("decision")
            if list(message) != ["t", "session_id", "decision"]:
                problems.append(f"membres {list(message)}")
            if decision not in DECISIONS:
                problems.append(f"décision inconnue {decision!r}")
            if session_id not in self.offers:
                problems.append(f"décision pour une offre jamais faite: {session_id!r}")
            self._event("assist_decision", f"décision {decision} pour {session_id}",
                        session_id=session_id, decision=decision, problems=problems)
        else:
            self._event("assist_message", f"message {t} reçu", t=t, detail=message,
                        problems=problems)

    def _on_frame(self, frame):
        if frame.opcode in (OP_PING, OP_PONG, OP_CLOSE):
            return
        if frame.opcode is OP_CONT:
            if self.fragments is None:
                return
            self.fragments[1].extend(frame.data)
        else:
            self.fragments = (frame.opcode, bytearray(frame.data))
        if not frame.fin:
            return
        opcode, data = self.fragments
        self.fragments = None
        if opcode != OP_TEXT:
            self._event("assist_protocol_error", "trame binaire reçue", size=len(data))
            return
        self._on_text(bytes(data).decode("utf-8", "replace"))

    async def run(self):
        if self.b["ping_every_seconds"]:
            self._spawn(self._ping_every(float(self.b["ping_every_seconds"])))
        for action in self.b["after_open"]:
            await self.act(action)
        try:
            while not self.closed.is_set():
                data = await self.reader.read(65536)
                if not data:
                    self.ws.receive_eof()
                    break
                self.ws.receive_data(data)
                for frame in self.ws.events_received():
                    self._on_frame(frame)
                self._flush()
        except (ConnectionError, OSError):
            pass
        finally:
            for task in list(self.tasks):
                task.cancel()
            self._close_socket()
        received = self.ws.close_rcvd
        self._event("assist_closed", f"contrôle {self.id} fermé",
                    code=received.code if received else None,
                    reason=received.reason if received else None,
                    answered=self.pings_answered, sent=self.pings_sent)


def refusal(status):
    body, ctype = httpio.problem(status, "refused", "connexion refusée")
    return httpio.response_bytes(status, body, content_type=ctype, close=True)


async def handle_connect(gw, request, reader, writer):
    """Serves one control upgrade; returns when the WebSocket (or its refusal) is over."""
    b = gw.behaviour.take("assist")
    auth = request.header("authorization")
    ticket = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
    offered = request.header("sec-websocket-protocol")
    status = b["http_status"]
    if status is None and ticket not in gw.assist_tickets:
        status = 401
    key = request.header("sec-websocket-key")
    if status is None and (request.header("sec-websocket-version") != "13" or not key):
        status = 400
    if status is not None:
        gw.journal.emit("assist_refused", f"contrôle refusé: HTTP {status}", status=status,
                        reason="ticket inconnu" if ticket not in gw.assist_tickets else "scénario",
                        authorization=auth)
        writer.write(refusal(status))
        await writer.drain()
        return
    # Live (and journalled) before the device can see the upgrade: actions sent as soon as it
    # reports the connection find the link.
    link = AssistLink(gw, gw.next_link_id(), reader, writer, ticket, b)
    gw.assist_links[link.id] = link
    gw.journal.emit("assist_open", f"contrôle {link.id} ouvert pour le ticket {ticket}",
                    conn=link.id, ticket=ticket, offered=offered,
                    problems=[f"sous-protocole proposé: {offered!r}"] if offered else [])
    head = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Accept: {accept_key(key)}\r\n\r\n")
    try:
        writer.write(head.encode())
        await writer.drain()
        await link.run()
    finally:
        gw.assist_links.pop(link.id, None)
