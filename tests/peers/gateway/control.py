"""The control endpoint: plain HTTP on loopback, JSON in and out, for tests and the demo.

  GET  /state                      ports, URLs and PKI files (the start-up line again)
  GET  /behaviour                  the current defaults and queues
  POST /behaviour                  merge a behaviour update (same shape as a scenario file)
  POST /queue/<endpoint>           append one answer (object) or several (list) to a queue
  GET  /records?event=&since=      recorded events, oldest first
  GET  /wait?event=&count=&since=&timeout=
                                   wait until `count` events of that kind exist after `since`;
                                   200 with them, or 408 on time-out
  GET  /agents                     the agents this gateway enrolled
  POST /agents/<id>                change an agent: status, names, "revoked"; with "close_code"
                                   its live connections are closed with that code
  GET  /links                      live WebSocket connections
  POST /links/<id|all>/actions     run actions (object or list) on live connections, in order
  GET  /assist/links               live assistance control connections
  POST /assist/<id|all>/actions    run actions (object or list) on them, in order
  POST /reset                      forget the records; with {"behaviour": true} also go back to
                                   the default behaviour with empty queues (agents stay)
"""

import json

import httpio
import script


def _json(status, value):
    return httpio.response_bytes(status, httpio.json_body(value), content_type="application/json")


def _error(status, text):
    return _json(status, {"error": text})


async def handle(gw, request):
    path = request.path.rstrip("/") or "/"
    parts = path.strip("/").split("/")
    try:
        data = json.loads(request.body.decode("utf-8")) if request.body else None
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        return _error(400, f"invalid JSON: {e}")
    try:
        if request.method == "GET" and path == "/state":
            return _json(200, gw.urls)
        if path == "/behaviour":
            if request.method == "POST":
                gw.behaviour.apply(data or {})
                gw.journal.emit("behaviour", "comportement modifié", update=data)
            return _json(200, gw.behaviour.snapshot())
        if request.method == "POST" and len(parts) == 2 and parts[0] == "queue":
            gw.behaviour.push(parts[1], data if data is not None else {})
            return _json(200, gw.behaviour.snapshot()["queues"])
        if request.method == "GET" and path == "/records":
            since = int(request.query.get("since", "0"))
            return _json(200, {"records": gw.journal.select(request.query.get("event"), since),
                               "last_seq": gw.journal.last_seq})
        if request.method == "GET" and path == "/wait":
            found = await gw.journal.wait_for(request.query.get("event"),
                                              int(request.query.get("count", "1")),
                                              int(request.query.get("since", "0")),
                                              float(request.query.get("timeout", "10")))
            if found is None:
                return _error(408, "time-out")
            return _json(200, {"records": found})
        if request.method == "GET" and path == "/agents":
            return _json(200, gw.registry.agents)
        if request.method == "POST" and len(parts) == 2 and parts[0] == "agents":
            agent = gw.registry.update(parts[1], data or {})
            if agent is None:
                return _error(404, "unknown agent")
            code = (data or {}).get("close_code")
            if code is not None:
                for link in list(gw.links.values()):
                    if link.agent["agent_id"] == parts[1]:
                        await link.act({"do": "close", "code": int(code),
                                        "reason": (data or {}).get("close_reason", "")})
            return _json(200, agent)
        if request.method == "GET" and path == "/links":
            return _json(200, [{"conn": link.id, "agent_id": link.agent["agent_id"]}
                               for link in gw.links.values()])
        if (request.method == "POST" and len(parts) == 3 and parts[0] == "links"
                and parts[2] == "actions"):
            targets = list(gw.links.values()) if parts[1] == "all" else (
                [gw.links[int(parts[1])]] if parts[1].isdigit() and int(parts[1]) in gw.links
                else [])
            if not targets:
                return _error(404, "no such live connection")
            actions = data if isinstance(data, list) else [data or {}]
            for link in targets:
                for action in actions:
                    await link.act(action)
            return _json(200, {"done": len(actions), "links": [t.id for t in targets]})
        if request.method == "GET" and path == "/assist/links":
            return _json(200, [{"conn": link.id, "ticket": link.ticket}
                               for link in gw.assist_links.values()])
        if (request.method == "POST" and len(parts) == 3 and parts[0] == "assist"
                and parts[2] == "actions"):
            targets = list(gw.assist_links.values()) if parts[1] == "all" else (
                [gw.assist_links[int(parts[1])]]
                if parts[1].isdigit() and int(parts[1]) in gw.assist_links else [])
            if not targets:
                return _error(404, "no such live assistance connection")
            actions = data if isinstance(data, list) else [data or {}]
            for link in targets:
                for action in actions:
                    await link.act(action)
            return _json(200, {"done": len(actions), "links": [t.id for t in targets]})
        if request.method == "POST" and path == "/reset":
            gw.journal.records.clear()
            if (data or {}).get("behaviour"):
                gw.behaviour.reset()
            return _json(200, {"ok": True})
    except (script.ScriptError, ValueError, KeyError, TypeError) as e:
        return _error(400, str(e))
    return _error(404, f"no route {request.method} {path}")
