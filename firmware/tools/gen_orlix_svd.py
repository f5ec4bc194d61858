#!/usr/bin/env python3
"""Writes Orlix.svd, the board's peripherals in the CMSIS-SVD format that
debuggers' peripheral views read, from the register table OrlixFields.tsv.

Usage: gen_orlix_svd.py <table.tsv> <Orlix.h> <Orlix.svd>

Exits 0 after writing the file, 2 on a wrong command line and 3 when the
table or the header is faulty (the message says where); nothing is written
then.

The table is read by gen_orlix_fields.py's parser, so the SVD file and
OrlixFields.h cannot disagree on a register or a field. Every peripheral row
becomes one peripheral per instance, with its base address, address blocks
covering the words its registers occupy, and its registers under their
instance names (GP1CON, SPI0STA: the names of the header's macros), each
with its offset, size, access and reset value; every field with its bits,
access and named settings as enumerated values. A register that shares its
offset with an earlier one (COMRX behind COMTX) is its alternate.

Orlix.h contributes what the table does not hold: the device interrupt
numbers (IRQn_Type) and the core settings (__CM3_REV, __MPU_PRESENT,
__NVIC_PRIO_BITS, __Vendor_SysTickConfig). An interrupt goes to the
peripheral of its name (UART_IRQn to UART); those of blocks the table does
not describe (timers, DMA, ADC...) go to NVIC, so that every number is in
the file.
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_orlix_fields import TableError, parse_table  # noqa: E402

SVD_ACCESS = {"rw": "read-write", "ro": "read-only", "wo": "write-only", "w1c": "read-write"}
INTERRUPT_RE = re.compile(r"^\s*(\w+)_IRQn\s*=\s*(\d+)\s*,?", re.M)
CORE_SETTINGS = ("__CM3_REV", "__MPU_PRESENT", "__NVIC_PRIO_BITS", "__Vendor_SysTickConfig")


def read_device_header(path):
    """The device interrupts [(name, number)] and the core settings of Orlix.h."""
    with open(path, encoding="utf-8") as header:
        text = header.read()
    interrupts = [(name, int(number)) for name, number in INTERRUPT_RE.findall(text)]
    if not interrupts:
        raise TableError("no device interrupts (NAME_IRQn = n) found")
    settings = {}
    for name in CORE_SETTINGS:
        match = re.search(rf"^#define {name} (\w+)\s*$", text, re.M)
        if not match:
            raise TableError(f"no #define {name}")
        settings[name] = int(match.group(1), 0)
    return interrupts, settings


def sub(parent, tag, text=None):
    element = ET.SubElement(parent, tag)
    if text is not None:
        element.text = str(text)
    return element


def address_blocks(registers):
    """(offset, size) of every run of whole words that registers occupy."""
    spans = sorted((offset & ~3, (offset + size + 3) & ~3) for offset, size in registers)
    blocks = []
    for start, end in spans:
        if blocks and start <= blocks[-1][1]:
            blocks[-1][1] = max(blocks[-1][1], end)
        else:
            blocks.append([start, end])
    return [(start, end - start) for start, end in blocks]


def setting_name(field, setting):
    # An SVD name is an identifier: 8BITS becomes WLS_8BITS.
    return setting if not setting[0].isdigit() else f"{field}_{setting}"


def emit_field(fields_element, register_access, field):
    name, hi, lo, settings, _, _, own_access = field
    access = own_access or register_access
    element = sub(fields_element, "field")
    sub(element, "name", name)
    sub(element, "bitOffset", lo)
    sub(element, "bitWidth", hi - lo + 1)
    sub(element, "access", SVD_ACCESS[access])
    if access == "w1c":
        sub(element, "modifiedWriteValues", "oneToClear")
    if settings:
        values = sub(element, "enumeratedValues")
        for setting, value in settings:
            entry = sub(values, "enumeratedValue")
            sub(entry, "name", setting_name(name, setting))
            sub(entry, "value", value)


def emit_register(registers_element, register, index, base, taken):
    name = register.names[index]
    offset = register.addresses[index] - base
    access = register.access[index]
    reset = register.resets[index]
    element = sub(registers_element, "register")
    sub(element, "name", name)
    if offset in taken:
        sub(element, "alternateRegister", taken[offset])
    else:
        taken[offset] = name
    sub(element, "addressOffset", f"0x{offset:03X}")
    sub(element, "size", register.width)
    sub(element, "access", SVD_ACCESS[access])
    sub(element, "resetValue", f"0x{reset or 0:X}")
    sub(element, "resetMask", f"0x{(1 << register.width) - 1 if reset is not None else 0:X}")
    if access == "w1c":
        sub(element, "modifiedWriteValues", "oneToClear")
    fields = [field for field in register.fields if name in field[4]]
    if fields:
        fields_element = sub(element, "fields")
        for field in fields:
            emit_field(fields_element, access, field)


def generate(registers, peripherals, interrupts, settings, table_name):
    loose = [r for r in registers if not any(r in p.registers for p in peripherals)]
    if loose:
        raise TableError(f"line {loose[0].line}: register {loose[0].names[0]} belongs to no peripheral")
    names = [name for p in peripherals for name in p.names]
    homes = {}
    for interrupt, number in interrupts:
        home = interrupt if interrupt in names else "NVIC"
        if home not in names:
            raise TableError(f"interrupt {interrupt}_IRQn has no peripheral and there is no NVIC")
        homes.setdefault(home, []).append((interrupt, number))

    device = ET.Element("device", {
        "schemaVersion": "1.3",
        "xmlns:xs": "http://www.w3.org/2001/XMLSchema-instance",
        "xs:noNamespaceSchemaLocation": "CMSIS-SVD.xsd"})
    sub(device, "name", "Orlix")
    sub(device, "version", "1.0")
    sub(device, "description", f"Orlix microcontroller, generated from {table_name} by gen_orlix_svd.py")
    cpu = sub(device, "cpu")
    revision = settings["__CM3_REV"]
    sub(cpu, "name", "CM3")
    sub(cpu, "revision", f"r{revision >> 8}p{revision & 0xFF}")
    sub(cpu, "endian", "little")
    sub(cpu, "mpuPresent", "true" if settings["__MPU_PRESENT"] else "false")
    sub(cpu, "fpuPresent", "false")
    sub(cpu, "nvicPrioBits", settings["__NVIC_PRIO_BITS"])
    sub(cpu, "vendorSystickConfig", "true" if settings["__Vendor_SysTickConfig"] else "false")
    sub(device, "addressUnitBits", 8)
    sub(device, "width", 32)
    sub(device, "size", 32)
    sub(device, "access", "read-write")
    sub(device, "resetValue", "0x0")
    sub(device, "resetMask", "0xFFFFFFFF")
    peripherals_element = sub(device, "peripherals")
    for peripheral in peripherals:
        for index, (name, base) in enumerate(zip(peripheral.names, peripheral.bases)):
            instance = index if len(peripheral.names) > 1 else None
            element = sub(peripherals_element, "peripheral")
            sub(element, "name", name)
            sub(element, "description", peripheral.description if instance is None
                else f"{peripheral.description} {name}")
            if peripheral.group:
                sub(element, "groupName", peripheral.group)
            sub(element, "baseAddress", f"0x{base:08X}")
            spans = [(register.addresses[i] - base, register.width // 8)
                     for register in peripheral.registers
                     for i in ([instance] if instance is not None else range(len(register.names)))]
            for offset, size in address_blocks(spans):
                block = sub(element, "addressBlock")
                sub(block, "offset", f"0x{offset:X}")
                sub(block, "size", f"0x{size:X}")
                sub(block, "usage", "registers")
            for interrupt, number in homes.get(name, []):
                entry = sub(element, "interrupt")
                sub(entry, "name", interrupt)
                sub(entry, "value", number)
            registers_element = sub(element, "registers")
            taken = {}
            for register in peripheral.registers:
                for i in ([instance] if instance is not None else range(len(register.names))):
                    emit_register(registers_element, register, i, base, taken)
    ET.indent(device, space="  ")
    return '<?xml version="1.0" encoding="utf-8"?>\n' + ET.tostring(device, encoding="unicode") + "\n"


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    table_path, header_path, svd_path = argv[1:]
    try:
        registers, _, peripherals = parse_table(table_path)
        try:
            interrupts, settings = read_device_header(header_path)
        except TableError as error:
            raise TableError(f"{header_path}: {error}")
        text = generate(registers, peripherals, interrupts, settings, "OrlixFields.tsv")
    except TableError as error:
        sys.stderr.write(f"{table_path}: {error}\n")
        return 3
    with open(svd_path, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
