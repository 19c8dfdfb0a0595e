#!/usr/bin/python3
"""Makes the test gateway's certificates in a folder, as the gateway itself would with --pki-dir.

    make_pki.py FOLDER

A folder that already holds a PKI is left as it is. The build's test profile runs this at
configure time, so that the program copy it builds pins this PKI's root CA and a gateway
started with --pki-dir on a copy of the folder presents a server certificate that chains to it
(for agent.velisto.test, localhost, 127.0.0.1 and ::1) and signs device certificates under it.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.dirname(HERE))  # tests/peers: pki.py

import gwpki  # noqa: E402


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    gwpki.GatewayPKI(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
