#!/usr/bin/env python3
"""Writes the driver's message-table sources from messages.txt.

    messages.py --table TABLE --idl ZelkMultifunction.idl [--include DIR ...] --mc OUT.mc
                --header OUT.h

OUT.mc is the message compiler's input (one language, 0x409); OUT.h holds the message ids, the
id -> HRESULT / help-context / insert-count table and the row order of the library-error map as
plain C++. Every driver-specific message (one with a help context) must appear in the IDL's error
codes as E_ZELKMULTIFUNCTION_<NAME IN CAPITALS> with the same value, and every such IDL code must
have its message. Any inconsistency fails the build with a message naming the row.
"""

import re
import sys

import idl_model
import output
from tables import TableError, command_line, raise_findings, read_rows

TEXT_PREFIX = "ZelkMultifunction: "
IDL_CODE_PREFIX = "E_ZELKMULTIFUNCTION_"


def parse_table(path):
    rows = []
    settings = {}
    for row in read_rows(path, rest_after=4):
        fields = row.fields
        if fields[0] in ("help-file", "ivi-library-map"):
            settings[fields[0]] = " ".join(fields[1:]).strip()
            continue
        if len(fields) != 5:
            raise row.error("expected id, name, HRESULT, help context and text")
        ident, name, hresult, help_context, text = fields
        if not re.fullmatch(r"[1-9][0-9]*", ident):
            raise row.error(f"bad message id {ident!r}")
        if not re.fullmatch(r"[A-Z][A-Za-z0-9]*", name):
            raise row.error(f"bad name {name!r}")
        if not re.fullmatch(r"0x[0-9A-F]{8}", hresult):
            raise row.error(f"bad HRESULT {hresult!r}")
        if not re.fullmatch(r"[0-9]+", help_context):
            raise row.error(f"bad help context {help_context!r}")
        if not text.startswith(TEXT_PREFIX):
            raise row.error(f"text does not begin with {TEXT_PREFIX!r}")
        if any(ord(c) < 0x20 or ord(c) > 0x7E for c in text):
            raise row.error("text holds a character outside printable ASCII")
        if text.strip() == "." or text.endswith(" "):
            raise row.error("text ends in a blank or is a lone full stop")
        inserts = sorted({int(n) for n in re.findall(r"%([0-9]+)", text)})
        if inserts != list(range(1, len(inserts) + 1)) or len(inserts) > 3:
            raise row.error(f"inserts must be %1 up to at most %3, got {inserts}")
        if re.search(r"%(?![1-3])", text):
            raise row.error("'%' other than an insert %1 to %3")
        rows.append({
            "id": int(ident),
            "name": name,
            "hresult": int(hresult, 16),
            "help": int(help_context),
            "text": text,
            "inserts": len(inserts),
            "where": row.where,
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


def check_idl(rows, idl_path, include_dirs):
    model = idl_model.load(idl_path, include_dirs)
    found = {member.name: member.value & 0xFFFFFFFF for enum in model.enums
             for member in enum.members if member.name.startswith(IDL_CODE_PREFIX)}
    expected = {IDL_CODE_PREFIX + snake_capitals(row["name"]): row for row in rows if row["help"]}
    findings = []
    for name, row in expected.items():
        if name not in found:
            findings.append(f"{row['where']}: {name} (message {row['id']}) is missing from "
                            f"{idl_path}")
        elif found[name] != row["hresult"]:
            findings.append(f"{row['where']}: {name} is 0x{found[name]:08X} in {idl_path}, "
                            f"message {row['id']} has 0x{row['hresult']:08X}")
    for name in found:
        if name not in expected:
            findings.append(f"{idl_path}: {name} has no message in the table")
    raise_findings(findings)


def write_mc(rows, path):
    lines = [
        "; Generated by tools/codegen/messages.py from messages.txt; do not edit.",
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
    output.write_if_changed(path, "\r\n".join(lines))


def cpp_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_header(rows, settings, order, path):
    out = [
        "// Generated by tools/codegen/messages.py from driver/resources/messages.txt; do not",
        "// edit. The driver's message ids with their HRESULTs, help contexts and insert counts;",
        "// the texts live in the message-table resource (these copies serve the tests).",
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
    output.write_if_changed(path, "\n".join(out))


def generate(table, idl, include_dirs, mc, header):
    rows, settings = parse_table(table)
    order = library_map_order(rows, settings)
    check_idl(rows, idl, include_dirs)
    write_mc(rows, mc)
    write_header(rows, settings, order, header)


if __name__ == "__main__":
    sys.exit(command_line(generate, "--table", "--idl", "--include...", "--mc", "--header"))
