#!/usr/bin/python3
"""A system-tray host on an X display, for the end-to-end tests of the tray program.

    tray_host.py LOG

It owns the freedesktop system-tray selection of the first screen (_NET_SYSTEM_TRAY_S0),
announces itself with a MANAGER client message on the root window, and docks the icons that
send it SYSTEM_TRAY_REQUEST_DOCK: each icon window is put in the host's save-set (so that it
goes back to the root when the host dies, as with a real panel), reparented into a strip at
the top right of the screen, 24 pixels apart, 22 x 22, and mapped. It writes what it sees as
JSON lines to LOG:
  {"ev": "ready", "pid": <pid>, "strip": <window>}
  {"ev": "docked", "icon": <window>, "tip": "<WM_NAME>"}
  {"ev": "tip", "icon": <window>, "text": "<WM_NAME>"}     the icon's name changed
  {"ev": "undocked", "icon": <window>}                      the icon window was destroyed
  {"ev": "balloon", "window": <id>, "title": "...", "text": "..."}
                         a top-level window holding _VELISTO_BALLOON_TEXT was mapped
  {"ev": "clicked", "icon": <window>, "button": <n>, "x": ..., "y": ...}
It follows commands read from its standard input, one a line:
  click <button>       presses and releases that button (1 left, 3 right) on the last icon
                       docked, through XTest (the pointer moves to the icon's centre first)
  click-balloon        a left click in the middle of the last balloon shown
  grab-key             takes Ctrl+Alt+A on the root window, as another program's hot key
                       would; logs {"ev": "grabbed"}, then {"ev": "key", "code": N} for each
                       press it gets
  quit                 gives the selection up and ends
Independent of the agent's code: python3-xlib only. Killed, it is a panel that crashed; a
new one started on the same display is the panel restarted.
"""

import json
import os
import select
import sys

from Xlib import X, XK, display
from Xlib.ext import xtest
from Xlib.protocol import event

STRIP_W, STRIP_H, ICON = 240, 24, 22
REQUEST_DOCK = 0


class Host:
    def __init__(self, log_path):
        self.log = open(log_path, "a", encoding="utf-8")
        self.d = display.Display()
        self.screen = self.d.screen()
        self.root = self.screen.root
        self.selection = self.d.intern_atom("_NET_SYSTEM_TRAY_S0")
        self.opcode = self.d.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
        self.manager = self.d.intern_atom("MANAGER")
        self.wm_name = self.d.intern_atom("WM_NAME")
        self.net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self.balloon_text = self.d.intern_atom("_VELISTO_BALLOON_TEXT")
        self.icons = []
        self.last_balloon = None
        # The balloons are top-level windows: their mapping is seen on the root.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.strip = self.root.create_window(
            self.screen.width_in_pixels - STRIP_W, 0, STRIP_W, STRIP_H, 0,
            self.screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=0x334155, override_redirect=True,
            event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
        self.strip.map()
        self.strip.set_selection_owner(self.selection, X.CurrentTime)
        announce = event.ClientMessage(
            window=self.root, client_type=self.manager,
            data=(32, [X.CurrentTime, self.selection, self.strip.id, 0, 0]))
        self.root.send_event(announce, event_mask=X.StructureNotifyMask)
        self.d.sync()
        self.write({"ev": "ready", "pid": os.getpid(), "strip": self.strip.id})

    def write(self, record):
        self.log.write(json.dumps(record, ensure_ascii=False) + "\n")
        self.log.flush()

    def text(self, window, atom):
        try:
            prop = window.get_full_property(atom, X.AnyPropertyType)
        except Exception:  # the window went meanwhile
            return None
        if prop is None:
            return None
        value = prop.value
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def dock(self, xid):
        icon = self.d.create_resource_object("window", xid)
        icon.change_attributes(event_mask=X.PropertyChangeMask | X.StructureNotifyMask)
        icon.change_save_set(X.SetModeInsert)
        icon.reparent(self.strip, 1 + 24 * len(self.icons), 1)
        icon.configure(width=ICON, height=ICON)
        icon.map()
        self.d.sync()
        self.icons.append(xid)
        self.write({"ev": "docked", "icon": xid, "tip": self.text(icon, self.wm_name)})

    def handle(self, e):
        if e.type == X.ClientMessage and e.client_type == self.opcode:
            _, data = e.data
            if data[1] == REQUEST_DOCK:
                self.dock(data[2])
        elif e.type == X.PropertyNotify and e.atom == self.wm_name and e.window.id in self.icons:
            self.write({"ev": "tip", "icon": e.window.id,
                        "text": self.text(e.window, self.wm_name)})
        elif e.type == X.DestroyNotify and e.window.id in self.icons:
            self.icons.remove(e.window.id)
            self.write({"ev": "undocked", "icon": e.window.id})
        elif e.type == X.KeyPress:
            self.write({"ev": "key", "code": e.detail})
        elif e.type == X.MapNotify and e.event.id == self.root.id:
            text = self.text(e.window, self.balloon_text)
            if text is not None:
                self.last_balloon = e.window
                self.write({"ev": "balloon", "window": e.window.id,
                            "title": self.text(e.window, self.net_wm_name), "text": text})

    def click(self, window, dx, dy, button):
        # translate_coords maps a point of its argument into the window it is called on.
        at = self.root.translate_coords(window, dx, dy)
        x, y = at.x, at.y
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.d, X.ButtonPress, button)
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()
        return x, y

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "click" and self.icons:
            icon = self.d.create_resource_object("window", self.icons[-1])
            button = int(words[1])
            x, y = self.click(icon, ICON // 2, ICON // 2, button)
            self.write({"ev": "clicked", "icon": icon.id, "button": button, "x": x, "y": y})
        elif words[0] == "click-balloon" and self.last_balloon is not None:
            geometry = self.last_balloon.get_geometry()
            self.click(self.last_balloon, geometry.width // 2, geometry.height // 2, 1)
            self.write({"ev": "clicked", "balloon": self.last_balloon.id})
        elif words[0] == "grab-key":
            code = self.d.keysym_to_keycode(XK.string_to_keysym("a"))
            self.root.grab_key(code, X.ControlMask | X.Mod1Mask, False, X.GrabModeAsync,
                               X.GrabModeAsync)
            self.d.sync()
            self.write({"ev": "grabbed", "code": code})
        elif words[0] == "quit":
            return False
        return True

    def run(self):
        fd = self.d.fileno()
        while True:
            # pending_events reads what the server sent without waiting.
            while self.d.pending_events():
                self.handle(self.d.next_event())
            readable, _, _ = select.select([fd, sys.stdin], [], [])
            if sys.stdin in readable:
                line = sys.stdin.readline()
                if not line or not self.command(line):
                    return


def main():
    Host(sys.argv[1]).run()


if __name__ == "__main__":
    main()
