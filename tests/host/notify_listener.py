"""A service manager's notification socket: each datagram received on the
Unix socket PATH is written as a line to FILE, for at most SECONDS.

Usage: notify_listener.py PATH FILE SECONDS
"""
import os
import socket
import sys
import time

path, out, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
if os.path.exists(path):
    os.unlink(path)
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
end = time.monotonic() + seconds
with open(out, "a") as f:
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            data = s.recv(4096)
        except socket.timeout:
            break
        f.write(data.decode("utf-8", "replace") + "\n")
        f.flush()
