#!/usr/bin/env python3
"""A program that speaks the shared-variable frames, for sv_peers_test.sh.

Usage: sv_peer.py FOLDER READY-FILE LOG-FILE

Listens as FOLDER/<pid>.sock under application "PYPEER", topic "DEMO".
- Item X: refuses advise links in the first two formats and accepts Wk3
  (row 2), each advise logged with whether it asks a warm link; a request
  in Wk3 is answered 1 2 3 (small-number cells); a poke
  in Wk3 is logged as its numbers and answered by an update of twice each.
- Item T: refuses every advise link and every request but one in 8-bit
  text (row 6), answered with the 2-by-2 matrix 1 2 3 4; the request in
  the first format gets a positive acknowledgement and no data.
- EXECUTE: accepted, the command logged.
Writes READY-FILE once listening; ends when the last conversation ends
after one has been made, or after 20 seconds. sv_client.py takes its frame
helpers.
"""
import os
import selectors
import socket
import struct
import sys
import time

INITIATE, TERMINATE, ADVISE, UNADVISE, ACK, DATA, REQUEST, POKE, EXECUTE = range(992, 1001)
F_ACK, F_ACKREQ, F_DEFERUPD, F_RESPONSE = 0x8000, 0x8000, 0x4000, 0x1000
WK3, TEXT = 2, 6

log = None


def frame(verb, fmt, flags, item=b"", data=b""):
    return struct.pack("<IHHII", 12 + len(item) + len(data), verb, fmt, flags, len(item)) + item + data


def rec(rtype, body):
    return struct.pack("<HH", rtype, len(body)) + body


def wk3(values):
    """A 1-row worksheet of small-number cells (even integers only: the
    word is the value shifted left by one)."""
    last = struct.pack("<HBB", 0, 0, len(values) - 1)
    bof = rec(0, struct.pack("<HH", 0x1000, 4) + bytes(4) + last + struct.pack("<HH", 0, 0) + bytes([1, 2]) + bytes(8))
    cells = b"".join(rec(24, struct.pack("<HBBh", 0, 0, c, v << 1)) for c, v in enumerate(values))
    return bof + cells + rec(1, b"")


def extended(ten):
    """An 80-bit extended-precision number."""
    mant, se = struct.unpack("<QH", ten)
    if mant == 0:
        return 0.0
    sign = -1 if se & 0x8000 else 1
    return sign * mant * 2.0 ** ((se & 0x7FFF) - 16383 - 63)


def wk3_numbers(b):
    out, at = [], 0
    while at + 4 <= len(b):
        t, n = struct.unpack_from("<HH", b, at)
        body = b[at + 4:at + 4 + n]
        at += 4 + n
        if t == 23:
            out.append(extended(body[4:14]))
        if t == 1:
            break
    return out


class Conv:
    def __init__(self, sock):
        self.sock, self.buf = sock, b""


def serve(conv, verb, fmt, flags, item, data):
    s = conv.sock
    if verb == INITIATE:
        ok = item in (b"", b"PYPEER") and data in (b"", b"DEMO")
        s.sendall(frame(ACK, 0, F_ACK if ok else 0, b"PYPEER", b"DEMO"))
    elif verb == ADVISE:
        if item == b"X":
            print("advise", fmt, "warm" if flags & F_DEFERUPD else "hot", file=log, flush=True)
        s.sendall(frame(ACK, fmt, F_ACK if item == b"X" and fmt == WK3 else 0, item))
    elif verb == REQUEST:
        if item == b"X" and fmt == WK3:
            s.sendall(frame(DATA, WK3, F_RESPONSE, item, wk3([1, 2, 3])))
        elif item == b"T" and fmt == TEXT:
            s.sendall(frame(DATA, TEXT, F_RESPONSE, item, b"1\t2\r\n3\t4\r\n\0"))
        elif item == b"T" and fmt == 0:
            # A positive acknowledgement in place of data: taken as a refusal.
            s.sendall(frame(ACK, fmt, F_ACK, item))
        else:
            s.sendall(frame(ACK, fmt, 0, item))
    elif verb == POKE:
        ok = item == b"X" and fmt == WK3
        if flags & F_ACKREQ:
            s.sendall(frame(ACK, fmt, F_ACK if ok else 0, item))
        if ok:
            got = [int(x) for x in wk3_numbers(data)]
            print("poke", *got, file=log, flush=True)
            s.sendall(frame(DATA, WK3, 0, item, wk3([2 * x for x in got])))
    elif verb == EXECUTE:
        print("execute", data.decode(), file=log, flush=True)
        s.sendall(frame(ACK, 0, F_ACK))
    elif verb == TERMINATE:
        return False
    return True


def main():
    global log
    folder, ready, log_path = sys.argv[1:4]
    log = open(log_path, "w")
    path = os.path.join(folder, "%d.sock" % os.getpid())
    os.makedirs(folder, mode=0o700, exist_ok=True)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    sel = selectors.DefaultSelector()
    sel.register(server, selectors.EVENT_READ)
    with open(ready, "w") as f:
        f.write("ready\n")
    convs, served, end = {}, False, time.time() + 20
    try:
        while time.time() < end and not (served and not convs):
            for key, _ in sel.select(0.1):
                if key.fileobj is server:
                    s, _ = server.accept()
                    convs[s] = Conv(s)
                    sel.register(s, selectors.EVENT_READ)
                    served = True
                    continue
                conv = convs[key.fileobj]
                chunk = conv.sock.recv(65536)
                alive = bool(chunk)
                conv.buf += chunk
                while alive and len(conv.buf) >= 16:
                    n, verb, fmt, flags, k = struct.unpack_from("<IHHII", conv.buf)
                    if len(conv.buf) < 4 + n:
                        break
                    body = conv.buf[16:4 + n]
                    conv.buf = conv.buf[4 + n:]
                    alive = serve(conv, verb, fmt, flags, body[:k], body[k:])
                if not alive:
                    sel.unregister(conv.sock)
                    conv.sock.close()
                    del convs[key.fileobj]
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
