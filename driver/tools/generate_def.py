#!/usr/bin/env python3
"""Writes the module-definition file of ZelkMultifunction.dll from the sources of its exports.

Two kinds of export, each listed where it is written, so no export list is kept by hand:
  - the COM server's functions: every `STDAPI <name>(` definition of the module source
    (driver/ZelkMultifunctionModule.cpp), exported PRIVATE (by name only, not in the import
    libraries: COM and regsvr32 find them with GetProcAddress);
  - the C functions: every `ViStatus _VI_FUNC <name>(` prototype of the public header, in the
    header's order, named in the import libraries.
A name exported that has no definition fails the link, so a prototype without its definition
does not build.

It fails (exit status 1, nothing written) when a source yields no export or a name twice.

Usage: generate_def.py --library <file.dll> --module <module.cpp> --header <public .h> --out <.def>
"""

import argparse
import os
import re
import sys

SERVER_EXPORT = re.compile(r"^STDAPI\s+(\w+)\s*\(", re.M)
C_EXPORT = re.compile(r"^ViStatus\s+_VI_FUNC\s+(\w+)\s*\(", re.M)


class DefError(Exception):
    pass


def exported_names(path, pattern, what):
    with open(path, encoding="utf-8") as file:
        names = pattern.findall(file.read())
    if not names:
        raise DefError(f"{path}: no {what} found")
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise DefError(f"{path}: {what} given twice: {', '.join(repeated)}")
    return names


def render(library, server_names, c_names):
    lines = [f"LIBRARY {library}", "EXPORTS"]
    lines += [f"    {name} PRIVATE" for name in server_names]
    lines += [f"    {name}" for name in c_names]
    return "\n".join(lines) + "\n"


def generate(library, module, header, out):
    server_names = exported_names(module, SERVER_EXPORT, "STDAPI definition")
    c_names = exported_names(header, C_EXPORT, "ViStatus _VI_FUNC prototype")
    clash = sorted(set(server_names) & set(c_names))
    if clash:
        raise DefError(f"exported by both sources: {', '.join(clash)}")
    text = render(library, server_names, c_names)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        generate(args.library, args.module, args.header, args.out)
    except DefError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
