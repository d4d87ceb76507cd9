#!/usr/bin/env python3
"""A 64-bit Windows program reaching a board whose device library is 32-bit: the 32-bit
z8055-server.exe, beside its Z8055d.dll, under a 32-bit Wine; the 64-bit z8055.exe, whose
Z8055d.dll names that server in Z8055_BOARD, under a 64-bit Wine. Each Wine prefix has its own
server, so the server cannot tell the client's user: --any-user."""

import argparse
import os
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="the 32-bit z8055-server.exe")
    parser.add_argument("--client", required=True, help="the 64-bit z8055.exe")
    parser.add_argument("--server-prefix", required=True)
    parser.add_argument("--client-prefix", required=True)
    parser.add_argument("--client-loader", required=True, help="the 64-bit Wine loader")
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="z8055-pairing-")
    base = {key: value for key, value in os.environ.items()
            if not key.startswith(("Z8055", "WINE"))}
    server_env = dict(base, WINEPREFIX=options.server_prefix, WINEARCH="win32", WINEDEBUG="-all",
                      Z8055_SIM_STATE="Z:" + os.path.join(folder, "board").replace("/", "\\"))
    server = subprocess.Popen(["wine", options.server, "--port", "0", "--any-user"],
                              env=server_env, stdout=subprocess.PIPE)
    try:
        address = server.stdout.readline().decode().strip()
        client_env = dict(base, WINEPREFIX=options.client_prefix, WINEDEBUG="-all",
                          WINELOADER=options.client_loader, Z8055_BOARD=address)
        done = subprocess.run([options.client_loader, options.client, "ea", "0"], env=client_env,
                              capture_output=True, timeout=120)
    finally:
        server.kill()
        server.wait()
    if done.stdout != b"128\r\n":
        print(f"FAIL the 64-bit z8055.exe through the 32-bit server printed {done.stdout!r}")
        return 1
    print("ok   the 64-bit z8055.exe reads the board of the 32-bit server: 128")
    return 0


if __name__ == "__main__":
    sys.exit(main())
