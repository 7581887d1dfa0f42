#!/usr/bin/env python3
"""Writes the module-definition file of ZelkMultifunction.dll from its export list.

The export list (ivic/ZelkMultifunction.exports, in the manner of a Wine .spec file) names every
export, one a line, in .def order: `<name>` for a function of the import libraries, `<name>
private` for one exported by name only (the COM server's functions, which COM and regsvr32 find
with GetProcAddress). A name exported without its definition fails the link.

The functions of the import libraries are the public header's C interface: they must be the
header's `ViStatus _VI_FUNC <name>(` prototypes, in the header's order. It fails (exit status 1,
one line per finding naming the list's line, nothing written) on a malformed row, a name given
twice, and a list that is not the header's prototypes.

Usage: module_definition.py --library <file.dll> --exports <list> --header <public .h>
                            --out <.def>
"""

import re
import sys

import output
from tables import TableError, command_line, raise_findings, read_rows

PROTOTYPE = re.compile(r"^ViStatus\s+_VI_FUNC\s+(\w+)\s*\(", re.M)
FLAGS = ("private",)


def read_exports(path):
    """[(name, private, row)] of the export list."""
    exports, findings, seen = [], [], {}
    for row in read_rows(path):
        name, flags = row.fields[0], row.fields[1:]
        if not re.fullmatch(r"[A-Za-z_]\w*", name) or any(flag not in FLAGS for flag in flags):
            findings.append(f"{row.where}: expected '<name>' or '<name> private'")
        elif name in seen:
            findings.append(f"{row.where}: {name} is already exported on line {seen[name]}")
        else:
            seen[name] = row.line
            exports.append((name, "private" in flags, row))
    if not exports and not findings:
        findings.append(f"{path}: no export")
    raise_findings(findings)
    return exports


def check_header(exports, path):
    """Findings where the list's functions of the import libraries are not the header's
    prototypes in the header's order."""
    with open(path, encoding="utf-8") as file:
        prototypes = PROTOTYPE.findall(file.read())
    listed = [(name, row) for name, private, row in exports if not private]
    findings = []
    for name, row in listed:
        if name not in prototypes:
            findings.append(f"{row.where}: {name} has no prototype in {path}")
    names = {name for name, _ in listed}
    for name in prototypes:
        if name not in names:
            findings.append(f"{path}: the prototype of {name} is not in the export list")
    in_header = [(name, row) for name, row in listed if name in prototypes]
    expected = [name for name in prototypes if name in names]
    for (name, row), wanted in zip(in_header, expected):
        if name != wanted:
            findings.append(f"{row.where}: {name} stands where the header's order has {wanted}")
            break
    return findings


def render(library, exports):
    lines = [f"LIBRARY {library}", "EXPORTS"]
    lines += [f"    {name} PRIVATE" if private else f"    {name}" for name, private, _ in exports]
    return "\n".join(lines) + "\n"


def generate(library, exports_path, header, out):
    exports = read_exports(exports_path)
    raise_findings(check_header(exports, header))
    output.write_if_changed(out, render(library, exports))


if __name__ == "__main__":
    sys.exit(command_line(generate, "--library", "--exports", "--header", "--out"))
