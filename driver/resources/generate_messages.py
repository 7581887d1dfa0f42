#!/usr/bin/env python3
"""Writes the driver's message-table sources from messages.txt.

    generate_messages.py TABLE --mc OUT.mc --header OUT.h [--idl ZelkMultifunction.idl]

OUT.mc is the message compiler's input (one language, 0x409); OUT.h holds the message ids, the
id -> HRESULT / help-context / insert-count table and the row order of the library-error map as
plain C++. With --idl, every driver-specific message (one with a help context) must appear in the
IDL's error codes as E_ZELKMULTIFUNCTION_<NAME IN CAPITALS> with the same value, and every such
IDL code must have its message. Any inconsistency fails the build with a message naming the row.
"""

import argparse
import re
import sys

TEXT_PREFIX = "ZelkMultifunction: "
IDL_CODE_PREFIX = "E_ZELKMULTIFUNCTION_"


class TableError(Exception):
    pass


def parse_table(path):
    rows = []
    settings = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            if line.startswith(("help-file ", "ivi-library-map ")):
                key, value = line.split(None, 1)
                settings[key] = value.strip()
                continue
            fields = line.split(None, 4)
            if len(fields) != 5:
                raise TableError(f"{where}: expected id, name, HRESULT, help context and text")
            ident, name, hresult, help_context, text = fields
            if not re.fullmatch(r"[1-9][0-9]*", ident):
                raise TableError(f"{where}: bad message id {ident!r}")
            if not re.fullmatch(r"[A-Z][A-Za-z0-9]*", name):
                raise TableError(f"{where}: bad name {name!r}")
            if not re.fullmatch(r"0x[0-9A-F]{8}", hresult):
                raise TableError(f"{where}: bad HRESULT {hresult!r}")
            if not re.fullmatch(r"[0-9]+", help_context):
                raise TableError(f"{where}: bad help context {help_context!r}")
            if not text.startswith(TEXT_PREFIX):
                raise TableError(f"{where}: text does not begin with {TEXT_PREFIX!r}")
            if any(ord(c) < 0x20 or ord(c) > 0x7E for c in text):
                raise TableError(f"{where}: text holds a character outside printable ASCII")
            if text.strip() == "." or text.endswith(" "):
                raise TableError(f"{where}: text ends in a blank or is a lone full stop")
            inserts = sorted({int(n) for n in re.findall(r"%([0-9]+)", text)})
            if inserts != list(range(1, len(inserts) + 1)) or len(inserts) > 3:
                raise TableError(f"{where}: inserts must be %1 up to at most %3, got {inserts}")
            if re.search(r"%(?![1-3])", text):
                raise TableError(f"{where}: '%' other than an insert %1 to %3")
            rows.append({
                "id": int(ident),
                "name": name,
                "hresult": int(hresult, 16),
                "help": int(help_context),
                "text": text,
                "inserts": len(inserts),
                "where": where,
            })
    ids = [row["id"] for row in rows]
    if ids != sorted(set(ids)):
        raise TableError(f"{path}: message ids must be unique and ascending")
    names = [row["name"] for row in rows]
    if len(names) != len(set(names)):
        raise TableError(f"{path}: message names must be unique")
    for key in ("help-file", "ivi-library-map"):
        if key not in settings:
            raise TableError(f"{path}: missing '{key}' line")
    for row in rows:
        if row["help"] and row["hresult"] & 0x80000000 == 0:
            raise TableError(f"{row['where']}: a message with help must be an error")
    return rows, settings


def library_map_order(rows, settings):
    by_id = {row["id"]: row for row in rows}
    order = []
    for item in settings["ivi-library-map"].split():
        if not item.isdigit() or int(item) not in by_id:
            raise TableError(f"ivi-library-map: {item!r} is not a message id of the table")
        order.append(int(item))
    if len(order) != len(set(order)):
        raise TableError("ivi-library-map: a message id is listed twice")
    codes = [by_id[i]["hresult"] for i in order]
    if 0 in codes or len(codes) != len(set(codes)):
        raise TableError("ivi-library-map: the listed messages' HRESULTs must be distinct, not 0")
    return order


def snake_capitals(name):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name).upper()


def check_idl(rows, idl_path):
    with open(idl_path, encoding="utf-8") as idl:
        source = idl.read()
    found = {}
    value_pattern = r"\s*=\s*(?:\(\s*\w+\s*\)\s*)?(-?(?:0x[0-9A-Fa-f]+|[0-9]+))"
    for match in re.finditer(IDL_CODE_PREFIX + r"(\w+)" + value_pattern, source):
        value = int(match.group(2), 0) & 0xFFFFFFFF
        found[IDL_CODE_PREFIX + match.group(1)] = value
    expected = {IDL_CODE_PREFIX + snake_capitals(row["name"]): row for row in rows if row["help"]}
    problems = []
    for name, row in expected.items():
        if name not in found:
            problems.append(f"{name} (message {row['id']}) is missing from {idl_path}")
        elif found[name] != row["hresult"]:
            problems.append(f"{name} is 0x{found[name]:08X} in {idl_path}, "
                            f"message {row['id']} has 0x{row['hresult']:08X}")
    for name in found:
        if name not in expected:
            problems.append(f"{name} of {idl_path} has no message in the table")
    if problems:
        raise TableError("; ".join(problems))


def write_mc(rows, path):
    lines = [
        "; Generated by generate_messages.py from messages.txt; do not edit.",
        "LanguageNames=(English=0x409:MSG00409)",
        "",
    ]
    for row in rows:
        lines += [
            f"MessageId={row['id']}",
            f"SymbolicName=ZELK_MESSAGE_{snake_capitals(row['name'])}",
            "Language=English",
            row["text"],
            ".",
            "",
        ]
    # CR LF line ends: windmc keeps the line break of the text line, and every message of the
    # table ends in CR LF.
    write_if_changed(path, "\r\n".join(lines))


def cpp_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_header(rows, settings, order, path):
    out = [
        "// Generated by driver/resources/generate_messages.py from driver/resources/messages.txt;",
        "// do not edit. The driver's message ids with their HRESULTs, help contexts and insert",
        "// counts; the texts live in the message-table resource (these copies serve the tests).",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace zelk::framework {",
        "",
        "enum class MessageId : std::uint32_t {",
    ]
    out += [f"    {row['name']} = {row['id']}," for row in rows]
    out += [
        "};",
        "",
        "struct MessageTableRow {",
        "    MessageId id;",
        "    std::int32_t hresult;",
        "    std::uint32_t helpContext;  // 0: the message names no help",
        "    std::uint32_t insertCount;  // inserts %1 .. %n of the text",
        "    const char* name;",
        "    const char* text;  // as FormatMessage gives it, without the trailing CR LF",
        "};",
        "",
        f"inline constexpr char kMessageHelpFile[] = {cpp_text(settings['help-file'])};",
        "",
        "inline constexpr MessageTableRow kMessageTable[] = {",
    ]
    for row in rows:
        out.append(f"    {{MessageId::{row['name']}, static_cast<std::int32_t>(0x{row['hresult']:08X}u), "
                   f"{row['help']}, {row['inserts']}, {cpp_text(row['name'])},")
        out.append(f"     {cpp_text(row['text'])}}},")
    out += [
        "};",
        "",
        "// The messages of the library-error map, in its row order (after its row for code 0).",
        "inline constexpr MessageId kIviLibraryMapMessages[] = {",
    ]
    by_id = {row["id"]: row for row in rows}
    out += [f"    MessageId::{by_id[i]['name']}," for i in order]
    out += ["};", "", "}  // namespace zelk::framework", ""]
    write_if_changed(path, "\n".join(out))


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8", newline="") as existing:
            if existing.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as target:
        target.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--mc", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--idl")
    args = parser.parse_args()
    try:
        rows, settings = parse_table(args.table)
        order = library_map_order(rows, settings)
        if args.idl:
            check_idl(rows, args.idl)
    except (TableError, OSError) as error:
        print(f"generate_messages.py: {error}", file=sys.stderr)
        return 1
    write_mc(rows, args.mc)
    write_header(rows, settings, order, args.header)
    return 0


if __name__ == "__main__":
    sys.exit(main())
