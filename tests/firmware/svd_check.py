#!/usr/bin/env python3
"""Checks the generated Orlix.svd against the firmware's register-map header,
which it is not generated from: the header's structures, base addresses,
instance pointers, generated macros and interrupt numbers, compiled by the
host compiler.

    svd_check.py CASE --svd Orlix.svd --cxx c++ --include DIR... --work DIR

Cases:
  schema    well-formed XML; the elements CMSIS-SVD requires, in the order
            its schema gives them; identifiers, numbers and access tokens of
            the schema's forms; fields inside their register and apart,
            enumerated values inside their field, registers inside an
            address block, alternates where two registers share an offset
  header    every peripheral base, register address and size, reset value,
            field mask, named setting, bit-band word, interrupt number and
            core setting against the header; every macro the header has for
            a register of the file is one the file implies, and back; and
            every register the header has constants for is in the file
  mutants   the two checks above find each of a few faults put into a copy
            of the file (a register moved or dropped, a field shifted or
            dropped, a setting or an interrupt renumbered...)

The core's SysTick and system control block have no structure in the header;
their register addresses are checked against the architecture's.
"""
import argparse
import copy
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# The architecture's addresses of the system registers the header has no
# structure for.
ARCHITECTURE_ADDRESSES = {
    "ICTR": 0xE000E004, "STCSR": 0xE000E010, "STRVR": 0xE000E014, "STCVR": 0xE000E018,
    "STCR": 0xE000E01C, "CPUID": 0xE000ED00, "ICSR": 0xE000ED04, "VTOR": 0xE000ED08,
    "AIRCR": 0xE000ED0C, "SCR": 0xE000ED10, "CCR": 0xE000ED14, "SHPR1": 0xE000ED18,
    "SHPR2": 0xE000ED1C, "SHPR3": 0xE000ED20, "SHCSR": 0xE000ED24, "CFSR": 0xE000ED28,
    "HFSR": 0xE000ED2C, "MMFAR": 0xE000ED34, "BFAR": 0xE000ED38,
}

# Children each element may have, in the schema's order; * marks a required one.
SEQUENCES = {
    "device": ["vendor", "vendorID", "*name", "series", "*version", "*description", "licenseText", "cpu",
               "headerSystemFilename", "headerDefinitionsPrefix", "*addressUnitBits", "*width", "size",
               "access", "protection", "resetValue", "resetMask", "*peripherals", "vendorExtensions"],
    "cpu": ["*name", "*revision", "*endian", "*mpuPresent", "*fpuPresent", "fpuDP", "dspPresent",
            "icachePresent", "dcachePresent", "itcmPresent", "dtcmPresent", "vtorPresent", "*nvicPrioBits",
            "*vendorSystickConfig", "deviceNumInterrupts", "sauNumRegions", "sauRegionsConfig"],
    "peripherals": ["*peripheral"],
    "peripheral": ["dim", "dimIncrement", "dimIndex", "dimName", "dimArrayIndex", "*name", "version",
                   "description", "alternatePeripheral", "groupName", "prependToName", "appendToName",
                   "headerStructName", "disableCondition", "*baseAddress", "size", "access", "protection",
                   "resetValue", "resetMask", "addressBlock", "interrupt", "registers"],
    "addressBlock": ["*offset", "*size", "*usage", "protection"],
    "interrupt": ["*name", "description", "*value"],
    "registers": ["cluster", "register"],
    "register": ["dim", "dimIncrement", "dimIndex", "dimName", "dimArrayIndex", "*name", "displayName",
                 "description", "alternateGroup", "alternateRegister", "*addressOffset", "size", "access",
                 "protection", "resetValue", "resetMask", "dataType", "modifiedWriteValues",
                 "writeConstraint", "readAction", "fields"],
    "fields": ["*field"],
    "field": ["dim", "dimIncrement", "dimIndex", "dimName", "dimArrayIndex", "*name", "description",
              "bitOffset", "bitWidth", "lsb", "msb", "bitRange", "access", "modifiedWriteValues",
              "writeConstraint", "readAction", "enumeratedValues"],
    "enumeratedValues": ["name", "headerEnumName", "usage", "*enumeratedValue"],
    "enumeratedValue": ["*name", "description", "value", "isDefault"],
}
REPEATED = {"peripheral", "addressBlock", "interrupt", "cluster", "register", "field", "enumeratedValue"}
IDENTIFIER = re.compile(r"^[_A-Za-z][_A-Za-z0-9]*$")
NUMBER = re.compile(r"^\+?(0x|0X)?[0-9a-fA-F]+$")
ACCESS = {"read-only", "write-only", "read-write", "writeOnce", "read-writeOnce"}
WRITE_VALUES = {"oneToClear", "oneToSet", "oneToToggle", "zeroToClear", "zeroToSet", "zeroToToggle",
                "clear", "set", "modify"}
BIT_BAND = (0x40000000, 0x40100000, 0x42000000)


def number(text):
    if not NUMBER.match(text or ""):
        raise ValueError("'%s' is not a number of the schema's form" % text)
    return int(text, 16) if text.lower().lstrip("+").startswith("0x") else int(text)


def child(element, tag):
    found = element.find(tag)
    return None if found is None else found.text


# ---- the file as data --------------------------------------------------------

def read_svd(root):
    """[(peripheral, base, [register]), ...] and the interrupts [(name, value)];
    a register is a dict with its fields as (name, lsb, width, [(setting, value)])."""
    peripherals, interrupts = [], []
    for p in root.iter("peripheral"):
        name, base = child(p, "name"), number(child(p, "baseAddress"))
        registers = []
        for r in p.iter("register"):
            fields = []
            for f in r.iter("field"):
                values = [(child(v, "name"), number(child(v, "value"))) for v in f.iter("enumeratedValue")]
                fields.append((child(f, "name"), number(child(f, "bitOffset")), number(child(f, "bitWidth")),
                               values, child(f, "access"), child(f, "modifiedWriteValues")))
            registers.append({"name": child(r, "name"), "offset": number(child(r, "addressOffset")),
                              "size": number(child(r, "size") or "32"), "access": child(r, "access"),
                              "reset": number(child(r, "resetValue") or "0"),
                              "reset_mask": number(child(r, "resetMask") or "0xFFFFFFFF"),
                              "alternate": child(r, "alternateRegister"), "fields": fields})
        blocks = [(number(child(b, "offset")), number(child(b, "size"))) for b in p.iter("addressBlock")]
        peripherals.append((name, base, registers, blocks))
        interrupts += [(child(i, "name"), number(child(i, "value"))) for i in p.iter("interrupt")]
    return peripherals, interrupts


# ---- schema ------------------------------------------------------------------

def schema_faults(root):
    faults = []
    if root.tag != "device" or not root.get("schemaVersion"):
        faults.append("the root is not <device schemaVersion=...>")
    for element in root.iter():
        order = SEQUENCES.get(element.tag)
        if order is None:
            continue
        tags = [o.lstrip("*") for o in order]
        position, seen = 0, set()
        for c in element:
            if c.tag not in tags:
                faults.append("<%s> may not hold <%s>" % (element.tag, c.tag))
                continue
            index = tags.index(c.tag)
            if index < position or (c.tag in seen and c.tag not in REPEATED):
                faults.append("<%s> out of the schema's order in <%s>" % (c.tag, element.tag))
            position = index
            seen.add(c.tag)
        for o in order:
            if o.startswith("*") and o[1:] not in seen:
                faults.append("<%s> %s lacks <%s>" % (element.tag, child(element, "name") or "", o[1:]))
    for tag in ("name", "groupName", "alternateRegister"):
        for e in root.iter(tag):
            if not IDENTIFIER.match(e.text or ""):
                faults.append("<%s>%s</%s> is not an identifier" % (tag, e.text, tag))
    for e in root.iter("access"):
        if e.text not in ACCESS:
            faults.append("access '%s'" % e.text)
    for e in root.iter("modifiedWriteValues"):
        if e.text not in WRITE_VALUES:
            faults.append("modifiedWriteValues '%s'" % e.text)
    return faults


def layout_faults(peripherals):
    faults = []
    names = [p[0] for p in peripherals]
    faults += ["peripheral %s named twice" % n for n in set(names) if names.count(n) > 1]
    for pname, _, registers, blocks in peripherals:
        at = {}
        for r in registers:
            where = "%s.%s" % (pname, r["name"])
            if r["size"] not in (8, 16, 32) or r["offset"] % (r["size"] // 8):
                faults.append("%s: size %d at offset 0x%X" % (where, r["size"], r["offset"]))
            if not any(o <= r["offset"] and r["offset"] + r["size"] // 8 <= o + s for o, s in blocks):
                faults.append("%s lies in no address block" % where)
            if r["reset"] & ~r["reset_mask"] or r["reset_mask"] >> r["size"]:
                faults.append("%s: reset value 0x%X, mask 0x%X" % (where, r["reset"], r["reset_mask"]))
            first = at.setdefault(r["offset"], r["name"])
            if first != r["name"] and r["alternate"] != first:
                faults.append("%s shares offset 0x%X with %s without being its alternate" %
                              (where, r["offset"], first))
            taken, fnames = 0, set()
            for fname, lsb, width, values, _, _ in r["fields"]:
                mask = ((1 << width) - 1) << lsb
                if width < 1 or lsb + width > r["size"]:
                    faults.append("%s.%s: bits %d..%d outside the register" % (where, fname, lsb, lsb + width - 1))
                if taken & mask or fname in fnames:
                    faults.append("%s.%s overlaps or repeats another field" % (where, fname))
                taken |= mask
                fnames.add(fname)
                for vname, value in values:
                    if value >> width:
                        faults.append("%s.%s = %s (%d) does not fit %d bits" % (where, fname, vname, value, width))
        names = [r["name"] for r in registers]
        faults += ["%s.%s named twice" % (pname, n) for n in set(names) if names.count(n) > 1]
    return faults


# ---- against the header --------------------------------------------------------

def member_of(peripheral, register):
    """The header's expression for `register` of `peripheral`, or None where
    the header has no structure for it."""
    if peripheral == "NVIC":
        m = re.match(r"^(ISER|ICER|ISPR|ICPR|IABR)(\d+)$", register)
        if m:
            return "NVIC->%s[%s]" % m.groups()
        m = re.match(r"^IPR(\d+)$", register)
        if m:
            return "NVIC->IP[%d]" % (4 * int(m.group(1)))
        return "NVIC->" + register
    if peripheral in ("SCS", "SYSTICK", "SCB"):
        return None
    # Instance registers are named after their instance, the members after
    # the block: GP1CON is pKVX_GP1->GPCON, SPI0STA pKVX_SPI0->SPISTA.
    m = re.match(r"^(.*?)\d+$", peripheral)
    if m and register.startswith(peripheral):
        register = m.group(1) + register[len(peripheral):]
    return "pKVX_%s->%s" % (peripheral, register)


def setting_suffix(field, name):
    # The generator spells a setting that starts with a digit FIELD_SETTING.
    rest = name[len(field) + 1:]
    return rest if name.startswith(field + "_") and rest[:1].isdigit() else name


def implied_macros(pname, base, r):
    """Every macro the header's naming rules give register `r`, with the value
    the file says it has (None: an lvalue whose address is checked)."""
    address = base + r["offset"]
    macros = {}
    if r["reset_mask"]:
        macros[r["name"] + "_RVAL"] = r["reset"]
    for fname, lsb, width, values, _, _ in r["fields"]:
        stem = "%s_%s" % (r["name"], fname)
        macros[stem + "_MSK"] = ((1 << width) - 1) << lsb
        if width == 1:
            macros[stem] = 1 << lsb
            if BIT_BAND[0] <= address < BIT_BAND[1]:
                macros[stem + "_BBA"] = BIT_BAND[2] + (address - BIT_BAND[0]) * 32 + lsb * 4
        for vname, value in values:
            macros["%s_%s" % (stem, setting_suffix(fname, vname))] = value << lsb
    return macros


def check_program(root, peripherals, interrupts):
    """C++ that compares every value of the file with the header's."""
    lines = []

    def expect(what, svd_value, expression):
        lines.append('  Expect("%s", 0x%XULL, static_cast<unsigned long long>(%s));' % (what, svd_value, expression))

    cpu = root.find("cpu")
    expect("cpu nvicPrioBits", number(child(cpu, "nvicPrioBits")), "__NVIC_PRIO_BITS")
    major, minor = re.match(r"^r(\d+)p(\d+)$", child(cpu, "revision")).groups()
    expect("cpu revision", int(major) << 8 | int(minor), "__CM3_REV")
    expect("cpu mpuPresent", child(cpu, "mpuPresent") == "true", "__MPU_PRESENT")
    for name, value in interrupts:
        expect("interrupt " + name, value, name + "_IRQn")
    for pname, base, registers, _ in peripherals:
        if pname == "NVIC":
            expect("NVIC base", base, "NVIC_BASE")
        elif pname == "SCS":
            expect("SCS base", base, "SCS_BASE")
        elif pname not in ("SYSTICK", "SCB"):
            expect(pname + " base", base, "KVX_%s_ADDR" % pname)
        for r in registers:
            where = "%s.%s" % (pname, r["name"])
            member = member_of(pname, r["name"])
            if member:
                expect(where + " address", base + r["offset"], "reinterpret_cast<std::uintptr_t>(&%s)" % member)
                if not member.startswith("NVIC->IP["):  # priorities: a byte array read as words
                    expect(where + " size", r["size"], "8 * sizeof(%s)" % member)
            else:
                expect(where + " address", base + r["offset"], "0x%XULL" % ARCHITECTURE_ADDRESSES.get(r["name"], 0))
            for macro, value in implied_macros(pname, base, r).items():
                if macro.endswith("_BBA"):
                    expect("%s %s" % (where, macro), value, "reinterpret_cast<std::uintptr_t>(&%s)" % macro)
                else:
                    expect("%s %s" % (where, macro), value, macro)
    return "\n".join([
        "#include <cstdint>",
        "#include <cstdio>",
        '#include "Orlix.h"',
        "static int failures;",
        "static void Expect(const char *what, unsigned long long svd, unsigned long long header) {",
        "  if (svd != header) {",
        '    std::printf("%s: 0x%llX in the SVD, 0x%llX in the header\\n", what, svd, header);',
        "    ++failures;",
        "  }",
        "}",
        "int main() {",
    ] + lines + ["  return failures != 0;", "}", ""])


def run(argv, stdin=None):
    r = subprocess.run(argv, input=stdin, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def header_faults(root, peripherals, interrupts, tag):
    source = os.path.join(ARGS.work, "svd_check_%s.cpp" % tag)
    program = os.path.join(ARGS.work, "svd_check_%s" % tag)
    with open(source, "w") as out:
        out.write(check_program(root, peripherals, interrupts))
    flags = ["-std=c++17", "-w"] + ["-I" + d for d in ARGS.include]
    status, text = run([ARGS.cxx] + flags + [source, "-o", program])
    if status:
        # A name the file implies that the header lacks: the compiler names it.
        return ["the header lacks a name the SVD implies:\n" + "\n".join(
            l for l in text.splitlines() if "error" in l)]
    _, text = run([program])
    faults = text.splitlines()

    # Macros the header has for a register of the file, and the file does not imply.
    _, text = run([ARGS.cxx] + flags + ["-dM", "-E", "-x", "c++", "-"], stdin='#include "Orlix.h"\n')
    defined = {m.group(1) for m in re.finditer(r"^#define (\w+) ", text, re.M)}
    implied = {}
    for pname, base, registers, _ in peripherals:
        for r in registers:
            implied[r["name"]] = set(implied_macros(pname, base, r))
    for macro in sorted(defined):
        owners = [name for name in implied if macro.startswith(name + "_")]
        if owners and macro not in implied[max(owners, key=len)]:
            faults.append("%s is in the header but not in the SVD" % macro)
    # A register's reset value or field mask in the header, and no register
    # of that name in the file (a generic set is named after its members).
    generic = {member_of(pname, r["name"]).split("->")[-1] for pname, _, registers, _ in peripherals
               for r in registers if member_of(pname, r["name"])}
    for macro in sorted(defined):
        if re.match(r"^[A-Z][A-Z0-9]*_([A-Z0-9_]+_MSK|RVAL)$", macro):
            register = macro.split("_")[0]
            if register not in implied and register not in generic:
                faults.append("%s: the header has register %s, the SVD does not" % (macro, register))
    return faults


def structure_faults(root):
    faults = schema_faults(root)
    try:
        peripherals, _ = read_svd(root)
    except (ValueError, TypeError) as error:
        return faults + [str(error)]
    return faults + layout_faults(peripherals)


# ---- the cases ---------------------------------------------------------------

def load():
    try:
        return ET.parse(ARGS.svd).getroot()
    except ET.ParseError as error:
        print("FAIL: %s is not well-formed XML: %s" % (ARGS.svd, error))
        sys.exit(1)


def report(faults):
    for f in faults:
        print("FAIL: " + f)
    return 1 if faults else 0


def case_schema():
    return report(structure_faults(load()))


def case_header():
    root = load()
    return report(header_faults(root, *read_svd(root), "header"))


def find(root, peripheral, register=None, field=None):
    p = next(p for p in root.iter("peripheral") if child(p, "name") == peripheral)
    if register is None:
        return p
    r = next(r for r in p.iter("register") if child(r, "name") == register)
    return r if field is None else next(f for f in r.iter("field") if child(f, "name") == field)


def bump(element, tag, by):
    e = element.find(tag)
    e.text = "0x%X" % (number(e.text) + by)


def drop(parent_path, tag):
    def mutate(root):
        parent = root.find(parent_path)
        parent.remove(parent.find(tag))
    return mutate


# (fault, the check that must find it, how to put it in)
MUTANTS = [
    ("register moved", "header", lambda root: bump(find(root, "SPI1", "SPI1CNT"), "addressOffset", 4)),
    ("field shifted", "header", lambda root: bump(find(root, "GP1", "GP1CON", "CON7"), "bitOffset", -1)),
    ("setting renumbered", "header", lambda root: bump(find(root, "UART", "COMLCR", "WLS").find(
        "enumeratedValues/enumeratedValue"), "value", 1)),
    ("interrupt renumbered", "header", lambda root: bump(find(root, "UART").find("interrupt"), "value", 1)),
    ("field dropped", "header", lambda root: find(root, "WDT", "T3CON").find("fields").remove(
        find(root, "WDT", "T3CON", "MOD"))),
    ("reset value changed", "header", lambda root: bump(find(root, "UART", "COMLSR"), "resetValue", 1)),
    ("register dropped", "header", lambda root: find(root, "SYSTICK").find("registers").remove(
        find(root, "SYSTICK", "STCSR"))),
    ("base moved", "header", lambda root: bump(find(root, "GP2"), "baseAddress", 0x10)),
    ("required element dropped", "schema", drop(".", "version")),
    ("elements out of order", "schema", lambda root: root.find("peripherals/peripheral").insert(
        0, root.find("peripherals/peripheral/baseAddress"))),
    ("fields overlapping", "schema", lambda root: bump(find(root, "SPI0", "SPI0CON", "CON"), "bitOffset", 1)),
]


def case_mutants():
    original = load()
    if structure_faults(original) or header_faults(original, *read_svd(original), "original"):
        print("FAIL: the unchanged file already has faults; run the schema and header cases")
        return 1
    missed = []
    for what, check, mutate in MUTANTS:
        root = copy.deepcopy(original)
        mutate(root)
        if check == "header":
            faults = header_faults(root, *read_svd(root), what.replace(" ", "_"))
        else:
            faults = structure_faults(root)
        print("%s: %s" % (what, faults[0] if faults else "NOT FOUND"))
        if not faults:
            missed.append(what)
    return report(["a %s went unnoticed by the %s check" % (m, c) for m, c, _ in MUTANTS if m in missed])


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--svd", required=True)
    p.add_argument("--cxx", required=True)
    p.add_argument("--include", action="append", default=[])
    p.add_argument("--work", required=True)
    ARGS = p.parse_args()
    os.makedirs(ARGS.work, exist_ok=True)
    status = CASES[ARGS.case]()
    if status == 0:
        print("ok")
    sys.exit(status)
