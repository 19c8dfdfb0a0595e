# Shell functions that drive the agent's service under wine's service manager (sc.exe), for the
# Windows end-to-end test and the Windows demo. Source it after setting:
#   wine_run   path of scripts/windows/wine-run
#   prefix     the wine prefix (VLS_WINEPREFIX)
#   service    the service's name

# sc.exe with CR LF made LF; its exit code is sc.exe's.
sc() { "$wine_run" sc.exe "$@" 2>&1 </dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
service_state() { sc query "$service" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
service_exit_code() { sc query "$service" | sed -n 's/^ *WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p'; }

# wait_for_state STATE SECONDS
wait_for_state() {
  for _ in $(seq "$2"); do
    [ "$(service_state)" = "$1" ] && return 0
    sleep 1
  done
  return 1
}

# Starts the service.
start_service() { sc start "$service" >/dev/null; }

# The Windows path of a file of this machine (wine's drive Z:).
windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }

# The agent's data folder under the ProgramData folder that wine's service manager gives the
# service (not the one a program started from here sees), once the service has made it.
service_data_folder() { find "$prefix/drive_c" -maxdepth 3 -type d -name VELISTO | head -n 1; }

# Removes the service and its data folder, leftovers of an interrupted run included.
remove_service() {
  if sc stop "$service" >/dev/null; then wait_for_state STOPPED 30 || true; fi
  sc delete "$service" >/dev/null || true
  find "$prefix/drive_c" -maxdepth 3 -type d -name VELISTO -exec rm -rf {} +
}

# write_service_config DATA_FOLDER SERVER_URL CA_PEM_FILE TOKEN: config.json and the enrolment
# token, as installation leaves them.
write_service_config() {
  python3 - "$1/config.json" "$2" "$3" <<'PY'
import json, sys
with open(sys.argv[1], "w") as f:
    json.dump({"server_url": sys.argv[2], "server_ca_pem": open(sys.argv[3]).read()}, f, indent=2)
PY
  mkdir -p "$1/state" && printf '%s' "$4" >"$1/state/enroll.token"
}
