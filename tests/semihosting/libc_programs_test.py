#!/usr/bin/env python3
"""The test programs on newlib's and picolibc's semihosting run-times, run
by orlix-sim as a user runs them, and by QEMU as the reference where it
agrees (the same output, files and exit status). One case per run:

    libc_programs_test.py CASE --sim orlix-sim --programs DIR --work DIR [--qemu qemu-system-arm]

Exit status 77: the case needs QEMU and there is none (ctest shows it skipped).
"""
import argparse
import os
import shutil
import subprocess
import sys

TIMEOUT = 60
SKIP = 77
LIBRARIES = ("newlib", "picolibc")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message, detail=""):
    if not condition:
        fail(message + ("\n" + detail if detail else ""))


def program(library):
    return os.path.join(ARGS.programs, library + "_program.elf")


def fresh_root():
    """A root directory with one file in it, and a file beside it, outside."""
    base = os.path.join(ARGS.work, ARGS.case)
    shutil.rmtree(base, ignore_errors=True)
    root = os.path.join(base, "root")
    os.makedirs(os.path.join(root, "sub"))
    with open(os.path.join(root, "in.txt"), "w") as f:
        f.write("hello, file\n")
    with open(os.path.join(base, "outside.txt"), "w") as f:
        f.write("not yours\n")
    os.symlink("../outside.txt", os.path.join(root, "out-link"))
    return root


def orlix(image, args, root=None, stdin=b""):
    command = [ARGS.sim, "--semihosting"] + (["--semihosting-root", root] if root else []) + [image, "--"] + args
    return subprocess.run(command, input=stdin, capture_output=True, timeout=TIMEOUT)


def qemu(image, args, cwd):
    if not ARGS.qemu or not shutil.which(ARGS.qemu):
        print("SKIP: qemu-system-arm is not installed; the QEMU reference runs are skipped")
        sys.exit(SKIP)
    # The semihosting console (SYS_WRITEC, SYS_WRITE0) on QEMU's standard
    # output, as orlix-sim has it, rather than its default, standard error.
    config = ",".join(["enable=on", "target=native", "chardev=console"] + ["arg=" + a for a in [image] + args])
    command = [ARGS.qemu, "-M", "lm3s6965evb", "-nographic", "-monitor", "none", "-serial", "none",
               "-chardev", "stdio,id=console", "-semihosting-config", config, "-kernel", image]
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)


def arguments_echo(image, args):
    """What the program prints of its arguments: picolibc's start-up names
    the program itself and passes the whole command line as arguments."""
    words = ([image] if "picolibc" in image else []) + args
    return "argc %d\n" % (len(words) + 1) + "".join("argv[%d] %s\n" % (i + 1, w) for i, w in enumerate(words))


def copy_case(library):
    image, root = program(library), fresh_root()
    args = ["copy", "in.txt", "sub/out.txt", "5"]
    r = orlix(image, args, root)
    out, err = r.stdout.decode(), r.stderr.decode()
    # picolibc writes standard error through SYS_WRITEC, to the console's
    # output; newlib opens ":tt" for appending, which is standard error.
    goodbye = "exiting with 5\n"
    check(out == arguments_echo(image, args) + "copied 12 bytes\n" + (goodbye if library == "picolibc" else ""),
          "stdout " + repr(out), err)
    check(library == "picolibc" or goodbye in err, "stderr", err)
    check("the program exited with status 5" in err, "summary", err)
    check(r.returncode == 5, "exit(5) gave status %d" % r.returncode, err)
    with open(os.path.join(root, "sub", "out.txt")) as f:
        check(f.read() == "HELLO, FILE\n", "the copy")


def case_newlib_copy():
    copy_case("newlib")


def case_picolibc_copy():
    copy_case("picolibc")


def refused_case(library):
    image, root = program(library), fresh_root()
    paths = ["in.txt", "sub/../in.txt", "../outside.txt", "out-link", "/etc/passwd"]
    r = orlix(image, ["open"] + paths, root)
    out, err = r.stdout.decode(), r.stderr.decode()
    opened = {p: "opened" for p in paths[:2]}
    for p in paths:
        check("%s: %s\n" % (p, opened.get(p, "not opened")) in out, p, out)
    check('SYS_OPEN "../outside.txt" refused: it leads outside --semihosting-root' in err, "note", err)
    check('SYS_OPEN "/etc/passwd" refused: an absolute path' in err, "note", err)
    check(r.returncode == 0, "status %d" % r.returncode, err)

    # Without a root there are no host files.
    r = orlix(image, ["open", "in.txt"], None)
    check("in.txt: not opened\n" in r.stdout.decode(), "without a root", r.stdout.decode())
    check('"in.txt" refused: host files need --semihosting-root DIR' in r.stderr.decode(), "note", r.stderr.decode())


def case_newlib_refused():
    refused_case("newlib")


def case_picolibc_refused():
    refused_case("picolibc")


def case_hostile():
    r = orlix(os.path.join(ARGS.programs, "hostile_program.elf"), [], None, stdin=b"xyz")
    out, err = r.stdout.decode(), r.stderr.decode()
    check(out == "read into flash: refused\nread past RAM: refused\nheap info into flash: refused\n"
                 "vector table intact\nfirst byte of input: x\n", "stdout " + repr(out), err)
    check(err.count("semihosting: operation 0x0000000B is not supported") < 30, "notes unbounded", err[:2000])
    check("guest errors      1003" in err, "guest errors counted", err)
    check("1000 semihosting calls orlix-sim does not support: status 3" in err, "why status 3", err)
    check(r.returncode == 3, "status %d: an unsupported call must not pass as success" % r.returncode, err)


def qemu_case(library):
    """orlix-sim and QEMU: the same output, the same copy, the same status."""
    image = program(library)
    args = ["copy", "in.txt", "sub/out.txt", "5"]
    root = fresh_root()
    q = qemu(image, args, root)
    with open(os.path.join(root, "sub", "out.txt")) as f:
        q_copy = f.read()
    root = fresh_root()
    o = orlix(image, args, root)
    with open(os.path.join(root, "sub", "out.txt")) as f:
        o_copy = f.read()
    check(q.returncode == 5, "QEMU's status %d" % q.returncode, q.stderr.decode())
    check(o.stdout == q.stdout, "stdout differs", "orlix-sim: %r\nQEMU:      %r" % (o.stdout, q.stdout))
    check(o.returncode == q.returncode, "status: orlix-sim %d, QEMU %d" % (o.returncode, q.returncode))
    check(o_copy == q_copy, "the copies differ: %r, %r" % (o_copy, q_copy))
    check(("exiting with 5\n" in q.stderr.decode()) == ("exiting with 5\n" in o.stderr.decode()),
          "standard error", "orlix-sim: %r\nQEMU:      %r" % (o.stderr[-300:], q.stderr))


def case_qemu_newlib():
    qemu_case("newlib")


def case_qemu_picolibc():
    qemu_case("picolibc")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--sim", required=True)
    p.add_argument("--programs", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--qemu", default="")
    ARGS = p.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    CASES[ARGS.case]()
    print("ok")
