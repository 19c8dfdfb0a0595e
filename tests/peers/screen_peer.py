#!/usr/bin/python3
"""A client of an X server that paints known colours and sets named cursors, for the screen
capture tests. It owns one override-redirect window over the whole root window and reads
commands on standard input, one a line; it answers "ok" (or "error <text>") on standard output
once the server has carried the command out:

  paint X Y W H RRGGBB   fills a rectangle of root coordinates with a colour
  cursor NAME            shows the cursor-font glyph NAME over the window, with NAME as its
                         XFixes cursor name ("-" for a glyph cursor without a name)
  warp X Y               moves the pointer to root coordinates
  quit

It knows X11 only through python3-xlib, never through the agent's code."""

import sys

from Xlib import X, display
from Xlib.protocol import rq

# Glyphs of the standard cursor font.
GLYPHS = {
    "left_ptr": 68,
    "xterm": 152,
    "watch": 150,
    "crosshair": 34,
    "hand2": 60,
    "fleur": 52,
    "question_arrow": 92,
    "pirate": 88,
}


class SetCursorName(rq.Request):
    """XFixes SetCursorName (request 23), which python3-xlib does not offer."""

    _request = rq.Struct(
        rq.Card8("opcode"),
        rq.Opcode(23),
        rq.RequestLength(),
        rq.Cursor("cursor"),
        rq.LengthOf("name", 2),
        rq.Pad(2),
        rq.String8("name"),
    )


def main():
    d = display.Display()
    screen = d.screen()
    root = screen.root
    geometry = root.get_geometry()
    d.xfixes_query_version()
    xfixes = d.query_extension("XFIXES").major_opcode
    window = root.create_window(
        0, 0, geometry.width, geometry.height, 0, screen.root_depth,
        X.InputOutput, X.CopyFromParent,
        override_redirect=True, background_pixel=0,
        event_mask=X.ExposureMask | X.StructureNotifyMask)
    window.map()
    while True:
        event = d.next_event()
        if event.type == X.Expose:
            break
    font = d.open_font("cursor")
    gc = window.create_gc()
    reply("ok")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "paint":
                x, y, w, h = (int(v) for v in words[1:5])
                gc.change(foreground=int(words[5], 16))
                window.fill_rectangle(gc, x, y, w, h)
            elif words[0] == "cursor":
                name = words[1]
                glyph = GLYPHS[name.lstrip("-")] if name != "-" else GLYPHS["pirate"]
                cursor = font.create_glyph_cursor(font, glyph, glyph + 1, (0, 0, 0),
                                                  (65535, 65535, 65535))
                if name != "-":
                    SetCursorName(display=d.display, opcode=xfixes, cursor=cursor.id,
                                  name=name.encode())
                window.change_attributes(cursor=cursor)
            elif words[0] == "warp":
                root.warp_pointer(int(words[1]), int(words[2]))
            elif words[0] == "quit":
                reply("ok")
                return
            else:
                raise ValueError("unknown command " + words[0])
            d.sync()
            reply("ok")
        except Exception as err:  # the test reads the failure and stops
            reply("error " + str(err).replace("\n", " "))


def reply(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
