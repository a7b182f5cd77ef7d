#!/usr/bin/env python3
"""A remote development client on loopback against a real interpreter.

Starts `tarvok VORN\\Init=1`, reads the port and the token from the runtime
file, and drives the session: the access rules (token, first message, second
client, frame limit), typing lines, interrupts, editor windows, the tracer,
the state indicator, the thread list, switching and pausing threads, and
leaving with an exit code. Every wait gives up after
10 seconds.

Usage: ide_client.py TARVOK
"""
import base64
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

LIMIT = 10.0
failures = []


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def unb64(text):
    return base64.b64decode(text).decode("utf-8")


def command(name, **args):
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in args.items())
    return "<Command><cmd>%s</cmd><args>%s</args></Command>" % (name, inner)


def element(msg, name):
    start = msg.find("<%s>" % name)
    if start < 0:
        return None
    start += len(name) + 2
    end = msg.find("</%s>" % name, start)
    return None if end < 0 else msg[start:end]


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.buf = b""

    def send(self, text):
        data = text.encode("utf-8")
        self.sock.sendall(struct.pack(">I", len(data)) + data)

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, n, deadline):
        while len(self.buf) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                return False
            self.buf += chunk
        return True

    def recv(self, deadline):
        """The next message; None when the connection closed."""
        if not self._fill(4, deadline):
            return None
        (n,) = struct.unpack(">I", self.buf[:4])
        if not self._fill(4 + n, deadline):
            return None
        msg = self.buf[4:4 + n].decode("utf-8")
        self.buf = self.buf[4 + n:]
        return msg

    def until(self, tag, what):
        """Messages up to and including the first that holds tag."""
        deadline = time.monotonic() + LIMIT
        seen = []
        try:
            while True:
                m = self.recv(deadline)
                if m is None:
                    check(False, what + ": connection closed before " + tag)
                    return seen
                seen.append(m)
                if tag in m:
                    return seen
        except socket.timeout:
            check(False, what + ": no " + tag + " within 10 s; saw " + repr(seen)[:400])
            return seen

    def closed_silently(self, what):
        deadline = time.monotonic() + LIMIT
        try:
            m = self.recv(deadline)
            check(m is None, what + ": got a reply " + repr(m)[:200])
        except socket.timeout:
            check(False, what + ": still open after 10 s")
        except ConnectionResetError:
            pass

    def close(self):
        self.sock.close()

    # A line typed and entered; the output echoed up to the next prompt.
    def run(self, line, trace="0"):
        self.send(command("Execute", Text=b64(line + "\n"), Trace=trace))
        seen = self.until("<ReplyAtInputPrompt>", "running " + line)
        return "".join(unb64(element(m, "result")) for m in seen if m.startswith("<ReplyExecute>"))

    # Everything sent before the answer to CanSessionAcceptInput.
    def settle(self, what):
        self.send(command("CanSessionAcceptInput"))
        return self.until("<ReplyCanSessionAcceptInput>", what)


def listening_sockets(pid):
    """The TCP sockets of process pid that listen."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    found = []
    for table in ("tcp", "tcp6"):
        try:
            rows = open("/proc/%d/net/%s" % (pid, table)).read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            f = row.split()
            if f[3] == "0A" and f[9] in inodes:
                found.append(f[1])
    return found


def unconfigured(tarvok):
    """Without a VORN setting 3502⌶0 and 3501⌶0 are 0, no token file is
    written and nothing listens."""
    runtime = tempfile.mkdtemp()
    os.chmod(runtime, 0o700)
    proc = subprocess.Popen([tarvok], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    try:
        proc.stdin.write("3502⌶0\n3501⌶0\n'do','ne'\n".encode("utf-8"))
        proc.stdin.flush()
        out, deadline = b"", time.monotonic() + LIMIT
        while b"done" not in out and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], max(0.01, deadline - time.monotonic()))
            chunk = os.read(proc.stdout.fileno(), 65536) if ready else b""
            if ready and not chunk:
                break
            out += chunk
        lines = [l.strip() for l in out.decode("utf-8").splitlines()]
        check(lines.count("0") == 2 and "done" in lines, "3502⌶0 and 3501⌶0 are 0 without VORN: %r" % lines)
        check(listening_sockets(proc.pid) == [], "nothing listens without VORN")
        check(not os.path.exists(os.path.join(runtime, "tarvok")), "no token file without VORN")
    finally:
        proc.stdin.close()
        try:
            proc.wait(LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        shutil.rmtree(runtime, ignore_errors=True)


def main():
    tarvok = os.path.abspath(sys.argv[1])
    unconfigured(tarvok)
    for scenario, extra in ((body, ["DMXOUTPUTONERROR=3", "LOG_FILE=%(runtime)s/session"]),
                            (system_error, ["VORN_SPAWNED=1", "APL_LANGUAGE_BAR_FILE=%(runtime)s/bar.xml"]),
                            (paused, ["Threads\\Flags=2", "INIFILE=%(runtime)s/settings"])):
        runtime = tempfile.mkdtemp()
        os.chmod(runtime, 0o700)
        with open(os.path.join(runtime, "settings"), "w") as f:
            f.write(USER_BAR)
        # No machine-wide defaults reach the user's settings.
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_DIRS=runtime)
        log = open(os.path.join(runtime, "log"), "w+")
        args = [a % {"runtime": runtime} for a in extra]
        proc = subprocess.Popen([tarvok, "VORN\\Init=1", "VORN_EDITLINELIMIT=5"] + args, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, env=env)
        before = len(failures)
        try:
            scenario(proc, runtime)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if len(failures) > before:
            log.seek(0)
            print("--- interpreter output:\n" + log.read()[-3000:])
        log.close()
        shutil.rmtree(runtime, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("ok")


# A user's Language Bar in the settings file: out of order, with a spacer.
USER_BAR = ("LanguageBar\\Elements\\10:x\\av char=⍺\n"
            "LanguageBar\\Elements\\10:x\\description=Alpha\n"
            "LanguageBar\\Elements\\4:<blank>\\display=\n"
            "LanguageBar\\Elements\\2:y\\av char=⍵\n"
            "LanguageBar\\Elements\\2:y\\help text=one\\ntwo\n")


def login(proc, runtime):
    """The token file's path, and a client logged in (None when it failed)."""
    path = os.path.join(runtime, "tarvok", "ide-%d" % proc.pid)
    deadline = time.monotonic() + LIMIT
    while not os.path.exists(path) and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.05)
    if not check(os.path.exists(path), "the token file " + path):
        return path, None
    fields = dict(l.split("=", 1) for l in open(path).read().split())
    c = Client(int(fields["port"]))
    c.send(command("Connect", Token=fields["token"]))
    c.until("<ReplyAtInputPrompt>", "Connect")
    return path, c


def threads(c):
    """GetThreads as {tid: (state, flags, treq)}."""
    c.send(command("GetThreads"))
    m = c.until("<ReplyGetThreads>", "GetThreads")[-1]
    rows = re.findall(r"<ThreadDescription><name>Tid:(\d+)</name><state>(.*?)</state><flags>(.*?)</flags>"
                      r"<Treq>(.*?)</Treq></ThreadDescription>", m)
    check("".join("<ThreadDescription><name>Tid:%s</name><state>%s</state><flags>%s</flags><Treq>%s</Treq>"
                  "</ThreadDescription>" % r for r in rows) == element(m, "threads"), "GetThreads is whole: " + m[:400])
    return {int(r[0]): r[1:] for r in rows}


def paused(proc, runtime):
    """The pause option (Threads\\Flags bit value 2): an error holds the
    other threads that have a stack; DebugUnpauseThreads and
    DebugRestartThreads let them go on."""
    path, c = login(proc, runtime)
    if not c:
        return
    # The session's own bar, in its order, read from the settings file.
    c.send(command("GetLanguageBar"))
    m = c.until("<ReplyGetLanguageBar>", "GetLanguageBar from the settings")[-1]
    want = "".join("<LanguageBarElement><desc>%s</desc><chr>%d</chr><text>%s</text></LanguageBarElement>"
                   % (b64(d) if d else "", ord(ch) if ch else 0, b64(t) if t else "")
                   for d, ch, t in (("y (⍵)", "⍵", "one\r\ntwo\r\n"), ("", "", ""), ("Alpha", "⍺", "")))
    check(element(m, "elements") == want, "GetLanguageBar sends the user's bar: " + m[:400])
    lp, tg = (int(x) for x in c.run("n←0 ⋄ t←{n+←1 ⋄ ⎕DL 0.01 ⋄ ∇⍵}&0 ⋄ u←{⎕TGET 7 ¯8}&0 ⋄ t u").split())
    rows = threads(c)
    check(sorted(rows) == [0, lp, tg], "GetThreads lists every thread: %r" % rows)
    check(rows.get(0) == ("Session", "Normal", ""), "thread 0 is the session's: %r" % (rows.get(0),))
    check(rows.get(tg) == ("⎕TGET", "Normal", "7 ¯8"), "a thread in ⎕TGET and its tokens: %r" % (rows.get(tg),))

    def goes_on(what):
        first, deadline = int(c.run("n")), time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if int(c.run("n")) > first:
                return
        check(False, what + ": the loop stays held")

    goes_on("before any error")
    for resume in ("DebugUnpauseThreads", "DebugRestartThreads"):
        c.run("÷0")
        rows = threads(c)
        check(rows.get(0, ("",))[1:2] == ("Normal",) and rows.get(lp, ("",))[1:2] == ("Paused",)
              and rows.get(tg, ("",))[1:2] == ("Paused",), "an error pauses the others: %r" % rows)
        # Thread 0 waits: a paused thread does not run meanwhile.
        check(c.run("a←n ⋄ ⎕DL 0.3 ⋄ a=n").strip() == "1", "a paused thread does not run (%s)" % resume)
        c.send(command(resume))
        c.settle(resume)
        rows = threads(c)
        check(all(r[1] == "Normal" for r in rows.values()), resume + " unpauses every thread: %r" % rows)
        goes_on(resume)
    # Only a thread waiting at its prompt takes the session.
    c.send(command("SetThread", tid=str(lp)))
    m = c.until("<ReplySetThread>", "SetThread to a running thread")[-1]
    check(element(m, "retn") == "Could not swith to thread.", "SetThread to a thread not at its prompt fails")
    # A thread's own error pauses the others but not itself; the session
    # switched to it reads for it while the others stay paused.
    c.run("v←{÷⍵}&0")
    fails = c.run("v").strip()
    rows = threads(c)
    check(rows.get(int(fails)) == ("Suspended", "Normal", "") and rows.get(lp, ("",))[1:2] == ("Paused",),
          "the failed thread is not paused, the others are: %r" % rows)
    c.send(command("SetThread", tid=fails))
    c.until("<ReplyFocusThread>", "SetThread " + fails)
    c.until("<ReplyAtInputPrompt>", "the prompt of thread " + fails)
    rows = threads(c)
    check(rows.get(int(fails), ("",))[0] == "Session" and rows.get(lp, ("",))[1:2] == ("Paused",)
          and rows.get(0) == ("(no stack)", "Normal", ""),
          "the session reads for the failed thread, the others stay paused, thread 0 waits with no stack: %r" % rows)
    c.run(")RESET")
    c.send(command("DebugUnpauseThreads"))
    c.settle("DebugUnpauseThreads")
    c.run("⎕TKILL t u")
    check(sorted(threads(c)) == [0], "the killed threads leave the list")
    c.send(command("Exit", code="0"))
    try:
        proc.wait(LIMIT)
    except subprocess.TimeoutExpired:
        check(False, "Exit ends the interpreter")
    c.close()


def system_error(proc, runtime):
    """A system error: the environment hears of it, the token file goes."""
    with open(os.path.join(runtime, "bar.xml"), "w") as f:
        f.write("<?xml?>\n<LanguageBarElement><desc>eA==</desc><chr>120</chr><text></text></LanguageBarElement>")
    path, c = login(proc, runtime)
    if not c:
        return
    # Started by the environment: no shell or full-screen form takes the terminal.
    check(c.run(")SH").strip() == "Feature disabled in this environment", ")SH is disabled when spawned")
    c.send(command("Execute", Text=b64("⎕SR 1\n"), Trace="0"))
    err = [m for m in c.until("<ReplyAtInputPrompt>", "⎕SR") if m.startswith("<ReplyHadError>")]
    check(err and element(err[0], "error") == "11", "⎕SR is DOMAIN ERROR when spawned")
    # The language bar file's elements, from its first "<".
    c.send(command("GetLanguageBar"))
    m = c.until("<ReplyGetLanguageBar>", "GetLanguageBar from a file")[-1]
    check(element(m, "elements") == "<?xml?>\n<LanguageBarElement><desc>eA==</desc><chr>120</chr><text></text>"
          "</LanguageBarElement>", "GetLanguageBar sends the file: " + m[:200])
    c.send(command("Execute", Text=b64("1300⌶999\n"), Trace="0"))
    m = c.until("<ReplySysError>", "a system error")[-1:]
    check(m and unb64(element(m[0], "text")) == "Syserror: 999 code: 0", "SysError tells of the system error")
    try:
        proc.wait(LIMIT)
    except subprocess.TimeoutExpired:
        pass
    check(proc.returncode == 3, "a system error ends with exit code 3")
    check(not os.path.exists(path), "the token file is removed after a system error")
    c.close()


def body(proc, runtime):
    path = os.path.join(runtime, "tarvok", "ide-%d" % proc.pid)
    deadline = time.monotonic() + LIMIT
    while not os.path.exists(path) and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.05)
    if not check(os.path.exists(path), "the token file " + path):
        return
    check(os.stat(path).st_mode & 0o777 == 0o600, "the token file is 0600")
    check(os.stat(os.path.dirname(path)).st_mode & 0o777 == 0o700, "its folder is 0700")
    fields = dict(l.split("=", 1) for l in open(path).read().split())
    port, token = int(fields["port"]), fields["token"]
    check(len(token) == 32, "a token of 128 bits")
    check(listening_sockets(proc.pid) == ["0100007F:%04X" % port], "it listens on 127.0.0.1 alone")

    # ---- access
    c = Client(port)
    c.send(command("Execute", Text=b64("⎕SH 'touch pwned'\n"), Trace="0"))
    c.closed_silently("a first message other than Identify or Connect")
    c.close()

    c = Client(port)
    c.send(command("Identify"))
    m = c.until("<ReplyIdentify>", "Identify")[-1:]
    check(m and "<Platform>Linux</Platform>" in m[0], "Identify: Linux")
    # The session's token is a GUID of its own, never the login token; the
    # build date says when.
    session_token = element(m[0], "Token") if m else ""
    check(re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", session_token or "") is not None
          and token.upper() not in session_token.replace("-", ""), "Identify: a session GUID, not the login token")
    check(m and re.search(r"<BuildDate>Created: [A-Z][a-z]{2} [ 0-9]\d \d{4} at \d\d:\d\d:\d\d</BuildDate>", m[0]),
          "Identify: the build's date")
    c.send(command("Connect", Token="0" * 32))
    c.closed_silently("a wrong token")
    c.close()

    c = Client(port)
    c.send_raw(struct.pack(">I", 65 << 20) + b"<Command>")
    c.closed_silently("a 65 MB frame")
    c.close()

    # A connection that has not proved the token within a few seconds is
    # closed; while such connections are open (silent, half a frame, or an
    # Identify only) the right Connect still gets in, and they are closed.
    s = Client(port)
    s.closed_silently("a silent connection left open")
    s.close()
    squatters = [Client(port) for _ in range(3)]
    squatters[1].send_raw(struct.pack(">I", 100) + b"<Command>")
    squatters[2].send(command("Identify"))
    squatters[2].until("<ReplyIdentify>", "Identify of a client that stays")
    # The listener queues connections as the system allows, not one.
    try:
        rows = subprocess.run(["ss", "-Hltn", "sport = :%d" % port], capture_output=True, text=True).stdout.split()
        check(len(rows) > 2 and int(rows[2]) >= 64, "the listen backlog is a normal one: %r" % rows)
    except FileNotFoundError:
        print("ss is not there: the backlog is not looked at")

    c = Client(port)
    c.send(command("Connect", Token=token))
    seen = c.until("<ReplyAtInputPrompt>", "Connect")
    for k, q in enumerate(squatters):
        q.closed_silently("squatter %d once the client proved the token" % k)
        q.close()
    connect = [m for m in seen if m.startswith("<ReplyConnect>")]
    check(connect and element(connect[0], "Err") == "0"
          and unb64(element(connect[0], "Message")) == "Tarvok has connected", "Connect: Err 0 and the message")
    check(any(m.startswith("<ReplyGetLog>") for m in seen), "Connect sends the log")
    check("<why>Descalc</why>" in seen[-1], "Connect ends at the Descalc prompt")

    other = Client(port)
    other.closed_silently("a second client")
    other.close()

    # ---- session
    out = c.run("1+1")
    check(out.strip() == "2", "1+1 echoes 2, got %r" % out)
    check(c.run("3501⌶0").strip() == "1", "3501⌶0 is 1 with a client")

    c.send(command("Execute", Text=b64("3+3"), Trace="0"))
    seen = c.settle("a line without a line end")
    check(not any(m.startswith("<ReplyExecute>") for m in seen), "a line without a line end is not run")
    check(element(seen[-1], "CanAcceptInput") == "1", "CanSessionAcceptInput is 1 at the prompt")

    c.send(command("Execute", Text=b64("⎕DL 10\n"), Trace="0"))
    c.until("<ReplyNotAtInputPrompt>", "⎕DL 10 starts")
    started = time.monotonic()
    c.send(command("StrongInterrupt"))
    c.until("<ReplyAtInputPrompt>", "the interrupted ⎕DL")
    took = time.monotonic() - started
    check(took < 1, "StrongInterrupt ends ⎕DL 10 within 1 s (took %.2f s)" % took)

    # Two lines in one Execute run one after the other; ⍞ shows what it
    # wrote before its input and takes the next line typed.
    out = c.run("1+1\n2+2")
    check(out.replace(" ", "") == "2\n", "the first of two lines, got %r" % out)
    seen = c.until("<ReplyAtInputPrompt>", "the second of two lines")
    out = "".join(unb64(element(m, "result")) for m in seen if m.startswith("<ReplyExecute>"))
    check(out.strip() == "4", "the second of two lines, got %r" % out)
    c.send(command("Execute", Text=b64("⍞←'Name: ' ⋄ n←⍞\n"), Trace="0"))
    seen = c.until("<ReplyAtInputPrompt>", "⍞ input")
    out = "".join(unb64(element(m, "result")) for m in seen if m.startswith("<ReplyExecute>"))
    check("Name: " in out and "<why>QuoteQuadInput</why>" in seen[-1], "⍞ shows its prompt and waits: %r" % seen[-1])
    check(c.run("Bob").strip() == "", "⍞ takes the line")
    out = c.run("⍴n")
    check(out.strip() == "9", "⍞ gives its prompt and the line, ⍴ %r" % out)
    c.send(command("Execute", Text=b64("÷0\n"), Trace="0"))
    seen = c.until("<ReplyAtInputPrompt>", "an error")
    err = [m for m in seen if m.startswith("<ReplyHadError>")]
    check(err and element(err[0], "error") == "11", "an error is reported by HadError")
    st = [m for m in seen if m.startswith("<ReplyStatusOutput>")]
    check(st and unb64(element(st[0], "text")) == ": Divide by zero" and element(st[0], "flags") == "0",
          "DMXOUTPUTONERROR=3 sends the message to the status output: %r" % st)

    c.send(command("Frobnicate"))
    m = c.until("<ReplyUnknownVORNCommand>", "Frobnicate")[-1:]
    check(m and "Unknown or malformed VORN command : Frobnicate" in m[0], "Frobnicate is unknown")

    c.send(command("Execute", Text="@@@", Trace="0"))
    m = c.until("<ReplyInternalError>", "bad Base64")[-1:]
    check(m and element(m[0], "error") == "10" and element(m[0], "message_name") == "Execute",
          "bad Base64 is LIMIT ERROR from Execute")
    check(element(c.settle("after an error")[-1], "CanAcceptInput") == "1", "the prompt stays after an error")

    # The log, then the prompt.
    c.send(command("GetLog", MaxLineCount="2"))
    m = c.until("<ReplyAtInputPrompt>", "GetLog 2")[0]
    check(len(unb64(element(m, "Log")).split("\n")) == 2, "GetLog with MaxLineCount 2 gives 2 lines")
    c.send(command("GetLog"))
    m = c.until("<ReplyAtInputPrompt>", "GetLog")[0]
    check("      1+1" in unb64(element(m, "Log")).split("\n"), "GetLog gives the whole log")

    # SaveLog writes the log file, newest line first.
    c.send(command("SaveLog"))
    c.settle("SaveLog")
    tlf = os.path.join(runtime, "session.TLF")
    if check(os.path.exists(tlf), "SaveLog writes LOG_FILE with .TLF"):
        data = open(tlf, "rb").read()
        check(data[:4] == b"\xaa\x07\x02\x00" and struct.unpack("<i", data[4:8])[0] == 148, "the log file's header")
        count, at, lines = struct.unpack("<i", data[8:12])[0], 12, []
        for _ in range(count):
            kind, n = struct.unpack("<Ii", data[at:at + 8])
            lines.append("".join(chr(x) for x in struct.unpack("<%dI" % n, data[at + 8:at + 8 + 4 * n])))
            at += 8 + 4 * n
        check(at == len(data) and kind == 0x09000009, "the log file's lines are whole")
        check(lines and lines[0].strip() and "      1+1" in lines and lines.index("      1+1") > lines.index("2"),
              "the log file holds the session's lines, newest first: %r" % lines[:6])

    c.send(command("GetLanguageBar"))
    m = c.until("<ReplyGetLanguageBar>", "GetLanguageBar")[-1]
    bar = element(m, "elements") or ""
    at = bar.find("<chr>%d</chr>" % ord("⍟"))
    check(at > 0 and unb64(bar[bar.rfind("<desc>", 0, at) + 6:bar.rfind("</desc>", 0, at)]) == "Log (⍟)",
          "the installed language bar describes ⍟")

    c.send(command("SetThread", tid="0"))
    seen = c.until("<ReplyFocusThread>", "SetThread 0")
    check(any(m.startswith("<ReplySetThread>") and element(m, "retn") == "" for m in seen), "SetThread 0 succeeds")
    check(element(seen[-1], "tid") == "0", "and focuses thread 0")
    c.send(command("SetThread", tid="5"))
    m = c.until("<ReplySetThread>", "SetThread 5")[-1]
    check(element(m, "retn") == "Could not swith to thread.", "SetThread to no thread fails")

    c.send(command("Execute", Text=b64("(,'T') (3500⌶) '<b>x</b>'\n"), Trace="0"))
    m = [x for x in c.until("<ReplyAtInputPrompt>", "ShowHTML") if x.startswith("<ReplyShowHTML>")]
    check(m and unb64(element(m[0], "title")) == "T" and unb64(element(m[0], "html")) == "<b>x</b>", "3500⌶ sends ShowHTML")

    # ---- editor
    c.run("⎕FX 'r←foo x' 'r←x+1' 'r←r×2'")
    c.run("1 ⎕STOP 'foo'")
    c.send(command("Edit", Text=b64("foo"), Pos="1", Win="0"))
    seen = c.until("<ReplyEdit>", "Edit foo")
    opened = [m for m in seen if m.startswith("<ReplyOpenWindow>")]
    win = None
    if check(opened, "Edit opens a window"):
        e = opened[0]
        win = element(e, "token")
        check(unb64(element(e, "name")) == "foo", "the window's name")
        check(unb64(element(e, "text")) == "r←foo x\nr←x+1\nr←r×2", "the window's text")
        check("<attribute>Stop</attribute>" in e and "<row>1</row>" in e, "a Stop attribute on row 1")

    if win:
        c.send(command("SetLineAttributes", win=win, attribute="Trace",
                       values="<LineAttributeValue><row>0</row><value>1</value></LineAttributeValue>"
                              "<LineAttributeValue><row>99</row><value>1</value></LineAttributeValue>"))
        m = c.until("<ReplySetLineAttributes>", "SetLineAttributes")[-1]
        trace = m[m.find("<attribute>Trace</attribute>"):]
        check("<row>0</row>" in trace and "<row>99</row>" not in m, "Trace set on row 0 only")

        c.send(command("SaveChanges", win=win, Text=b64("r←foo x\nr←x+10")))
        m = c.until("<ReplySaveChanges>", "SaveChanges")[-1]
        check(element(m, "err") == "0" and element(m, "win") == win, "SaveChanges fixes")
        check("r←x+10" in c.run("⎕CR 'foo'"), "⎕CR shows the saved change")

        c.send(command("CloseWindow", win=win))
        c.until("<ReplyCloseWindow>", "CloseWindow")
        c.send(command("GetWindowLayout"))
        seen = c.settle("GetWindowLayout")
        check(not any(m.startswith("<ReplyOpenWindow>") for m in seen), "GetWindowLayout sends nothing for the session")

    c.run("⎕FX 'r←baz' 'r←1'")
    c.send(command("Edit", Text=b64("baz"), Pos="0", Win="0"))
    opened = [m for m in c.until("<ReplyEdit>", "Edit baz") if m.startswith("<ReplyOpenWindow>")]
    if check(opened, "Edit baz opens a window"):
        bw = element(opened[0], "token")
        c.send(command("FixAndClose", win=bw, Text=b64("r←baz\nr←7")))
        seen = c.settle("FixAndClose")
        check(any(m.startswith("<ReplyCloseWindow>") and element(m, "win") == bw for m in seen), "FixAndClose closes")
        check(c.run("baz").strip() == "7", "FixAndClose fixed baz")

    # )ED typed at the session opens its windows in the environment.
    c.send(command("Execute", Text=b64(")ED baz\n"), Trace="0"))
    seen = c.until("<ReplyOpenWindow>", ")ED baz")
    check(not any(")ED needs a session" in unb64(element(m, "result") or "") for m in seen)
          and unb64(element(seen[-1], "name")) == "baz", ")ED opens a window")
    c.send(command("CloseWindow", win=element(seen[-1], "token")))
    c.until("<ReplyCloseWindow>", "CloseWindow after )ED")

    c.send(command("FixFunction", Name="bar", Text="r←bar x\nr←x×3", token="0"))
    c.until("<ReplyFixFunction>", "FixFunction")
    check(c.run("bar 2").strip() == "6", "FixFunction fixes bar")

    c.send(command("GetSyntaxColours", Text=b64("1+2\nx←1+2"), Win="0"))
    m = c.until("<ReplyGetSyntaxColours>", "GetSyntaxColours")[-1]
    check(len(base64.b64decode(element(m, "colours"))) == 10, "colours of 3 and 5 characters are 10 bytes")

    c.send(command("GetAutoComplete", line=b64("x←fo"), pos="4", token="0"))
    m = c.until("<ReplyGetAutoComplete>", "GetAutoComplete")[-1]
    inner = element(m, "options")
    opts = inner[inner.find("<options>") + 9:] if inner else ""
    check("foo" in unb64(opts).split("\n"), "GetAutoComplete offers foo")

    c.run("⎕FX 'big' '1' '2' '3' '4' '5'")
    c.send(command("Edit", Text=b64("big"), Pos="0", Win="0"))
    seen = c.until("<ReplyEdit>", "Edit big")
    check(any("Object too large to edit" in m for m in seen), "a 6-line function is too large to edit")
    check(not any(m.startswith("<ReplyOpenWindow>") for m in seen), "and opens no window")

    # ---- debugger
    c.run("⎕FX 'r←tr x' 'r←x+1' 'r←r×2'")
    c.send(command("GetSIStack"))
    m = c.until("<ReplyGetSIStack>", "GetSIStack empty")[-1]
    check(element(m, "stack") == "", "an empty SI gives an empty stack")

    c.send(command("Execute", Text=b64("tr 10\n"), Trace="1"))
    seen = c.until("<ReplyAtInputPrompt>", "tracing tr")
    tracer = [m for m in seen if m.startswith("<ReplyOpenWindow>") and element(m, "bugger") == "1"]
    if check(tracer, "tracing opens a tracer"):
        tw = element(tracer[0], "token")
        c.send(command("GetSIStack"))
        m = c.until("<ReplyGetSIStack>", "GetSIStack")[-1]
        check(element(m, "stack").split("\u0085")[0].startswith("tr[1]"), "GetSIStack lists tr[1]: " + repr(m))
        # Edit on the tracer's own window, with no name at the position,
        # makes it an edit window on the function; closing it goes back to
        # tracing.
        c.send(command("Edit", Text=b64(""), Pos="0", Win=tw))
        seen = c.until("<ReplyEdit>", "Edit on a tracer")
        up = [m for m in seen if m.startswith("<ReplyUpdateWindow>")]
        check(up and element(up[0], "bugger") == "0" and element(up[0], "ReadOnly") == "0",
              "Edit on a tracer makes it an edit window")
        check(any(m.startswith("<ReplyWindowTypeChanged>") for m in seen), "and says its type changed")
        ro = [m for m in seen if m.startswith("<ReplyMakeWindowReadOnly>")]
        check(ro and element(ro[0], "win") == tw and element(ro[0], "ReadOnly") == "0", "and no longer read-only")
        c.send(command("CloseWindow", win=tw))
        seen = c.settle("closing the edit window of a tracer")
        back = [m for m in seen if m.startswith("<ReplyWindowTypeChanged>")]
        check(back and element(back[0], "bugger") == "1", "closing it goes back to tracing")
        ro = [m for m in seen if m.startswith("<ReplyMakeWindowReadOnly>")]
        check(ro and element(ro[0], "ReadOnly") == "1", "a tracer again, read-only")
        c.send(command("DebugRunLine", win=tw))
        seen = c.until("<ReplyAtInputPrompt>", "DebugRunLine")
        hl = [m for m in seen if m.startswith("<ReplyHighlightLine>")]
        check(hl and "<line>2</line>" in hl[-1], "DebugRunLine moves to line 2")
        c.send(command("DebugStepInto", win=tw))
        seen = c.until("<ReplyAtInputPrompt>", "DebugStepInto")
        out = "".join(unb64(element(m, "result")) for m in seen if m.startswith("<ReplyExecute>"))
        check(out.strip() == "22", "the traced call ends with 22, got %r" % out)
        check(any(m.startswith("<ReplyCloseWindow>") for m in seen), "the tracer closes")

    c.send(command("GetThreads"))
    m = c.until("<ReplyGetThreads>", "GetThreads")[-1]
    check("<ThreadDescription><name>" in m, "GetThreads lists thread 0")

    # ---- a thread's error suspends it at a prompt of its own
    c.run("⎕FX 'r←g n' 'r←÷n'")
    c.send(command("Execute", Text=b64("t←g&0\n"), Trace="0"))
    seen = c.until("<ReplyAtInputPrompt>", "running t←g&0")
    focus = [element(m, "tid") for m in seen if m.startswith("<ReplyFocusThread>")]
    check(focus == ["0"], "each return to the prompt tells of the session's thread, once: %r" % focus)
    c.send(command("GetThreads"))
    m = c.until("<ReplyGetThreads>", "GetThreads")[-1]
    sus = re.findall(r"<name>Tid:(\d+)</name><state>Suspended</state>", m)
    if check(len(sus) == 1 and "<name>Tid:0</name><state>Session</state>" in m,
             "GetThreads lists the failed thread suspended: %r" % m[:400]):
        tid = sus[0]
        c.send(command("SetThread", tid=tid))
        seen = c.until("<ReplyFocusThread>", "SetThread " + tid)
        check(any(m.startswith("<ReplySetThread>") and element(m, "retn") == "" for m in seen),
              "SetThread to the suspended thread succeeds")
        # The thread that read gives up its prompt; the one switched to prompts,
        # telling first which thread the session reads for.
        seen = c.until("<ReplyAtInputPrompt>", "the prompt of thread " + tid)
        focus = [element(m, "tid") for m in seen if m.startswith("<ReplyFocusThread>")]
        check(focus == [tid], "the prompt of thread %s is told of first: %r" % (tid, focus))
        out = c.run("⎕TID")
        check(out.strip() == tid, "the session reads for thread %s: %r" % (tid, out))
        # A window opened for the thread carries its number.
        c.send(command("Edit", Text=b64("g"), Pos="0", Win="0"))
        opened = [m for m in c.until("<ReplyEdit>", "Edit g") if m.startswith("<ReplyOpenWindow>")]
        if check(opened, "Edit g opens a window"):
            check(element(opened[0], "tid") == tid and unb64(element(opened[0], "tid_name")) == "Tid:" + tid,
                  "the window of thread %s: %r" % (tid, opened[0][-200:]))
            c.send(command("CloseWindow", win=element(opened[0], "token")))
            c.until("<ReplyCloseWindow>", "CloseWindow g")
        c.run("n←4")
        out = c.run("→⎕LC")
        check(out.strip() == "0.25", "→⎕LC resumes the thread's function: %r" % out)
        check(c.run("⎕TID").strip() == "0", "the thread ended: the session is thread 0's again")
    # DebugRestartThreads: suspended threads go on without the session.
    c.run("⎕FX 'h x' 'done←÷k'")
    c.run("k←0 ⋄ t←h&0")
    c.run("k←4")
    c.send(command("DebugRestartThreads"))
    c.settle("DebugRestartThreads")
    # The thread goes on when the scheduler next picks it: wait for its end.
    out = c.run("⎕TSYNC t ⋄ done")
    check(out.strip() == "0.25", "DebugRestartThreads resumes the suspended thread: %r" % out)
    check(c.run("⎕TNUMS").strip() == "0", "and it ends")

    c.send(command("Exit", code="3"))
    try:
        proc.wait(LIMIT)
    except subprocess.TimeoutExpired:
        check(False, "Exit ends the interpreter")
        return
    check(proc.returncode == 3, "Exit code 3 gives exit code 3, got %s" % proc.returncode)
    check(not os.path.exists(path), "the token file is removed at exit")
    check(not os.path.exists("pwned"), "nothing ran for the unauthenticated client")
    c.close()


if __name__ == "__main__":
    main()
