#!/usr/bin/env bash
# The Windows executable as a service under wine's service manager: created, started, stopped
# and deleted through sc.exe. Unconfigured, the service stops by itself with exit code 1; given
# a configuration and a token, it starts the agent, which gets as far as wine's CNG allows
# (wine refuses a persisted ECDSA P-256 key) and reports that in the enroll result; a stop
# during the enrolment wait ends it with exit code 1. Run by CTest in the Windows build:
#   windows_service_e2e_test.sh VLS-AGENT.EXE
set -uo pipefail

exe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_run="$here/../../../scripts/windows/wine-run"
prefix="${VLS_WINEPREFIX:?the windows-test preset sets VLS_WINEPREFIX}"
service=VelistoAgent
data=""

fail() {
  echo "FAIL: $*"
  [ -n "$data" ] && [ -f "$data/logs/agent.log" ] && sed 's/^/    log: /' "$data/logs/agent.log"
  exit 1
}
sc() { "$wine_run" sc.exe "$@" 2>&1 </dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
state_of() { sc query "$service" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
exit_code_of() { sc query "$service" | sed -n 's/^ *WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p'; }
# wait_for STATE SECONDS
wait_for() {
  for _ in $(seq "$2"); do
    [ "$(state_of)" = "$1" ] && return 0
    sleep 1
  done
  return 1
}
cleanup() {
  sc stop "$service" >/dev/null
  wait_for STOPPED 30 || true
  sc delete "$service" >/dev/null
  [ -n "$data" ] && rm -rf "$data"
}
trap cleanup EXIT

windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }

# Leftovers of an interrupted run.
sc delete "$service" >/dev/null
find "$prefix/drive_c" -maxdepth 3 -type d -name VELISTO -exec rm -rf {} +
sc create "$service" binPath= "$(windows_path "$exe")" >/dev/null || fail "sc create"

# Unconfigured: the service makes its data folder under the ProgramData folder that wine's
# service manager gives it, and stops with exit code 1.
sc start "$service" >/dev/null
wait_for STOPPED 60 || fail "the unconfigured service did not stop by itself"
[ "$(exit_code_of)" = 1 ] || fail "unconfigured exit code $(exit_code_of), want 1"
data="$(find "$prefix/drive_c" -maxdepth 3 -type d -name VELISTO | head -n 1)"
[ -n "$data" ] || fail "no VELISTO data folder under the wine prefix"
echo "ok   unconfigured: stopped with exit code 1, data folder $data"

# Configured: the agent starts and reports the key failure of wine's CNG.
python3 - "$data/config.json" <<'PY' || fail "writing the configuration"
# A configuration with a CA of its own and a gateway that nothing serves.
import datetime, json, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "VlsTestCA")])
now = datetime.datetime.now(datetime.timezone.utc)
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
        .public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(key, hashes.SHA256()))
pem = cert.public_bytes(serialization.Encoding.PEM).decode()
with open(sys.argv[1], "w") as f:
    json.dump({"server_url": "https://127.0.0.1:9", "server_ca_pem": pem}, f, indent=2)
PY
mkdir -p "$data/state" && printf 'jeton-de-test' >"$data/state/enroll.token"
sc start "$service" >/dev/null
wait_for RUNNING 60 || fail "the configured service is not running"
for _ in $(seq 60); do
  grep -q "NCryptCreatePersistedKey" "$data/state/enroll-result.json" 2>/dev/null && break
  sleep 1
done
grep -q '"status": "retrying"' "$data/state/enroll-result.json" 2>/dev/null ||
  fail "no retrying enroll result: $(cat "$data/state/enroll-result.json" 2>/dev/null)"
grep -q '"msg":"agent démarré"' "$data/logs/agent.log" || fail "no start line in the log"
grep -q '"mode":"service"' "$data/logs/agent.log" || fail "the log is not the service's"
echo "ok   configured: running, enrolment failure reported: $(grep '"detail"' "$data/state/enroll-result.json")"

sc stop "$service" >/dev/null
wait_for STOPPED 30 || fail "the service did not stop"
[ "$(exit_code_of)" = 1 ] || fail "exit code after a stop during the enrolment wait $(exit_code_of), want 1"
grep -q '"status": "stopped"' "$data/state/health.json" || fail "health is not stopped"
echo "ok   stopped through the service manager with exit code 1"
