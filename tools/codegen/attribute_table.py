#!/usr/bin/env python3
"""Writes the IVI-C attribute table of ZelkMultifunction.dll from the attribute list.

Input: ivic/attributes.txt (its header comment describes the columns), the driver's IDL and the
implementation layer's channel property table (implementation/ChannelProperties.txt).
Output: one plain C++ file with
  - one getter callback per attribute and one setter callback per read/write attribute, named
    Get<Stem>Attribute and Set<Stem>Attribute (IVI_ATTR_SPECIFIC_DRIVER_PREFIX gives
    GetSpecificDriverPrefixAttribute), each a call of its rule's template over the COM
    interface's get_ or put_ member (ivic/IviCAttributeRules.h);
  - the table kIviCAttributeRows, sorted by ID, with compile-time checks of its size, its setter
    count, its order and uniqueness, and of each row's callbacks against its type.

The constants and IDs are checked as the public header's generator checks them (the same code).
Further findings, each naming its line: a malformed column, a rule that does not fit the row's
type, access, interface or session-0 column, an interface the IDL lacks, a property that the
interface (or an interface it derives from) lacks, declares with another type, or declares
without a put method on a read/write row; and a channel attribute whose property the channel
property table lacks, gives another type or makes read-only where the row is read/write (or the
other way round). On any finding the generator writes nothing and exits with status 1.

Usage: attribute_table.py --attributes <attributes.txt> --idl <.idl> [--include <dir> ...]
                          --channel-properties <ChannelProperties.txt> --out <.cpp>
"""

import os
import re
import sys
from dataclasses import dataclass

import channel_properties
import idl_model
import output
import public_header as header
import tables
from tables import TableError, command_line, raise_findings

# The channel interface of each kind of the channel property table -> the kind.
CHANNEL_INTERFACES = {channel_properties.com_interface(kind): kind
                      for kind in channel_properties.KINDS}

# IVI-C type -> (table type code, the COM base type of its properties, C++ value type, the type
# in the channel property table)
TYPES = {
    "ViInt32": ("Int32", "long", "ViInt32", "int32"),
    "ViReal64": ("Real64", "double", "ViReal64", "double"),
    "ViBoolean": ("Boolean", "VARIANT_BOOL", "ViBoolean", "bool"),
    "ViString": ("String", "BSTR", None, "text"),
}


@dataclass(frozen=True)
class Rule:
    template: str       # the getter template of ivic/IviCAttributeRules.h
    types: tuple        # the IVI-C types it serves
    interfaces: str     # "channel", "driver" or one interface name list joined by "|"
    session0: str       # the session-0 column it needs
    setter: str | None  # the setter template of a read/write row; None: always read-only


RULES = {
    "G1": Rule("GetChannelValue", ("ViInt32", "ViReal64", "ViBoolean"), "channel", "-",
               "SetChannelValue"),
    "G2": Rule("GetChannelString", ("ViString",), "channel", "-", "SetChannelValue"),
    "G3": Rule("GetDriverValue", ("ViInt32", "ViBoolean"), "driver", "-", "SetDriverValue"),
    "G4": Rule("GetDriverString", ("ViString",), "driver", "-", None),
    "G5": Rule("GetOperationFlag", ("ViBoolean",), "IIviDriverOperation", "-", "SetDriverValue"),
    "G6": Rule("GetInstrumentStatusFlag", ("ViBoolean",), "IIviDriverOperation", "-",
               "SetDriverValue"),
    "G7": Rule("GetClassSpecificationVersion", ("ViInt32",), "IIviDriverIdentity", "temporary",
               None),
    "G8": Rule("GetInherentString", ("ViString",), "IIviDriverOperation|IIviDriverIdentity", "-",
               None),
    "G9": Rule("GetInherentStringAnySession", ("ViString",), "IIviDriverIdentity", "temporary",
               None),
    "G10": Rule("GetConstantText", ("ViString",), "-", "none", None),
}

ACCESS = ("read-only", "read/write")
TYPE_COLUMN = re.compile(r"(Vi\w+)(?:\((\w+)\))?$")
CONSTANT_TEXT = re.compile(r'"([^"\\]*)"$')


@dataclass
class Row:
    where: str        # "file:line"
    constant: str
    attribute_id: int
    vi_type: str      # ViInt32, ViReal64, ViBoolean, ViString
    enum: str | None  # the enumeration of a ViInt32 row
    writable: bool
    rule: str
    interface: str
    prop: str         # the property, or for G10 the constant text
    session0: str

    @property
    def stem(self):
        """IVI_ATTR_SPECIFIC_DRIVER_PREFIX -> SpecificDriverPrefix."""
        name = self.constant.split("_ATTR_", 1)[1]
        return "".join(word.capitalize() for word in name.split("_") if word)

    @property
    def getter(self):
        return f"Get{self.stem}Attribute"

    @property
    def setter(self):
        return f"Set{self.stem}Attribute" if self.writable else None


def read_rows(path):
    """The rows of the list: constants and IDs checked by the header generator's reader, the
    other columns here."""
    header.read_attributes(path)  # raises TableError on a bad constant or ID
    rows, findings = [], []
    for table_row in tables.read_rows(path):
        columns = table_row.fields
        where = table_row.where
        if len(columns) != 8:
            findings.append(f"{where}: expected 8 columns (constant id type access rule "
                            f"interface property session0), found {len(columns)}")
            continue
        constant, attribute_id, vi_type, access, rule, interface, prop, session0 = columns
        typed = TYPE_COLUMN.match(vi_type)
        if typed is None or typed.group(1) not in TYPES or (
                typed.group(2) is not None and typed.group(1) != "ViInt32"):
            findings.append(f"{where}: type {vi_type} is not ViInt32, ViInt32(<enumeration>),"
                            f" ViReal64, ViBoolean or ViString")
            continue
        if access not in ACCESS:
            findings.append(f"{where}: access {access} is not read-only or read/write")
            continue
        if rule not in RULES:
            findings.append(f"{where}: rule {rule} is not one of {', '.join(RULES)}")
            continue
        rows.append(Row(table_row.where, constant, int(attribute_id), typed.group(1),
                        typed.group(2), access == "read/write", rule, interface, prop, session0))
    raise_findings(findings)
    return rows


def lookup(find, name):
    """model.interface or model.enum, None for a name the IDL lacks."""
    try:
        return find(name)
    except KeyError:
        return None


def find_property(model, interface_name, method_name):
    """The method of the interface or of an interface it derives from, or None."""
    interface = lookup(model.interface, interface_name)
    while interface is not None:
        for method in interface.methods:
            if method.cpp_name == method_name:
                return method
        interface = lookup(model.interface, interface.base) if interface.base else None
    return None


def value_type_of(method, kind):
    """The base type of a property method's one value parameter (out for get, in for put), or
    None when the method has another shape."""
    if len(method.params) != 1 or method.params[0].pointers != (1 if kind == "get" else 0):
        return None
    return method.params[0].base_type


def check_row(row, model):
    """Findings of one row against its rule and the IDL."""
    where = f"{row.where}: {row.constant}"
    rule = RULES[row.rule]
    findings = []
    if row.vi_type not in rule.types:
        findings.append(f"{where}: rule {row.rule} serves {', '.join(rule.types)}, "
                        f"not {row.vi_type}")
    if row.session0 != rule.session0:
        findings.append(f"{where}: rule {row.rule} needs session0 {rule.session0}, "
                        f"not {row.session0}")
    if row.writable and rule.setter is None:
        findings.append(f"{where}: rule {row.rule} serves read-only attributes only")
    if row.rule == "G10":
        if row.interface != "-" or CONSTANT_TEXT.match(row.prop) is None:
            findings.append(f'{where}: rule G10 takes interface - and a "constant text"')
        return findings
    if rule.interfaces == "channel":
        fits = row.interface in CHANNEL_INTERFACES
    elif rule.interfaces == "driver":
        fits = row.interface not in CHANNEL_INTERFACES
    else:
        fits = row.interface in rule.interfaces.split("|")
    if not fits:
        findings.append(f"{where}: rule {row.rule} does not read interface {row.interface}")
    if lookup(model.interface, row.interface) is None:
        findings.append(f"{where}: the IDL has no interface {row.interface}")
        return findings
    expected = row.enum if row.enum is not None else TYPES[row.vi_type][1]
    for kind in ("get", "put") if row.writable else ("get",):
        method = find_property(model, row.interface, f"{kind}_{row.prop}")
        if method is None:
            findings.append(f"{where}: {row.interface} has no {kind}_{row.prop}")
            continue
        found = value_type_of(method, kind)
        if found != expected:
            findings.append(f"{where}: {row.interface}::{kind}_{row.prop} takes {found}, "
                            f"the row needs {expected}")
    if row.enum is not None and lookup(model.enum, row.enum) is None:
        findings.append(f"{where}: the IDL has no enumeration {row.enum}")
    return findings


def check_channel_row(row, properties):
    """Findings of a channel attribute against the implementation layer's channel property of
    the same name: its type and whether it can be set."""
    kind = CHANNEL_INTERFACES.get(row.interface)
    if kind is None:
        return []
    where = f"{row.where}: {row.constant}"
    found = [p for p in channel_properties.properties(properties, kind) if p.name == row.prop]
    if not found:
        return [f"{where}: the channel property table has no {kind} property {row.prop}"]
    prop = found[0]
    findings = []
    if TYPES[row.vi_type][3] != prop.type:
        findings.append(f"{where}: {row.vi_type} does not carry {kind} {prop.name}, "
                        f"{prop.type} in {prop.where}")
    if row.writable != prop.has_setter:
        access = "read/write" if prop.has_setter else "read-only"
        findings.append(f"{where}: {kind} {prop.name} is {access} in {prop.where}")
    return findings


def check(rows, model, properties):
    findings = []
    for row in rows:
        findings += check_row(row, model)
        findings += check_channel_row(row, properties)
    raise_findings(findings)


def callback_lines(row):
    rule = RULES[row.rule]
    value = TYPES[row.vi_type][2]
    if row.vi_type == "ViString":
        get_params = "ViSession vi, ViConstString selector, ViInt32 bufferSize, ViChar value[]"
        get_args = "vi, selector, bufferSize, value"
        set_value = "ViConstString value"
    else:
        get_params = f"ViSession vi, ViConstString selector, {value}* value"
        get_args = "vi, selector, value"
        set_value = f"{value} value"
    if row.rule == "G10":
        get_params = "ViSession, ViConstString, ViInt32 bufferSize, ViChar value[]"
        get_call = f"{rule.template}({CONSTANT_TEXT.match(row.prop).group(0)}, bufferSize, value)"
    else:
        get_call = (f"{rule.template}<{row.interface}, &{row.interface}::get_{row.prop}>("
                    f"\n        {get_args})")
    lines = [f"ViStatus {row.getter}({get_params}) {{", f"    return {get_call};", "}"]
    if row.writable:
        set_call = (f"{rule.setter}<{row.interface}, &{row.interface}::put_{row.prop}>("
                    f"\n        vi, selector, value)")
        lines += [f"ViStatus {row.setter}(ViSession vi, ViConstString selector, {set_value}) {{",
                  f"    return {set_call};", "}"]
    return lines


def render(rows, source):
    ordered = sorted(rows, key=lambda row: row.attribute_id)
    out = [f"// Generated by tools/codegen/attribute_table.py from {source}; do not edit.",
           "//",
           "// The IVI-C attributes: one getter callback per attribute and one setter per",
           "// read/write attribute, each a call of its rule's template (IviCAttributeRules.h),",
           "// and the table of all attributes sorted by ID.",
           '#include "ivic/IviCAttributeRules.h"',
           "",
           "namespace zelk::ivic {",
           "namespace {",
           ""]
    for row in rows:
        out.append(f"// {row.constant} ({row.attribute_id}): {row.rule}"
                   + (", read/write" if row.writable else ""))
        out += callback_lines(row)
        out.append("")
    out += ["}  // namespace", "",
            f"constexpr IviCAttributeRow kRows[] = {{"]
    for row in ordered:
        code = TYPES[row.vi_type][0]
        setter = f"&{row.setter}" if row.writable else "IviCNoSetter{}"
        out.append(f"    {{{row.constant}, \"{row.constant}\",\n"
                   f"     {{IviCAttributeType::{code}, &{row.getter}, {setter}}}}},")
    out += ["};",
            "",
            "static_assert(std::size(kRows) == kIviCAttributeCount, \"one row per attribute\");",
            "static_assert(CountSetters(kRows) == kIviCSetterCount, \"one setter per read/write \"",
            "                                                         \"attribute\");",
            "static_assert(SortedByUniqueId(kRows), \"IDs ascending, each once\");",
            "static_assert(CallbacksMatchTypes(kRows), \"callbacks of each row's type\");",
            "",
            "std::span<const IviCAttributeRow> IviCAttributeRows() noexcept {",
            "    return kRows;",
            "}",
            "",
            "}  // namespace zelk::ivic"]
    return "\n".join(out) + "\n"


def generate(attributes, idl, include_dirs, channel_table, out):
    model = idl_model.load(idl, include_dirs)
    rows = read_rows(attributes)
    check(rows, model, channel_properties.read_table(channel_table))
    output.write_if_changed(out, render(rows, "ivic/" + os.path.basename(attributes)))


if __name__ == "__main__":
    sys.exit(command_line(generate, "--attributes", "--idl", "--include...",
                          "--channel-properties", "--out"))
