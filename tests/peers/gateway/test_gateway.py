"""Self-tests of the test gateway: the real gateway process on loopback, driven by a small
client of our own (gwclient.py) over TLS 1.3 with certificates from the gateway's PKI.

Run: PYTHONPATH=build/ci/python /usr/bin/python3 -m unittest discover -s tests/peers/gateway
"""

import asyncio
import datetime
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.dirname(HERE))
sys.path.append(os.environ.get("PYTHONPATH", "") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "build", "ci", "python"))

import websockets  # noqa: E402
from cryptography import x509  # noqa: E402
from cryptography.x509.oid import ExtendedKeyUsageOID  # noqa: E402
from velisto.agent.v1 import agent_pb2  # noqa: E402

import gwclient  # noqa: E402
import gwpki  # noqa: E402

ENROLL = "/agent/v1/enroll"
RENEW = "/agent/v1/certificates/renew"


def envelope(body_name, message):
    env = agent_pb2.Envelope(message_id="6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b")
    env.sent_at.GetCurrentTime()
    getattr(env, body_name).CopyFrom(message)
    return env.SerializeToString()


def decode(data):
    env = agent_pb2.Envelope()
    env.ParseFromString(data)
    return env


def hello():
    return agent_pb2.Hello(protocol_major=1, protocol_minor=0, agent_version="0.3.21",
                           os=agent_pb2.OsInfo(family="WINDOWS", name="Windows 11 Pro",
                                               version="23H2", build="22631", arch="amd64"),
                           capabilities=["inventory.windows.v1"],
                           key_storage=agent_pb2.KEY_STORAGE_SOFTWARE_KSP)


class GatewayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = gwclient.GatewayProcess()
        cls.info = cls.gw.info
        cls.ca = cls.info["ca_file"]

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()

    def setUp(self):
        self.gw.control("POST", "/reset", {"behaviour": True})

    def enrol(self, **behaviour):
        """Enrols a new key; returns (key, answer, chain text)."""
        if behaviour:
            self.gw.control("POST", "/queue/enroll", behaviour)
        key = gwclient.new_device_key()
        status, _, body = gwclient.post(self.info, ENROLL, gwclient.enrol_body(key),
                                        gwclient.tls_context(self.ca))
        self.assertEqual(status, 201, body)
        answer = json.loads(body)
        return key, answer, answer["certificate_chain_pem"]

    async def open_ws(self, key=None, chain=None, **kwargs):
        ctx = gwclient.tls_context(self.ca, key, chain)
        return await websockets.connect(self.info["gateway_url"], ssl=ctx,
                                        subprotocols=["vls.agent.v1"], **kwargs)

    # ---- enrolment --------------------------------------------------------------------------

    def test_enrol_answers_an_identity_for_the_csr_key(self):
        key = gwclient.new_device_key()
        request = gwclient.enrol_body(key)
        status, _, body = gwclient.post(self.info, ENROLL, request, gwclient.tls_context(self.ca))
        self.assertEqual(status, 201)
        answer = json.loads(body)
        self.assertEqual(list(answer), ["agent_id", "status", "certificate_chain_pem", "device",
                                        "gateway_url", "nonce"])
        self.assertEqual(answer["nonce"], request["nonce"])
        self.assertEqual(answer["status"], "ACTIVE")
        self.assertEqual(answer["gateway_url"], self.info["gateway_url"])
        self.assertTrue(answer["gateway_url"].startswith("wss://127.0.0.1:"))
        chain = gwclient.load_chain(answer["certificate_chain_pem"])
        self.assertEqual(len(chain), 2)
        leaf, issuer = chain
        self.assertEqual(gwpki.spki(leaf.public_key()), gwpki.spki(key.public_key()))
        self.assertEqual(gwpki.agent_id_of(leaf), answer["agent_id"])
        eku = leaf.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
        self.assertEqual(list(eku), [ExtendedKeyUsageOID.CLIENT_AUTH])
        self.assertEqual(leaf.issuer, issuer.subject)
        record = self.gw.wait("enroll_request")[0]
        self.assertEqual(record["problems"], [])
        self.assertEqual(record["member_order"], list(request))
        self.assertNotIn(request["enrollment_token"], json.dumps(record["request"]))
        self.assertIn(answer["agent_id"], self.gw.control("GET", "/agents")[1])

    def test_enrol_scripted_answers(self):
        cases = [  # (queued behaviour, status, problem type, expected header)
            ({"status": 429, "retry_after": 7}, 429, "rate-limited", ("Retry-After", "7")),
            ({"status": 503}, 503, "unavailable", None),
            ({"status": 403, "problem_type": "token-used"}, 403, "token-used", None),
            ({"status": 302}, 302, None, ("Location", self.info["server_url"] + "/elsewhere")),
            ({"status": 201, "tokens": ["autre"]}, 403, "invalid-token", None),
        ]
        for queued, status, ptype, header in cases:
            with self.subTest(queued=queued):
                self.gw.control("POST", "/queue/enroll", queued)
                key = gwclient.new_device_key()
                got, headers, body = gwclient.post(self.info, ENROLL, gwclient.enrol_body(key),
                                                   gwclient.tls_context(self.ca))
                self.assertEqual(got, status)
                if ptype:
                    self.assertEqual(json.loads(body)["type"], ptype)
                if header:
                    self.assertEqual(headers.get(header[0]), header[1])

    def test_setup_code_enrolment_refused(self):
        # A code that resolves may still be refused when the agent enrols with it.
        cases = [  # (queued behaviour, status, problem type)
            ({"setup_codes": ["K7PQM3XR9TWD"]}, 403, "invalid-setup-code"),
            ({"status": 403}, 403, "invalid-token"),
            ({"status": 409}, 409, "already-enrolled"),
            ({"status": 410}, 410, "token-expired"),
        ]
        enrolled = self.gw.control("GET", "/agents")[1]
        for queued, status, ptype in cases:
            with self.subTest(queued=queued):
                self.gw.control("POST", "/queue/resolve", {})
                self.gw.control("POST", "/queue/enroll", queued)
                code = "H4ZN8CVE3GBA"
                got, _, _ = gwclient.post(self.info, "/agent/v1/setup/resolve", {"code": code},
                                          gwclient.tls_context(self.ca))
                self.assertEqual(got, 200)
                key = gwclient.new_device_key()
                body = {"setup_code": code,
                        "customer": {"company_name": "Velisto Démo", "site_name": "Siège"},
                        **gwclient.enrol_body(key, token=None)}
                got, _, answer = gwclient.post(self.info, ENROLL, body,
                                               gwclient.tls_context(self.ca))
                self.assertEqual(got, status, answer)
                self.assertEqual(json.loads(answer)["type"], ptype)
        records = self.gw.wait("enroll_request", count=len(cases))
        self.assertEqual([r["problems"] for r in records], [[]] * len(cases))
        self.assertEqual(self.gw.control("GET", "/agents")[1], enrolled)

    def test_setup_code_resolution(self):
        path = "/agent/v1/setup/resolve"
        cases = [  # (queued behaviour, body sent, status, answer or problem type)
            ({}, {"code": "H4ZN8CVE3GBA"}, 200,
             {"bound": True, "organization_name": "Velisto Démo", "site_name": "Siège"}),
            ({"bound": False}, {"code": "H4ZN8CVE3GBA"}, 200,
             {"bound": False, "organization_name": "", "site_name": ""}),
            ({"codes": ["AAAABBBBCCCC"]}, {"code": "H4ZN8CVE3GBA"}, 403, "invalid-code"),
            ({"status": 401}, {"code": "H4ZN8CVE3GBA"}, 401, "invalid-code"),
            ({"status": 429}, {"code": "H4ZN8CVE3GBA"}, 429, "rate-limited"),
            ({"status": 503}, {"code": "H4ZN8CVE3GBA"}, 503, "unavailable"),
            ({}, {"code": "h4zn-8cve-3gba"}, 400, "invalid-request"),
        ]
        for queued, sent, status, expected in cases:
            with self.subTest(queued=queued, sent=sent):
                self.gw.control("POST", "/queue/resolve", queued)
                got, _, body = gwclient.post(self.info, path, sent, gwclient.tls_context(self.ca))
                self.assertEqual(got, status, body)
                answer = json.loads(body)
                if isinstance(expected, dict):
                    self.assertEqual(answer, expected)
                    self.assertEqual(list(answer), ["bound", "organization_name", "site_name"])
                else:
                    self.assertEqual(answer["type"], expected)
        self.gw.control("POST", "/queue/resolve", [{"status": 302}, {"body": "{pas du json"},
                                                   {"pad_to": 70000}])
        got, headers, _ = gwclient.post(self.info, path, {"code": "H4ZN8CVE3GBA"},
                                        gwclient.tls_context(self.ca))
        self.assertEqual((got, headers.get("Location")), (302, self.info["server_url"] + "/elsewhere"))
        _, _, body = gwclient.post(self.info, path, {"code": "H4ZN8CVE3GBA"},
                                   gwclient.tls_context(self.ca))
        self.assertEqual(body, b"{pas du json")
        _, _, body = gwclient.post(self.info, path, {"code": "H4ZN8CVE3GBA"},
                                   gwclient.tls_context(self.ca))
        self.assertEqual(len(body), 70000)
        self.assertTrue(json.loads(body)["bound"])
        records = self.gw.wait("resolve_request", count=10)
        self.assertEqual([r["problems"] for r in records if r["code"] == "H4ZN8CVE3GBA"],
                         [[]] * 9)

    def test_assistance_join_and_control(self):
        ctx = gwclient.tls_context(self.ca)
        cases = [  # (queued behaviour, code sent, status)
            ({}, "315640", 200), ({"codes": ["999999"]}, "315640", 401), ({}, "31564", 401),
            ({"status": 429}, "315640", 429), ({"status": 503}, "315640", 503),
        ]
        for queued, code, status in cases:
            with self.subTest(queued=queued, code=code):
                self.gw.control("POST", "/queue/join", queued)
                got, _, body = gwclient.post(self.info, "/qs/v1/join",
                                             {"code": code, "host": "PC", "user": "marie"}, ctx)
                self.assertEqual(got, status, body)
        self.gw.control("POST", "/queue/join", {"ticket": "T-1", "technician": "Luc"})
        _, _, body = gwclient.post(self.info, "/qs/v1/join",
                                   {"code": "315640", "host": "PC", "user": "marie"}, ctx)
        self.assertEqual(json.loads(body), {"ticket": "T-1", "technician": "Luc"})
        url = self.info["server_url"].replace("https", "wss") + "/qs/v1/connect"

        async def control():
            with self.assertRaises(websockets.InvalidStatusCode):
                await websockets.connect(url, ssl=ctx,
                                         extra_headers={"Authorization": "Bearer T-2"})
            async with websockets.connect(
                    url, ssl=ctx, extra_headers={"Authorization": "Bearer T-1"}) as ws:
                await asyncio.get_running_loop().run_in_executor(
                    None, self.gw.control, "POST", "/assist/all/actions",
                    [{"do": "ping"}, {"do": "offer", "session_id": "s-1"},
                     {"do": "close", "reason": "EXPIRED"}])
                got = [json.loads(await ws.recv()) for _ in range(3)]
                await ws.send('{"t":"ping"}')
                await ws.send('{"t":"decision","session_id":"s-1","decision":"accepted"}')
                await ws.send('{"t":"decision","session_id":"s-9","decision":"peut-être"}')
                return got

        got = asyncio.run(control())
        self.assertEqual(got[0], {"t": "ping"})
        self.assertEqual(got[1], {"t": "offer", "session_id": "s-1", "technician": "Julie Martin",
                                  "capabilities": ["CONTROL_INPUT"],
                                  "stream_token": "jeton-de-flux",
                                  "consent_timeout_seconds": 30})
        self.assertEqual(got[2], {"t": "close", "reason": "EXPIRED"})
        self.assertEqual(self.gw.wait("assist_refused")[0]["status"], 401)
        self.assertEqual(self.gw.wait("assist_ping_answer")[0]["answered"], 1)
        decisions = self.gw.wait("assist_decision", count=2)
        self.assertEqual(decisions[0]["problems"], [])
        self.assertEqual(len(decisions[1]["problems"]), 2)

    def test_enrol_faults_of_the_201(self):
        cases = [
            ({"nonce": "wrong"}, lambda a, req: self.assertNotEqual(a["nonce"], req["nonce"])),
            ({"nonce": "missing"}, lambda a, req: self.assertNotIn("nonce", a)),
            ({"agent_id": ""}, lambda a, req: self.assertEqual(a["agent_id"], "")),
            ({"agent_status": "BIZARRE"}, lambda a, req: self.assertEqual(a["status"], "BIZARRE")),
            ({"gateway_url": "ws://127.0.0.1:1/x"},
             lambda a, req: self.assertEqual(a["gateway_url"], "ws://127.0.0.1:1/x")),
            ({"chain": "leaf_only"},
             lambda a, req: self.assertEqual(len(gwclient.load_chain(a["certificate_chain_pem"])),
                                             1)),
            ({"chain_with_root": True},
             lambda a, req: self.assertEqual(len(gwclient.load_chain(a["certificate_chain_pem"])),
                                             3)),
        ]
        for queued, check in cases:
            with self.subTest(queued=queued):
                self.gw.control("POST", "/queue/enroll", queued)
                key = gwclient.new_device_key()
                req = gwclient.enrol_body(key)
                status, _, body = gwclient.post(self.info, ENROLL, req,
                                                gwclient.tls_context(self.ca))
                self.assertEqual(status, 201)
                check(json.loads(body), req)

    def test_enrol_request_with_wrong_shape_is_refused(self):
        cases = [
            ({"enrollment_token": ""}, "vide"),
            ({"nonce": "court"}, "nonce"),
            ({"key_storage": "DISQUE"}, "key_storage"),
            ({"csr_pem": "pas un CSR"}, "csr_pem"),
        ]
        for override, word in cases:
            with self.subTest(override=override):
                key = gwclient.new_device_key()
                body = gwclient.enrol_body(key, **override)
                status, _, answer = gwclient.post(self.info, ENROLL, body,
                                                  gwclient.tls_context(self.ca))
                self.assertEqual(status, 400)
                self.assertEqual(json.loads(answer)["type"], "invalid-request")
                self.assertIn(word, json.loads(answer)["title"])
        reordered = gwclient.enrol_body(gwclient.new_device_key())
        reordered = dict(reversed(list(reordered.items())))
        status, _, answer = gwclient.post(self.info, ENROLL, reordered,
                                          gwclient.tls_context(self.ca))
        self.assertEqual(status, 400)
        self.assertIn("ordre", json.loads(answer)["title"])

    # ---- the WebSocket ----------------------------------------------------------------------

    def test_hello_heartbeat_and_inventory(self):
        self.gw.control("POST", "/behaviour", {"connect": {"default": {
            "heartbeat_interval_seconds": 15, "state": "PENDING_APPROVAL"}}})
        key, answer, chain = self.enrol(display_name="Poste 7", site_name="Annexe")

        async def talk():
            ws = await self.open_ws(key, chain)
            self.assertEqual(ws.subprotocol, "vls.agent.v1")
            await ws.send(envelope("hello", hello()))
            ack = decode(await asyncio.wait_for(ws.recv(), 10))
            await ws.send(envelope("heartbeat", agent_pb2.Heartbeat(seq=1, uptime_seconds=42)))
            hb_ack = decode(await asyncio.wait_for(ws.recv(), 10))
            inv = agent_pb2.Inventory(system=agent_pb2.SystemInfo(hostname="PC-TEST"),
                                      memory_total_bytes=8 << 30)
            import hashlib
            digest = hashlib.sha256(inv.SerializeToString(deterministic=True)).digest()
            await ws.send(envelope("inventory_report", agent_pb2.InventoryReport(
                schema_version=1, sha256=digest, inventory=inv)))
            await ws.close(1000, "arrêt de l'agent")
            return ack, hb_ack

        ack, hb_ack = asyncio.run(talk())
        self.assertEqual(ack.WhichOneof("body"), "hello_ack")
        self.assertEqual(ack.hello_ack.heartbeat_interval_seconds, 15)
        self.assertEqual(ack.hello_ack.state, agent_pb2.AGENT_STATE_PENDING_APPROVAL)
        self.assertEqual(ack.hello_ack.device.display_name, "Poste 7")
        self.assertEqual(ack.hello_ack.device.site_name, "Annexe")
        self.assertTrue(ack.hello_ack.inventory_requested)
        self.assertTrue(ack.hello_ack.HasField("server_time"))
        self.assertEqual(hb_ack.WhichOneof("body"), "heartbeat_ack")
        self.assertEqual(hb_ack.heartbeat_ack.seq, 1)
        hello_record = self.gw.wait("hello")[0]
        self.assertEqual(hello_record["agent_id"], answer["agent_id"])
        self.assertEqual(hello_record["problems"], [])
        self.assertEqual(self.gw.wait("heartbeat")[0]["seq"], 1)
        inventory = self.gw.wait("inventory")[0]
        self.assertTrue(inventory["sha256_matches"])
        self.assertEqual(inventory["summary"]["hostname"], "PC-TEST")
        closed = self.gw.wait("ws_closed")[0]
        self.assertEqual((closed["code"], closed["reason"]), (1000, "arrêt de l'agent"))

    def test_upgrade_refusals(self):
        key, answer, chain = self.enrol()
        revoked_key, revoked, revoked_chain = self.enrol()
        self.gw.control("POST", f"/agents/{revoked['agent_id']}", {"revoked": True})
        # A certificate of this PKI for an agent id the gateway never issued.
        stranger_key, stranger = self.pki_material("11111111-2222-4333-8444-555555555555")
        cases = [
            ("no certificate", None, None, 401),
            ("unknown agent", stranger_key, stranger, 401),
            ("revoked agent", revoked_key, revoked_chain, 403),
        ]
        for name, k, c, status in cases:
            with self.subTest(name):
                with self.assertRaises(websockets.InvalidStatusCode) as caught:
                    asyncio.run(self.open_ws(k, c))
                self.assertEqual(caught.exception.status_code, status)
        self.gw.control("POST", "/queue/connect", {"http_status": 500})
        with self.assertRaises(websockets.InvalidStatusCode) as caught:
            asyncio.run(self.open_ws(key, chain))
        self.assertEqual(caught.exception.status_code, 500)

    def test_upgrade_redirect_names_the_location_given(self):
        key, answer, chain = self.enrol()

        async def opened():
            ws = await self.open_ws(key, chain)
            await ws.close()
            return ws.subprotocol

        for status in (302, 307):
            with self.subTest(status=status):
                self.gw.control("POST", "/queue/connect",
                                {"http_status": status, "location": self.info["gateway_url"]})
                # websockets follows redirects (the agent must not): it arrives at the location.
                self.assertEqual(asyncio.run(opened()), "vls.agent.v1")
                self.assertEqual(self.gw.records("ws_refused")[-1]["status"], status)

    def test_revocation_closes_live_links_then_refuses(self):
        key, answer, chain = self.enrol()
        agent_id = answer["agent_id"]

        async def revoked_while_connected():
            ws = await self.open_ws(key, chain)
            await ws.send(envelope("hello", hello()))
            await asyncio.wait_for(ws.recv(), 10)
            status, _ = await asyncio.to_thread(
                self.gw.control, "POST", f"/agents/{agent_id}",
                {"revoked": True, "close_code": 4403, "close_reason": "appareil révoqué"})
            self.assertEqual(status, 200)
            try:
                await asyncio.wait_for(ws.recv(), 10)
            except websockets.exceptions.ConnectionClosed as e:
                return e.rcvd.code, e.rcvd.reason
            return None

        self.assertEqual(asyncio.run(revoked_while_connected()), (4403, "appareil révoqué"))
        with self.assertRaises(websockets.InvalidStatusCode) as caught:
            asyncio.run(self.open_ws(key, chain))
        self.assertEqual(caught.exception.status_code, 403)

    def test_session_offer_and_the_agents_answers(self):
        key, answer, chain = self.enrol()
        offer_action = {"do": "session_offer", "session_id": "s-1", "technician_name": "Julie",
                        "capabilities": ["CONTROL_INPUT", "REBOOT"], "consent_required": False,
                        "consent_timeout_seconds": 12, "stream_token": "t-1",
                        "stun_urls": ["stun:127.0.0.1:3478"], "reconnect_session_id": "s-0"}

        async def talk():
            ws = await self.open_ws(key, chain)
            await ws.send(envelope("hello", hello()))
            await asyncio.wait_for(ws.recv(), 10)
            status, _ = await asyncio.to_thread(self.gw.control, "POST", "/links/all/actions",
                                                offer_action)
            self.assertEqual(status, 200)
            offer = decode(await asyncio.wait_for(ws.recv(), 10))
            accepted = agent_pb2.SessionResponse(
                session_id="s-1", decision=agent_pb2.SESSION_DECISION_ACCEPTED)
            await ws.send(envelope("session_response", accepted))
            await ws.send(envelope("session_close",
                                   agent_pb2.SessionClose(session_id="s-1", reason="EXPIRED")))
            # Faults: an unknown decision, a close of a session never accepted.
            await ws.send(envelope("session_response", agent_pb2.SessionResponse(
                session_id="s-1", decision=agent_pb2.SESSION_DECISION_UNSPECIFIED)))
            await ws.send(envelope("session_close",
                                   agent_pb2.SessionClose(session_id="s-9", reason="EXPIRED")))
            await ws.close()
            return offer

        offer = asyncio.run(talk())
        self.assertEqual(offer.WhichOneof("body"), "session_offer")
        o = offer.session_offer
        self.assertEqual((o.session_id, o.technician_name, list(o.capabilities),
                          o.consent_required, o.consent_timeout_seconds, o.stream_token,
                          list(o.stun_urls), o.reconnect_session_id),
                         ("s-1", "Julie", ["CONTROL_INPUT", "REBOOT"], False, 12, "t-1",
                          ["stun:127.0.0.1:3478"], "s-0"))
        self.assertTrue(o.HasField("expires_at"))
        responses = self.gw.wait("session_response", 2)
        self.assertEqual(responses[0]["decision"], "SESSION_DECISION_ACCEPTED")
        self.assertEqual(responses[0]["problems"], [])
        self.assertTrue(any("décision inconnue" in p for p in responses[1]["problems"]))
        closes = self.gw.wait("session_close", 2)
        self.assertEqual((closes[0]["reason"], closes[0]["problems"]), ("EXPIRED", []))
        self.assertTrue(any("jamais acceptée" in p for p in closes[1]["problems"]))

    def test_session_book_wants_accepted_before_the_first_frame(self):
        import sessions
        book = sessions.SessionBook()
        book.offered("s-1")
        book.stream_frame("s-1")
        accepted = agent_pb2.SessionResponse(session_id="s-1",
                                             decision=agent_pb2.SESSION_DECISION_ACCEPTED)
        self.assertEqual(book.response(accepted), ["ACCEPTED après 1 trame(s) du flux"])
        book.offered("s-2")
        self.assertEqual(book.response(agent_pb2.SessionResponse(
            session_id="s-2", decision=agent_pb2.SESSION_DECISION_BUSY)), [])
        self.assertEqual(book.close(agent_pb2.SessionClose(session_id="s-2", reason="EXPIRED")),
                         ["fermeture d'une session jamais acceptée: 's-2'"])

    def test_tls_layer_refuses_old_versions_and_foreign_certificates(self):
        import ssl
        old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        old.maximum_version = ssl.TLSVersion.TLSv1_2
        old.load_verify_locations(self.ca)
        key = gwclient.new_device_key()
        foreign = gwpki.CA.create("Foreign CA")
        now = gwpki.utcnow()
        cert = gwpki.device_certificate(foreign, key.public_key(), "x", now,
                                        now + datetime.timedelta(days=1))
        foreign_ctx = gwclient.tls_context(self.ca, key, gwpki.pki.cert_pem(cert) + foreign.pem())
        for name, ctx in (("TLS 1.2", old), ("foreign CA", foreign_ctx)):
            with self.subTest(name):
                with self.assertRaises((ssl.SSLError, ConnectionError, OSError)):
                    gwclient.post(self.info, ENROLL, {}, ctx)
        reasons = [r["reason"] for r in self.gw.wait("tls_error", count=2)]
        self.assertIn("CERTIFICATE_VERIFY_FAILED", reasons)

    def pki_material(self, agent_id):
        pki = gwpki.GatewayPKI(self.info["pki_dir"])
        key, cert = pki.client_material(agent_id)
        return key, pki.device_chain(cert)

    def test_scripted_faults_after_hello(self):
        key, answer, chain = self.enrol()
        cases = [  # (after_hello actions, what the client sees)
            ([{"do": "close", "code": 4403, "reason": "révoqué"}], ("closed", 4403)),
            ([{"do": "close", "code": 4409}], ("closed", 4409)),
            ([{"do": "close", "code": 4426}], ("closed", 4426)),
            ([{"do": "close", "code": 1000}], ("closed", 1000)),
            ([{"do": "text", "text": "salut"}], ("text", "salut")),
            ([{"do": "oversize"}], ("size", 1024 * 1024 + 1)),
            ([{"do": "going_away", "retry_after_seconds": 9}], ("body", "going_away")),
            ([{"do": "inventory_request"}], ("body", "inventory_request")),
            ([{"do": "command", "type": "script.run", "command_id": "c-1"}],
             ("body", "agent_command")),
        ]

        async def run_case(actions):
            self.gw.control("POST", "/queue/connect", {"after_hello": actions})
            ws = await self.open_ws(key, chain, max_size=None)
            await ws.send(envelope("hello", hello()))
            first = decode(await asyncio.wait_for(ws.recv(), 10))
            self.assertEqual(first.WhichOneof("body"), "hello_ack")
            try:
                message = await asyncio.wait_for(ws.recv(), 10)
            except websockets.exceptions.ConnectionClosed as e:
                return ("closed", e.rcvd.code)
            finally:
                await ws.close()
            if isinstance(message, str):
                return ("text", message)
            if len(message) > 1024 * 1024:
                return ("size", len(message))
            return ("body", decode(message).WhichOneof("body"))

        for actions, expected in cases:
            with self.subTest(actions=actions):
                self.assertEqual(asyncio.run(run_case(actions)), expected)

    def test_help_requests_replies_and_updates(self):
        key, answer, chain = self.enrol()
        self.gw.control("POST", "/queue/help", [
            {"answer": "accept", "reference": "REF-1"},
            {"answer": "refuse", "message": "Doublon"},
            {"answer": "none"},
            {"answer": "late", "delay_seconds": 0.2}])
        self.gw.control("POST", "/queue/reply", [{"answer": "refuse", "message": "Non"}])

        def request(i, **fields):
            req = agent_pb2.HelpRequest(
                request_id=f"00000000-0000-4000-8000-00000000000{i}", first_name="Marie",
                last_name="Durand", phone="0612345678", urgency=agent_pb2.HELP_URGENCY_BLOCKED,
                description="Imprimante en panne", windows_user="PC\\marie", **fields)
            req.created_at.GetCurrentTime()
            return req

        async def talk():
            ws = await self.open_ws(key, chain)
            await ws.send(envelope("hello", hello()))
            decode(await asyncio.wait_for(ws.recv(), 10))  # HelloAck
            got = []
            for i in range(4):
                await ws.send(envelope("help_request", request(i)))
            while len(got) < 3:
                got.append(decode(await asyncio.wait_for(ws.recv(), 10)))
            await ws.send(envelope("help_reply", agent_pb2.HelpReply(
                reply_id="00000000-0000-4000-8000-000000000009", request_id="r", text="Merci")))
            got.append(decode(await asyncio.wait_for(ws.recv(), 10)))
            self.gw.control("POST", "/links/all/actions", [
                {"do": "help_update", "request_id": "r", "kind": "validate", "text": "fini",
                 "validation": {"id": "BI7", "number": "BI-7", "minutes": 30}},
                {"do": "help_reply_ack", "reply_id": "x", "accepted": False, "message": "Non"}])
            got.append(decode(await asyncio.wait_for(ws.recv(), 10)))
            got.append(decode(await asyncio.wait_for(ws.recv(), 10)))
            await ws.send(envelope("help_update_ack", agent_pb2.HelpUpdateAck(
                message_id=got[4].help_update.message_id)))
            self.gw.wait("help_update_ack")
            await ws.close()
            return got

        got = asyncio.run(talk())
        acks = [g.help_request_ack for g in got[:3]]
        self.assertEqual([(a.request_id[-1], a.accepted, a.reference, a.message) for a in acks],
                         [("0", True, "REF-1", ""), ("1", False, "", "Doublon"),
                          ("3", True, acks[2].reference, "")])
        self.assertTrue(acks[2].reference.startswith("REQ-"))
        self.assertEqual((got[3].help_reply_ack.accepted, got[3].help_reply_ack.message),
                         (False, "Non"))
        update = got[4].help_update
        self.assertEqual((update.kind, update.validation.number, update.text),
                         (agent_pb2.HELP_UPDATE_KIND_VALIDATE, "BI-7", "fini"))
        self.assertEqual(got[5].help_reply_ack.reply_id, "x")
        records = self.gw.wait("help_request", count=4)
        self.assertEqual([r["answer"] for r in records], ["accept", "refuse", "none", "late"])
        self.assertEqual(records[0]["problems"], [])
        reply = self.gw.wait("help_reply")[0]
        self.assertEqual((reply["text"], reply["answer"]), ("Merci", "refuse"))
        self.assertEqual(reply["problems"], ["created_at absent"])
        self.assertEqual(self.gw.wait("help_update_ack")[0]["message_id"], update.message_id)

    def test_hello_ack_withheld_or_replaced(self):
        key, answer, chain = self.enrol()

        async def first_message(queued):
            self.gw.control("POST", "/queue/connect", queued)
            ws = await self.open_ws(key, chain)
            await ws.send(envelope("hello", hello()))
            try:
                return decode(await asyncio.wait_for(ws.recv(), 1.5)).WhichOneof("body")
            except asyncio.TimeoutError:
                return None
            finally:
                await ws.close()

        self.assertIsNone(asyncio.run(first_message({"first_message": "none"})))
        self.assertEqual(asyncio.run(first_message({"first_message": "heartbeat_ack"})),
                         "heartbeat_ack")
        # A version listed gets nothing; another one its HelloAck.
        self.assertIsNone(asyncio.run(first_message({"withhold_ack_versions": ["0.3.21"]})))
        self.assertEqual(asyncio.run(first_message({"withhold_ack_versions": ["0.3.22"]})),
                         "hello_ack")

    def test_subprotocol_modes(self):
        key, answer, chain = self.enrol()
        for mode, expected in (("none", None), ("other", "vls.other.v1")):
            with self.subTest(mode=mode):
                self.gw.control("POST", "/queue/connect", {"subprotocol": mode})
                async def negotiated():
                    ws = await self.open_ws(key, chain)
                    await ws.close()
                    return ws.subprotocol
                try:
                    got = asyncio.run(negotiated())
                except websockets.exceptions.InvalidHandshake:
                    got = "refused by the client library"
                # websockets itself refuses a sub-protocol it did not offer, as the agent must.
                self.assertEqual(got, expected if mode == "none" else
                                 "refused by the client library")

    # ---- renewal ----------------------------------------------------------------------------

    def renew(self, key, chain, csr_key=None, **queued):
        if queued:
            self.gw.control("POST", "/queue/renew", queued)
        ctx = gwclient.tls_context(self.ca, key, chain)
        return gwclient.post(self.info, RENEW, {"csr_pem": gwclient.csr_pem(csr_key or key)}, ctx)

    def test_renewal_good_answer(self):
        key, answer, chain = self.enrol(cert_days=20)
        current = gwclient.load_chain(chain)[0]
        status, _, body = self.renew(key, chain)
        self.assertEqual(status, 200)
        renewed = json.loads(body)
        new_chain = gwclient.load_chain(renewed["certificate_chain_pem"])
        leaf = new_chain[0]
        self.assertEqual(len(new_chain), 2)
        self.assertEqual(gwpki.spki(leaf.public_key()), gwpki.spki(key.public_key()))
        self.assertEqual(gwpki.agent_id_of(leaf), answer["agent_id"])
        self.assertGreater(leaf.not_valid_after, current.not_valid_after)
        self.assertEqual(renewed["not_after"], leaf.not_valid_after.strftime("%Y-%m-%dT%H:%M:%SZ"))
        activate = datetime.datetime.strptime(renewed["activate_before"], "%Y-%m-%dT%H:%M:%SZ")
        self.assertLessEqual(activate, current.not_valid_after)
        self.assertGreater(activate, datetime.datetime.utcnow())
        # The renewed certificate is the one the gateway now expects on the WebSocket.
        agent = self.gw.control("GET", "/agents")[1][answer["agent_id"]]
        self.assertEqual(agent["cert_sha256"], gwpki.fingerprint(leaf))

        async def connect():
            ws = await self.open_ws(key, renewed["certificate_chain_pem"])
            await ws.close()
        asyncio.run(connect())
        self.assertTrue(self.gw.wait("ws_open")[0]["cert_is_latest"])

    def test_renewal_bad_answers(self):
        key, answer, chain = self.enrol(cert_days=20)
        current = gwclient.load_chain(chain)[0]
        ours = gwpki.GatewayPKI(self.info["pki_dir"])

        def leaf(body):
            return gwclient.load_chain(json.loads(body)["certificate_chain_pem"])[0]

        def sans(body):
            return leaf(body).extensions.get_extension_for_class(
                x509.SubjectAlternativeName).value

        checks = {
            "wrong_key": lambda b: self.assertNotEqual(gwpki.spki(leaf(b).public_key()),
                                                       gwpki.spki(key.public_key())),
            "wrong_agent_id": lambda b: self.assertNotEqual(gwpki.agent_id_of(leaf(b)),
                                                            answer["agent_id"]),
            "second_uri": lambda b: self.assertEqual(
                len(sans(b).get_values_for_type(x509.UniformResourceIdentifier)), 2),
            "dns_name": lambda b: self.assertTrue(sans(b).get_values_for_type(x509.DNSName)),
            "server_auth": lambda b: self.assertIn(
                ExtendedKeyUsageOID.SERVER_AUTH,
                list(leaf(b).extensions.get_extension_for_class(x509.ExtendedKeyUsage).value)),
            "is_ca": lambda b: self.assertTrue(leaf(b).extensions.get_extension_for_class(
                x509.BasicConstraints).value.ca),
            "expired": lambda b: self.assertLess(leaf(b).not_valid_after,
                                                 datetime.datetime.utcnow()),
            "not_yet_valid": lambda b: self.assertGreater(leaf(b).not_valid_before,
                                                          datetime.datetime.utcnow()),
            "not_later": lambda b: self.assertEqual(leaf(b).not_valid_after,
                                                    current.not_valid_after),
            "too_long": lambda b: self.assertGreater(
                leaf(b).not_valid_after,
                datetime.datetime.utcnow() + datetime.timedelta(days=91)),
            "foreign_ca": lambda b: self.assertNotEqual(leaf(b).issuer,
                                                        ours.intermediate.cert.subject),
            "pinned_ca_only": lambda b: self.assertEqual(leaf(b).issuer, ours.root.cert.subject),
            "leaf_only": lambda b: self.assertEqual(
                len(gwclient.load_chain(json.loads(b)["certificate_chain_pem"])), 1),
            "not_after_mismatch": lambda b: self.assertNotEqual(
                json.loads(b)["not_after"],
                leaf(b).not_valid_after.strftime("%Y-%m-%dT%H:%M:%SZ")),
            "activate_past": lambda b: self.assertLess(
                json.loads(b)["activate_before"], gwpki.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ")),
            "activate_after_expiry": lambda b: self.assertGreater(
                json.loads(b)["activate_before"],
                current.not_valid_after.strftime("%Y-%m-%dT%H:%M:%SZ")),
            "oversize": lambda b: self.assertEqual(len(b), 32 * 1024 + 1),
            "exact_32768": lambda b: self.assertEqual(len(b), 32 * 1024),
        }
        for variant, check in checks.items():
            with self.subTest(variant=variant):
                status, _, body = self.renew(key, chain, variant=variant)
                self.assertEqual(status, 200)
                check(body)
        # Only good answers change what the gateway expects from this agent.
        agent = self.gw.control("GET", "/agents")[1][answer["agent_id"]]
        self.assertEqual(agent["renewals"], 1)  # exact_32768 is a good answer

    def test_renewal_refusals(self):
        key, answer, chain = self.enrol()
        status, _, body = gwclient.post(self.info, RENEW,
                                        {"csr_pem": gwclient.csr_pem(key)},
                                        gwclient.tls_context(self.ca))
        self.assertEqual(status, 401)
        status, _, body = self.renew(key, chain, csr_key=gwclient.new_device_key())
        self.assertEqual(status, 400)
        self.assertIn("clé", json.loads(body)["title"])
        status, headers, _ = self.renew(key, chain, status=301)
        self.assertEqual((status, headers.get("Location")),
                         (301, self.info["server_url"] + "/elsewhere"))
        status, _, _ = self.renew(key, chain, status=503)
        self.assertEqual(status, 503)

    # ---- scripting --------------------------------------------------------------------------

    def test_unknown_settings_are_refused(self):
        status, body = self.gw.control("POST", "/behaviour",
                                       {"connect": {"default": {"heartbeat": 3}}})
        self.assertEqual(status, 400)
        self.assertIn("heartbeat", body["error"])
        status, _ = self.gw.control("POST", "/queue/nowhere", {})
        self.assertEqual(status, 400)

    def test_event_log_is_one_json_object_per_line(self):
        self.enrol()
        self.gw.wait("enroll_answer")
        for line in list(self.gw.lines):
            record = json.loads(line)
            self.assertIn("event", record)
            self.assertIn("msg", record)


if __name__ == "__main__":
    unittest.main()
