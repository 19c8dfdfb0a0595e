"""Exit codes beyond 255 for the Python stand-ins, as README.md describes for vls_exit."""
import os
import sys


def vls_exit(code):
    """Ends the process with the 32-bit `code` (also reported as the low byte outside the agent)."""
    fd = os.environ.get("VLS_EXIT_CODE_FD")
    sys.stdout.flush()
    sys.stderr.flush()
    if fd:
        os.write(int(fd), b"%d\n" % code)
        os._exit(0)
    os._exit(code & 255)
