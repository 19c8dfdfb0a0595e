#!/usr/bin/env python3
"""Writes the seeds of gateway_dispatch_fuzz into fuzz_seeds/gateway_dispatch_fuzz/.

Each seed is a script of frames as the target reads them: a header of three bytes (the kind:
0 binary, 2 text, 3 close; then a little-endian number, the payload's length or the close's
status) and the payload. Envelopes are written here in protobuf text format and encoded with
protoc, from the schema of shared/protocol/agentv1.

    agent/internal/core/gateway/fuzz_seeds/make_gateway_dispatch_fuzz.py
"""
import pathlib
import struct
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[4]
PROTO_ROOT = ROOT / "shared/protocol/agentv1"
PROTO = "velisto/agent/v1/agent.proto"
OUT = HERE / "gateway_dispatch_fuzz"

BINARY, TEXT, CLOSE = 0, 2, 3

ACK = """hello_ack {
  server_time { seconds: 1767225600 }
  state: AGENT_STATE_ACTIVE
  heartbeat_interval_seconds: 60
  device { display_name: "PC-ACCUEIL" organization_name: "Cabinet Martin" site_name: "Lyon" }
}"""


def envelope(text):
    """The binary encoding of an Envelope given in text format."""
    return subprocess.run(
        ["protoc", f"--proto_path={PROTO_ROOT}", "--proto_path=/usr/include",
         "--encode=velisto.agent.v1.Envelope", PROTO],
        input=text.encode(), capture_output=True, check=True).stdout


def binary(text):
    payload = envelope(text)
    return struct.pack("<BH", BINARY, len(payload)) + payload


def text_frame(text):
    payload = text.encode()
    return struct.pack("<BH", TEXT, len(payload)) + payload


def close(code):
    return struct.pack("<BH", CLOSE, code)


SEEDS = {
    # Every body the read task hands on, after the acknowledgement.
    "heartbeat_acks": [ACK, "heartbeat_ack { seq: 1 }",
                       "heartbeat_ack { seq: 2 update_available: true }"],
    "commands": [ACK,
                 'agent_command { command_id: "c-1" type: "REBOOT" params_json: "{}" '
                 'issued_by: "Technicien" }',
                 'agent_command { command_id: "c-2" type: "RUN_SCRIPT" '
                 'params_json: "{\\"language\\":\\"powershell\\",\\"script\\":\\"hostname\\"}" '
                 'expires_at { seconds: 1767225000 } }',
                 'agent_command { command_id: "c-1" type: "REBOOT" }'],
    "help": [ACK,
             'help_update { message_id: "m-1" request_id: "r-1" reference: "REF-1" '
             'kind: HELP_UPDATE_KIND_MESSAGE title: "Imprimante" text: "Bonjour, je regarde." '
             'author: "Julie" status: "En cours" windows_user: "PC\\\\marie" '
             'created_at { seconds: 1767225500 } }',
             'help_update { message_id: "m-2" request_id: "r-1" kind: HELP_UPDATE_KIND_VALIDATE '
             'validation { id: "0b6f1a52-3c2d-4e7f-9a10-2b3c4d5e6f70" number: "FI-12" '
             'work_done: "Pilote réinstallé" minutes: 20 technician: "Julie" } }',
             'help_update { message_id: "m-3" request_id: "r-1" kind: HELP_UPDATE_KIND_RESOLVED }',
             'help_request_ack { request_id: "r-1" accepted: true reference: "REF-1" }',
             'help_reply_ack { reply_id: "p-1" accepted: false message: "refusée" }'],
    "error_notice": [ACK, 'error_notice { code: ERROR_CODE_RATE_LIMITED '
                          'message: "trop de requêtes" }'],
    "inventory": [ACK[:-1] + "  inventory_requested: true\n}", "inventory_request {}"],
    "sessions": [ACK,
                 'session_offer { session_id: "o-1" technician_name: "Julie" '
                 'capabilities: "screen" consent_required: true consent_timeout_seconds: 30 '
                 'stream_token: "jeton" stun_urls: "stun:stun.example.net:3478" }',
                 'session_close { session_id: "inconnue" reason: "fin" }',
                 'session_close { session_id: "s-1" reason: "fin" }'],
    "going_away": [ACK, "going_away { retry_after_seconds: 30 }", "heartbeat_ack { seq: 1 }"],
    # Bodies only the agent sends, and an envelope without one: skipped.
    "ignored": [ACK, "", 'hello { agent_version: "1.0.0" }', "heartbeat { seq: 1 }",
                'command_result { command_id: "c-1" status: COMMAND_STATUS_SUCCEEDED }',
                ACK],
    # The ways the connection ends before or at the acknowledgement.
    "first_not_ack": ["heartbeat_ack { seq: 1 }"],
    "pending_skewed": [ACK.replace("AGENT_STATE_ACTIVE", "AGENT_STATE_PENDING_APPROVAL")
                       .replace("1767225600", "1767000000")],
}


def main():
    OUT.mkdir(exist_ok=True)
    for name, bodies in SEEDS.items():
        (OUT / name).write_bytes(b"".join(binary(b) for b in bodies))
    # Frames that end the read task otherwise: a close 4403 after the acknowledgement, one
    # before it, a text message, bytes that are no envelope.
    (OUT / "revoked").write_bytes(binary(ACK) + close(4403) + binary("heartbeat_ack {}"))
    (OUT / "closed_before_ack").write_bytes(close(4403))
    (OUT / "text").write_bytes(binary(ACK) + text_frame("{\"type\":\"hello\"}"))
    (OUT / "undecodable").write_bytes(binary(ACK) + struct.pack("<BH", BINARY, 2) + b"\x52\xff")


if __name__ == "__main__":
    main()
