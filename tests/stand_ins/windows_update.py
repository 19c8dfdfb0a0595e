#!/usr/bin/env python3
"""Windows Update emulator for the agent's two Windows Update scripts (see README.md).

The PowerShell stand-in hands it the path of an agent script that creates a
"Microsoft.Update.Session". It checks that the script is one of the agent's two (the search or
the installation) by the fixed strings each must hold and, for the installation, the "$kbs"
first line; then it does what Windows Update would, from the fixture <SystemRoot>/
windows-update.json, prints what the script would print, ends with the script's exit code and
appends what it did to <SystemRoot>/windows-update-runs.jsonl (one JSON object per run).

Fixture (every member optional):
  updates            the updates Windows Update offers, each with the properties the scripts
                     read: Title, KBArticleIDs (list of digit strings), MsrcSeverity,
                     Categories (list of CategoryIDs), LastDeploymentChangeTime (RFC 3339, or
                     null when it cannot be converted), MaxDownloadSize, RebootBehavior,
                     CanRequestUserInput, EulaAccepted, ResultCode (of the installation)
  reboot_required    the installation result's RebootRequired
  search_error       the text of a COM error raised by the search (the script stops, code 1)
  install_error      the same for the installation
  hang               "scan" or "install": that script never ends
  scan_output        printed instead of the scan's JSON (a reply that is not JSON)
"""
import datetime
import json
import os
import re
import sys
import time

SECURITY = "0fa1201d-4330-4fa8-8ae9-b877473b6441"
HEADER = ("\ufeff$ErrorActionPreference = 'Stop'\r\n"
          "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
          "$OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
          "$ProgressPreference = 'SilentlyContinue'\r\n")

COMMON = [
    "New-Object -ComObject 'Microsoft.Update.Session'",
    "ClientApplicationID = 'VELISTO'",
    "CreateUpdateSearcher()",
    "IsInstalled=0 and IsHidden=0 and Type='Software'",
    "KBArticleIDs",
    "'KB'",
]
SCAN = COMMON + [
    SECURITY, "Categories", "CategoryID", "MsrcSeverity", "LastDeploymentChangeTime",
    "ToUniversalTime()", "ToString('o')", "MaxDownloadSize", "[uint64]",
    "InstallationBehavior.RebootBehavior", "ConvertTo-Json", "-InputObject", "-Compress",
    "-Depth 3", "title =", "kb =", "severity =", "security =", "published =", "size =",
    "reboot =",
]
INSTALL = COMMON + [
    "New-Object -ComObject 'Microsoft.Update.UpdateColl'", "InstallationBehavior.CanRequestUserInput",
    "EulaAccepted", "AcceptEula()", "CreateUpdateDownloader()", "CreateUpdateInstaller()",
    "GetUpdateResult", "ResultCode", "'{0} : {1}'", "'installée'",
    "'installée avec des erreurs'", "'échec'", "'annulée'", "\"code \"",
    "'Aucune mise à jour à installer.'", "'REDEMARRAGE=0'", "'REDEMARRAGE=1'", "RebootRequired",
    "exit 1", "exit 0",
]
KBS_LINE = re.compile(r"\$kbs = @\(((?:'KB[0-9]{6,8}')(?:,'KB[0-9]{6,8}')*)?\)\r\n")


def fail(text):
    sys.stderr.write("windows_update.py (stand-in): %s\n" % text)
    sys.exit(94)


def out(line):
    sys.stdout.buffer.write((line + "\r\n").encode("utf-8"))
    sys.stdout.flush()


def com_error(text):
    # What Windows PowerShell writes when a COM call throws under 'Stop'.
    sys.stderr.buffer.write(("Exception from HRESULT: %s\r\n" % text).encode("utf-8"))
    sys.exit(1)


def kb_of(update):
    ids = update.get("KBArticleIDs") or []
    return "KB" + ids[0] if ids else ""


def published(update):
    value = update.get("LastDeploymentChangeTime")
    if not value:
        return ""
    t = datetime.datetime.fromisoformat(value.replace("Z", "+00:00"))
    t = t.astimezone(datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%07d" % (t.microsecond * 10) + "Z"


def hang():
    while True:
        time.sleep(3600)


def main():
    script_path = sys.argv[1]
    root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
    with open(script_path, "rb") as f:
        content = f.read().decode("utf-8")
    if not content.startswith(HEADER):
        fail("not an agent script")
    body = content[len(HEADER):]
    if "\n" in body.replace("\r\n", ""):
        fail("a line not ended by CR LF")
    fixture_path = os.path.join(root, "windows-update.json")
    fixture = {}
    if os.path.exists(fixture_path):
        with open(fixture_path, encoding="utf-8") as f:
            fixture = json.load(f)
    updates = fixture.get("updates", [])
    record = {}

    kbs_match = KBS_LINE.match(body)
    if body.startswith("$kbs"):
        if not kbs_match:
            fail("unexpected first line: %r" % body.split("\r\n")[0])
        missing = [s for s in INSTALL if s not in body]
        kind = "install"
    else:
        missing = [s for s in SCAN if s not in body]
        kind = "scan"
    if missing:
        fail("the %s script lacks %r" % (kind, missing))
    record["script"] = kind
    record["name"] = os.path.basename(script_path)

    def save():
        with open(os.path.join(root, "windows-update-runs.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")

    if fixture.get("hang") == kind:
        save()
        hang()
    if fixture.get("search_error"):
        save()
        com_error(fixture["search_error"])

    if kind == "scan":
        save()
        if "scan_output" in fixture:
            out(fixture["scan_output"])
            return 0
        items = [{
            "title": u.get("Title", ""),
            "kb": kb_of(u),
            "severity": u.get("MsrcSeverity", ""),
            "security": SECURITY in (u.get("Categories") or []),
            "published": published(u),
            "size": int(u.get("MaxDownloadSize", 0)),
            "reboot": u.get("RebootBehavior", 0) != 0,
        } for u in updates]
        out(json.dumps(items, ensure_ascii=False, separators=(",", ":")))
        return 0

    kbs = re.findall(r"'(KB[0-9]+)'", kbs_match.group(1) or "")
    record["kbs"] = kbs
    chosen, eulas = [], []
    for u in updates:
        if kbs and kb_of(u) not in kbs:
            continue
        if u.get("CanRequestUserInput"):
            continue
        if not u.get("EulaAccepted", True):
            eulas.append(u.get("Title", ""))
        chosen.append(u)
    record["eula_accepted"] = eulas
    if not chosen:
        record["installed"] = []
        save()
        out("Aucune mise à jour à installer.")
        out("REDEMARRAGE=0")
        return 0
    if fixture.get("install_error"):
        record["installed"] = []
        save()
        com_error(fixture["install_error"])
    states = {2: "installée", 3: "installée avec des erreurs", 4: "échec", 5: "annulée"}
    failed = 0
    record["installed"] = []
    for u in chosen:
        code = u.get("ResultCode", 2)
        if code in (2, 3):
            record["installed"].append(u.get("Title", ""))
        if code >= 4:
            failed += 1
        out("%s : %s" % (u.get("Title", ""), states.get(code, "code %d" % code)))
    out("REDEMARRAGE=%d" % (1 if fixture.get("reboot_required") else 0))
    save()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
