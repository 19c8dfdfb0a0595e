#!/usr/bin/python3
"""Another program on an X display, for the tests of the desktop facilities.

It shows one window over the whole screen, of class "VlsDesktopPeer" (WM_CLASS), takes the input
focus, and writes every input it gets as a JSON line to the log file named by its first argument:
  {"ev": "ready", "window": <id>, "pid": <its process id>}
  {"ev": "key", "down": true, "code": <X key code>, "keysym": <keysym>, "char": "<character>"}
  {"ev": "button", "down": true, "button": <n>, "x": <root x>, "y": <root y>}
  {"ev": "motion", "x": <root x>, "y": <root y>}
It owns or reads the CLIPBOARD on commands read from its standard input, one a line:
  own <JSON string>   owns the CLIPBOARD with that text (UTF8_STRING and TARGETS)
  own-silent          owns the CLIPBOARD and never answers a request
  read                asks for the CLIPBOARD as UTF8_STRING; logs {"ev": "clip", "text": ...}
                      or {"ev": "clip", "none": true}
  close <window id>   asks that window to close as a window manager would: WM_PROTOCOLS
                      with WM_DELETE_WINDOW; logs {"ev": "sent", "what": "close"}
  destroy <window id> destroys that window (any client may); logs {"ev": "sent", "what":
                      "destroy"}
  control <id>        shows a child window at (100, 100), 60 x 30, whose _VLS_CONTROL_ID
                      (CARDINAL) is <id>, as the window system marks a dialog's controls; logs
                      {"ev": "control", "window": <its id>}
  quit                ends
Independent of the agent's code: python3-xlib only.
"""

import json
import os
import select
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event


def keysym_char(keysym):
    if 0x20 <= keysym <= 0x7E or 0xA0 <= keysym <= 0xFF:
        return chr(keysym)
    if keysym & 0xFF000000 == 0x01000000:
        return chr(keysym & 0xFFFFFF)
    return ""


class Peer:
    def __init__(self, log_path):
        self.log = open(log_path, "a", encoding="utf-8")
        self.d = display.Display()
        self.screen = self.d.screen()
        self.clipboard = self.d.intern_atom("CLIPBOARD")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        self.targets = self.d.intern_atom("TARGETS")
        self.prop = self.d.intern_atom("PEER_CLIPBOARD")
        self.owned = None
        self.silent = False
        self.window = self.screen.root.create_window(
            0, 0, self.screen.width_in_pixels, self.screen.height_in_pixels, 0,
            self.screen.root_depth, X.InputOutput, X.CopyFromParent,
            override_redirect=True,
            event_mask=(X.KeyPressMask | X.KeyReleaseMask | X.ButtonPressMask |
                        X.ButtonReleaseMask | X.PointerMotionMask | X.StructureNotifyMask |
                        X.PropertyChangeMask))
        self.window.set_wm_class("x11_desktop_peer", "VlsDesktopPeer")
        self.window.map()
        self.wait_for(X.MapNotify)
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        self.write({"ev": "ready", "window": self.window.id, "pid": os.getpid()})

    def write(self, record):
        self.log.write(json.dumps(record) + "\n")
        self.log.flush()

    def wait_for(self, kind):
        while True:
            e = self.d.next_event()
            if e.type == kind:
                return e
            self.handle(e)

    def handle(self, e):
        if e.type == X.MappingNotify:
            self.d.refresh_keyboard_mapping(e)
        elif e.type in (X.KeyPress, X.KeyRelease):
            keysym = self.d.keycode_to_keysym(e.detail, 0)
            self.write({"ev": "key", "down": e.type == X.KeyPress, "code": e.detail,
                        "keysym": keysym, "char": keysym_char(keysym)})
        elif e.type in (X.ButtonPress, X.ButtonRelease):
            self.write({"ev": "button", "down": e.type == X.ButtonPress, "button": e.detail,
                        "x": e.root_x, "y": e.root_y})
        elif e.type == X.MotionNotify:
            self.write({"ev": "motion", "x": e.root_x, "y": e.root_y})
        elif e.type == X.SelectionRequest:
            self.answer(e)
        elif e.type == X.SelectionClear:
            self.owned = None

    def answer(self, e):
        if self.silent:
            return
        prop = e.property if e.property != X.NONE else e.target
        if self.owned is None or e.selection != self.clipboard:
            prop = X.NONE
        elif e.target == self.targets:
            e.requestor.change_property(prop, Xatom.ATOM, 32, [self.targets, self.utf8])
        elif e.target == self.utf8:
            e.requestor.change_property(prop, self.utf8, 8, self.owned.encode("utf-8"))
        else:
            prop = X.NONE
        notify = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                       target=e.target, property=prop)
        e.requestor.send_event(notify)
        self.d.flush()

    def read_clipboard(self):
        self.window.delete_property(self.prop)
        self.window.convert_selection(self.clipboard, self.utf8, self.prop, X.CurrentTime)
        self.d.flush()
        e = self.wait_for(X.SelectionNotify)
        if e.property == X.NONE:
            self.write({"ev": "clip", "none": True})
            return
        value = self.window.get_full_property(self.prop, X.AnyPropertyType)
        if value is None:
            self.write({"ev": "clip", "none": True})
            return
        data = value.value
        text = data.decode("utf-8") if isinstance(data, bytes) else bytes(data).decode("utf-8")
        self.write({"ev": "clip", "text": text})

    def command(self, line):
        if line.startswith("own "):
            self.owned = json.loads(line[4:])
            self.silent = False
            self.window.set_selection_owner(self.clipboard, X.CurrentTime)
            self.d.sync()
            self.write({"ev": "owned"})
        elif line == "own-silent":
            self.owned = ""
            self.silent = True
            self.window.set_selection_owner(self.clipboard, X.CurrentTime)
            self.d.sync()
            self.write({"ev": "owned"})
        elif line == "read":
            self.read_clipboard()
        elif line.startswith("close "):
            target = self.d.create_resource_object("window", int(line[6:]))
            protocols = self.d.intern_atom("WM_PROTOCOLS")
            delete = self.d.intern_atom("WM_DELETE_WINDOW")
            message = event.ClientMessage(window=target, client_type=protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(message, event_mask=0)
            self.d.sync()
            self.write({"ev": "sent", "what": "close"})
        elif line.startswith("destroy "):
            self.d.create_resource_object("window", int(line[8:])).destroy()
            self.d.sync()
            self.write({"ev": "sent", "what": "destroy"})
        elif line.startswith("control "):
            child = self.window.create_window(100, 100, 60, 30, 0, self.screen.root_depth,
                                              X.InputOutput, X.CopyFromParent)
            child.change_property(self.d.intern_atom("_VLS_CONTROL_ID"), Xatom.CARDINAL, 32,
                                  [int(line[8:])])
            child.map()
            self.d.sync()
            self.write({"ev": "control", "window": child.id})
        elif line == "quit":
            return False
        return True

    def run(self):
        stdin = sys.stdin.buffer
        pending = b""
        while True:
            while self.d.pending_events():
                self.handle(self.d.next_event())
            readable, _, _ = select.select([self.d.fileno(), stdin.fileno()], [], [])
            if stdin.fileno() in readable:
                chunk = os.read(stdin.fileno(), 65536)
                if not chunk:
                    return
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if not self.command(line.decode("utf-8")):
                        return
            if self.d.fileno() in readable:
                # Reads what the server sent; the loop above handles it.
                self.d.pending_events()


if __name__ == "__main__":
    Peer(sys.argv[1]).run()
