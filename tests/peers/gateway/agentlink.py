"""GET /agent/v1/connect: the agent's WebSocket (sub-protocol "vls.agent.v1"), one protobuf
`Envelope` per binary message.

The upgrade is answered here (the HTTP layer is ours, see httpio.py) and the frames are handled
by websockets' sans-I/O connection, which leaves every fault in our hands: a late or missing
HelloAck, a text frame, a message over the agent's read limit, any close code, a dropped socket.
Each `Link` runs on the gateway's asyncio loop; `act` may be called for a live link at any time
(the control endpoint does), and every write goes through `_flush` on that same loop.
"""

import asyncio
import base64
import hashlib
import re
import uuid

from google.protobuf import json_format
from websockets.connection import State
from websockets.frames import OP_CLOSE, OP_CONT, OP_PING, OP_PONG, OP_TEXT
from websockets.server import ServerConnection

from velisto.agent.v1 import agent_pb2

import gwpki
import httpio

SUBPROTOCOL = "vls.agent.v1"
WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
AGENT_READ_LIMIT = 1024 * 1024
OUR_READ_LIMIT = 64 * 1024 * 1024  # inventories can be large; the gateway is generous
UUID4_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

STATES = {
    "ACTIVE": agent_pb2.AGENT_STATE_ACTIVE,
    "PENDING_APPROVAL": agent_pb2.AGENT_STATE_PENDING_APPROVAL,
    "UNSPECIFIED": agent_pb2.AGENT_STATE_UNSPECIFIED,
}


def to_dict(message):
    return json_format.MessageToDict(message, preserving_proto_field_name=True)


def envelope_problems(env):
    """What the agent got wrong in the envelope itself."""
    problems = []
    if not UUID4_TEXT.match(env.message_id):
        problems.append(f"message_id n'est pas un UUID v4 en minuscules: {env.message_id!r}")
    if not env.HasField("sent_at"):
        problems.append("sent_at absent")
    if env.correlation_id:
        problems.append("correlation_id renseigné")
    return problems


def inventory_summary(inv):
    return {
        "hostname": inv.system.hostname,
        "os": " ".join(x for x in (inv.os.name, inv.os.version, inv.os.build) if x),
        "cpu": inv.cpu.model,
        "memory_gib": round(inv.memory_total_bytes / 2**30, 1),
        "disks": len(inv.disks),
        "interfaces": len(inv.network_interfaces),
        "primary_ip": inv.primary_ip,
        "logged_on_user": inv.logged_on_user,
        "software": len(inv.software),
    }


UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
URGENCIES = ("HELP_URGENCY_BLOCKED", "HELP_URGENCY_HINDERED", "HELP_URGENCY_QUESTION")


def help_request_problems(req):
    """What the agent got wrong in a HelpRequest."""
    problems = []
    if not UUID_TEXT.match(req.request_id):
        problems.append(f"request_id n'est pas un UUID: {req.request_id!r}")
    if not req.first_name or not req.last_name:
        problems.append("prénom ou nom vide")
    if not req.phone and not req.email:
        problems.append("ni téléphone ni e-mail")
    if agent_pb2.HelpUrgency.Name(req.urgency) not in URGENCIES:
        problems.append(f"urgence {agent_pb2.HelpUrgency.Name(req.urgency)}")
    if len(req.description) < 5:
        problems.append("description trop courte")
    if not req.HasField("created_at"):
        problems.append("created_at absent")
    return problems


def help_update_of(action):
    """The HelpUpdate of a `help_update` action; `kind` is a protocol name or its short form
    ("message", "validate", ...); `created_at` (RFC 3339) defaults to now."""
    kind = action.get("kind", "message")
    if not kind.startswith("HELP_UPDATE_KIND_"):
        kind = "HELP_UPDATE_KIND_" + kind.upper()
    update = agent_pb2.HelpUpdate(
        message_id=action.get("message_id", str(uuid.uuid4())),
        request_id=action.get("request_id", ""), reference=action.get("reference", ""),
        ticket=action.get("ticket", ""), kind=agent_pb2.HelpUpdateKind.Value(kind),
        title=action.get("title", ""), text=action.get("text", ""),
        author=action.get("author", ""), status=action.get("status", ""),
        windows_user=action.get("windows_user", ""))
    if action.get("created_at"):
        update.created_at.FromJsonString(action["created_at"])
    else:
        update.created_at.GetCurrentTime()
    if action.get("validation") is not None:
        update.validation.CopyFrom(agent_pb2.HelpValidation(**action["validation"]))
    return update


def upgrade_refusal(status, ptype, location=None):
    if 300 <= status < 400:
        return httpio.response_bytes(status, b"", [("Location", location or "/")], close=True)
    body, ctype = httpio.problem(status, ptype, "connexion refusée")
    return httpio.response_bytes(status, body, content_type=ctype, close=True)


def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()


class Link:
    def __init__(self, gw, link_id, reader, writer, agent, peer, behaviour):
        self.gw = gw
        self.id = link_id
        self.reader = reader
        self.writer = writer
        self.agent = agent
        self.peer = peer
        self.b = behaviour
        self.ws = ServerConnection(state=State.OPEN, max_size=OUR_READ_LIMIT)
        self.hello_seen = False
        self.expected_seq = 1
        self.fragments = None
        self.closed = asyncio.Event()
        self.tasks = set()

    # ---- output ---------------------------------------------------------------------------

    def _flush(self):
        for chunk in self.ws.data_to_send():
            if chunk == b"":  # end of stream: TLS cannot half-close, so close the socket
                self._close_socket()
                return
            if not self.b["answer_pings"] and chunk[:1] == b"\x8a":
                continue  # swallow our automatic pong
            if not self.writer.is_closing():
                self.writer.write(chunk)

    def _close_socket(self):
        if not self.writer.is_closing():
            self.writer.close()
        self.closed.set()

    def send(self, body_name, message):
        """Sends one Envelope with `message` as its body `body_name`; returns the envelope."""
        env = agent_pb2.Envelope(message_id=str(uuid.uuid4()))
        env.sent_at.GetCurrentTime()
        getattr(env, body_name).CopyFrom(message)
        self.send_bytes(env.SerializeToString())
        return env

    def send_bytes(self, data):
        if self.ws.state is not State.OPEN:
            raise ConnectionError("the WebSocket is not open")
        self.ws.send_binary(data)
        self._flush()

    def _spawn(self, coro):
        task = asyncio.get_running_loop().create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        task.add_done_callback(self._report_task)
        return task

    def _report_task(self, task):
        if not task.cancelled() and task.exception() is not None:
            self.gw.journal.emit("error", f"connexion {self.id}: {task.exception()!r}",
                                 conn=self.id)

    # ---- the agent's messages -------------------------------------------------------------

    def _event(self, event, msg, **fields):
        return self.gw.journal.emit(event, msg, conn=self.id, agent_id=self.agent["agent_id"],
                                    **fields)

    def _on_message(self, opcode, data):
        if opcode == OP_TEXT:
            self._event("protocol_error", "trame texte reçue de l'agent",
                        text=data.decode("utf-8", "replace")[:200])
            return
        env = agent_pb2.Envelope()
        try:
            env.ParseFromString(data)
        except Exception as e:  # the runtime raises DecodeError or others
            self._event("protocol_error", f"Envelope illisible ({len(data)} octets): {e}")
            return
        problems = envelope_problems(env)
        body = env.WhichOneof("body")
        if body is None:
            self._event("protocol_error", "Envelope sans corps", problems=problems)
            return
        message = getattr(env, body)
        handler = getattr(self, "_on_" + body, None)
        if handler is None:
            self._event("message", f"{body} reçu", body=body, problems=problems,
                        detail=to_dict(env))
            return
        handler(env, message, problems)

    def _on_hello(self, env, hello, problems):
        first = not self.hello_seen
        self.hello_seen = True
        if not first:
            problems = problems + ["Hello répété"]
        self._event("hello",
                    f"Hello: agent {hello.agent_version}, {hello.os.name} {hello.os.version} "
                    f"({hello.os.build}), {len(hello.capabilities)} capacités, clé "
                    f"{agent_pb2.KeyStorage.Name(hello.key_storage)}",
                    agent_version=hello.agent_version, protocol=[hello.protocol_major,
                                                                 hello.protocol_minor],
                    capabilities=list(hello.capabilities),
                    inventory_sha256=hello.inventory_sha256.hex(),
                    key_storage=agent_pb2.KeyStorage.Name(hello.key_storage),
                    problems=problems, detail=to_dict(env))
        if first:
            self._spawn(self._answer_hello(hello.agent_version))

    async def _answer_hello(self, agent_version=""):
        b = self.b
        if b["hello_ack_delay_seconds"]:
            await asyncio.sleep(b["hello_ack_delay_seconds"])
        if agent_version in b["withhold_ack_versions"]:
            self._event("hello_ack", f"HelloAck retenu pour la version {agent_version}",
                        sent=False)
        elif b["first_message"] == "none":
            self._event("hello_ack", "HelloAck retenu (le scénario n'en envoie pas)", sent=False)
        elif b["first_message"] == "heartbeat_ack":
            self.send("heartbeat_ack", agent_pb2.HeartbeatAck(seq=0))
            self._event("hello_ack", "HeartbeatAck envoyé à la place du HelloAck", sent=False)
        else:
            ack = self.hello_ack()
            self.send("hello_ack", ack)
            self._event("hello_ack",
                        f"HelloAck: battement {ack.heartbeat_interval_seconds} s, "
                        f"{agent_pb2.AgentState.Name(ack.state)}, "
                        f"inventaire {'demandé' if ack.inventory_requested else 'non demandé'}",
                        sent=True, detail=to_dict(ack))
        for action in b["after_hello"]:
            await self.act(action)

    def hello_ack(self):
        b = self.b
        agent = self.agent
        ack = agent_pb2.HelloAck(protocol_minor=0,
                                 heartbeat_interval_seconds=b["heartbeat_interval_seconds"],
                                 inventory_requested=b["inventory_requested"],
                                 cert_renewal_required=b["cert_renewal_required"])
        ack.server_time.GetCurrentTime()
        ack.server_time.seconds += int(b["server_time_offset_seconds"])
        state = b["state"] or agent.get("status", "ACTIVE")
        ack.state = STATES.get(state, agent_pb2.AGENT_STATE_UNSPECIFIED)
        names = b["device"] if b["device"] is not None else {
            k: agent.get(k, "") for k in ("display_name", "organization_name", "site_name")}
        if names:  # an empty object leaves `device` out altogether
            ack.device.CopyFrom(agent_pb2.DeviceLabel(**names))
        return ack

    def _on_heartbeat(self, env, hb, problems):
        if not self.hello_seen:
            problems = problems + ["Heartbeat avant Hello"]
        if hb.seq != self.expected_seq:
            problems = problems + [f"seq {hb.seq}, attendu {self.expected_seq}"]
        self.expected_seq = hb.seq + 1
        answered = self.b["answer_heartbeats"]
        self._event("heartbeat", f"Heartbeat n° {hb.seq}, uptime {hb.uptime_seconds} s"
                    + ("" if answered else " (sans réponse)"),
                    seq=hb.seq, uptime_seconds=hb.uptime_seconds,
                    active_sessions=hb.active_sessions, answered=answered, problems=problems)
        if answered:
            ack = agent_pb2.HeartbeatAck(seq=hb.seq, update_available=self.b["update_available"])
            ack.server_time.GetCurrentTime()
            self.send("heartbeat_ack", ack)

    def _on_inventory_report(self, env, report, problems):
        digest = hashlib.sha256(report.inventory.SerializeToString(deterministic=True)).digest()
        summary = inventory_summary(report.inventory)
        self._event("inventory",
                    f"inventaire de {summary['hostname'] or '?'}: {summary['os']}, "
                    f"{summary['cpu']}, {summary['memory_gib']} Gio, {summary['disks']} disque(s), "
                    f"{summary['software']} logiciel(s)",
                    schema_version=report.schema_version, sha256=report.sha256.hex(),
                    sha256_matches=digest == report.sha256, summary=summary, problems=problems,
                    detail=to_dict(env))

    def _on_command_result(self, env, result, problems):
        self._event("command_result",
                    f"résultat de la commande {result.command_id}: "
                    f"{agent_pb2.CommandStatus.Name(result.status)} (code {result.exit_code})",
                    command_id=result.command_id,
                    status=agent_pb2.CommandStatus.Name(result.status),
                    exit_code=result.exit_code, problems=problems, detail=to_dict(env))

    def _on_session_response(self, env, answer, problems):
        problems = problems + self.gw.sessions.response(answer)
        decision = (agent_pb2.SessionDecision.Name(answer.decision)
                    if answer.decision in agent_pb2.SessionDecision.values() else answer.decision)
        self._event("session_response",
                    f"réponse à l'offre {answer.session_id}: {decision}"
                    + (f" ({answer.detail})" if answer.detail else ""),
                    session_id=answer.session_id, decision=decision, detail_text=answer.detail,
                    problems=problems, detail=to_dict(env))

    def _on_session_close(self, env, close, problems):
        problems = problems + self.gw.sessions.close(close)
        self._event("session_close", f"fin de la session {close.session_id}: {close.reason}",
                    session_id=close.session_id, reason=close.reason, problems=problems,
                    detail=to_dict(env))

    def _on_help_request(self, env, req, problems):
        problems = problems + help_request_problems(req)
        answer = self.gw.behaviour.take("help")
        self._event("help_request",
                    f"demande d'aide {req.request_id} de {req.first_name} {req.last_name} "
                    f"({agent_pb2.HelpUrgency.Name(req.urgency)}), réponse {answer['answer']}",
                    request_id=req.request_id, urgency=agent_pb2.HelpUrgency.Name(req.urgency),
                    windows_user=req.windows_user, description=req.description,
                    answer=answer["answer"], problems=problems, detail=to_dict(env))
        mode = answer["answer"]
        if mode == "none":
            return
        delay = 0
        if mode == "late":
            mode, delay = answer["late_answer"], float(answer["delay_seconds"])
        self.gw.help_counter += 1
        ack = agent_pb2.HelpRequestAck(
            request_id=req.request_id, accepted=mode == "accept",
            reference=(answer["reference"] or f"REQ-{self.gw.help_counter:04d}")
            if mode == "accept" else "",
            message=answer["message"] if mode != "accept" else "")
        self._spawn(self._send_later("help_request_ack", ack, delay))

    def _on_help_update_ack(self, env, ack, problems):
        self._event("help_update_ack", f"HelpUpdateAck du suivi {ack.message_id!r}",
                    message_id=ack.message_id, problems=problems)

    def _on_help_reply(self, env, reply, problems):
        answer = self.gw.behaviour.take("reply")
        if not UUID_TEXT.match(reply.reply_id):
            problems = problems + [f"reply_id n'est pas un UUID: {reply.reply_id!r}"]
        if not reply.HasField("created_at"):
            problems = problems + ["created_at absent"]
        self._event("help_reply",
                    f"réponse {reply.reply_id} à la demande {reply.request_id}, "
                    f"réponse {answer['answer']}",
                    reply_id=reply.reply_id, request_id=reply.request_id, text=reply.text,
                    rating=reply.rating, validate_id=reply.validate_id,
                    windows_user=reply.windows_user, answer=answer["answer"],
                    problems=problems, detail=to_dict(env))
        if answer["answer"] == "none":
            return
        ack = agent_pb2.HelpReplyAck(reply_id=reply.reply_id,
                                     accepted=answer["answer"] == "accept",
                                     message=answer["message"] if answer["answer"] != "accept"
                                     else "")
        self._spawn(self._send_later("help_reply_ack", ack, 0))

    async def _send_later(self, body, message, delay):
        if delay:
            await asyncio.sleep(delay)
        if self.closed.is_set() or self.ws.state is not State.OPEN:
            self._event("action", f"{body} non envoyé: connexion fermée", do=body, done=False)
            return
        self.send(body, message)
        self._event(body, f"{body} envoyé", detail=to_dict(message))

    # ---- scripted actions -----------------------------------------------------------------

    async def act(self, action):
        """Runs one scripted action on this link (see README.md for the list)."""
        do = action.get("do")
        if do == "sleep":
            await asyncio.sleep(float(action.get("seconds", 1)))
            return
        if self.closed.is_set() or self.ws.state is not State.OPEN:
            self._event("action", f"action {do} ignorée: connexion fermée", do=do, done=False)
            return
        if do == "close":
            code = int(action.get("code", 1000))
            reason = action.get("reason", "")
            self.ws.send_close(code, reason)
            self._flush()
            self._event("action", f"fermeture envoyée: {code} {reason}".strip(), do=do, code=code)
            self._spawn(self._force_close_after(float(action.get("wait_seconds", 5))))
        elif do == "drop":
            self._event("action", "socket coupé sans fermeture WebSocket", do=do)
            self.writer.transport.abort()
            self.closed.set()
        elif do == "text":
            self.ws.send_text(action.get("text", "bonjour").encode())
            self._flush()
            self._event("action", "trame texte envoyée", do=do)
        elif do == "oversize":
            size = int(action.get("size", AGENT_READ_LIMIT + 1))
            self.send_bytes(self.padded_envelope(size))
            self._event("action", f"message de {size} octets envoyé", do=do, size=size)
        elif do == "going_away":
            self.send("going_away",
                      agent_pb2.GoingAway(retry_after_seconds=int(action.get("retry_after_seconds",
                                                                             30))))
            self._event("action", "GoingAway envoyé", do=do)
        elif do == "inventory_request":
            self.send("inventory_request", agent_pb2.InventoryRequest())
            self._event("action", "InventoryRequest envoyé", do=do)
        elif do == "command":
            cmd = agent_pb2.AgentCommand(command_id=action.get("command_id", str(uuid.uuid4())),
                                         type=action.get("type", "ping"),
                                         params_json=action.get("params_json", "{}"),
                                         issued_by=action.get("issued_by", "technicien@test"))
            cmd.expires_at.GetCurrentTime()
            cmd.expires_at.seconds += int(action.get("expires_in_seconds", 300))
            self.send("agent_command", cmd)
            self._event("action", f"AgentCommand {cmd.type} ({cmd.command_id}) envoyée", do=do,
                        command_id=cmd.command_id)
        elif do == "error_notice":
            code = agent_pb2.ErrorCode.Value(action.get("code", "ERROR_CODE_INTERNAL"))
            self.send("error_notice",
                      agent_pb2.ErrorNotice(code=code, message=action.get("message", "")))
            self._event("action", "ErrorNotice envoyé", do=do)
        elif do == "session_close":
            self.send("session_close", agent_pb2.SessionClose(
                session_id=action.get("session_id", ""), reason=action.get("reason", "")))
            self._event("action", "SessionClose envoyé", do=do)
        elif do == "session_offer":
            offer = agent_pb2.SessionOffer(
                session_id=action.get("session_id", str(uuid.uuid4())),
                technician_name=action.get("technician_name", "Julie Martin"),
                capabilities=action.get("capabilities", ["CONTROL_INPUT"]),
                consent_required=bool(action.get("consent_required", True)),
                consent_timeout_seconds=int(action.get("consent_timeout_seconds", 30)),
                stream_token=action.get("stream_token", "jeton-de-flux"),
                stun_urls=action.get("stun_urls", []),
                reconnect_session_id=action.get("reconnect_session_id", ""))
            offer.expires_at.GetCurrentTime()
            offer.expires_at.seconds += int(action.get("expires_in_seconds", 60))
            self.gw.sessions.offered(offer.session_id)
            self.send("session_offer", offer)
            self._event("action", f"SessionOffer {offer.session_id} envoyée", do=do,
                        session_id=offer.session_id)
        elif do == "hello_ack":
            self.send("hello_ack", self.hello_ack())
            self._event("action", "HelloAck supplémentaire envoyé", do=do)
        elif do == "heartbeat_ack":
            self.send("heartbeat_ack", agent_pb2.HeartbeatAck(
                seq=int(action.get("seq", 0)), update_available=bool(action.get(
                    "update_available", False))))
            self._event("action", "HeartbeatAck spontané envoyé", do=do)
        elif do == "ping":
            self.ws.send_ping(action.get("data", "").encode())
            self._flush()
            self._event("action", "ping envoyé", do=do)
        elif do == "help_update":
            update = help_update_of(action)
            self.send("help_update", update)
            self._event("action", f"HelpUpdate {agent_pb2.HelpUpdateKind.Name(update.kind)} "
                        f"({update.message_id}) envoyé", do=do, message_id=update.message_id,
                        request_id=update.request_id)
        elif do == "help_request_ack":
            self.send("help_request_ack", agent_pb2.HelpRequestAck(
                request_id=action.get("request_id", ""), accepted=bool(action.get("accepted",
                                                                                  True)),
                reference=action.get("reference", ""), message=action.get("message", "")))
            self._event("action", "HelpRequestAck envoyé", do=do)
        elif do == "help_reply_ack":
            self.send("help_reply_ack", agent_pb2.HelpReplyAck(
                reply_id=action.get("reply_id", ""), accepted=bool(action.get("accepted", True)),
                message=action.get("message", "")))
            self._event("action", "HelpReplyAck envoyé", do=do)
        elif do == "raw":
            self.send_bytes(bytes.fromhex(action.get("hex", "")))
            self._event("action", "message binaire brut envoyé", do=do)
        else:
            raise ValueError(f"unknown action {do!r}")

    @staticmethod
    def padded_envelope(size):
        """A valid Envelope (an ErrorNotice) whose encoding is exactly `size` bytes."""
        length = size
        for _ in range(8):
            env = agent_pb2.Envelope(message_id=str(uuid.uuid4()))
            env.error_notice.message = "x" * length
            data = env.SerializeToString()
            if len(data) == size:
                return data
            length += size - len(data)
        raise ValueError(f"cannot build an envelope of exactly {size} bytes")

    async def _force_close_after(self, seconds):
        try:
            await asyncio.wait_for(self.closed.wait(), seconds)
        except asyncio.TimeoutError:
            self._event("action", "l'agent n'a pas répondu à la fermeture: socket fermé",
                        do="close")
            self._close_socket()

    # ---- the read loop --------------------------------------------------------------------

    async def run(self):
        """Serves the link until the socket ends; returns the close code received, if any."""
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
        except (ConnectionError, OSError) as e:
            self._event("ws_error", f"connexion {self.id} interrompue: {e}")
        finally:
            for task in list(self.tasks):
                task.cancel()
            self._close_socket()
        received = self.ws.close_rcvd
        sent = self.ws.close_sent
        self._event("ws_closed",
                    f"connexion {self.id} fermée"
                    + (f", code reçu {received.code} {received.reason}".rstrip()
                       if received else "")
                    + (f", code envoyé {sent.code}" if sent and not self.ws.close_rcvd_then_sent
                       else ""),
                    code=received.code if received else None,
                    reason=received.reason if received else None,
                    sent_code=sent.code if sent else None)

    def _on_frame(self, frame):
        if frame.opcode is OP_PING:
            self._event("ping", "ping de l'agent" + ("" if self.b["answer_pings"]
                                                    else " (pong retenu)"))
            return
        if frame.opcode in (OP_PONG, OP_CLOSE):
            return
        if frame.opcode is OP_CONT:
            if self.fragments is None:
                return
            self.fragments[1].extend(frame.data)
        else:
            self.fragments = (frame.opcode, bytearray(frame.data))
        if frame.fin:
            opcode, data = self.fragments
            self.fragments = None
            self._on_message(opcode, bytes(data))


def handshake_response(request, behaviour):
    """(response bytes, chosen sub-protocol or None, problem text or "")."""
    key = request.header("sec-websocket-key")
    if request.header("sec-websocket-version") != "13" or not key:
        body, ctype = httpio.problem(400, "bad-upgrade", "Sec-WebSocket-Key/Version manquants")
        return httpio.response_bytes(400, body, content_type=ctype, close=True), None, "upgrade"
    offered = [p.strip() for p in request.header("sec-websocket-protocol").split(",") if p.strip()]
    mode = behaviour["subprotocol"]
    chosen = None
    if mode == "select" and SUBPROTOCOL in offered:
        chosen = SUBPROTOCOL
    elif mode == "other":
        chosen = "vls.other.v1"
    headers = [("Upgrade", "websocket"), ("Connection", "Upgrade"),
               ("Sec-WebSocket-Accept", accept_key(key))]
    if chosen:
        headers.append(("Sec-WebSocket-Protocol", chosen))
    head = "HTTP/1.1 101 Switching Protocols\r\n" + "".join(
        f"{k}: {v}\r\n" for k, v in headers) + "\r\n"
    return head.encode(), chosen, ""


async def handle(gw, request, reader, writer, peer):
    """Serves one upgrade request; returns when the WebSocket (or the refusal) is over."""
    b = gw.behaviour.take("connect")
    agent, refusal = gw.registry.authenticate(peer)
    offered = request.header("sec-websocket-protocol")
    if refusal is None and b["http_status"] is not None:
        refusal = (b["http_status"], "scripted")
    if refusal:
        status, ptype = refusal
        gw.journal.emit("ws_refused", f"WebSocket refusé: HTTP {status} ({ptype})",
                        status=status, reason=ptype,
                        agent_id=agent["agent_id"] if agent else None,
                        client_cert=gwpki.cert_summary(peer) if peer else None)
        writer.write(upgrade_refusal(status, ptype, b["location"]))
        await writer.drain()
        return
    response, chosen, problem = handshake_response(request, b)
    writer.write(response)
    await writer.drain()
    if problem:
        gw.journal.emit("ws_refused", "WebSocket refusé: en-têtes d'upgrade invalides",
                        status=400)
        return
    link = Link(gw, gw.next_link_id(), reader, writer, agent, peer, b)
    gw.links[link.id] = link
    gw.journal.emit("ws_open",
                    f"connexion {link.id} ouverte pour l'agent {agent['agent_id']} "
                    f"(sous-protocole {chosen or 'aucun'})",
                    conn=link.id, agent_id=agent["agent_id"], subprotocol=chosen,
                    offered=offered, client_cert=gwpki.cert_summary(peer),
                    cert_is_latest=gwpki.fingerprint(peer) == agent.get("cert_sha256"))
    try:
        await link.run()
    finally:
        gw.links.pop(link.id, None)
