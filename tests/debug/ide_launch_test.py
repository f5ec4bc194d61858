#!/usr/bin/env python3
"""The IDE set-ups of sim/README.md against orlix-sim's GDB server, replayed
as the IDEs send them: gdb-multiarch over its MI interpreter, the commands
of .vscode/launch.json as cortex-debug sends them for an external server
(extended-remote, the launch commands, run to main, the peripheral view's
reads of the SVD file's address blocks, a breakpoint, the reset button), and
the Eclipse CDT "GDB Hardware Debugging" launch (remote, the initialisation
command, load, a temporary breakpoint at main, resume). One case per run:

    ide_launch_test.py vscode|eclipse --sim orlix-sim --source DIR --build DIR --gdb gdb-multiarch --work DIR
"""
import argparse
import json
import os
import re
import select
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

TIMEOUT = 60


def fail(message, detail=""):
    print("FAIL: " + message + ("\n" + detail if detail else ""))
    sys.exit(1)


class Sim:
    """orlix-sim --gdb 0 --gdb-wait in the background; its port from stderr."""

    def __init__(self, elf):
        self.err_path = os.path.join(ARGS.work, ARGS.case + ".err")
        self.out = open(os.path.join(ARGS.work, ARGS.case + ".out"), "wb")
        self.err = open(self.err_path, "w+b")
        self.proc = subprocess.Popen([ARGS.sim, "--gdb", "0", "--gdb-wait", elf],
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            m = re.search(r"GDB server on [^:]+:(\d+)", self.stderr())
            if m:
                self.port = int(m.group(1))
                return
            time.sleep(0.05)
        fail("orlix-sim printed no port", self.stderr())

    def stderr(self):
        with open(self.err_path, errors="replace") as err:
            return err.read()

    def finish(self, terminate):
        if terminate:
            self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("orlix-sim did not end", self.stderr())
        return status, self.stderr()


class Mi:
    """gdb-multiarch --interpreter=mi2: numbered commands, their result
    records, and the asynchronous records between them."""

    def __init__(self):
        self.proc = subprocess.Popen([ARGS.gdb, "--interpreter=mi2", "-q", "-nx"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.token = 0
        self.lines = []  # everything gdb printed
        self.seen = 0  # lines already matched by wait_for
        self.pending = b""

    def transcript(self):
        return "\n".join(self.lines[-60:])

    def wait_for(self, pattern):
        deadline = time.time() + TIMEOUT
        while True:
            for i in range(self.seen, len(self.lines)):
                m = re.match(pattern, self.lines[i])
                if m:
                    self.seen = i + 1
                    return m
            self.seen = len(self.lines)
            left = deadline - time.time()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
            chunk = os.read(self.proc.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                fail("gdb never printed %r" % pattern, self.transcript())
            self.pending += chunk
            *complete, self.pending = self.pending.split(b"\n")
            self.lines += [line.decode(errors="replace") for line in complete]

    def command(self, text, result="done"):
        self.token += 1
        self.lines.append(">>> %d%s" % (self.token, text))
        self.proc.stdin.write(b"%d%s\n" % (self.token, text.encode()))
        self.proc.stdin.flush()
        m = self.wait_for(r"^%d\^(\w+),?(.*)$" % self.token)
        if m.group(1) != result:
            fail("%s: ^%s, not ^%s" % (text, m.group(1), result), self.transcript())
        return m.group(2)

    def console(self, command, result="done"):
        # How IDEs pass on a CLI command of a launch configuration.
        return self.command('-interpreter-exec console "%s"' % command.replace('"', '\\"'), result)

    def run_until(self, text="-exec-continue"):
        self.command(text, "running")
        return self.wait_for(r"^\*stopped,(.*)$").group(1)

    def value(self, expression):
        return re.match(r'value="(.*)"$', self.command("-data-evaluate-expression " + expression)).group(1)

    def read(self, address, length):
        # MI takes the length in decimal.
        reply = self.command("-data-read-memory-bytes 0x%X %d" % (address, length))
        m = re.search(r'begin="0x([0-9a-f]+)",offset="0x0+",end="0x([0-9a-f]+)",contents="([0-9a-f]*)"', reply)
        if not m or int(m.group(1), 16) != address or int(m.group(2), 16) != address + length:
            fail("-data-read-memory-bytes 0x%X %d: %s" % (address, length, reply), self.transcript())
        return bytes.fromhex(m.group(3))

    def exit(self):
        self.token += 1
        self.proc.stdin.write(b"%d-gdb-exit\n" % self.token)
        self.proc.stdin.flush()
        self.proc.communicate(timeout=TIMEOUT)


# ---- the SVD file as the peripheral view reads it ------------------------------

def svd_peripherals(path):
    """{peripheral: (base, [(offset, size)], {register: (offset, bytes, reset or None, access)})}"""
    def number(text):
        return int(text, 0)

    peripherals = {}
    for p in ET.parse(path).getroot().iter("peripheral"):
        blocks = [(number(b.findtext("offset")), number(b.findtext("size"))) for b in p.iter("addressBlock")]
        registers = {}
        for r in p.iter("register"):
            reset = number(r.findtext("resetValue")) if number(r.findtext("resetMask")) else None
            registers[r.findtext("name")] = (number(r.findtext("addressOffset")), number(r.findtext("size")) // 8,
                                             reset, r.findtext("access"))
        peripherals[p.findtext("name")] = (number(p.findtext("baseAddress")), blocks, registers)
    return peripherals


def setting(path, register, field, name):
    """The value of a named setting of a field, shifted into place."""
    for r in ET.parse(path).getroot().iter("register"):
        if r.findtext("name") == register:
            for f in r.iter("field"):
                if f.findtext("name") == field:
                    for v in f.iter("enumeratedValue"):
                        if v.findtext("name") == name:
                            return int(v.findtext("value"), 0) << int(f.findtext("bitOffset"))
    fail("no setting %s.%s = %s in the SVD file" % (register, field, name))


def peripheral_view(mi, peripherals, name):
    """Reads every address block of a peripheral as the view refreshes it;
    {register: value} of the readable registers."""
    base, blocks, registers = peripherals[name]
    memory = {}
    for offset, size in blocks:
        for i, byte in enumerate(mi.read(base + offset, size)):
            memory[offset + i] = byte
    return {reg: int.from_bytes(bytes(memory[offset + i] for i in range(size)), "little")
            for reg, (offset, size, _, access) in registers.items() if access != "write-only"}


def check_reset_values(mi, peripherals, names):
    # At main the start-up has touched no peripheral: each register that has
    # a fixed reset value reads it.
    for name in names:
        view = peripheral_view(mi, peripherals, name)
        for reg, value in view.items():
            reset = peripherals[name][2][reg][2]
            if reset is not None and value != reset:
                fail("%s.%s reads 0x%X at main, its reset value is 0x%X" % (name, reg, value, reset),
                     mi.transcript())


def check_transmit_interrupt(mi, svd, peripherals):
    # In the handler's first instruction the UART reports its transmitter
    # empty; reading it for the view takes nothing away.
    stop = mi.run_until()
    if 'func="UART_Int_Handler"' not in stop:
        fail("no stop at the UART_Int_Handler breakpoint: " + stop, mi.transcript())
    base, _, registers = peripherals["UART"]
    address = base + registers["COMIIR"][0]
    expected = setting(svd, "COMIIR", "STA", "TXBUFEMPTY")
    for _ in range(2):
        value = mi.read(address, 1)[0]
        if value != expected:
            fail("COMIIR reads 0x%02X in the handler, not 0x%02X" % (value, expected), mi.transcript())


def run_to_main(mi, insert="-break-insert -t --function main"):
    mi.command(insert)
    stop = mi.run_until()
    if not re.search(r'reason="breakpoint-hit".*func="main"', stop):
        fail("no stop at main: " + stop, mi.transcript())


def paths(text):
    # The launch file names the build's outputs under ${workspaceFolder}/build.
    text = text.replace("${workspaceFolder}/build", ARGS.build).replace("${workspaceFolder}", ARGS.source)
    if not os.path.exists(text):
        fail("the launch file names %s, which the build did not make" % text)
    return text


# ---- the cases ---------------------------------------------------------------

def case_vscode():
    with open(os.path.join(ARGS.source, ".vscode", "launch.json")) as launch:
        config = json.load(launch)["configurations"][0]
    for key, value in (("type", "cortex-debug"), ("request", "launch"), ("servertype", "external"),
                       ("gdbPath", os.path.basename(ARGS.gdb))):
        if config.get(key) != value:
            fail("launch.json: %s is %r, not %r" % (key, config.get(key), value))
    host, _ = config["gdbTarget"].rsplit(":", 1)
    elf, svd = paths(config["executable"]), paths(config["svdFile"])
    peripherals = svd_peripherals(svd)

    sim = Sim(elf)
    mi = Mi()
    mi.command("-gdb-set mi-async on")
    mi.command('-file-exec-and-symbols "%s"' % elf)
    mi.command("-target-select extended-remote %s:%d" % (host, sim.port), "connected")
    for command in config["overrideLaunchCommands"]:
        mi.console(command)
    if config.get("runToEntryPoint") != "main":
        fail("launch.json does not run to main")
    run_to_main(mi)
    check_reset_values(mi, peripherals, ["UART", "SPI0", "SPI1"])
    mi.command("-break-insert --function UART_Int_Handler")
    check_transmit_interrupt(mi, svd, peripherals)

    # The reset button: the core back at the reset vector, and GDB knows it.
    for command in config["overrideResetCommands"]:
        mi.console(command)
    if "<Reset_Handler" not in mi.value("$pc"):
        fail("after the reset commands the PC is %s" % mi.value("$pc"), mi.transcript())
    mi.command("-break-delete")
    run_to_main(mi)
    for command in config["overrideRestartCommands"]:
        mi.console(command)
    mi.command("-target-detach")
    mi.exit()
    status, err = sim.finish(terminate=True)
    if status != 0 or "guest errors      0" not in err:
        fail("orlix-sim: status %d" % status, err)


def case_eclipse():
    elf = os.path.join(ARGS.build, "images", "Tesmar8test.elf")
    svd = os.path.join(ARGS.build, "images", "Orlix.svd")
    peripherals = svd_peripherals(svd)
    sim = Sim(elf)
    mi = Mi()
    mi.command('-file-exec-and-symbols "%s"' % elf)
    # "Generic TCP/IP", host localhost, the port; initialisation commands
    # `monitor reset halt`; load image and symbols; breakpoint at main; resume.
    mi.command("-target-select remote localhost:%d" % sim.port, "connected")
    mi.console("monitor reset halt")
    mi.command("-target-download")
    if "<Reset_Handler" not in mi.value("$pc"):
        fail("after load the PC is %s" % mi.value("$pc"), mi.transcript())
    run_to_main(mi, "-break-insert -t main")
    check_reset_values(mi, peripherals, ["UART", "SPI0", "SPI1"])
    mi.command("-break-insert UART_Int_Handler")
    check_transmit_interrupt(mi, svd, peripherals)
    # Terminate: gdb leaves the board, which runs on without a debugger.
    mi.exit()
    status, err = sim.finish(terminate=True)
    if status != 0 or "debugger detached" not in err or "guest errors      0" not in err:
        fail("orlix-sim: status %d" % status, err)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--sim", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--gdb", required=True)
    p.add_argument("--work", required=True)
    ARGS = p.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    CASES[ARGS.case]()
    print("ok")
