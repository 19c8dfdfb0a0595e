#!/usr/bin/python3
"""The test gateway: enrolment, the agent's WebSocket and certificate renewal on one TLS 1.3
loopback port, scripted through a scenario file and a control endpoint. See README.md.

Run with Debian's /usr/bin/python3 and the generated protocol code on PYTHONPATH
(build/<preset>/python).
"""

import argparse
import asyncio
import datetime
import json
import os
import shutil
import signal
import ssl
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.dirname(HERE))  # tests/peers: pki.py, peerlib.py

from cryptography import x509  # noqa: E402

import agentlink  # noqa: E402
import assistance  # noqa: E402
import control  # noqa: E402
import enrolment  # noqa: E402
import gwpki  # noqa: E402
import httpio  # noqa: E402
import peerlib  # noqa: E402
import renewal  # noqa: E402
import sessions  # noqa: E402
import setup_resolve  # noqa: E402
import script  # noqa: E402
import streams  # noqa: E402
import updates  # noqa: E402

ENROLL_PATH = "/agent/v1/enroll"
RENEW_PATH = "/agent/v1/certificates/renew"
CONNECT_PATH = "/agent/v1/connect"
RESOLVE_PATH = "/agent/v1/setup/resolve"


class Registry:
    """The agents this gateway knows, by agent id. Saved to agents.json in the PKI folder when
    that folder was given (so a restarted gateway still knows them)."""

    EDITABLE = ("status", "display_name", "organization_name", "site_name", "revoked")

    def __init__(self, behaviour, path=None):
        self.behaviour = behaviour
        self.path = path
        self.agents = {}
        if path and os.path.exists(path):
            with open(path) as f:
                self.agents = json.load(f)

    def _save(self):
        if self.path:
            tmp = self.path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(self.agents, f, ensure_ascii=False, indent=1)
            os.replace(tmp, self.path)

    def _set_cert(self, agent, cert):
        agent["cert_sha256"] = gwpki.fingerprint(cert)
        agent["cert_serial"] = format(cert.serial_number, "x")
        agent["cert_not_after"] = cert.not_valid_after.isoformat() + "Z"

    def enrol(self, agent_id, b, cert, request):
        agent = {
            "agent_id": agent_id,
            "status": b["agent_status"],
            "display_name": b["display_name"],
            "organization_name": b["organization_name"],
            "site_name": b["site_name"],
            "revoked": False,
            "renewals": 0,
            "enrolled_at": script.now_text(),
            "hostname": (request.get("device") or {}).get("hostname", ""),
            "key_storage": request.get("key_storage", ""),
        }
        self._set_cert(agent, cert)
        self.agents[agent_id] = agent
        self._save()

    def renewed(self, agent_id, cert):
        agent = self.agents[agent_id]
        agent["renewals"] += 1
        self._set_cert(agent, cert)
        self._save()

    def update(self, agent_id, changes):
        agent = self.agents.get(agent_id)
        if agent is None:
            return None
        for key in self.EDITABLE:
            if key in changes:
                agent[key] = changes[key]
        self._save()
        return agent

    def authenticate(self, peer):
        """(agent or None, None or (HTTP status, problem type)) for a client certificate that
        the TLS layer already verified against this gateway's CAs."""
        if peer is None:
            return None, (401, "client-certificate-required")
        agent_id = gwpki.agent_id_of(peer)
        agent = self.agents.get(agent_id)
        if agent is None:
            if not agent_id or not self.behaviour.defaults["registry"]["accept_unknown"]:
                return None, (401, "unknown-certificate")
            agent = {"agent_id": agent_id, "status": "ACTIVE", "display_name": "",
                     "organization_name": "", "site_name": "", "revoked": False, "renewals": 0}
            self._set_cert(agent, peer)
            self.agents[agent_id] = agent
        if agent.get("revoked"):
            return agent, (403, "revoked")
        return agent, None


class Gateway:
    def __init__(self, pki_dir, url_host, journal, behaviour, keep_registry):
        self.pki = gwpki.GatewayPKI(pki_dir)
        self.journal = journal
        self.behaviour = behaviour
        self.registry = Registry(behaviour, os.path.join(pki_dir, "agents.json")
                                 if keep_registry else None)
        self.url_host = url_host
        self.links = {}
        self.help_counter = 0  # numbers the references of accepted help requests
        self._link_ids = 0
        # Remote-control sessions offered to an agent, by session id (see sessions.py).
        self.sessions = sessions.SessionBook()
        self.urls = {}
        self.ssl_context = None
        # The test relay that session streams are passed on to (streams.py), or None.
        self.relay = None
        # The assistance service (assistance.py): tickets issued (ticket -> technician) and live
        # control links by id.
        self.assist_tickets = {}
        self.assist_links = {}

    def next_link_id(self):
        self._link_ids += 1
        return self._link_ids

    def tls_context(self):
        files = self.pki.files()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_3
        context.load_cert_chain(files["server_chain"], files["server_key"])
        # Optional at the TLS layer: enrolment has no certificate yet; the renewal and the
        # WebSocket refuse a missing or unknown one themselves, with the status the agent expects.
        context.verify_mode = ssl.CERT_OPTIONAL
        context.load_verify_locations(files["client_ca"])
        return context

    async def serve_agent(self, reader, writer):
        # The handshake runs here rather than in the server so that a refused client
        # certificate or protocol version shows in the event log with OpenSSL's reason.
        try:
            await writer.start_tls(self.ssl_context, ssl_handshake_timeout=15)
        except (ssl.SSLError, ConnectionError, OSError, asyncio.TimeoutError) as e:
            self.journal.emit("tls_error", f"poignée de main TLS refusée: {e}",
                              reason=getattr(e, "reason", None) or str(e))
            writer.transport.abort()
            return
        peer = None
        der = writer.get_extra_info("ssl_object").getpeercert(binary_form=True)
        if der:
            peer = x509.load_der_x509_certificate(der)
        try:
            while True:
                try:
                    request = await httpio.read_request(reader)
                except httpio.BadRequest as e:
                    body, ctype = httpio.problem(400, "bad-request", str(e))
                    writer.write(httpio.response_bytes(400, body, content_type=ctype, close=True))
                    break
                if request is None:
                    break
                if request.path == CONNECT_PATH and request.method == "GET":
                    if request.is_websocket_upgrade():
                        await agentlink.handle(self, request, reader, writer, peer)
                        return
                    response = httpio.response_bytes(426, b"WebSocket attendu\n",
                                                     [("Upgrade", "websocket")])
                elif (request.method == "GET" and request.is_websocket_upgrade() and
                      (session_id := streams.session_of(request.path)) is not None):
                    await streams.handle(self, request, reader, writer, session_id)
                    return
                elif (request.path == assistance.CONNECT_PATH and
                      request.is_websocket_upgrade()):
                    await assistance.handle_connect(self, request, reader, writer)
                    return
                elif request.path == assistance.JOIN_PATH and request.method == "POST":
                    response = await assistance.handle_join(self, request)
                elif request.path == ENROLL_PATH and request.method == "POST":
                    response = await enrolment.handle(self, request)
                elif request.path == RESOLVE_PATH and request.method == "POST":
                    response = await setup_resolve.handle(self, request)
                elif request.path == RENEW_PATH and request.method == "POST":
                    response = await renewal.handle(self, request, peer)
                elif request.path.startswith(updates.PREFIX) and (
                        response := await updates.route(self, request, peer, writer)) is not False:
                    if response is None:  # written piece by piece by the endpoint
                        if request.wants_close():
                            break
                        continue
                else:
                    self.journal.emit("http_request", f"{request.method} {request.path}: 404",
                                      method=request.method, path=request.path)
                    response = httpio.response_bytes(404, b"not found\n")
                writer.write(response)
                await writer.drain()
                if request.wants_close():
                    break
        except (ConnectionError, OSError, asyncio.IncompleteReadError):
            pass
        except Exception as e:  # a fault of the gateway itself: keep serving the others
            self.journal.emit("error", f"erreur interne: {e!r}")
        finally:
            if not writer.is_closing():
                writer.close()

    async def serve_control(self, reader, writer):
        try:
            while True:
                try:
                    request = await httpio.read_request(reader)
                except httpio.BadRequest:
                    break
                if request is None:
                    break
                writer.write(await control.handle(self, request))
                await writer.drain()
                if request.wants_close():
                    break
        except (ConnectionError, OSError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()


def on_loop_error(journal):
    def handler(loop, context):
        exc = context.get("exception")
        journal.emit("tls_error", f"{context.get('message', '')}: {exc!r}"
                     if exc else context.get("message", ""))
    return handler


async def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--port", type=int, default=0, help="agent port (0: a free one)")
    parser.add_argument("--control-port", type=int, default=0, help="control port (0: free)")
    parser.add_argument("--url-host", default="127.0.0.1",
                        help="host put in the URLs given to the agent")
    parser.add_argument("--pki-dir", default="",
                        help="reuse (or create) the PKI and the agent list in this folder")
    parser.add_argument("--ca-out", default="", help="also copy the CA to pin to this file")
    parser.add_argument("--state-file", default="", help="write the start-up JSON here too")
    parser.add_argument("--scenario", default="", help="behaviour JSON file applied at start")
    parser.add_argument("--verbose", action="store_true", help="print whole messages too")
    parser.add_argument("--update-key", default="",
                        help="Ed25519 private key (PEM) that signs update offers (default: fresh)")
    parser.add_argument("--update-key-id", default="vls-test", help="its key identifier")
    parser.add_argument("--relay", default="",
                        help="loopback HOST:PORT of the test relay that session streams go to")
    parser.add_argument("--relay-ca", default="", help="the CA that the relay's certificate "
                        "chains to (with --relay)")
    parser.add_argument("--relay-name", default="relay.test",
                        help="the name the relay's certificate carries")
    args = parser.parse_args(argv)
    if not peerlib.is_loopback(args.listen):
        parser.error("the test gateway listens on loopback only")

    journal = script.Journal(verbose=args.verbose)
    behaviour = script.Behaviour()
    if args.scenario:
        with open(args.scenario) as f:
            behaviour.apply(json.load(f))
    keep = bool(args.pki_dir)
    pki_dir = args.pki_dir or tempfile.mkdtemp(prefix="vls-gateway-")
    gw = Gateway(pki_dir, args.url_host, journal, behaviour, keep)
    gw.update_key = updates.load_key(args.update_key)
    gw.update_key_id = args.update_key_id
    gw.update_jobs = {}
    if args.relay:
        if not peerlib.is_loopback(args.relay.rpartition(":")[0]) or not args.relay_ca:
            parser.error("--relay needs a loopback address and --relay-ca")
        gw.relay = {"address": args.relay, "name": args.relay_name,
                    "context": streams.relay_context(args.relay_ca)}
    loop = asyncio.get_running_loop()
    loop.set_exception_handler(on_loop_error(journal))

    gw.ssl_context = gw.tls_context()
    agent_server = await asyncio.start_server(gw.serve_agent, args.listen, args.port)
    control_server = await asyncio.start_server(gw.serve_control, args.listen,
                                                args.control_port)
    port = agent_server.sockets[0].getsockname()[1]
    control_port = control_server.sockets[0].getsockname()[1]
    host = f"[{args.url_host}]" if ":" in args.url_host else args.url_host
    base = f"https://{host}:{port}"
    files = gw.pki.files()
    if args.ca_out:
        with open(files["ca"]) as src, open(args.ca_out, "w") as dst:
            dst.write(src.read())
    gw.urls = {
        "port": port,
        "control_port": control_port,
        "server_url": base,
        "enroll_url": base + ENROLL_PATH,
        "gateway_url": f"wss://{host}:{port}{CONNECT_PATH}",
        "renew_url": base + RENEW_PATH,
        "control_url": f"http://127.0.0.1:{control_port}",
        "ca_file": args.ca_out or files["ca"],
        "pki_dir": pki_dir,
        "server_name": gwpki.SERVER_NAMES[0],
        "pid": os.getpid(),
        "update_key_id": gw.update_key_id,
        "update_public_key": updates.public_key_text(gw.update_key),
    }
    if args.state_file:
        tmp = args.state_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump(gw.urls, f, indent=1)
        os.replace(tmp, args.state_file)
    journal.emit("listening", f"passerelle de test sur {base} (contrôle {gw.urls['control_url']})",
                 **gw.urls)

    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)

    async def stop_when_orphaned(parent=os.getppid()):
        # A test killed on a time-out cannot stop its gateway: end with the process that made us.
        while os.getppid() == parent:
            await asyncio.sleep(1)
        stop.set()

    watcher = asyncio.create_task(stop_when_orphaned())
    await stop.wait()
    watcher.cancel()
    for link in list(gw.links.values()):
        await link.act({"do": "close", "code": 1001, "reason": "arrêt de la passerelle"})
    for link in list(gw.assist_links.values()):
        await link.act({"do": "drop"})
    agent_server.close()
    control_server.close()
    if not keep:  # a PKI made for this run only: its keys do not outlive the gateway
        shutil.rmtree(pki_dir, ignore_errors=True)
    journal.emit("stopped", "passerelle arrêtée",
                 at=datetime.datetime.now(datetime.timezone.utc).isoformat())


if __name__ == "__main__":
    asyncio.run(main())
