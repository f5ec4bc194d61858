#!/usr/bin/env python3
"""Expands the register table OrlixFields.tsv into the header OrlixFields.h.

Usage: gen_orlix_fields.py <table.tsv> <OrlixFields.h>

Exits 0 after writing the header, 2 on a wrong command line and 3 when the
table is faulty (the message names the line); nothing is written then.

The table has four kinds of row; columns are separated by one or more tabs,
'#' starts a comment line, '-' stands for an empty column.

  peripheral  GROUP  NAMES  BASES  DESCRIPTION
      A peripheral block, or one block of every instance of a peripheral:
      the registers below it, up to the next peripheral row, are its
      registers. NAMES and BASES are space-separated lists with one entry
      per instance; GROUP names the kind of block that several instances
      share (or is '-'). With several instances, every register row below
      has one name per instance, in the same order. The header does not use
      these rows; the SVD file (gen_orlix_svd.py) does.

  register  GENERIC  SET  WIDTH  ACCESS  NAMES  ADDRESSES  RESETS
      One register, or one register of every instance of a peripheral.
      NAMES, ADDRESSES and RESETS are space-separated lists with one entry
      per instance (RESETS entries may be '-' where the reset value is not
      fixed). GENERIC is the register name without instance number, SET
      says what the generic set holds: 'all' (every field and setting),
      'masks' (field masks only) or '-' (no generic set). ACCESS is one of
      'rw', 'ro', 'wo' and 'w1c' (read, write one to clear), for every
      instance or as a list with one entry per instance.

  field  NAME  BITS  SETTINGS  INSTANCES  [ACCESS]
      A field of the register above. BITS is 'n' or 'hi:lo'. SETTINGS is a
      space-separated list of setting names; a bare name takes its place in
      the list as its value, 'NAME=value' gives the value outright and a
      '-' holds a place without naming it (so '- SET' names value 1 only,
      and a lone '-' means a field without named settings). INSTANCES is
      '*' or the register names of the instances that have this field with
      these settings. ACCESS, where given, is the field's own where it
      differs from its register's.

  constant  NAME  VALUE
      A general constant, written as given.

For every register the header defines, in table order:
  REG_RVAL                  reset value (per-instance names only)
  REG_FIELD_MSK             field mask, shifted into place
  REG_FIELD                 the bit of a one-bit field
  REG_FIELD_SETTING         each named setting, shifted into place
  REG_FIELD_BBA             bit-band alias word of each one-bit field of a
                            per-instance register in the peripheral bit-band
                            region
The generic set (GENERIC in place of the instance names) repeats the masks,
bits and settings but has no reset values and no bit-band words.
"""

import re
import sys

PERIPH_BITBAND_BASE = 0x40000000
PERIPH_BITBAND_END = 0x40100000
PERIPH_ALIAS_BASE = 0x42000000
ACCESS = ("rw", "ro", "wo", "w1c")
NAME_RE = re.compile(r"^[A-Z_][A-Z0-9_]*$")
SUFFIX_RE = re.compile(r"^[A-Z0-9_]+$")  # settings are name suffixes: 8BITS
VALUE_COLUMN = 48


class TableError(Exception):
    pass


class Peripheral:
    def __init__(self, line, group, names, bases, description):
        self.line = line
        self.group = group
        self.names = names
        self.bases = bases
        self.description = description
        self.registers = []  # in table order


class Register:
    def __init__(self, line, generic, generic_set, width, access, names, addresses, resets):
        self.line = line
        self.generic = generic
        self.generic_set = generic_set
        self.width = width
        self.access = access  # one entry per instance
        self.names = names
        self.addresses = addresses
        self.resets = resets
        # (name, hi, lo, settings, instances, line, access or None) in table order
        self.fields = []


def parse_int(text, line, what):
    try:
        return int(text, 0)
    except ValueError:
        raise TableError(f"line {line}: {what} '{text}' is not a number")


def check_name(name, line, pattern=NAME_RE):
    if not pattern.match(name):
        raise TableError(f"line {line}: '{name}' is not a valid macro name")


def parse_bits(text, line, width):
    parts = text.split(":")
    if len(parts) == 1:
        hi = lo = parse_int(parts[0], line, "bit")
    elif len(parts) == 2:
        hi = parse_int(parts[0], line, "bit")
        lo = parse_int(parts[1], line, "bit")
    else:
        raise TableError(f"line {line}: bad bit range '{text}'")
    if lo > hi or hi >= width:
        raise TableError(f"line {line}: bits {text} do not fit a {width}-bit register")
    return hi, lo


def parse_settings(text, line, field_width):
    settings = []
    if text == "-":
        return settings
    for index, token in enumerate(text.split()):
        if token == "-":
            continue
        if "=" in token:
            name, value_text = token.split("=", 1)
            value = parse_int(value_text, line, "setting value")
        else:
            name, value = token, index
        check_name(name, line, SUFFIX_RE)
        if value >= (1 << field_width):
            raise TableError(f"line {line}: setting {name}={value:#x} does not fit {field_width} bits")
        if any(name == other for other, _ in settings):
            raise TableError(f"line {line}: setting {name} named twice")
        settings.append((name, value))
    return settings


def split_columns(raw):
    return [column.strip() for column in re.split(r"\t+", raw.strip())]


def check_access(token, line):
    if token not in ACCESS:
        raise TableError(f"line {line}: access '{token}' is not one of {', '.join(ACCESS)}")
    return token


def parse_table(path):
    """The table's rows: (registers, constants, peripherals). Registers above
    the first peripheral row belong to no peripheral."""
    registers = []
    constants = []
    peripherals = []
    with open(path, encoding="utf-8") as table:
        for line_number, raw in enumerate(table, start=1):
            if not raw.strip() or raw.lstrip().startswith("#"):
                continue
            columns = split_columns(raw)
            kind = columns[0]
            if kind == "peripheral":
                if len(columns) != 5:
                    raise TableError(f"line {line_number}: a peripheral row has 5 columns")
                _, group, names_text, bases_text, description = columns
                names = names_text.split()
                bases = [parse_int(b, line_number, "base address") for b in bases_text.split()]
                if len(names) != len(bases):
                    raise TableError(f"line {line_number}: names and base addresses differ in number")
                for name in [group] * (group != "-") + names:
                    check_name(name, line_number)
                if any(p.names == names for p in peripherals):
                    raise TableError(f"line {line_number}: peripheral {' '.join(names)} named twice")
                peripherals.append(Peripheral(line_number, None if group == "-" else group,
                                              names, bases, description))
            elif kind == "register":
                if len(columns) != 8:
                    raise TableError(f"line {line_number}: a register row has 8 columns")
                (_, generic, generic_set, width_text, access_text, names_text, addresses_text,
                 resets_text) = columns
                width = parse_int(width_text, line_number, "width")
                if width not in (8, 16, 32):
                    raise TableError(f"line {line_number}: width {width} is not 8, 16 or 32")
                names = names_text.split()
                addresses = [parse_int(a, line_number, "address") for a in addresses_text.split()]
                resets = [None if r == "-" else parse_int(r, line_number, "reset value")
                          for r in resets_text.split()]
                if not (len(names) == len(addresses) == len(resets)):
                    raise TableError(f"line {line_number}: names, addresses and resets differ in number")
                access = [check_access(a, line_number) for a in access_text.split()]
                if len(access) == 1:
                    access *= len(names)
                elif len(access) != len(names):
                    raise TableError(f"line {line_number}: access needs one entry or one per instance")
                for name in names:
                    check_name(name, line_number)
                for address in addresses:
                    if address % (width // 8):
                        raise TableError(f"line {line_number}: address {address:#x} not aligned to {width} bits")
                for reset in resets:
                    if reset is not None and reset >= (1 << width):
                        raise TableError(f"line {line_number}: reset value {reset:#x} exceeds {width} bits")
                if generic_set not in ("all", "masks", "-"):
                    raise TableError(f"line {line_number}: generic set must be all, masks or -")
                if (generic == "-") != (generic_set == "-"):
                    raise TableError(f"line {line_number}: a generic name needs a generic set and back")
                if generic != "-":
                    check_name(generic, line_number)
                register = Register(line_number, None if generic == "-" else generic,
                                    generic_set, width, access, names, addresses, resets)
                if peripherals:
                    attach(peripherals[-1], register)
                registers.append(register)
            elif kind == "field":
                if not registers:
                    raise TableError(f"line {line_number}: field before any register")
                if len(columns) not in (5, 6):
                    raise TableError(f"line {line_number}: a field row has 5 columns, or 6 with its access")
                _, name, bits_text, settings_text, instances_text = columns[:5]
                access = check_access(columns[5], line_number) if len(columns) == 6 else None
                register = registers[-1]
                check_name(name, line_number)
                hi, lo = parse_bits(bits_text, line_number, register.width)
                settings = parse_settings(settings_text, line_number, hi - lo + 1)
                if instances_text == "*":
                    instances = list(register.names)
                else:
                    instances = instances_text.split()
                    for instance in instances:
                        if instance not in register.names:
                            raise TableError(f"line {line_number}: {instance} is not an instance of this register")
                register.fields.append((name, hi, lo, settings, instances, line_number, access))
            elif kind == "constant":
                if len(columns) != 3:
                    raise TableError(f"line {line_number}: a constant row has 3 columns")
                check_name(columns[1], line_number)
                constants.append((columns[1], columns[2]))
            else:
                raise TableError(f"line {line_number}: unknown row kind '{kind}'")
    return registers, constants, peripherals


def attach(peripheral, register):
    """Adds `register` to `peripheral`: instance n of a register of several
    peripheral instances lies in instance n, at or above its base."""
    line = register.line
    if len(peripheral.names) > 1 and len(register.names) != len(peripheral.names):
        raise TableError(f"line {line}: {len(peripheral.names)} peripheral instances need "
                         f"{len(peripheral.names)} register names")
    for index, (name, address) in enumerate(zip(register.names, register.addresses)):
        base = peripheral.bases[index if len(peripheral.names) > 1 else 0]
        if address < base:
            raise TableError(f"line {line}: {name} at {address:#x} lies below its peripheral's base {base:#x}")
    peripheral.registers.append(register)


def shifted(value, shift):
    suffix = "U" if (value << shift) >= 0x80000000 else ""
    return f"(0x{value:X}{suffix} << {shift})"


class Header:
    def __init__(self):
        self.lines = []
        self.defined = {}

    def comment(self, text):
        self.lines.append(f"/* {text} */")

    def blank(self):
        if self.lines and self.lines[-1] != "":
            self.lines.append("")

    def define(self, name, value):
        if name in self.defined:
            raise TableError(f"{name} defined twice")
        self.defined[name] = value
        self.lines.append(f"#define {name.ljust(VALUE_COLUMN - 9)}{value}")


def field_instances(register, name):
    """Every instance that has field `name`, with its bit range and settings."""
    return [(hi, lo, settings, instances, line)
            for field, hi, lo, settings, instances, line, _ in register.fields if field == name]


def emit_generic(header, register):
    header.blank()
    header.comment(f"{register.generic}: {register.width}-bit register, generic set of "
                   f"{', '.join(register.names)}")
    seen = []
    for name, hi, lo, _, _, _, _ in register.fields:
        if name in seen:
            continue
        seen.append(name)
        variants = field_instances(register, name)
        if any((h, l) != (hi, lo) for h, l, _, _, _ in variants):
            raise TableError(f"{register.generic}: field {name} lies at different bits per instance")
        width = hi - lo + 1
        header.define(f"{register.generic}_{name}_MSK", shifted((1 << width) - 1, lo))
        if register.generic_set == "masks":
            continue
        covered = sorted(i for _, _, _, instances, _ in variants for i in instances)
        first_settings = variants[0][2]
        if covered != sorted(register.names) or any(s != first_settings for _, _, s, _, _ in variants):
            raise TableError(f"{register.generic}: field {name} differs between instances; "
                             f"its generic set can hold masks only")
        if width == 1:
            header.define(f"{register.generic}_{name}", shifted(1, lo))
        for setting, value in first_settings:
            header.define(f"{register.generic}_{name}_{setting}", shifted(value, lo))


def emit_instance(header, register, index):
    name = register.names[index]
    address = register.addresses[index]
    reset = register.resets[index]
    header.blank()
    reset_text = "not fixed" if reset is None else f"0x{reset:X}"
    header.comment(f"{name}: {register.width}-bit register at 0x{address:08X}, reset value {reset_text}")
    if reset is not None:
        header.define(f"{name}_RVAL", f"0x{reset:X}")
    bit_band = PERIPH_BITBAND_BASE <= address < PERIPH_BITBAND_END
    for field, hi, lo, settings, instances, _, _ in register.fields:
        if name not in instances:
            continue
        width = hi - lo + 1
        header.define(f"{name}_{field}_MSK", shifted((1 << width) - 1, lo))
        if width == 1:
            header.define(f"{name}_{field}", shifted(1, lo))
        for setting, value in settings:
            header.define(f"{name}_{field}_{setting}", shifted(value, lo))
        if width == 1 and bit_band:
            alias = PERIPH_ALIAS_BASE + (address - PERIPH_BITBAND_BASE) * 32 + lo * 4
            header.define(f"{name}_{field}_BBA", f"(*(volatile uint32_t *) 0x{alias:08X}UL)")


def check_fields(register):
    for instance in register.names:
        taken = 0
        for field, hi, lo, _, instances, line, _ in register.fields:
            if instance not in instances:
                continue
            mask = ((1 << (hi - lo + 1)) - 1) << lo
            if taken & mask:
                raise TableError(f"line {line}: field {field} of {instance} overlaps another field")
            taken |= mask


def generate(registers, constants, table_name):
    header = Header()
    header.lines += [
        f"/* Bit-field constants of the Orlix registers, generated from {table_name}",
        "   by gen_orlix_fields.py. Do not edit: change the table. */",
        "",
        "#ifndef ORLIXFIELDS_H",
        "#define ORLIXFIELDS_H",
    ]
    for register in registers:
        check_fields(register)
        if register.generic is not None:
            emit_generic(header, register)
        for index in range(len(register.names)):
            emit_instance(header, register, index)
    if constants:
        header.blank()
        header.comment("General constants")
        for name, value in constants:
            header.define(name, value)
    header.blank()
    header.lines.append("#endif  /* ORLIXFIELDS_H */")
    return "\n".join(header.lines) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    table_path, header_path = argv[1], argv[2]
    try:
        registers, constants, _ = parse_table(table_path)
        text = generate(registers, constants, "OrlixFields.tsv")
    except TableError as error:
        sys.stderr.write(f"{table_path}: {error}\n")
        return 3
    with open(header_path, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
