#!/usr/bin/env python3
"""A client of another kind for sv_peers_test.sh: it links to an
interpreter's shared variable in the worksheet and text formats.

Usage: sv_client.py SOCKET TOPIC

Initiates with application "Tarvok" and the topic, asks a hot advise link
on item X in Wk3 (acknowledging each update), prints the numbers of each
update, then asks for X as 8-bit text and prints it; a warm advise link on
item W gets updates without data. Ends with TERMINATE after three updates
of X.
"""
import socket
import struct
import sys

from sv_peer import ACK, ADVISE, DATA, F_ACK, F_ACKREQ, F_RESPONSE, INITIATE, REQUEST, TERMINATE, TEXT, WK3, \
    frame, wk3_numbers

F_DEFERUPD = 0x4000


def main():
    path, topic = sys.argv[1], sys.argv[2].encode()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(15)
    s.connect(path)
    buf = b""

    def read():
        nonlocal buf
        while True:
            if len(buf) >= 16:
                n, verb, fmt, flags, k = struct.unpack_from("<IHHII", buf)
                if len(buf) >= 4 + n:
                    body = buf[16:4 + n]
                    buf = buf[4 + n:]
                    return verb, fmt, flags, body[:k], body[k:]
            chunk = s.recv(65536)
            if not chunk:
                sys.exit("closed")
            buf += chunk

    s.sendall(frame(INITIATE, 0, 0, b"Tarvok", topic))
    print("initiate", "ack" if read()[2] & F_ACK else "refused", flush=True)
    s.sendall(frame(ADVISE, WK3, F_ACKREQ, b"X"))
    print("advise X", "ack" if read()[2] & F_ACK else "refused", flush=True)
    s.sendall(frame(ADVISE, WK3, F_ACKREQ | F_DEFERUPD, b"W"))
    print("advise W", "ack" if read()[2] & F_ACK else "refused", flush=True)
    updates = 0
    while updates < 3:
        verb, fmt, flags, item, data = read()
        if verb != DATA:
            continue
        if item == b"W":
            print("update W", len(data), "bytes", flush=True)
        else:
            print("update X", fmt, *[int(x) for x in wk3_numbers(data)], flush=True)
            updates += 1
        if flags & F_ACKREQ:
            s.sendall(frame(ACK, fmt, F_ACK, item))
    s.sendall(frame(REQUEST, TEXT, 0, b"X"))
    while True:
        verb, fmt, flags, item, data = read()
        if verb == DATA and flags & F_RESPONSE:
            print("text", repr(data), flush=True)
            break
    s.sendall(frame(TERMINATE, 0, 0))


if __name__ == "__main__":
    main()
