#!/usr/bin/python3
"""Writes requests-10x80.json: a "chats" frame of 10 conversations of 80 entries each, with every
kind of entry (the user's request, replies pending, failed and acknowledged, ratings and
validations, and the technicians' claims, modes, messages, statuses, resolutions and job sheets),
dated in November 2026 (never "today" for the tests' clocks), newest update first.

    make_requests_fixture.py > requests-10x80.json
"""
import json
import sys
from datetime import datetime, timedelta, timezone

TITLES = ["Outlook ne s'ouvre plus", "Imprimante du 2e étage", "Nouveau poste", "VPN coupé",
          "Écran noir au démarrage", "Mot de passe expiré", "Teams sans son", "Disque plein",
          "Scanner réseau", "Accès au dossier Compta"]
TECHS = ["Paul Morel", "Inès Garnier", "Karim Benali"]
WORDS = ("je regarde cela tout de suite, pouvez-vous laisser le PC allumé et fermer vos "
         "documents ouverts avant midi ? merci").split()


def text(n, i):
    return " ".join(WORDS[(i + k) % len(WORDS)] for k in range(n)).capitalize() + "."


def sheet(c, i, done=False):
    v = {"id": "fi-%d-%d" % (c, i), "number": "FI-2026-%04d" % (c * 100 + i),
         "work_done": text(9, i), "minutes": (i * 7) % 240, "technician": TECHS[i % 3]}
    if done:
        v["done"] = True
    return v


def at(t):
    return t.isoformat().replace("+00:00", "Z")


def entry(c, i, t):
    tech = TECHS[(c + i) % 3]
    m = {"id": "m-%d-%02d" % (c, i), "kind": "", "at": at(t)}
    if i == 0:
        m.update(kind="request", text=text(12, c), mine=True)
        return m
    kind = ["claimed", "message", "reply", "message", "status", "reply", "mode", "validate",
            "validated", "message", "reply", "rating", "resolved"][i % 13]
    m["kind"] = kind
    if kind in ("claimed", "mode", "resolved", "message", "status", "validate"):
        m["author"] = tech
    if kind == "message":
        m["text"] = text(3 + (i * 5) % 30, i)
    elif kind == "reply":
        m.update(text=text(2 + (i * 3) % 20, i + c), mine=True)
        if i % 4 == 1:
            m["pending"] = True
        elif i % 4 == 2:
            m["failed"] = "demande close"
    elif kind == "status":
        m.update(text="diagnostic en cours", status="En cours")
    elif kind == "mode":
        m["text"] = "Intervention à distance"
    elif kind == "resolved":
        m["status"] = "Résolue"
    elif kind == "validate":
        m["validation"] = sheet(c, i)
    elif kind == "validated":
        m.update(mine=True, validation=sheet(c, i - 1, done=True))
    elif kind == "rating":
        m.update(mine=True, rating=1 + i % 5, text=text(4, i) if i % 2 else "")
    return m


def chat(c):
    start = datetime(2026, 11, 2, 8, 0, tzinfo=timezone.utc) + timedelta(days=c)
    times = [start + timedelta(minutes=37 * i) for i in range(80)]
    ch = {"request_id": "req-%02d" % c, "reference": "DEM-2026-%04d" % (120 - c)}
    if c % 3 != 2:
        ch["ticket"] = "T-%d" % (900 + c)
    ch["title"] = TITLES[c]
    ch["status"] = ["En cours", "Résolue", "En attente", "Planifiée"][c % 4]
    if c % 4 == 1:
        ch["resolved"] = True
    if c == 5:
        ch["rated"] = True
    if c % 3 == 0:
        ch["unread"] = [2, 12, 1, 40][c // 3]
    if c % 4 == 2:
        ch["validate"] = sheet(c, 99)
    ch["updated"] = at(times[-1])
    ch["messages"] = [entry(c, i, times[i]) for i in range(80)]
    return ch


chats = sorted((chat(c) for c in range(10)), key=lambda ch: ch["updated"], reverse=True)
json.dump({"type": "chats", "chats": chats}, sys.stdout, ensure_ascii=False,
          separators=(",", ":"))
sys.stdout.write("\n")
