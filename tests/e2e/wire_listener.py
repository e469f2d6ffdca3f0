#!/usr/bin/env python3
"""A plain listener on the wire: writes every frame seen on INTERFACE ("any": every
interface of the namespace) for SECONDS to OUT.

Run as root inside the namespace of the hub, whose ports see every host's frames. Prints
the number of frames and bytes it kept.
"""
import socket
import sys
import time

ETH_P_ALL = 0x0003


def main() -> int:
    interface, seconds, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    if interface != "any":
        s.bind((interface, 0))
    s.settimeout(0.2)
    frames = size = 0
    end = time.monotonic() + seconds
    with open(out, "wb") as f:
        while time.monotonic() < end:
            try:
                frame = s.recv(65535)
            except socket.timeout:
                continue
            f.write(frame)
            frames += 1
            size += len(frame)
    print(f"frames {frames} bytes {size}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
