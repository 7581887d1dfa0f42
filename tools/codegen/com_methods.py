#!/usr/bin/env python3
"""Writes the COM classes' methods from the driver's IDL and the method table (driver/methods).

The IDL gives every signature; the table (one `<Interface>.methods` file per interface, one
`<Class>.class` file per class; driver/methods/README.md describes both) adds what the IDL lacks.
A `.methods` file may give a default row (method `*`) for the methods without a row of their own.
From the two this script writes, into the output folder:

  ComForwarding.h       per interface a forwarding base `__<Interface><T, Base>` whose overrides
                        are the entry bodies (one RunComEntry call each), and per class an
                        aggregate `<Class>Interfaces<T>` of the forwarding bases of its map
  <Class>Members.inc    included inside the class: GetInterfaceMap and the bridge declarations
                        (`<Interface>_<method>_Impl`)
  <Class>Bridges.cpp    the generated bridges (forward targets, `self`, `base.`, `collection.`)
                        and the interface map
  ComMethodTable.h      the rows as data, for the tests

It fails (exit status 1, one line per finding, nothing written) when the table and the IDL
disagree: a method without a row (and no default row), a row without a method, rows out of
virtual-table order, an option naming a parameter the method lacks, a conversion the forward
bridges do not know, an interface table without a class, a derived interface whose base has no
table. It fails in the same way when a channel interface's properties (IZelkMultifunction<Kind>
Channel) and the implementation layer's channel property table (implementation/
ChannelProperties.txt) disagree on a property's name, type or read-only flag.

Usage: com_methods.py --idl <file.idl> --tables <dir> --channel-properties <table>
                      --out <dir> [--include <dir> ...]
"""

import os
import re
import sys
from dataclasses import dataclass, field

import channel_properties
import idl_model
import output
from tables import TableError, command_line, raise_findings, read_rows

CHECKS = {"check": True, "skip": False}
STATUSES = {"kept": "Kept", "ignored": "Ignored"}
OPTIONS = {"masked", "inout", "reset", "direct", "ref", "true-only"}
NUMBER_TYPES = {"long": "std::int32_t", "double": "double"}
DEFAULT = "*"  # the method of a default row, and the place of the method's name in its bridge

# A channel property table type -> the IDL type of the property's value ("long" also stands for
# an enumeration).
PROPERTY_TYPES = {"bool": "VARIANT_BOOL", "int32": "long", "double": "double", "text": "BSTR"}


@dataclass
class Row:
    method: str
    check: bool
    bridge: str                  # "special", "self", "base.<Name>", "collection.<Channel>" or
                                 # a forward target
    status: str = None           # "Kept" or "Ignored" for forward targets
    options: dict = field(default_factory=dict)  # parameter name -> set of options
    line: int = 0

    @property
    def kind(self):
        if self.bridge in ("special", "self"):
            return self.bridge
        if self.bridge.startswith("base."):
            return "base"
        if self.bridge.startswith("collection."):
            return "collection"
        return "forward"


@dataclass
class InterfaceTable:
    name: str
    path: str
    rows: list
    default: Row = None          # the row of every method without one of its own

    def row_for(self, method):
        """The method's row: its own, else the default row with the method's name filled in."""
        for row in self.rows:
            if row.method == method:
                return row
        if self.default is None:
            return None
        return Row(method, self.default.check, self.default.bridge.replace(DEFAULT, method),
                   self.default.status, {}, self.default.line)


@dataclass
class ClassTable:
    name: str
    path: str
    leading: list                # [(pointer interface, [answered IIDs' interface names])]
    interfaces: list = field(default_factory=list)  # IDL interfaces with a table, coclass order


def read_interface_table(path):
    name = os.path.splitext(os.path.basename(path))[0]
    table = InterfaceTable(name, path, [])
    for table_row in read_rows(path):
        fields = table_row.fields
        if len(fields) < 3:
            raise table_row.error("a row needs method, check and bridge")
        method, check, bridge = fields[:3]
        if check not in CHECKS:
            raise table_row.error(f"check is 'check' or 'skip', not {check!r}")
        row = Row(method, CHECKS[check], bridge, line=table_row.line)
        rest = fields[3:]
        if row.kind == "forward":
            if not rest or rest[0] not in STATUSES:
                raise table_row.error("a forward target needs 'kept' or 'ignored'")
            row.status = STATUSES[rest[0]]
            rest = rest[1:]
        elif row.kind == "base" and not re.fullmatch(r"base\.[A-Za-z_]\w*", bridge):
            raise table_row.error(f"bad framework member {bridge!r}")
        elif row.kind == "collection" and not re.fullmatch(r"collection\.[A-Za-z_]\w*", bridge):
            raise table_row.error(f"bad channel class {bridge!r}")
        for option in rest:
            parameter, _, value = option.partition(":")
            if not parameter or value not in OPTIONS:
                raise table_row.error(f"bad option {option!r} (parameter:option, options "
                                      f"{', '.join(sorted(OPTIONS))})")
            row.options.setdefault(parameter, set()).add(value)
        # A default row's target names the method by "*": @ImpChannel.* calls the operation of
        # the method's own name.
        target = bridge.replace(DEFAULT, "Name", 1) if method == DEFAULT else bridge
        if row.kind == "forward" and not re.fullmatch(r"(@?[A-Za-z_]\w*\.)*[A-Za-z_]\w*", target):
            raise table_row.error(f"bad forward target {bridge!r}")
        if method != DEFAULT:
            table.rows.append(row)
        elif table.default is not None:
            raise table_row.error(f"a second default row (the first is line {table.default.line})")
        elif row.kind != "forward" or row.options:
            raise table_row.error("a default row is a forward target without options")
        else:
            table.default = row
    return table


def read_class_table(path):
    name = os.path.splitext(os.path.basename(path))[0]
    leading = []
    for table_row in read_rows(path):
        pointer, colon, answered = " ".join(table_row.fields).partition(":")
        pointer = pointer.strip()
        iids = answered.split() if colon else [pointer]
        if not re.fullmatch(r"[A-Za-z_]\w*", pointer) or not iids:
            raise table_row.error("expected 'Pointer' or 'Pointer: IID ...'")
        leading.append((pointer, iids))
    return ClassTable(name, path, leading)


# ---- Checks against the IDL ------------------------------------------------------------------

def trace_name(method, param):
    """The name of a parameter in error reports and traces: "val" for a property's value."""
    if method.kind == "propget" and param.retval:
        return "val"
    if method.kind == "propput" and param is method.params[-1]:
        return "val"
    return param.name


def check_tables(model, interfaces, classes):
    findings = []
    coclass_of = {}
    for table in classes.values():
        try:
            coclass = model.coclass(table.name)
        except KeyError:
            findings.append(f"{table.path}: no coclass {table.name} in the IDL")
            continue
        for entry in coclass.interfaces:
            coclass_of.setdefault(entry.name, []).append(table.name)
            if entry.name in interfaces:
                table.interfaces.append(entry.name)
    for name, table in interfaces.items():
        try:
            itf = model.interface(name)
        except KeyError:
            findings.append(f"{table.path}: no interface {name} in the IDL")
            continue
        if name not in coclass_of:
            findings.append(f"{table.path}: {name} belongs to no class with a .class file")
        if itf.base != "IUnknown" and itf.base not in interfaces:
            findings.append(f"{table.path}: the base {itf.base} of {name} has no table")
        findings.extend(check_rows(model, itf, table))
    return findings


def check_rows(model, itf, table):
    findings = []
    methods = {method.cpp_name: method for method in itf.methods}
    rows = {row.method: row for row in table.rows}
    for row in table.rows:
        where = f"{table.path}:{row.line}"
        if sum(other.method == row.method for other in table.rows) > 1:
            findings.append(f"{where}: {row.method} has more than one row")
        method = methods.get(row.method)
        if method is None:
            findings.append(f"{where}: {itf.name} has no method {row.method}")
            continue
        names = {param.name for param in method.params}
        for parameter, options in row.options.items():
            if parameter not in names:
                findings.append(f"{where}: {row.method} has no parameter {parameter}")
                continue
            param = next(p for p in method.params if p.name == parameter)
            findings.extend(f"{where}: {message}" for message in
                            check_options(model, row, param, options))
        if row.kind == "self":
            outs = [p for p in method.params if p.direction != "in"]
            if (len(method.params) != 1 or len(outs) != 1 or
                    model.type_kind(outs[0].base_type) != "interface" or outs[0].pointers != 2):
                findings.append(f"{where}: 'self' needs one interface pointer output")
        if row.kind == "forward":
            findings.extend(forward_findings(model, method, where))
    for method in itf.methods:
        if method.cpp_name in rows:
            continue
        if table.default is None:
            findings.append(f"{table.path}: no row for {itf.name}.{method.cpp_name}")
        else:
            findings.extend(forward_findings(model, method, f"{table.path}:{table.default.line}"))
    order = [row.method for row in table.rows if row.method in methods]
    expected = [method.cpp_name for method in itf.methods if method.cpp_name in rows]
    if order != expected and not findings:
        findings.append(f"{table.path}: rows are not in virtual-table order "
                        f"(expected {', '.join(expected)})")
    return findings


def check_channel_properties(model, properties):
    """Findings where a channel interface of the IDL and the channel property table disagree: a
    property that one has and the other lacks, a value of another type, a put method that a
    read-only row does not have or a writable row needs."""
    findings = []
    for kind in channel_properties.KINDS:
        rows = channel_properties.properties(properties, kind)
        name = channel_properties.com_interface(kind)
        try:
            itf = model.interface(name)
        except KeyError:
            findings.append(f"{rows[0].where}: the IDL has no interface {name} for the {kind} "
                            "channel properties")
            continue
        getters = {method.name: method for method in itf.methods if method.kind == "propget"}
        putters = {method.name: method for method in itf.methods if method.kind == "propput"}
        for row in rows:
            getter = getters.get(row.name)
            if getter is None:
                findings.append(f"{row.where}: {name} has no property {row.name}")
                continue
            value_type = getter.params[-1].base_type
            idl_type = "long" if model.type_kind(value_type) == "enum" else value_type
            if idl_type != PROPERTY_TYPES[row.type]:
                findings.append(f"{row.where}: {kind} {row.name} is {row.type}, the IDL's "
                                f"{name}.{row.name} ({getter.where}) takes {value_type}")
            if row.has_setter and row.name not in putters:
                findings.append(f"{row.where}: {kind} {row.name} can be set, the IDL's {name} "
                                f"has no put_{row.name} ({getter.where})")
            if not row.has_setter and row.name in putters:
                findings.append(f"{row.where}: {kind} {row.name} is read-only, the IDL's {name} "
                                f"has put_{row.name} ({putters[row.name].where})")
        listed = {row.name for row in rows}
        for prop, getter in getters.items():
            if prop not in listed:
                findings.append(f"{getter.where}: {name}.{prop} has no {kind} row in "
                                f"{rows[0].path}")
    return findings


def check_options(model, row, param, options):
    messages = []
    kind = model.type_kind(param.base_type)
    output = param.direction != "in"
    for option in sorted(options):
        if option == "masked" and (output or param.base_type != "long"):
            messages.append(f"{param.name}: only a long input can be masked")
        if option == "inout" and param.direction != "in,out":
            messages.append(f"{param.name}: 'inout' is for in-out parameters")
        if option == "reset" and param.direction != "in,out":
            messages.append(f"{param.name}: 'reset' is for in-out parameters")
        if option in ("direct", "ref") and not output:
            messages.append(f"{param.name}: '{option}' is for outputs")
        if option == "direct" and param.base_type == "BSTR":
            messages.append(f"{param.name}: a text output cannot go to the operation directly")
        if option == "true-only" and (output or param.base_type != "VARIANT_BOOL"):
            messages.append(f"{param.name}: 'true-only' is for VARIANT_BOOL inputs")
        if option in ("reset", "direct", "ref", "true-only") and row.kind != "forward":
            messages.append(f"{param.name}: '{option}' is for forward targets")
        if kind == "interface" and option != "inout":
            messages.append(f"{param.name}: no option for interface pointers")
    if "reset" in options and "direct" in options:
        messages.append(f"{param.name}: 'reset' and 'direct' exclude each other")
    return messages


def forward_findings(model, method, where):
    findings = []
    for param in method.params:
        problem = forward_problem(model, param)
        if problem:
            findings.append(f"{where}: {method.cpp_name}: {problem}; use a special bridge")
    return findings


def forward_problem(model, param):
    kind = model.type_kind(param.base_type)
    pointers = param.pointers - (0 if param.direction == "in" else 1)
    if kind == "interface":
        return f"{param.name} is an interface pointer"
    if param.base_type.startswith("SAFEARRAY"):
        return f"{param.name} is an array"
    if pointers != 0 or (kind == "base" and
                         param.base_type not in ("VARIANT_BOOL", "BSTR", "long", "double")):
        return f"{param.name} has a type the forward bridges do not convert"
    return None


# ---- C++ text ------------------------------------------------------------------------------

def banner(what):
    """The first comment lines of a written file: where it comes from, and what it holds."""
    return ["// Generated by tools/codegen/com_methods.py from ZelkMultifunction.idl and",
            "// driver/methods: do not edit.", f"// {what}"]


def cpp_type(model, param):
    base = "SAFEARRAY*" if param.base_type.startswith("SAFEARRAY") else param.base_type
    if model.type_kind(param.base_type) == "enum":
        # The type library's enumeration, not the implementation layer's namesake in zelk::.
        base = "::" + base
    return base + "*" * param.pointers


def signature(model, method):
    return ", ".join(f"{cpp_type(model, p)} {p.name}" for p in method.params)


def arguments(method):
    return ", ".join(p.name for p in method.params)


def bridge_name(itf, method):
    return f"{itf.name}_{method.cpp_name}_Impl"


def entry_parameter(method, row, param):
    """The parameter's descriptor in the entry body: its checks and its trace record."""
    name = trace_name(method, param)
    options = row.options.get(param.name, set())
    if "masked" in options:
        return f'framework::Password("{name}")'
    if param.direction == "in,out" and "inout" in options:
        return f'InOut("{name}", {param.name}, framework::TraceDirection::InOut)'
    form = {"in": "In", "out": "Out", "in,out": "InOut"}[param.direction]
    return f'{form}("{name}", {param.name})'


def forwarding_bases(model, interfaces):
    lines = []
    done = set()

    def emit(name):
        if name in done:
            return
        itf = model.interface(name)
        if itf.base != "IUnknown":
            emit(itf.base)
        done.add(name)
        table = interfaces[name]
        parent = "Base" if itf.base == "IUnknown" else f"__{itf.base}<T, Base>"
        lines.append(f"// {name}: entry bodies ({os.path.basename(interfaces[name].path)}).")
        lines.append(f"template <class T, class Base = {name}>")
        lines.append(f"class __{name} : public {parent} {{")
        lines.append("public:")
        for method in itf.methods:
            row = table.row_for(method.cpp_name)
            check = "Initialized" if row.check else "SkipInitialized"
            params = [entry_parameter(method, row, p) for p in method.params]
            lines.append(f"    HRESULT STDMETHODCALLTYPE {method.cpp_name}({signature(model, method)})"
                         f" override {{")
            lines.append("        T& self = static_cast<T&>(*this);")
            lines.append(f'        return RunComEntry<IID_{name}, "{name}", "{method.cpp_name}">(')
            lines.append(f"            self, EntryCheck::{check},")
            call = f"[&] {{ return self.{bridge_name(itf, method)}({arguments(method)}); }}"
            lines.append(f"            {call}" + ("," if params else ");"))
            for index, param in enumerate(params):
                lines.append(f"            {param}" + ("," if index + 1 < len(params) else ");"))
            lines.append("    }")
        lines.append("};")
        lines.append("")

    for name in interfaces:
        emit(name)
    return lines


def pointer_interfaces(model, table):
    """For each interface of the class's map, the interface whose pointer answers it: the most
    derived interface of the map whose base chain holds it."""
    def chain(name):
        names = []
        while name != "IUnknown":
            names.append(name)
            name = model.interface(name).base
        return names

    answer = {}
    for name in table.interfaces:
        best = name
        for other in table.interfaces:
            if name in chain(other) and len(chain(other)) > len(chain(best)):
                best = other
        answer[name] = best
    return answer


def class_forwarding(model, table):
    answer = pointer_interfaces(model, table)
    leaves = []
    for name in table.interfaces:
        if answer[name] not in leaves:
            leaves.append(answer[name])
    lines = [f"// The forwarding bases of {table.name}'s interfaces, in the order of its map."]
    lines.append("template <class T>")
    bases = [f"public __{leaf}<T>" for leaf in leaves] or ["public IUnknown"]
    lines.append(f"class {table.name}Interfaces")
    lines += [("    : " if index == 0 else "      ") + base + ("," if index + 1 < len(bases) else "")
              for index, base in enumerate(bases)]
    lines.append("{};")
    lines.append("")
    return lines


def write_forwarding(model, interfaces, classes):
    lines = banner("The forwarding bases: each override is the method's entry body, one "
                   "RunComEntry call\n// that ends in the bridge of the class T.") + [
        "#pragma once",
        "",
        "#include <windows.h>",
        "",
        "#include \"ZelkMultifunction.h\"",
        "#include \"framework/ComEntry.h\"",
        "",
        "namespace zelk::driver {",
        "",
        "using framework::EntryCheck;",
        "using framework::In;",
        "using framework::InOut;",
        "using framework::Out;",
        "using framework::RunComEntry;",
        "",
        f"// The version of {model.library.name}, for the classes' class information.",
        f"inline constexpr WORD kTypeLibraryMajorVersion = {model.library.major};",
        f"inline constexpr WORD kTypeLibraryMinorVersion = {model.library.minor};",
        "",
    ]
    lines += forwarding_bases(model, interfaces)
    for table in classes.values():
        lines += class_forwarding(model, table)
    lines.append("}  // namespace zelk::driver")
    return lines


def write_members(model, interfaces, table):
    lines = banner(f"Included inside the declaration of {table.name}: its interface map and one "
                   "bridge per method.") + [
        "static std::span<const zelk::com::InterfaceEntry> GetInterfaceMap();",
    ]
    for name in table.interfaces:
        itf = model.interface(name)
        lines.append(f"// {name}")
        for method in itf.methods:
            lines.append(f"virtual HRESULT {bridge_name(itf, method)}({signature(model, method)});")
    return lines


def forward_body(model, itf, method, row):
    """The lines of a forward bridge's lambda body."""
    path = row.bridge.split(".")
    operation, objects = path[-1], path[:-1]
    if not objects:
        target = f"imp.{operation}"
    elif objects[0].startswith("@"):
        # @Function(imp) gives the object by reference; the members after it are pointers.
        parts = objects[1:] + [operation]
        target = f"{objects[0][1:]}(imp)" + "".join(
            ("." if index == 0 else "->") + part for index, part in enumerate(parts))
    else:
        target = "imp." + "->".join(objects) + f"->{operation}"
    before, call_args, after = [], [], []
    for param in method.params:
        options = row.options.get(param.name, set())
        kind = model.type_kind(param.base_type)
        name = param.name
        if param.direction == "in":
            if param.base_type == "VARIANT_BOOL":
                call_args.append(f"{name} == VARIANT_TRUE" if "true-only" in options
                                 else f"{name} != VARIANT_FALSE")
            elif param.base_type == "BSTR":
                call_args.append(f"TextIn({name})")
            elif kind == "enum" or param.base_type == "long":
                call_args.append(f"static_cast<std::int32_t>({name})")
            else:
                call_args.append(name)
            continue
        if "direct" in options:
            call_args.append(f"*{name}" if "ref" in options else name)
            continue
        if param.base_type == "VARIANT_BOOL":
            local_type, initial = "bool", "false"
        elif param.base_type == "BSTR":
            local_type, initial = "std::string", None
        elif kind == "enum" or param.base_type == "long":
            local_type, initial = "std::int32_t", "0"
        else:
            local_type, initial = NUMBER_TYPES.get(param.base_type, param.base_type), "0.0"
        local = f"{name[0].lower()}{name[1:]}Value"
        before.append(f"{local_type} {local}" + ("{};" if initial is None else f" = {initial};"))
        call_args.append(local if "ref" in options else f"&{local}")
        after.append(f"outputs.Store({name}, {local});")
    call = f"{target}({', '.join(call_args)})"
    if not after:
        return [f"return {call};"]
    return before + [f"const std::int32_t status = {call};"] + after + ["return status;"]


def bridge_body(model, itf, method, row):
    """What a generated bridge does, for its comment, and the lines of its body."""
    if row.kind == "self":
        out = method.params[0]
        return (f"this object's {out.base_type}",
                [f"    return com::QueryInterfaceFromMap(this, IID_{out.base_type},",
                 f"                                      reinterpret_cast<void**>({out.name}));"])
    if row.kind == "collection":
        channel = row.bridge.split(".", 1)[1]
        arguments_of = ", ".join(["*this"] + [p.name for p in method.params])
        return (f"the collection of {channel}",
                [f"    return ChannelCollection<{channel}>::{method.cpp_name}({arguments_of});"])
    if row.kind == "base":
        member = row.bridge.split(".", 1)[1]
        return (f"the framework's {member}",
                [f"    return framework::CDriver::{member}({arguments(method)});"])
    resets = [p.name for p in method.params if "reset" in row.options.get(p.name, set())]
    body = forward_body(model, itf, method, row)
    outputs = "BridgeOutputs& outputs" if any("outputs." in text for text in body) else \
        "BridgeOutputs&"
    return (f"{row.bridge}, status {row.status.lower()}",
            [f"    ResetOutput({reset});" for reset in resets] +
            [f"    return Forward(BridgeStatus::{row.status}, "
             f"[&](ImpMultifunction& imp, {outputs}) {{"] +
            [f"        {text}" for text in body] + ["    });"])


def write_bridges(model, interfaces, table):
    answer = pointer_interfaces(model, table)
    cls = table.name
    lines = banner(f"{cls}'s generated bridges and its interface map; the bridges marked "
                   "special in the\n// table are written by hand.") + [
        f"#include \"driver/{cls}Class.h\"",
        "",
        "#include <cstdint>",
        "#include <span>",
        "#include <string>",
        "",
        "#include \"com/com_object.h\"",
        "#include \"driver/BridgeSupport.h\"",
        "#include \"driver/ImplementationHeaders.h\"",
        "",
        "namespace zelk::driver {",
        "",
        f"std::span<const com::InterfaceEntry> {cls}::GetInterfaceMap() {{",
        "    static const com::InterfaceEntry map[] = {",
    ]
    for pointer, iids in table.leading:
        for iid in iids:
            lines.append(f"        com::InterfaceEntryOf<{cls}, {pointer}>(IID_{iid}),")
    for name in table.interfaces:
        lines.append(f"        com::InterfaceEntryOf<{cls}, {answer[name]}>(IID_{name}),")
    lines += ["    };", "    return map;", "}", ""]
    for name in table.interfaces:
        itf = model.interface(name)
        for method in itf.methods:
            row = interfaces[name].row_for(method.cpp_name)
            if row.kind == "special":
                continue
            what, body = bridge_body(model, itf, method, row)
            head = f"HRESULT {cls}::{bridge_name(itf, method)}({signature(model, method)}) {{"
            lines += [f"// {name}.{method.cpp_name}: {what}.", head] + body + ["}", ""]
    lines.append("}  // namespace zelk::driver")
    return lines


def write_method_table(model, interfaces, classes):
    lines = banner("The method table as data for the tests: per method its interface, "
                   "virtual-table slot,\n// initialised check, bridge and parameters (with the "
                   "names the entry body reports and traces).") + [
        "#pragma once",
        "",
        "#include <windows.h>",
        "",
        "#include \"ZelkMultifunction.h\"",
        "",
        "namespace zelk::driver::table {",
        "",
        "enum class Direction { In, Out, InOut };",
        "",
        "struct ParameterRow {",
        "    const char* name;       // as the IDL names it",
        "    const char* traceName;  // in reports and traces (\"val\" for a property's value)",
        "    Direction direction;",
        "    bool reset;             // an in-out output emptied before the call",
        "};",
        "",
        "struct MethodRow {",
        "    const char* className;",
        "    const char* interfaceName;",
        "    const IID* iid;",
        "    const char* method;  // get_X, put_X or the name",
        "    int slot;            // virtual-table entry, IUnknown's three included",
        "    bool checksInitialized;",
        "    const char* bridge;  // as the table gives it",
        "    int parameterCount;",
        "    ParameterRow parameters[8];",
        "};",
        "",
        "struct MapRow {",
        "    const char* className;",
        "    const char* interfaceName;  // the IID answered",
        "    const IID* iid;",
        "    const char* pointer;  // the interface whose pointer answers it",
        "};",
        "",
        "inline const MethodRow kMethods[] = {",
    ]
    directions = {"in": "In", "out": "Out", "in,out": "InOut"}
    for table in classes.values():
        for name in table.interfaces:
            itf = model.interface(name)
            for method in itf.methods:
                row = interfaces[name].row_for(method.cpp_name)
                if len(method.params) > 8:
                    raise TableError(f"{name}.{method.cpp_name}: more than 8 parameters")
                params = ", ".join(
                    f'{{"{p.name}", "{trace_name(method, p)}", Direction::{directions[p.direction]}'
                    f', {"true" if "reset" in row.options.get(p.name, set()) else "false"}}}'
                    for p in method.params)
                lines.append(f'    {{"{table.name}", "{name}", &IID_{name}, "{method.cpp_name}", '
                             f'{method.slot}, {"true" if row.check else "false"}, '
                             f'"{row.bridge}", {len(method.params)}, {{{params}}}}},')
    lines += ["};", "", "inline const MapRow kInterfaceMaps[] = {"]
    for table in classes.values():
        answer = pointer_interfaces(model, table)
        for pointer, iids in table.leading:
            for iid in iids:
                lines.append(f'    {{"{table.name}", "{iid}", &IID_{iid}, "{pointer}"}},')
        for name in table.interfaces:
            lines.append(f'    {{"{table.name}", "{name}", &IID_{name}, "{answer[name]}"}},')
    lines += ["};", "", "}  // namespace zelk::driver::table"]
    return lines


def generate(idl, include_dirs, tables_dir, channel_table, out_dir):
    model = idl_model.load(idl, include_dirs)
    interfaces, classes = {}, {}
    for entry in sorted(os.listdir(tables_dir)):
        path = os.path.join(tables_dir, entry)
        if entry.endswith(".methods"):
            table = read_interface_table(path)
            interfaces[table.name] = table
        elif entry.endswith(".class"):
            table = read_class_table(path)
            classes[table.name] = table
    findings = check_tables(model, interfaces, classes)
    findings += check_channel_properties(model, channel_properties.read_table(channel_table))
    raise_findings(findings)
    # Interfaces in the order of the classes' maps (bases before the interfaces derived from
    # them, as the forwarding bases need).
    ordered = {}
    for table in classes.values():
        for name in table.interfaces:
            ordered[name] = interfaces[name]
    outputs = {"ComForwarding.h": write_forwarding(model, ordered, classes),
               "ComMethodTable.h": write_method_table(model, ordered, classes)}
    for table in classes.values():
        outputs[f"{table.name}Members.inc"] = write_members(model, ordered, table)
        outputs[f"{table.name}Bridges.cpp"] = write_bridges(model, ordered, table)
    output.write_files(out_dir, {name: "\n".join(lines) + "\n" for name, lines in outputs.items()})
    return sorted(outputs)


if __name__ == "__main__":
    sys.exit(command_line(generate, "--idl", "--include...", "--tables", "--channel-properties",
                          "--out"))
