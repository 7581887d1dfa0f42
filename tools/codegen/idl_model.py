#!/usr/bin/env python3
"""Reads the driver's IDL into a plain model for the build's generators and checks.

The reader understands the subset of IDL that driver/resources/ZelkMultifunction.idl and the IDL
files it imports use: import, importlib, cpp_quote, midl_pragma warning, forward and full
interface declarations, typedef'd enumerations, a library block and coclasses, with attribute
lists on all of them.
Anything else is an error, so that a construct the model does not know is never skipped silently.

Data model (all lists keep declaration order):

  Model
    library       Library: name, uuid, version ("3.13"), major, minor, helpstring, helpfile,
                  helpcontext, importlibs (file names), attributes
    enums         [Enum]       the library's enumerations, the error codes included
    interfaces    [Interface]  the library's own interfaces (imported ones are not listed)
    coclasses     [CoClass]
    items         every library entry (Enum, Interface, CoClass) in declaration order
    external      {name: Interface}  interfaces declared by imported IDL files
    app_id        the GUID of "APPID_<name>" given in a cpp_quote, or None
    interface(name), enum(name), coclass(name)   look-ups (external interfaces included)
    type_kind(base_type)   "enum", "interface" or "base" (BSTR, long, double, VARIANT_BOOL, ...)

  Enum: name, uuid, helpstring, helpcontext, attributes, members [EnumMember(name, value)]
        value is the signed 32-bit value (so 0x80044214 reads as -2147204588)
  Interface: name, uuid, base (name), helpstring, helpcontext, attributes, methods [Method],
        depth (IUnknown 0, an interface derived from IUnknown 1, ...), inherited_slots (virtual-
        table entries before its own, IUnknown's three included), slots (all entries)
  Method: name, kind ("method", "propget", "propput"), helpstring, helpcontext, attributes,
        return_type ("HRESULT"), params [Param], interface (name), index (0-based among the
        interface's own members), slot (0-based virtual-table entry), member_id (the dispatch id
        the type library reports), cpp_name (get_X, put_X or X), where ("file:line" of its
        declaration, for findings)
  Param: name, type (as written: "long*", "SAFEARRAY(double)*"), base_type ("long",
        "SAFEARRAY(double)", an enumeration or interface name), pointers (count of "*"),
        direction ("in", "out" or "in,out"), retval (bool), attributes
  CoClass: name, uuid, helpstring, helpcontext, attributes, interfaces [CoClassInterface(name,
        default)]

attributes is a dict from attribute name to its value: None for a flag such as oleautomation,
the text of a string or GUID, an int for a number, "3.13" for version.

Member ids follow the rule widl applies when no id is given: 0x60000000 + depth x 0x10000 + the
position of the first own member with the same name (so a putter has its getter's id); an
explicit [id(n)] is taken as it stands.

Use: model = idl_model.load(path, include_dirs) (imports are looked up beside the file and in
include_dirs; imports found nowhere, such as the system's oaidl.idl, are skipped). Run as a
script it prints a summary of the model.
"""

import os
import re
import sys
from dataclasses import dataclass, field

from tables import TableError

IUNKNOWN_SLOTS = 3
BUILTIN_INTERFACES = {"IUnknown": (0, IUNKNOWN_SLOTS)}  # name -> (depth, slots)
BASE_TYPES = {"HRESULT", "BSTR", "VARIANT_BOOL", "long", "short", "double", "float", "int",
              "unsigned", "BYTE", "DATE", "VARIANT", "SAFEARRAY(double)", "void"}


class IdlError(TableError):
    """A construct the reader does not accept, or a name it does not know."""


@dataclass
class EnumMember:
    name: str
    value: int


@dataclass
class Enum:
    name: str
    uuid: str
    helpstring: str
    helpcontext: int
    attributes: dict
    members: list


@dataclass
class Param:
    name: str
    type: str
    base_type: str
    pointers: int
    direction: str
    retval: bool
    attributes: dict


@dataclass
class Method:
    name: str
    kind: str
    helpstring: str
    helpcontext: int
    attributes: dict
    return_type: str
    params: list
    interface: str = ""
    index: int = 0
    slot: int = 0
    member_id: int = 0
    where: str = ""

    @property
    def cpp_name(self):
        prefix = {"propget": "get_", "propput": "put_"}.get(self.kind, "")
        return prefix + self.name


@dataclass
class Interface:
    name: str
    uuid: str
    base: str
    helpstring: str
    helpcontext: int
    attributes: dict
    methods: list
    depth: int = 0
    inherited_slots: int = 0

    @property
    def slots(self):
        return self.inherited_slots + len(self.methods)


@dataclass
class CoClassInterface:
    name: str
    default: bool


@dataclass
class CoClass:
    name: str
    uuid: str
    helpstring: str
    helpcontext: int
    attributes: dict
    interfaces: list


@dataclass
class Library:
    name: str
    uuid: str
    version: str
    helpstring: str
    helpfile: str
    helpcontext: int
    attributes: dict
    importlibs: list = field(default_factory=list)

    @property
    def major(self):
        return int(self.version.split(".")[0])

    @property
    def minor(self):
        parts = self.version.split(".")
        return int(parts[1]) if len(parts) > 1 else 0


@dataclass
class Model:
    library: Library = None
    enums: list = field(default_factory=list)
    interfaces: list = field(default_factory=list)
    coclasses: list = field(default_factory=list)
    items: list = field(default_factory=list)
    external: dict = field(default_factory=dict)
    app_id: str = None

    def interface(self, name):
        for itf in self.interfaces:
            if itf.name == name:
                return itf
        if name in self.external:
            return self.external[name]
        raise KeyError(name)

    def enum(self, name):
        for item in self.enums:
            if item.name == name:
                return item
        raise KeyError(name)

    def coclass(self, name):
        for item in self.coclasses:
            if item.name == name:
                return item
        raise KeyError(name)

    def type_kind(self, base_type):
        if any(item.name == base_type for item in self.enums):
            return "enum"
        if base_type in BUILTIN_INTERFACES or base_type in self.external or any(
                itf.name == base_type for itf in self.interfaces):
            return "interface"
        return "base"


# Tokens.

_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<guid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})
  | (?P<number>0[xX][0-9A-Fa-f]+|\d+(?:\.\d+)?)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<punct>[\[\](){};,:*=\-])
""", re.S | re.X)


@dataclass
class _Token:
    kind: str
    text: str
    line: int


def _tokenize(text, path):
    tokens, position, line = [], 0, 1
    while position < len(text):
        match = _TOKEN.match(text, position)
        if match is None:
            raise IdlError(f"{path}:{line}: unexpected character {text[position]!r}")
        kind = match.lastgroup
        if kind not in ("space", "comment"):
            tokens.append(_Token(kind, match.group(), line))
        line += match.group().count("\n")
        position = match.end()
    return tokens


def _unquote(text):
    return re.sub(r"\\(.)", r"\1", text[1:-1])


def _signed32(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value & 0x80000000 else value


class _Parser:
    def __init__(self, path, include_dirs, model, imported, seen):
        self.path = path
        self.include_dirs = include_dirs
        self.model = model
        self.imported = imported  # declarations of an imported file go to model.external
        self.seen = seen
        with open(path, encoding="utf-8") as file:
            self.tokens = _tokenize(file.read(), path)
        self.position = 0

    # Token helpers.

    def error(self, message):
        line = self.tokens[min(self.position, len(self.tokens) - 1)].line if self.tokens else 0
        return IdlError(f"{self.path}:{line}: {message}")

    def peek(self, offset=0):
        index = self.position + offset
        return self.tokens[index] if index < len(self.tokens) else None

    def at(self, text):
        token = self.peek()
        return token is not None and token.text == text

    def take(self, text=None, kind=None):
        token = self.peek()
        if token is None:
            raise self.error("unexpected end of file")
        if (text is not None and token.text != text) or (kind is not None and token.kind != kind):
            raise self.error(f"expected {text or kind}, found {token.text!r}")
        self.position += 1
        return token

    def accept(self, text):
        if self.at(text):
            self.position += 1
            return True
        return False

    # Grammar.

    def parse(self):
        while self.peek() is not None:
            self.statement(in_library=False)

    def statement(self, in_library):
        if self.accept(";"):
            return
        token = self.peek()
        if token.text == "import":
            self.import_statement()
        elif token.text == "importlib":
            self.take("importlib")
            self.take("(")
            name = _unquote(self.take(kind="string").text)
            self.take(")")
            self.take(";")
            if not in_library:
                raise self.error("importlib outside a library")
            if not self.imported:
                self.model.library.importlibs.append(name)
        elif token.text == "cpp_quote":
            self.take("cpp_quote")
            self.take("(")
            self.cpp_quote(_unquote(self.take(kind="string").text))
            self.take(")")
        elif token.text == "midl_pragma":
            self.take("midl_pragma")  # compiler settings such as warning(disable: n)
            self.take("warning")
            self.take("(")
            while not self.accept(")"):
                self.take()
        elif token.text == "typedef":
            self.typedef(in_library)
        else:
            attributes = self.attribute_list() if self.at("[") else {}
            keyword = self.take(kind="ident").text
            if keyword == "interface":
                self.interface(attributes, in_library)
            elif keyword == "library" and not in_library:
                self.library(attributes)
            elif keyword == "coclass" and in_library:
                self.coclass(attributes)
            else:
                raise self.error(f"unsupported declaration {keyword!r}")

    def import_statement(self):
        self.take("import")
        names = [_unquote(self.take(kind="string").text)]
        while self.accept(","):
            names.append(_unquote(self.take(kind="string").text))
        self.take(";")
        for name in names:
            for folder in [os.path.dirname(self.path)] + list(self.include_dirs):
                candidate = os.path.join(folder, name)
                if os.path.isfile(candidate):
                    real = os.path.realpath(candidate)
                    if real not in self.seen:
                        self.seen.add(real)
                        _Parser(candidate, self.include_dirs, self.model, True, self.seen).parse()
                    break

    def cpp_quote(self, text):
        match = re.search(r"APPID_\w+\s*=\s*\{\s*0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+),\s*"
                          r"0x([0-9A-Fa-f]+),\s*\{([^}]*)\}", text)
        if match and not self.imported:
            data4 = [int(part, 16) for part in re.findall(r"0x([0-9A-Fa-f]+)", match.group(4))]
            if len(data4) != 8:
                raise self.error("the AppID needs eight bytes after its first three fields")
            self.model.app_id = "{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{}".format(
                int(match.group(1), 16), int(match.group(2), 16), int(match.group(3), 16),
                data4[0], data4[1], "".join(f"{b:02X}" for b in data4[2:]))

    def attribute_list(self):
        self.take("[")
        attributes = {}
        while True:
            name = self.take(kind="ident").text
            value = None
            if self.accept("("):
                value = self.attribute_value()
                self.take(")")
            if name in attributes:
                raise self.error(f"attribute {name} given twice")
            attributes[name] = value
            if self.accept("]"):
                return attributes
            self.take(",")

    def attribute_value(self):
        token = self.peek()
        if token.kind == "string":
            self.position += 1
            return _unquote(token.text)
        if token.kind == "guid":
            self.position += 1
            return token.text.upper()
        if token.kind == "number":
            self.position += 1
            return token.text if "." in token.text else int(token.text, 0)
        if token.kind == "ident" and self.peek(1) is not None and self.peek(1).text == ")":
            self.position += 1
            return token.text
        raise self.error(f"unsupported attribute value {token.text!r}")

    def typedef(self, in_library):
        self.take("typedef")
        attributes = self.attribute_list() if self.at("[") else {}
        self.take("enum")
        name = self.take(kind="ident").text
        self.take("{")
        members, value = [], -1
        while not self.accept("}"):
            member = self.take(kind="ident").text
            value = self.enum_value() if self.accept("=") else value + 1
            members.append(EnumMember(member, value))
            if not self.accept(","):
                self.take("}")
                break
        alias = self.take(kind="ident").text
        self.take(";")
        if alias != name:
            raise self.error(f"enumeration {name} is typedef'd as {alias}")
        if not in_library:
            raise self.error(f"enumeration {name} outside the library")
        enum = Enum(name, attributes.get("uuid"), attributes.get("helpstring"),
                    attributes.get("helpcontext"), attributes, members)
        self.model.enums.append(enum)
        self.model.items.append(enum)

    def enum_value(self):
        if self.at("(") and self.peek(1).kind == "ident" and self.peek(2).text == ")":
            self.position += 3  # a cast such as (long)
        negative = self.accept("-")
        token = self.take(kind="number")
        value = int(token.text, 0)
        return _signed32(-value if negative else value)

    def interface(self, attributes, in_library):
        name = self.take(kind="ident").text
        if self.accept(";"):
            if in_library and not attributes and not self.imported:
                self.library_reference(name)
            return
        self.take(":")
        base = self.take(kind="ident").text
        self.take("{")
        methods = []
        while not self.accept("}"):
            methods.append(self.method())
        self.accept(";")
        itf = Interface(name, attributes.get("uuid"), base, attributes.get("helpstring"),
                        attributes.get("helpcontext"), attributes, methods)
        if self.imported:
            self.model.external[name] = itf
        else:
            if any(item.name == name for item in self.model.interfaces):
                raise self.error(f"interface {name} declared twice")
            self.model.interfaces.append(itf)
            if in_library:
                self.model.items.append(itf)

    def library_reference(self, name):
        # "interface X;" inside the library lists an interface declared before it.
        for itf in self.model.interfaces:
            if itf.name == name and itf not in self.model.items:
                self.model.items.append(itf)
                return

    def method(self):
        where = f"{self.path}:{self.peek().line}"
        attributes = self.attribute_list() if self.at("[") else {}
        return_type = self.take(kind="ident").text
        name = self.take(kind="ident").text
        self.take("(")
        params = []
        if self.at("void") and self.peek(1).text == ")":
            self.position += 1
        while not self.accept(")"):
            params.append(self.param())
            if not self.accept(","):
                self.take(")")
                break
        self.take(";")
        kind = "propget" if "propget" in attributes else \
            "propput" if "propput" in attributes else "method"
        if "propputref" in attributes:
            raise self.error(f"propputref is not supported ({name})")
        return Method(name, kind, attributes.get("helpstring"), attributes.get("helpcontext"),
                      attributes, return_type, params, where=where)

    def param(self):
        attributes = self.attribute_list() if self.at("[") else {}
        if self.accept("SAFEARRAY"):
            self.take("(")
            element = self.take(kind="ident").text
            self.take(")")
            base_type = f"SAFEARRAY({element})"
        else:
            base_type = self.take(kind="ident").text
        pointers = 0
        while self.accept("*"):
            pointers += 1
        name = self.take(kind="ident").text
        directions = [word for word in ("in", "out") if word in attributes]
        if not directions:
            raise self.error(f"parameter {name} has no direction")
        return Param(name, base_type + "*" * pointers, base_type, pointers, ",".join(directions),
                     "retval" in attributes, attributes)

    def library(self, attributes):
        name = self.take(kind="ident").text
        if not self.imported:  # an imported file's library is not part of this model
            if self.model.library is not None:
                raise self.error("a second library block")
            version = attributes.get("version")
            self.model.library = Library(name, attributes.get("uuid"),
                                         str(version) if version is not None else "0.0",
                                         attributes.get("helpstring"), attributes.get("helpfile"),
                                         attributes.get("helpcontext"), attributes)
        self.take("{")
        while not self.accept("}"):
            self.statement(in_library=True)
        self.accept(";")

    def coclass(self, attributes):
        name = self.take(kind="ident").text
        self.take("{")
        interfaces = []
        while not self.accept("}"):
            member_attributes = self.attribute_list() if self.at("[") else {}
            unknown = set(member_attributes) - {"default"}
            if unknown:
                raise self.error(f"unsupported attributes {sorted(unknown)} in coclass {name}")
            self.take("interface")
            interfaces.append(CoClassInterface(self.take(kind="ident").text,
                                               "default" in member_attributes))
            self.take(";")
        self.accept(";")
        coclass = CoClass(name, attributes.get("uuid"), attributes.get("helpstring"),
                          attributes.get("helpcontext"), attributes, interfaces)
        self.model.coclasses.append(coclass)
        self.model.items.append(coclass)


def _resolve(model):
    """Fills depth, slots, positions and member ids; checks that every name is known."""
    done = {}

    def layout(name, chain=()):
        if name in BUILTIN_INTERFACES:
            return BUILTIN_INTERFACES[name]
        if name in done:
            return done[name]
        if name in chain:
            raise IdlError(f"interface {name} derives from itself")
        try:
            itf = model.interface(name)
        except KeyError:
            raise IdlError(f"unknown interface {name}") from None
        base_depth, base_slots = layout(itf.base, chain + (name,))
        itf.depth, itf.inherited_slots = base_depth + 1, base_slots
        first_position = {}
        for index, method in enumerate(itf.methods):
            method.interface, method.index, method.slot = name, index, base_slots + index
            position = first_position.setdefault(method.name, index)
            explicit = method.attributes.get("id")
            method.member_id = explicit if isinstance(explicit, int) else \
                0x60000000 + itf.depth * 0x10000 + position
        done[name] = (itf.depth, itf.slots)
        return done[name]

    for itf in list(model.external.values()) + model.interfaces:
        layout(itf.name)
    for itf in list(model.external.values()) + model.interfaces:
        for method in itf.methods:
            for param in method.params:
                if param.base_type not in BASE_TYPES and model.type_kind(param.base_type) == "base":
                    raise IdlError(f"{itf.name}.{method.name}: unknown type {param.base_type}")
    for coclass in model.coclasses:
        for entry in coclass.interfaces:
            layout(entry.name)


def load(path, include_dirs=()):
    model = Model()
    _Parser(path, include_dirs, model, False, {os.path.realpath(path)}).parse()
    if model.library is None:
        raise IdlError(f"{path}: no library block")
    _resolve(model)
    return model


def _summary(model):
    lib = model.library
    lines = [f"library {lib.name} {lib.version} {{{lib.uuid}}}",
             f"  {len(model.enums)} enumerations, {len(model.interfaces)} interfaces, "
             f"{len(model.coclasses)} classes, AppID {model.app_id}"]
    for itf in model.interfaces:
        lines.append(f"  {itf.name} : {itf.base}  slots {itf.slots}, own {len(itf.methods)}")
        for method in itf.methods:
            params = ", ".join(f"[{p.direction}{',retval' if p.retval else ''}] {p.type} {p.name}"
                               for p in method.params)
            lines.append(f"    {method.member_id:#010x} {method.cpp_name}({params})")
    for coclass in model.coclasses:
        names = ", ".join(("*" if entry.default else "") + entry.name
                          for entry in coclass.interfaces)
        lines.append(f"  coclass {coclass.name}: {names}")
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: idl_model.py <file.idl> [include dir ...]", file=sys.stderr)
        sys.exit(2)
    try:
        print(_summary(load(sys.argv[1], sys.argv[2:])))
    except (IdlError, OSError) as error:
        print(f"idl_model: {error}", file=sys.stderr)
        sys.exit(1)
