#!/usr/bin/env python3
"""orlix-sim as the user drives it: gdb-multiarch in batch mode against the
GDB server, the UART on a pseudo-terminal and a TCP socket, and a
semihosting program. One case per run:

    cli_debug_test.py CASE --sim orlix-sim --images DIR --programs DIR --work DIR [--gdb gdb-multiarch]
"""
import argparse
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

TIMEOUT = 60


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message, detail=""):
    if not condition:
        fail(message + ("\n" + detail if detail else ""))


class Sim:
    """orlix-sim in the background; its stderr watched for a line."""

    def __init__(self, args, stdin=subprocess.DEVNULL):
        # Standard output into a file: a pipe nobody reads would stall the run.
        self.out = open(os.path.join(ARGS.work, ARGS.case + ".out"), "w+b")
        self.proc = subprocess.Popen([ARGS.sim] + args, stdin=stdin, stdout=self.out, stderr=subprocess.PIPE)
        self.err = b""

    def wait_for(self, pattern):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            m = re.search(pattern, self.err.decode(errors="replace"))
            if m:
                return m
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.1)
            if ready:
                chunk = os.read(self.proc.stderr.fileno(), 4096)
                if not chunk:
                    break
                self.err += chunk
        fail("orlix-sim never printed %r; stderr:\n%s" % (pattern, self.err.decode(errors="replace")))

    def finish(self):
        _, err = self.proc.communicate(timeout=TIMEOUT)
        self.err += err
        self.out.seek(0)
        return self.proc.returncode, self.out.read().decode(errors="replace"), self.err.decode(errors="replace")


def image(name):
    return os.path.join(ARGS.images, name + ".elf")


def gdb(elf, port, commands):
    argv = [ARGS.gdb, "-q", "-nx", "-batch", elf, "-ex", "target remote 127.0.0.1:%d" % port]
    for c in commands:
        argv += ["-ex", c]
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    return r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def under_gdb(commands, sim_args=(), elf="Tesmar8test", gdb_elf=None):
    sim = Sim(["--gdb", "0", "--gdb-wait"] + list(sim_args) + [image(elf)])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    transcript = gdb(image(gdb_elf or elf), port, commands)
    status, out, err = sim.finish()
    return transcript, status, out, err


def plain(args):
    r = subprocess.run([ARGS.sim] + args, capture_output=True, timeout=TIMEOUT)
    return r.returncode, r.stdout.decode(errors="replace")


# ---- the cases ---------------------------------------------------------------

def case_gdb_break_step_registers():
    t, status, _, err = under_gdb(["break main", "continue", "step", "bt 1", "info registers pc sp xpsr msp primask",
                                 "set $r7 = 0x1234abcd", "p/x $r7", "set $primask = 1", "p $primask", "kill"])
    check("Breakpoint 1, main ()" in t, "no stop at main", t)
    check(re.search(r"#0\s+.*OrlixInitialize", t), "step did not enter OrlixInitialize", t)
    for reg in ("pc", "sp", "xpsr", "msp", "primask"):
        check(re.search(r"^%s\s+0x" % reg, t, re.M), "register %s not shown" % reg, t)
    check("$1 = 0x1234abcd" in t, "r7 not written", t)
    check("$2 = 1" in t, "primask not written", t)
    check(status == 0, "orlix-sim ended with %d after kill" % status)
    check(err.count("killed by the debugger") == 1, "the kill is said once, in the summary", err)


def case_gdb_examine_report():
    t, _, _, _ = under_gdb(["break SendString", "continue", "print szTemp", "kill"])
    check(re.search(r'\$1 = "\\r\\nChannel Register is 0x1 \\r\\nConfig Register is 0x', t),
          "szTemp does not hold the configuration report", t)


def case_gdb_watchpoints():
    t, _, _, _ = under_gdb(["break main", "continue", "delete", "watch ucTxBufferEmpty", "continue", "bt 1", "delete",
                            "awatch *(volatile unsigned char *)0x40005000", "continue", "p/x $pc", "kill"])
    check(re.search(r"Hardware watchpoint 2: ucTxBufferEmpty\s+Old value = 0 '\\000'\s+New value = 1", t),
          "the flag's watchpoint did not report 0 -> 1", t)
    check(re.search(r"#0\s+.*UART_Int_Handler", t), "the flag's watchpoint did not stop in UART_Int_Handler", t)
    check(re.search(r"Hardware access \(read/write\) watchpoint 3: \*\(volatile unsigned char \*\)0x40005000", t),
          "no stop at the transmit register", t)


def case_gdb_ctrl_c():
    # Ctrl-C at gdb's terminal is a SIGINT to gdb, which sends the interrupt.
    sim = Sim(["--gdb", "0", "--gdb-wait", image("Tesmar8test")])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    g = subprocess.Popen([ARGS.gdb, "-q", "-nx", "-batch", image("Tesmar8test"), "-ex",
                          "target remote 127.0.0.1:%d" % port, "-ex", "continue", "-ex", "monitor time", "-ex",
                          "kill"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    sim.wait_for("debugger attached")
    time.sleep(1.5)  # gdb reads the target description and memory map, then continues
    g.send_signal(signal.SIGINT)
    t = g.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
    sim.finish()
    check("received signal SIGINT" in t, "Ctrl-C did not halt the target", t)
    m = re.search(r"virtual time ([0-9.]+) s", t)
    check(m and float(m.group(1)) > 0.01, "no time went by before the halt", t)


def case_gdb_monitor():
    t, _, _, _ = under_gdb(["break SendString", "continue", "monitor help", "monitor uart", "monitor time",
                            "monitor reset halt", "maint flush register-cache", "p/x $pc", "p $pc == &Reset_Handler",
                            "monitor time", "kill"])
    check("trace FILE" in t, "monitor help", t)
    check("Channel Register" not in t.split("monitor uart")[0], "monitor uart printed too early", t)
    check(re.search(r"virtual time 0\.0+ s, 0 cycles", t), "monitor reset did not restart time", t)
    check("= true" in t, "monitor reset did not put the PC at the reset vector", t)


def case_gdb_load():
    # The board comes up with one image; GDB loads another and runs it. The
    # board keeps its converter, and says so; a load of the same image is
    # no news.
    t, status, out, err = under_gdb(["load", "monitor reset halt", "maint flush register-cache", "continue"],
                                    sim_args=["--converter", "4", "--lines", "2"], gdb_elf="Tesmar4test")
    check("Transfer rate" in t, "load did not complete", t)
    check("loaded other code than %s into flash: the board keeps its 4-channel converter" % image("Tesmar8test") in err,
          "no note of the converter kept", err)
    t, _, _, err = under_gdb(["load", "kill"])
    check("Transfer rate" in t and "loaded other code" not in err, "a note on loading the same image", err)
    _, expected = plain(["--lines", "2", image("Tesmar4test")])
    check(out == expected, "the loaded image's text differs", "got:\n%s\nexpected:\n%s" % (out, expected))
    check(status == 0, "status %d" % status)


def case_gdb_reset_summary():
    # The summary adds up the runs before and after a debugger's reset.
    t, status, _, err = under_gdb(["break UART_Int_Handler", "continue", "continue 40", "monitor reset halt",
                                   "maint flush register-cache", "delete", "continue"],
                                  sim_args=["--lines", "2"])
    _, _, _, plain_err = under_gdb(["continue"], sim_args=["--lines", "2"])
    figures = [re.search(r"UART\s+(\d+) characters, (\d+) result lines", e) for e in (err, plain_err)]
    check(all(figures), "no UART figures", err + plain_err)
    check(int(figures[0].group(1)) >= int(figures[1].group(1)) + 30 and figures[0].group(2) == "2",
          "the characters of the run before the reset are not counted", err + plain_err)
    check("over 2 runs of the program (the debugger reset the board 1 time" in err, "the reset is not said", err)
    real_time = re.search(r"real-time factor\s+([0-9.]+)x", err)
    check(real_time and float(real_time.group(1)) > 0, "no real-time factor", err)


def case_gdb_same_text():
    commands = ["break UART_Int_Handler", "continue", "stepi", "stepi", "step", "continue", "continue",
                "delete", "watch ucTxBufferEmpty", "continue", "continue", "delete", "continue"]
    t, status, out, _ = under_gdb(commands, sim_args=["--lines", "3"])
    _, expected = plain(["--lines", "3", image("Tesmar8test")])
    check(out == expected, "the UART text under the debugger differs", t + "\n" + out)
    check("exited normally" in t, "the run did not end", t)


def case_gdb_refusals():
    sim = Sim(["--gdb", "0", "--gdb-wait", image("Tesmar8test")])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    first = socket.create_connection(("127.0.0.1", port))
    sim.wait_for("debugger attached")
    second = socket.create_connection(("127.0.0.1", port))
    second.settimeout(TIMEOUT)
    told = b""
    while True:
        chunk = second.recv(256)
        if not chunk:
            break
        told += chunk
    check(re.match(rb"\$E\.another debugger is attached to this board#..$", told),
          "a second debugger was not told why it was turned away: %r" % told)
    sim.wait_for("a second debugger connected and was turned away")
    first.sendall(b"\xff\x00junk$m0,4#00$" + b"a" * 5000 + b"#00$m0,4#fd")
    reply = b""
    first.settimeout(TIMEOUT)
    while not re.search(rb"\$[^#]*#..", reply) and len(reply) < 200:
        reply += first.recv(200)
    # Two refusals, then the word at 0: the initial stack pointer.
    check(re.match(rb"--\+\$f8060020#..$", reply), "malformed packets not refused: %r" % reply)
    first.sendall(b"+$k#6b")
    first.close()
    status, _, _ = sim.finish()
    check(status == 0, "status %d after k" % status)
    # A port in use: one line, status 2.
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    r = subprocess.run([ARGS.sim, "--gdb", str(holder.getsockname()[1]), image("Tesmar8test")],
                       capture_output=True, timeout=TIMEOUT)
    err = r.stderr.decode()
    check(r.returncode == 2 and err.count("\n") == 1 and "Address already in use" in err,
          "port in use: status %d, stderr %r" % (r.returncode, err))


def case_gdb_probe_habits():
    # Monitor commands as probe users type them, and extended-remote, where
    # kill and run restart the program instead of ending the server.
    # GDB inserts its breakpoints only while it resumes the target, so after
    # `monitor reset run` the board runs free: a run limit far off, and a
    # SIGTERM at the end.
    sim = Sim(["--gdb", "0", "--gdb-wait", "--time", "100000s", image("Tesmar8test")])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    argv = [ARGS.gdb, "-q", "-nx", "-batch", image("Tesmar8test"), "-ex", "target extended-remote 127.0.0.1:%d" % port]
    for c in ["break main", "run", "kill", "run", "p $pc == main", "monitor reg pc", "monitor mdw 0 2",
              "monitor mww 0x20000100 0x1234abcd 2", "monitor mdh 0x20000100 3", "monitor reset run", "monitor halt",
              "monitor reg r0 7", "maint flush register-cache", "p $r0", "monitor frobnicate", "detach"]:
        argv += ["-ex", c]
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    t = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    sim.proc.send_signal(signal.SIGTERM)
    status, _, err = sim.finish()
    check(t.count("Breakpoint 1, main ()") == 2, "run after kill did not restart the program", t)
    check("$1 = true" in t and "pc (/32): 0x%08x" % int(re.search(r"Breakpoint 1 at 0x([0-9a-f]+)", t).group(1), 16) in t,
          "monitor reg pc", t)
    vectors = re.search(r"0x00000000: ([0-9a-f]{8}) ([0-9a-f]{8})\n", t)
    check(vectors and int(vectors.group(1), 16) >> 28 == 2, "monitor mdw 0 2 did not show the initial SP", t)
    check("0x20000100: abcd 1234 abcd" in t, "monitor mww then mdh", t)
    check(re.search(r"board reset; the core runs.*\n.*halted at pc 0x", t), "monitor reset run, then halt", t)
    check("$2 = 7" in t, "monitor reg r0 7 did not write r0", t)
    check("unknown monitor command 'frobnicate'" in t and "mdw|mdh|mdb" in t, "monitor help after an unknown command", t)
    check(status == 0 and "killed by the debugger" not in err, "the server ended with the kill: %d %s" % (status, err))


def case_gdb_stalled_client():
    # A client that sends requests and never reads the replies must not make
    # orlix-sim deaf to SIGTERM.
    sim = Sim(["--gdb", "0", "--gdb-wait", image("Tesmar8test")])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    client = socket.create_connection(("127.0.0.1", port))
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    request = b"$m0,800#%02x" % (sum(b"m0,800") % 256)
    client.settimeout(0.2)
    try:
        for _ in range(20000):
            client.sendall(request)
    except (socket.timeout, BlockingIOError):
        pass  # the server stopped taking requests: its replies fill both windows
    time.sleep(0.5)
    start = time.time()
    sim.proc.send_signal(signal.SIGTERM)
    status, _, err = sim.finish()
    check(time.time() - start < 3, "SIGTERM took %.1f s with a stalled client" % (time.time() - start), err)
    check(status == 0, "status %d after SIGTERM: %s" % (status, err))
    client.close()


def rx_bytes(trace_path):
    with open(trace_path) as f:
        return [int(line.rsplit(",", 1)[1], 16) for line in f if ",UART.COMRX," in line]


def uart_exchange(read, write, sim, trace):
    text = b""
    deadline = time.time() + TIMEOUT
    while b"Config Register is 0x" not in text and time.time() < deadline:
        text += read()
    check(b"\r\nChannel Register is 0x1 \r\nConfig Register is 0x" in text, "no configuration report: %r" % text)
    write(b"hi!")
    time.sleep(0.3)  # the board runs at wall-clock speed: three characters take 3 ms
    status, _, err = sim.finish()
    check(status == 0, "status %d: %s" % (status, err))
    check(rx_bytes(trace) == list(b"hi!"), "received %r" % rx_bytes(trace))


def case_uart_tcp():
    trace = os.path.join(ARGS.work, "uart_tcp.csv")
    sim = Sim(["--uart", "tcp:0,wait", "--time", "1s", "--trace", trace, image("Tesmar8test")])
    port = int(sim.wait_for(r"UART on [^:]+:(\d+)").group(1))
    sim.wait_for("the board waits until a client connects")
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(TIMEOUT)
    uart_exchange(lambda: s.recv(256), s.sendall, sim, trace)


def case_uart_pty():
    import termios
    import tty
    trace = os.path.join(ARGS.work, "uart_pty.csv")
    link = os.path.join(ARGS.work, "uart-link")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink("/dev/null", link)  # left by an earlier run: replaced
    sim = Sim(["--uart", "pty:%s,wait" % link, "--time", "1s", "--trace", trace, image("Tesmar8test")])
    path = sim.wait_for(r"UART on (/dev/\S+) \(link ").group(1)
    sim.wait_for("the board waits until a terminal opens the UART")
    check(os.readlink(link) == path, "the link does not lead to %s" % path)
    time.sleep(0.2)  # the board must not have started: the report comes whole
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)  # keep what the board sent before we came

    def read():
        ready, _, _ = select.select([fd], [], [], 1)
        return os.read(fd, 256) if ready else b""
    uart_exchange(read, lambda b: os.write(fd, b), sim, trace)
    check(not os.path.lexists(link), "the link outlived the run")


def case_uart_waits_for_nobody():
    # Without ,wait the board runs at once, with no client and no terminal,
    # and a GDB server beside it answers at once.
    for uart in ("tcp:0", "pty"):
        start = time.time()
        r = subprocess.run([ARGS.sim, "--uart", uart, "--time", "50ms", image("Tesmar8test")],
                           capture_output=True, timeout=TIMEOUT)
        check(r.returncode == 0 and time.time() - start < 5, "--uart %s waited: %r" % (uart, r.stderr))
    sim = Sim(["--uart", "tcp:0", "--gdb", "0", "--gdb-wait", image("Tesmar8test")])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    t = gdb(image("Tesmar8test"), port, ["p $pc == &Reset_Handler", "kill"])
    sim.finish()
    check("$1 = true" in t, "the GDB server did not answer with the UART's client away", t)
    # A link over a file that is not a link is refused.
    plain_file = os.path.join(ARGS.work, "not-a-link")
    open(plain_file, "w").close()
    r = subprocess.run([ARGS.sim, "--uart", "pty:" + plain_file, "--time", "1ms", image("Tesmar8test")],
                       capture_output=True, timeout=TIMEOUT)
    check(r.returncode == 2 and b"no symbolic link" in r.stderr, "a file was replaced by the link: %r" % r.stderr)


def case_semihosting():
    program = os.path.join(ARGS.programs, "semihosting.elf")
    r = subprocess.run([ARGS.sim, "--semihosting", program], input=b"hello, host\n",
                       capture_output=True, timeout=TIMEOUT)
    out, err = r.stdout.decode(), r.stderr.decode()
    check(out == "SYS_WRITE0 to standard output\nC\nSYS_WRITE to standard output\nread: HELLO, HOST\n"
                 "clock runs\ntime set\n", "stdout " + repr(out))
    check("SYS_WRITE to standard error\n" in err, "stderr " + err)
    check(r.returncode == 3, "status %d" % r.returncode)
    # Without the option a BKPT is what it is on a core without a debugger.
    r = subprocess.run([ARGS.sim, "--time", "10ms", program], capture_output=True, timeout=TIMEOUT)
    check(r.returncode == 1 and r.stdout == b"", "without --semihosting: status %d" % r.returncode)


def case_gdb_arm_semihosting():
    # As a probe's users do: semihosting switched on from the debugger (no
    # --semihosting), and off again (a BKPT 0xAB then stops for the debugger).
    program = os.path.join(ARGS.programs, "semihosting.elf")
    sim = Sim(["--gdb", "0", "--gdb-wait", program])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    t = gdb(program, port, ["monitor arm semihosting enable", "continue"])
    status, out, err = sim.finish()
    check("semihosting is enabled" in t, "enable not acknowledged", t)
    check(out.startswith("SYS_WRITE0 to standard output\n"), "no semihosting output: %r" % out, t + err)
    check("exited with code 03" in t, "the program's exit did not reach gdb", t)
    sim = Sim(["--gdb", "0", "--gdb-wait", "--semihosting", program])
    port = int(sim.wait_for(r"GDB server on [^:]+:(\d+)").group(1))
    t = gdb(program, port, ["monitor arm semihosting disable", "continue", "x/hx $pc", "kill"])
    status, out, err = sim.finish()
    check("semihosting is disabled" in t and "SIGTRAP" in t, "disable did not make BKPT a stop", t)
    check(re.search(r":\s+0xbeab", t), "the stop is not at the BKPT 0xAB", t)
    check(out == "", "semihosting output while disabled: %r" % out)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--sim", required=True)
    p.add_argument("--images", required=True)
    p.add_argument("--programs", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--gdb", default="gdb-multiarch")
    ARGS = p.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    CASES[ARGS.case]()
    print("ok")
