#!/usr/bin/env python3
"""A peer for the TCPSocket tests that writes one byte at a time.

Usage: peer.py PORTFILE MODE
  frame  read one Apl frame from the interpreter, write it back byte by byte,
         then write a header that claims 3 GB
  utf8   write UTF-8 split across writes and an urgent byte, a stray
         continuation byte in its own connection, and a close with a
         sequence pending
  classic  read one Apl frame of encoding Classic, which must hold the
         character vector of atomic-vector positions 97 200 250, then write
         one holding 97 200 250 33 byte by byte
"""
import os
import socket
import sys
import time


def port_of(path):
    for _ in range(400):
        try:
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        except OSError:
            pass
        time.sleep(0.05)
    raise SystemExit("no port file")


def closed(port_path, n):
    """Waits for the server's note that it heard the close of connection n."""
    path = os.path.join(os.path.dirname(port_path), "closed%d" % n)
    deadline = time.monotonic() + 20
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit("waited 20 s for the server to hear close %d" % n)
        time.sleep(0.05)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def trickle(s, data):
    for b in data:
        s.sendall(bytes([b]))
        time.sleep(0.01)


def read_exactly(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise SystemExit("closed early")
        out += chunk
    return out


def main():
    port = port_of(sys.argv[1])
    mode = sys.argv[2]
    if mode == "frame":
        s = connect(port)
        header = read_exactly(s, 8)
        length = int.from_bytes(header[:4], "big")
        frame = header + read_exactly(s, length)
        trickle(s, frame)
        time.sleep(0.2)
        # 3 GB claimed: refused before anything is allocated.
        s.sendall((3 << 30).to_bytes(4, "big") + (0x94).to_bytes(4, "big"))
        s.settimeout(20)
        try:
            while s.recv(100):
                pass
        except OSError:
            pass
        s.close()
    elif mode == "classic":
        s = connect(port)
        header = read_exactly(s, 8)
        length = int.from_bytes(header[:4], "big")
        arch = int.from_bytes(header[4:], "big")
        words = [int.from_bytes(read_exactly(s, 4), "little") for _ in range(length // 4)]
        # One record: length 5, a simple char8 vector (kind 15, rank 1,
        # element type 0), its shape 3 and the positions.
        if arch != 0x90 or words[0] != 5 or (words[1] & 0xFFF) != 0x01F or words[2] != 3:
            raise SystemExit("not a Classic frame: %x %r" % (arch, words))
        if words[3].to_bytes(4, "little")[:3] != bytes([97, 200, 250]):
            raise SystemExit("wrong positions: %r" % words)
        payload = b"".join(w.to_bytes(4, "little") for w in (5, 0x01F, 4)) + bytes([97, 200, 250, 33])
        trickle(s, len(payload).to_bytes(4, "big") + (0x90).to_bytes(4, "big") + payload)
        s.settimeout(20)
        try:
            while s.recv(100):
                pass
        except OSError:
            pass
        s.close()
    else:
        s = connect(port)
        trickle(s, "aé".encode() + b"b" + "€".encode())
        # Urgent data is read and dropped, and reported once.
        s.send(b"u", socket.MSG_OOB)
        time.sleep(0.2)
        s.close()
        # The next connection once the server has heard this one's close
        # (else the two may be served in either order).
        closed(sys.argv[1], 1)
        s = connect(port)
        trickle(s, b"\x80")
        s.close()
        closed(sys.argv[1], 2)
        s = connect(port)
        trickle(s, b"z\xe2\x82")
        s.close()


main()
