#!/usr/bin/env python3
"""Writes the public C header ZelkMultifunction.h from its template and the tables it draws on.

The template (ivic/ZelkMultifunction.h.in) is the header as users read it, with the function
prototypes; each line that holds only a marker is replaced by generated definitions:

  @ATTRIBUTE_IDS@   one #define per row of the attribute table (ivic/attributes.txt): the
                    constant and its ID as IVI_INHERENT_ATTR_BASE + n or IVI_SPECIFIC_ATTR_BASE + n;
                    the IVI inherent constants guarded by #ifndef
  @VALUES@          ZELKMULTIFUNCTION_VAL_<NAME> for every member of the IDL's value enumerations:
                    ZelkMultifunctionCounterFunctionFrequency = 1001 gives
                    ZELKMULTIFUNCTION_VAL_COUNTER_FUNCTION_FREQUENCY 1001L
  @ERROR_CODES@     the IVI-C names of the driver-specific errors with their ViStatus, taken from
                    the named rows of the conversion table (ivic/IviCStatus.h); each must name an
                    error of the IDL's error enumeration (E_ZELKMULTIFUNCTION_<X> for
                    ZELKMULTIFUNCTION_ERROR_<X>) with the same HRESULT, and every such error needs
                    its row

It fails (exit status 1, one line per finding, nothing written) on a marker missing from the
template or unknown to it, an attribute row that is malformed or repeats a constant or ID, two
enumeration members with the same constant name, and a conversion row that disagrees with the
IDL.

Usage: public_header.py --template <.h.in> --idl <.idl> [--include <dir> ...]
                        --status-table <IviCStatus.h> --attributes <table> --out <.h>
"""

import re
import sys

import idl_model
import output
from tables import TableError, command_line, raise_findings, read_rows

PREFIX = "ZelkMultifunction"
ERROR_MEMBER_PREFIX = "E_ZELKMULTIFUNCTION_"
ERROR_NAME_PREFIX = "ZELKMULTIFUNCTION_ERROR_"
VALUE_PREFIX = "ZELKMULTIFUNCTION_VAL_"

# (constant prefix, base macro, first ID, last ID, guarded)
ATTRIBUTE_KINDS = (
    ("IVI_ATTR_", "IVI_INHERENT_ATTR_BASE", 1050000, 1149999, True),
    ("ZELKMULTIFUNCTION_ATTR_", "IVI_SPECIFIC_ATTR_BASE", 1150000, 1249999, False),
)

# A named row of kHResultStatusRows: {Signed32(0x...u), Signed32(0x...u), "NAME", ...
STATUS_ROW = re.compile(r'\{\s*Signed32\(\s*(0x[0-9A-Fa-f]+)u\s*\)\s*,\s*'
                        r'Signed32\(\s*(0x[0-9A-Fa-f]+)u\s*\)\s*,\s*"(\w+)"')


def constant_words(name):
    """CounterCouplingDC -> COUNTER_COUPLING_DC, TriggerSourceBPL0 -> TRIGGER_SOURCE_BPL0,
    QuadratureCountMode2x -> QUADRATURE_COUNT_MODE_2X, ConstantDACVoltageGain ->
    CONSTANT_DAC_VOLTAGE_GAIN."""
    words = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name)
    words = re.sub(r"(?<=[A-Z])(?=[A-Z][a-z])", "_", words)
    words = re.sub(r"(?<=[a-z])(?=[0-9])", "_", words)
    return words.upper()


def value_constant(member):
    if not member.startswith(PREFIX):
        raise TableError(f"enumeration member {member} does not begin with {PREFIX}")
    return VALUE_PREFIX + constant_words(member[len(PREFIX):])


def is_error_enum(enum):
    return all(member.name.startswith(ERROR_MEMBER_PREFIX) for member in enum.members)


def value_lines(model):
    lines, seen = [], {}
    for enum in model.enums:
        if is_error_enum(enum):
            continue
        lines.append(f"/* {enum.name} */")
        for member in enum.members:
            constant = value_constant(member.name)
            if constant in seen:
                raise TableError(f"{member.name} and {seen[constant]} both give {constant}")
            seen[constant] = member.name
            lines.append(f"#define {constant} {member.value}L")
    return lines


def hex32(value):
    return f"0x{value & 0xFFFFFFFF:08X}"


def error_lines(model, status_table):
    with open(status_table, encoding="utf-8") as file:
        rows = STATUS_ROW.findall(file.read())
    errors = {}
    for enum in model.enums:
        if is_error_enum(enum):
            errors.update({member.name: member.value & 0xFFFFFFFF for member in enum.members})
    findings, lines, named = [], [], set()
    for hresult, status, name in rows:
        member = ERROR_MEMBER_PREFIX + name[len(ERROR_NAME_PREFIX):]
        if not name.startswith(ERROR_NAME_PREFIX) or member not in errors:
            findings.append(f"{status_table}: row {name} names no error of the IDL")
            continue
        if int(hresult, 16) != errors[member]:
            findings.append(f"{status_table}: row {name} converts {hresult}, the IDL gives "
                            f"{member} = {hex32(errors[member])}")
            continue
        if name in named:
            findings.append(f"{status_table}: row {name} given twice")
            continue
        named.add(name)
        lines.append(f"#define {name} ((ViStatus){hex32(int(status, 16))}UL)")
    for member in errors:
        if ERROR_NAME_PREFIX + member[len(ERROR_MEMBER_PREFIX):] not in named:
            findings.append(f"{status_table}: no named row for the IDL's {member}")
    raise_findings(findings)
    return lines


def read_attributes(path):
    """The constant and ID of each row of the attribute list (the columns the header needs)."""
    rows, findings, constants, ids = [], [], {}, {}
    for row in read_rows(path):
        columns = row.fields
        where, number = row.where, row.line
        if len(columns) < 2 or not columns[1].isdigit():
            findings.append(f"{where}: expected a constant and a decimal ID")
            continue
        constant, attribute_id = columns[0], int(columns[1])
        kind = next((k for k in ATTRIBUTE_KINDS if constant.startswith(k[0])), None)
        if kind is None or not re.fullmatch(r"[A-Z][A-Z0-9_]*", constant):
            findings.append(f"{where}: {constant} is neither IVI_ATTR_<NAME> nor "
                            f"ZELKMULTIFUNCTION_ATTR_<NAME>")
            continue
        if not kind[2] <= attribute_id <= kind[3]:
            findings.append(f"{where}: ID {attribute_id} of {constant} is outside "
                            f"{kind[2]} to {kind[3]}")
            continue
        if constant in constants:
            findings.append(f"{where}: {constant} was given on line {constants[constant]}")
            continue
        if attribute_id in ids:
            findings.append(f"{where}: ID {attribute_id} was given on line {ids[attribute_id]}")
            continue
        constants[constant] = number
        ids[attribute_id] = number
        rows.append((constant, attribute_id, kind))
    raise_findings(findings)
    return rows


def attribute_lines(rows):
    lines = []
    for constant, attribute_id, (_, base, first, _, guarded) in rows:
        definition = f"#define {constant} ({base} + {attribute_id - first}L)"
        lines += [f"#ifndef {constant}", definition, "#endif"] if guarded else [definition]
    if not lines:
        lines.append("/* (none) */")
    return lines


def render(template_path, sections):
    with open(template_path, encoding="utf-8") as file:
        template = file.read().splitlines()
    out, used = [], set()
    for number, line in enumerate(template, 1):
        marker = line.strip()
        if marker.startswith("@") and marker.endswith("@") and len(marker) > 2:
            if marker not in sections:
                raise TableError(f"{template_path}:{number}: unknown marker {marker}")
            if marker in used:
                raise TableError(f"{template_path}:{number}: {marker} appears twice")
            used.add(marker)
            out += sections[marker]
        else:
            out.append(line)
    missing = [marker for marker in sections if marker not in used]
    if missing:
        raise TableError(f"{template_path}: no line holds {', '.join(missing)}")
    return "\n".join(out) + "\n"


def generate(template, idl, include_dirs, status_table, attributes, out):
    model = idl_model.load(idl, include_dirs)
    sections = {
        "@ATTRIBUTE_IDS@": attribute_lines(read_attributes(attributes)),
        "@VALUES@": value_lines(model),
        "@ERROR_CODES@": error_lines(model, status_table),
    }
    output.write_if_changed(out, render(template, sections))


if __name__ == "__main__":
    sys.exit(command_line(generate, "--template", "--idl", "--include...", "--status-table",
                          "--attributes", "--out"))
