#!/usr/bin/env python3
"""Checks the driver's IDL, as idl_model reads it, against the type library's published shape.

Run by the build: it fails (exit status 1, one line per finding) when
- the counts disagree with the library's interface table (base, virtual-table entries, own
  members and help context of each interface; 19 value enumerations and the error codes; the
  four classes with their interfaces; 131 own members, 175 with the IVI inherent interfaces), or
- a declaration breaks the rules every member follows: HRESULT results; a getter's one output is
  the last parameter, [out, retval] Val; a putter directly follows its getter, with the same index
  parameters, help string and help context, and takes the value as its last [in] parameter;
  methods take [in] and [in, out] parameters only; no explicit member ids, optional or default
  parameters; help strings of at most 255 characters; oleautomation, non-dual interfaces; every
  GUID present and distinct; enumeration members named after their enumeration and numbered from
  1000 (the backplane-connection item excepted).

Usage: check_idl.py --idl <file.idl> [--include <dir> ...] --stamp <file>
The stamp file is written when everything agrees.
"""

import sys

import idl_model
from tables import command_line, raise_findings

LIBRARY = ("ZelkMultifunctionLib", "3.13", 18)

# name: (base, virtual-table entries, own members, help context)
INTERFACES = {
    "IZelkMultifunction": ("IIviDriver", 16, 7, 1),
    "IZelkMultifunctionCounter": ("IUnknown", 4, 1, 37),
    "IZelkMultifunctionCounterChannels": ("IUnknown", 6, 3, 4),
    "IZelkMultifunctionCounterChannel": ("IUnknown", 54, 51, 7),
    "IZelkMultifunctionDac": ("IUnknown", 4, 1, 38),
    "IZelkMultifunctionDacChannels": ("IUnknown", 6, 3, 10),
    "IZelkMultifunctionDacChannel": ("IUnknown", 17, 14, 12),
    "IZelkMultifunctionDio": ("IUnknown", 6, 3, 39),
    "IZelkMultifunctionDioChannels": ("IUnknown", 6, 3, 17),
    "IZelkMultifunctionDioChannel": ("IUnknown", 12, 9, 19),
    "IZelkMultifunctionMeasurement": ("IUnknown", 13, 10, 42),
    "IZelkMultifunctionTrigger": ("IUnknown", 5, 2, 51),
    "IZelkMultifunctionCalibration": ("IUnknown", 13, 10, 53),
    "IZelkMultifunctionCalibrationCounter": ("IUnknown", 12, 9, 118),
    "IZelkMultifunctionCalibrationDac": ("IUnknown", 5, 2, 119),
    "IZelkMultifunctionPlatform": ("IUnknown", 6, 3, 54),
}
OWN_MEMBERS = 131
IVI_INHERENT = {"IIviDriver": 6, "IIviDriverOperation": 20, "IIviComponentIdentity": 3,
                "IIviDriverIdentity": 8, "IIviDriverUtility": 7}
ALL_METHODS = 175

VALUE_ENUMERATIONS = 19
ERROR_ENUMERATION = ("ZelkMultifunctionErrorCodesEnum", 7)
# The one enumeration whose values skip 1000 and 1003.
GAPPED_ENUMERATION = ("ZelkMultifunctionCalibrationCounterBackplaneConnectionItemEnum",
                      [1001, 1002, 1004])

# name: (help context, interface count, default interface)
CLASSES = {
    "ZelkMultifunction": (3, 18, "IZelkMultifunction"),
    "ZelkMultifunctionDacChannel": (15, 1, "IZelkMultifunctionDacChannel"),
    "ZelkMultifunctionCounterChannel": (16, 1, "IZelkMultifunctionCounterChannel"),
    "ZelkMultifunctionDioChannel": (22, 1, "IZelkMultifunctionDioChannel"),
}

HELPSTRING_LIMIT = 255


def check_counts(model, findings):
    library = model.library
    if (library.name, library.version, library.helpcontext) != LIBRARY:
        findings.append(f"library is {library.name} {library.version} help context "
                        f"{library.helpcontext}, expected {LIBRARY}")
    repeated = library.attributes.get("helpstringcontext", library.helpcontext)
    if repeated != library.helpcontext:
        findings.append(f"library help string context {repeated} differs from its help context")
    names = [itf.name for itf in model.interfaces]
    if names != list(INTERFACES):
        findings.append(f"interfaces {names} differ from {list(INTERFACES)}")
    for itf in model.interfaces:
        expected = INTERFACES.get(itf.name)
        actual = (itf.base, itf.slots, len(itf.methods), itf.helpcontext)
        if expected is not None and actual != expected:
            findings.append(f"{itf.name}: (base, slots, own members, help context) = {actual}, "
                            f"expected {expected}")
    own = sum(len(itf.methods) for itf in model.interfaces)
    if own != OWN_MEMBERS:
        findings.append(f"{own} own members, expected {OWN_MEMBERS}")
    inherent = 0
    for name, count in IVI_INHERENT.items():
        try:
            methods = len(model.interface(name).methods)
        except KeyError:
            findings.append(f"IVI inherent interface {name} is not known")
            continue
        inherent += methods
        if methods != count:
            findings.append(f"{name} has {methods} methods, expected {count}")
    if own + inherent != ALL_METHODS:
        findings.append(f"{own + inherent} methods in all, expected {ALL_METHODS}")

    values = [e for e in model.enums if e.name != ERROR_ENUMERATION[0]]
    if len(values) != VALUE_ENUMERATIONS:
        findings.append(f"{len(values)} value enumerations, expected {VALUE_ENUMERATIONS}")
    if not model.enums or model.enums[-1].name != ERROR_ENUMERATION[0] or \
            len(model.enums[-1].members) != ERROR_ENUMERATION[1]:
        findings.append(f"the last enumeration must be {ERROR_ENUMERATION[0]} with "
                        f"{ERROR_ENUMERATION[1]} members")

    classes = [coclass.name for coclass in model.coclasses]
    if classes != list(CLASSES):
        findings.append(f"classes {classes} differ from {list(CLASSES)}")
    for coclass in model.coclasses:
        expected = CLASSES.get(coclass.name)
        defaults = [entry.name for entry in coclass.interfaces if entry.default]
        actual = (coclass.helpcontext, len(coclass.interfaces), defaults[0] if defaults else None)
        if expected is not None and actual != expected:
            findings.append(f"{coclass.name}: (help context, interfaces, default) = {actual}, "
                            f"expected {expected}")

    kinds = [type(item).__name__ for item in model.items]
    expected_kinds = ["Enum"] * (VALUE_ENUMERATIONS + 1) + ["Interface"] * len(INTERFACES) + \
        ["CoClass"] * len(CLASSES)
    if kinds != expected_kinds:
        findings.append("the library must declare its enumerations, then its interfaces, then "
                        "its classes")


def check_enumerations(model, findings):
    for enum in model.enums:
        if enum.name == ERROR_ENUMERATION[0]:
            for member in enum.members:
                if member.value >= 0 or (member.value >> 16) & 0x7FFF != 0x0004:
                    findings.append(f"{member.name}: {member.value & 0xFFFFFFFF:#x} is not an "
                                    "error of facility ITF")
            continue
        stem = enum.name[:-len("Enum")]
        if not enum.name.endswith("Enum") or enum.helpstring is None or enum.helpcontext is None:
            findings.append(f"{enum.name}: needs the Enum suffix, a help string and a help context")
        expected = GAPPED_ENUMERATION[1] if enum.name == GAPPED_ENUMERATION[0] else \
            list(range(1000, 1000 + len(enum.members)))
        if [member.value for member in enum.members] != expected:
            findings.append(f"{enum.name}: values {[m.value for m in enum.members]}")
        for member in enum.members:
            if not member.name.startswith(stem) or member.name == stem:
                findings.append(f"{member.name} is not named after {enum.name}")


def check_interface(itf, findings):
    where = itf.name
    for flag in ("object", "oleautomation"):
        if flag not in itf.attributes:
            findings.append(f"{where}: lacks {flag}")
    for flag in ("dual", "hidden"):
        if flag in itf.attributes:
            findings.append(f"{where}: must not be {flag}")
    if itf.helpstring != f"{itf.name} interface.":
        findings.append(f"{where}: help string {itf.helpstring!r}")
    getter = None
    for method in itf.methods:
        where = f"{itf.name}.{method.cpp_name}"
        if method.return_type != "HRESULT":
            findings.append(f"{where}: returns {method.return_type}")
        if "id" in method.attributes:
            findings.append(f"{where}: carries an explicit id")
        if method.helpstring is None or method.helpcontext is None:
            findings.append(f"{where}: needs a help string and a help context")
        elif len(method.helpstring) > HELPSTRING_LIMIT:
            findings.append(f"{where}: help string of {len(method.helpstring)} characters")
        for param in method.params:
            unsupported = set(param.attributes) - {"in", "out", "retval"}
            if unsupported:
                findings.append(f"{where}: parameter {param.name} has {sorted(unsupported)}")
            if "out" in param.direction and param.pointers == 0:
                findings.append(f"{where}: output {param.name} is no pointer")
        *leading, last = method.params or [None]
        if method.kind == "propget":
            if last is None or (last.name, last.direction, last.retval) != ("Val", "out", True):
                findings.append(f"{where}: a getter ends with [out, retval] Val")
            if any(p.direction != "in" for p in leading):
                findings.append(f"{where}: index parameters must be [in]")
            getter = method
        elif method.kind == "propput":
            if getter is None or getter.name != method.name:
                findings.append(f"{where}: a putter must follow its getter")
            elif last is None or last.direction != "in" or last.retval:
                findings.append(f"{where}: a putter ends with its [in] value")
            else:
                value = getter.params[-1]
                if (last.base_type, last.pointers) != (value.base_type, value.pointers - 1):
                    findings.append(f"{where}: value type {last.type} differs from the getter's")
                if [(p.type, p.name) for p in leading] != \
                        [(p.type, p.name) for p in getter.params[:-1]]:
                    findings.append(f"{where}: index parameters differ from the getter's")
                if (method.helpstring, method.helpcontext) != \
                        (getter.helpstring, getter.helpcontext):
                    findings.append(f"{where}: help string or context differs from the getter's")
            getter = None
        else:
            if any(p.retval or p.direction not in ("in", "in,out") for p in method.params):
                findings.append(f"{where}: a method takes [in] and [in, out] parameters only")
            getter = None


def check_rules(model, findings):
    check_enumerations(model, findings)
    for itf in model.interfaces:
        check_interface(itf, findings)
    for coclass in model.coclasses:
        if "noncreatable" in coclass.attributes:
            findings.append(f"{coclass.name}: the library marks no class noncreatable")
        if not coclass.interfaces or not coclass.interfaces[0].default or \
                sum(entry.default for entry in coclass.interfaces) != 1:
            findings.append(f"{coclass.name}: exactly its first interface is the default")
    guids = [("library", model.library.uuid), ("AppID", model.app_id)]
    guids += [(item.name, item.uuid) for item in model.items]
    seen = {}
    for name, guid in guids:
        if guid is None:
            findings.append(f"{name}: no GUID")
        elif guid in seen:
            findings.append(f"{name}: GUID {guid} also given to {seen[guid]}")
        else:
            seen[guid] = name


def check(idl, include_dirs, stamp):
    model = idl_model.load(idl, include_dirs)
    findings = []
    check_counts(model, findings)
    check_rules(model, findings)
    raise_findings([f"{idl}: {finding}" for finding in findings])
    # The stamp is written on every successful check: the build compares its time.
    with open(stamp, "w", encoding="utf-8") as file:
        file.write(f"{len(model.interfaces)} interfaces, {len(model.enums)} enumerations, "
                   f"{len(model.coclasses)} classes\n")


if __name__ == "__main__":
    sys.exit(command_line(check, "--idl", "--include...", "--stamp"))
