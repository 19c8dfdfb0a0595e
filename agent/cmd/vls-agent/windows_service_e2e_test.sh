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
source "$here/../../../scripts/windows/service-lib.sh"
trap remove_service EXIT

remove_service  # leftovers of an interrupted run
sc create "$service" binPath= "$(windows_path "$exe")" >/dev/null || fail "sc create"

# Unconfigured: the service makes its data folder under the ProgramData folder that wine's
# service manager gives it, and stops with exit code 1.
start_service
wait_for_state STOPPED 60 || fail "the unconfigured service did not stop by itself"
[ "$(service_exit_code)" = 1 ] || fail "unconfigured exit code $(service_exit_code), want 1"
data="$(service_data_folder)"
[ -n "$data" ] || fail "no VELISTO data folder under the wine prefix"
echo "ok   unconfigured: stopped with exit code 1, data folder $data"

# Configured: the agent starts and reports the key failure of wine's CNG.
work="$(mktemp -d)"
trap 'remove_service; rm -rf "$work"' EXIT
python3 - "$work/ca.pem" <<'PY' || fail "making a CA"
# A CA of its own, for a gateway that nothing serves.
import datetime, sys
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
open(sys.argv[1], "wb").write(cert.public_bytes(serialization.Encoding.PEM))
PY
write_service_config "$data" https://127.0.0.1:9 "$work/ca.pem" jeton-de-test
start_service
wait_for_state RUNNING 60 || fail "the configured service is not running"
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
wait_for_state STOPPED 30 || fail "the service did not stop"
[ "$(service_exit_code)" = 1 ] || fail "exit code after a stop during the enrolment wait $(service_exit_code), want 1"
grep -q '"status": "stopped"' "$data/state/health.json" || fail "health is not stopped"
echo "ok   stopped through the service manager with exit code 1"
