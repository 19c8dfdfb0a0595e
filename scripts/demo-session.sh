# The steps of `scripts/demo session` (sourced by scripts/demo, which holds $work, $root,
# $video, say, session_pids and the gateway's and agent's starts).

# Where the technician's picture is written each second; kept after the demo.
session_png="$root/build/demo/viewer.png"

# A line "NAME PORT" that a peer printed in `file`, waited for (10 s at most).
announced_port() {
  local name=$1 file=$2 port=""
  for _ in $(seq 1 100); do
    port=$(sed -n "s/^$name \([0-9]*\)$/\1/p" "$file" 2>/dev/null | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "$name: no port announced" >&2; return 1; }
  echo "$port"
}

# Posts the JSON `body` to the gateway's control endpoint at `path`.
gateway_control() {
  /usr/bin/python3 - "$work/gateway.json" "$1" "$2" <<'PY'
import json, sys, urllib.request
base = json.load(open(sys.argv[1]))["control_url"]
request = urllib.request.Request(base + sys.argv[2], data=sys.argv[3].encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request).read()
PY
}

# An X server of the demo's own, with a busy picture on it, unless DISPLAY names one.
start_screen() {
  if [ -n "${DISPLAY:-}" ]; then
    say "Écran : $DISPLAY"
    return
  fi
  say "Écran X de la démonstration (Xvfb 1280 × 800) : 30 % des tuiles changent 30 fois par s"
  Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
  session_pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=":$(head -n 1 "$work/display")"
  /usr/bin/python3 tests/peers/busy_screen.py >"$work/busy.out" 2>"$work/busy.err" &
  session_pids+=($!)
  for _ in $(seq 1 100); do grep -q '^ok$' "$work/busy.out" && break; sleep 0.1; done
  echo "écran : $DISPLAY"
}

# The test relay, which the gateway passes the session's stream on to.
start_relay() {
  say "Relais de test (TLS 1.3, loopback)"
  echo '{"demo": "jeton-demo"}' >"$work/relay-tokens.json"
  echo '{}' >"$work/relay-script.json"
  /usr/bin/python3 tests/peers/relay/relay.py --ca-out "$work/relay-ca.pem" \
    --journal "$work/relay.jsonl" --tokens "$work/relay-tokens.json" \
    --script "$work/relay-script.json" >"$work/relay.out" 2>"$work/relay.err" &
  session_pids+=($!)
  relay_port=$(announced_port RELAY "$work/relay.out") || { cat "$work/relay.err"; exit 1; }
  echo "relais : 127.0.0.1:$relay_port"
}

# The shaped link "RATE,DELAY" between the agent and the gateway: the agent's traffic to the
# forwarder's port goes through an HTB class at RATE with a pfifo of about 300 ms of full
# packets at that rate (loopback's packets made 1500 bytes for it), and the forwarder holds each
# chunk for DELAY each way. Sets server_url to the forwarder, and the gateway URL the gateway
# hands out at enrolment too.
start_link() {
  local rate=${1%,*} delay=${1#*,}
  local bits delay_ms packets
  read -r bits delay_ms < <(/usr/bin/python3 - "$rate" "$delay" <<'PY'
import re, sys
units = {"bit": 1, "kbit": 1e3, "mbit": 1e6, "gbit": 1e9}
rate = re.fullmatch(r"([0-9.]+)(bit|kbit|mbit|gbit)", sys.argv[1].lower())
delay = re.fullmatch(r"([0-9.]+)ms", sys.argv[2].lower())
if not rate or not delay:
    sys.exit("--link RATE,DELAY: a tc rate (4mbit) and milliseconds (40ms)")
print(int(float(rate[1]) * units[rate[2]]), float(delay[1]))
PY
  )
  packets=$(( bits * 3 / 10 / 8 / 1500 ))
  [ "$packets" -ge 2 ] || packets=2
  say "Lien limité : $rate, $delay de délai aller, tampon de $packets paquets (≈ 300 ms)"
  local gateway_port
  gateway_port=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' \
    "$work/gateway.json")
  /usr/bin/python3 tests/peers/delay_forwarder.py --to "$gateway_port" --delay-ms "$delay_ms" \
    >"$work/forwarder.out" 2>"$work/forwarder.err" &
  session_pids+=($!)
  local port
  port=$(announced_port FORWARD "$work/forwarder.out") || { cat "$work/forwarder.err"; exit 1; }
  tc qdisc add dev lo root handle 1: htb default 10
  tc class add dev lo parent 1: classid 1:10 htb rate 10gbit quantum 60000
  tc class add dev lo parent 1: classid 1:20 htb rate "$bits" ceil "$bits"
  tc qdisc add dev lo parent 1:20 handle 20: pfifo limit "$packets"
  tc filter add dev lo parent 1: protocol ip u32 match ip dport "$port" 0xffff flowid 1:20
  server_url="https://127.0.0.1:$port"
  gateway_control /behaviour \
    "{\"enroll\": {\"default\": {\"gateway_url\": \"wss://127.0.0.1:$port/agent/v1/connect\"}}}"
  echo "l'agent passe par : $server_url"
}

# Unattended access switched on in the local policy of the platform root `$1` (its registry's
# machine hive), so that the session starts without anyone clicking "Autoriser".
allow_unattended() {
  mkdir -p "$1/registry"
  /usr/bin/python3 - "$1/registry/HKEY_LOCAL_MACHINE.json" <<'PY'
import json, sys, time
written = time.time_ns()
ids = iter(range(1, 100))
def key(name, subkeys=(), values=()):
    return {"name": name, "id": next(ids), "written": written, "values": list(values),
            "subkeys": list(subkeys)}
velisto = key("VELISTO", values=[{"name": "AllowUnattended", "type": "REG_DWORD", "data": 1}])
tree = key("", [key("SOFTWARE", [key("Policies", [key("ORVANE", [velisto])])])])
json.dump({"format": "vls-registry-hive", "version": 1, "next_id": next(ids), "root": tree},
          open(sys.argv[1], "w"))
PY
}

# Once the agent is connected: the offer, the viewer, a line a second for `$1` seconds, then the
# viewer leaves and the session ends.
run_session() {
  for _ in $(seq 1 300); do
    grep -q '"connected"' "$work/data/state/health.json" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '"connected"' "$work/data/state/health.json" 2>/dev/null ||
    { echo "l'agent ne s'est pas connecté" >&2; tail -n 15 "$work/agent.log"; exit 1; }

  say "Session de prise en main (accès sans surveillance, aucun clic)"
  local inputs='[]'
  $video && inputs='["{\"t\":\"quality\",\"m\":\"auto\",\"v\":1}"]'
  echo "$inputs" >"$work/viewer-inputs.json"
  mkdir -p "$(dirname "$session_png")"
  /usr/bin/python3 tests/peers/viewer/viewer.py \
    --url "wss://127.0.0.1:$relay_port/viewer/v1/sessions/demo/stream" --ca "$work/relay-ca.pem" \
    --journal "$work/viewer.jsonl" --png "$session_png" --inputs "$work/viewer-inputs.json" \
    --leave-when "$work/viewer-leave" --probe-every 200 --every-second \
    >"$work/viewer.out" 2>"$work/viewer.err" &
  local viewer=$!
  session_pids+=($viewer)
  # The viewer waits at the relay before the offer: frames the relay kept for a viewer still
  # starting would come back acknowledged late, as if the link were slow.
  for _ in $(seq 1 100); do
    grep -q '"upgrade"' "$work/relay.jsonl" 2>/dev/null && break
    sleep 0.1
  done
  gateway_control /links/all/actions '{"do": "session_offer", "session_id": "demo",
    "stream_token": "jeton-demo", "consent_required": false}'
  touch "$work/viewer.jsonl"
  # A line a second of what the technician gets.
  tail -n +1 -f "$work/viewer.jsonl" > >(/usr/bin/python3 -u -c '
import json, sys
video = sys.argv[1] == "true"
for line in sys.stdin:
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("event") != "second":
        continue
    latency = e["latency_ms"]
    # Tiles: the level and the bandwidth the flow estimates; video: the bit rate it aims at.
    rate = ("vidéo %6s kbit/s visés" % e["kbps"] if video else
            "niveau %s (estimé %s kbit/s)" % (e["level"], e["kbps"]))
    print("  [technicien] %4.1f images/s  %s  reçu %6d kbit/s  latence %s"
          % (e["frames"], rate, e["goodput_kbps"], "-" if latency is None else "%d ms" % latency))
' "$video") &
  session_pids+=($!)
  echo "image vue par le technicien, chaque seconde : $session_png"
  sleep "$1"
  touch "$work/viewer-leave"
  wait "$viewer" 2>/dev/null || true
  sleep 1
  say "Fin de la session (le technicien est parti)"
  echo "dernière image : $session_png"
}
