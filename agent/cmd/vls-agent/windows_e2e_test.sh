#!/usr/bin/env bash
# The Windows executable under wine, through its command line: what it prints and the exit code
# of each case, as on Linux. Run by CTest in the Windows build:
#   windows_e2e_test.sh VLS-AGENT.EXE VERSION
set -uo pipefail

exe="$1"
version="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_run="$here/../../../scripts/windows/wine-run"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME WANT_CODE WANT_TEXT ARGUMENTS...: the output (both streams, CR LF made LF) must
# contain WANT_TEXT (a fixed string) and the exit code must be WANT_CODE.
check() {
  local name="$1" want_code="$2" want_text="$3"
  shift 3
  local out code
  out="$("$wine_run" "$exe" "$@" 2>&1 </dev/null | tr -d '\r')"
  code=${PIPESTATUS[0]}
  if [ "$code" != "$want_code" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "FAIL $name: exit $code (want $want_code), output:"
    sed 's/^/    /' <<<"$out"
    echo "    wanted to contain: $want_text"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check version 0 "$version" version
check status-not-enrolled 0 "Statut : NON ENRÔLÉ" status --data-dir "$work/absent"
check usage-unknown-command 2 "vls-agent status    [--data-dir DOSSIER]" bogus
check flag-not-defined 2 "flag provided but not defined: -bogus" status --bogus
check run-needs-data-dir 1 "erreur: --data-dir est requis" run

[ "$failures" -eq 0 ]
