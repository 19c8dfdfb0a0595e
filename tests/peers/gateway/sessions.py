"""Remote-control sessions as the gateway sees them: offered to an agent by the `session_offer`
action, then answered by the agent's `SessionResponse` and ended by its `SessionClose`.

`SessionBook` remembers each offered session and checks the agent's answers against the rules
of the session road: one answer per offer, ACCEPTED before the first frame of the stream (the
relay tells it `stream_frame`), a decision the agent may send, and a close only for a session
that was accepted. What breaks a rule goes into the record's `problems`.
"""

from velisto.agent.v1 import agent_pb2

# The decisions an agent sends; SESSION_DECISION_UNSPECIFIED never.
AGENT_DECISIONS = {
    agent_pb2.SESSION_DECISION_ACCEPTED,
    agent_pb2.SESSION_DECISION_DECLINED,
    agent_pb2.SESSION_DECISION_CONSENT_TIMEOUT,
    agent_pb2.SESSION_DECISION_NO_INTERACTIVE_USER,
    agent_pb2.SESSION_DECISION_LOCAL_POLICY,
    agent_pb2.SESSION_DECISION_BUSY,
    agent_pb2.SESSION_DECISION_HELPER_FAILED,
}

# The end reasons an agent sends in a SessionClose.
END_REASONS = {"CONNECT_TIMEOUT", "VIEWER_DISCONNECTED", "EXPIRED", "DEVICE_REBOOT",
               "USER_TERMINATED", "AGENT_CLOSED", "WINDOWS_LOGON"}


class SessionBook:
    def __init__(self):
        self.sessions = {}

    def offered(self, session_id):
        self.sessions[session_id] = {"accepted": False, "answered": False, "frames": 0,
                                     "closed": False}

    def stream_frame(self, session_id):
        """The relay saw a frame of this session's stream."""
        session = self.sessions.setdefault(session_id, {"accepted": False, "answered": False,
                                                        "frames": 0, "closed": False})
        session["frames"] += 1

    def response(self, answer):
        """The problems of one SessionResponse."""
        problems = []
        session = self.sessions.get(answer.session_id)
        if session is None:
            problems.append(f"réponse pour une session jamais proposée: {answer.session_id!r}")
            return problems
        if answer.decision not in AGENT_DECISIONS:
            problems.append(f"décision inconnue: {answer.decision}")
        if session["answered"]:
            problems.append("deuxième réponse pour la même offre")
        session["answered"] = True
        if answer.decision == agent_pb2.SESSION_DECISION_ACCEPTED:
            if session["frames"]:
                problems.append(f"ACCEPTED après {session['frames']} trame(s) du flux")
            session["accepted"] = True
            if answer.detail:
                problems.append("détail renseigné avec ACCEPTED")
        return problems

    def close(self, close):
        """The problems of one SessionClose from the agent."""
        problems = []
        session = self.sessions.get(close.session_id)
        if session is None or not session["accepted"]:
            problems.append(f"fermeture d'une session jamais acceptée: {close.session_id!r}")
        elif session["closed"]:
            problems.append("deuxième fermeture de la même session")
        if session is not None:
            session["closed"] = True
        if close.reason not in END_REASONS:
            problems.append(f"raison de fin inconnue: {close.reason!r}")
        return problems
