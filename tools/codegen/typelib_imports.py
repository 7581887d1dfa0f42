#!/usr/bin/env python3
"""Makes the classes of a widl-built type library refer to the interfaces they import.

widl (Wine 7 and 8) gives a coclass that lists an interface of an imported type library a
reference to a copy of that interface made inside the new library; the copy has a null GUID,
because the interface's GUID is already taken by its import entry. Clients then see a class that
implements interfaces with the IID {00000000-0000-0000-0000-000000000000}, and RegisterTypeLib
registers the copies under Interface\\{00000000-0000-0000-0000-000000000000}.

This tool writes the library as it is meant to be: each class reference to such a copy refers to
the import entry of the interface instead, and the copies are dropped. The type infos after a
dropped copy move up, and every reference to them (the header's offset table, GUID entries, name
entries, class references, base interfaces, type descriptions, the index kept in each type info)
is renumbered. The result is checked before it is written: no type info of the output may be a
copy, and every local reference must name a type info of the output. A library without such
copies (from a widl that refers to the import entries itself) is checked and written out byte
for byte as it came.

A copy is a local interface with a null GUID whose name is the name of a type info in one of the
imported libraries given with --import (the library files that the IDL's importlib names).

Usage: typelib_imports.py --import <imported.tlb> [--import ...] --input <widl's .tlb>
                          --output <.tlb>

The type-library layout (MSFT, as widl writes it):
  header          21 int32 (magic, ..., nrtypeinfos at +0x20, ..., dispatchpos, nimpinfos)
  [helpstringdll] int32, when varflags (+0x14) has 0x100
  typeinfo table  nrtypeinfos int32: offset of each type info in the TYPEINFO segment
  segment dir     15 x {offset (absolute), length, res08, res0c}
  segments        at their offsets; TYPEINFO holds 0x64-byte records
  data blocks     per type info with members, at its memoffset: int32 size, the member
                  records, then ids, name offsets and record offsets (one int32 per member each)
A local reference (hreftype) is the offset of a type info record in the TYPEINFO segment; an
imported one is the offset of its import entry plus 1.
"""

import struct
import sys

import output
from tables import TableError, command_line

SEG_TYPEINFO, SEG_IMPORTINFO, SEG_REFERENCES = 0, 1, 3
SEG_GUID, SEG_NAME = 5, 7
SEG_TYPEDESC, SEG_ARRAYDESC = 9, 10
SEGMENT_COUNT = 15

HEADER_SIZE = 0x54
HEADER_NRTYPEINFOS = 0x20
HEADER_VARFLAGS = 0x14
HEADER_DISPATCHPOS = 0x4C
HELPDLL_FLAG = 0x100

TYPEINFO_SIZE = 0x64
TI_TYPEKIND = 0x00
TI_MEMOFFSET = 0x04
TI_CELEMENT = 0x18
TI_POSGUID = 0x2C
TI_NAMEOFFSET = 0x34
TI_CIMPLTYPES = 0x4C  # int16
TI_DATATYPE1 = 0x54

TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS = 3, 4, 5
VT_PTR, VT_SAFEARRAY, VT_CARRAY, VT_USERDEFINED = 26, 27, 28, 29
IMPINFO_OFFSET_IS_GUID = 0x10000
IMPINFO_SIZE = 12


class TypeLibError(TableError):
    """A library this tool cannot read, or cannot point at its imports."""


def _int(buffer, offset):
    return struct.unpack_from("<i", buffer, offset)[0]


def _set_int(buffer, offset, value):
    struct.pack_into("<i", buffer, offset, value)


def _is_local(hreftype):
    return hreftype >= 0 and hreftype % 2 == 0


class TypeLib:
    """One MSFT type library held as its parts, so that type infos can be dropped."""

    def __init__(self, data, path):
        self.path = path
        if len(data) < HEADER_SIZE or data[:4] != b"MSFT":
            raise TypeLibError(f"{path}: not an MSFT type library")
        self.header = bytearray(data[:HEADER_SIZE])
        count = _int(self.header, HEADER_NRTYPEINFOS)
        position = HEADER_SIZE
        self.helpdll = None
        if _int(self.header, HEADER_VARFLAGS) & HELPDLL_FLAG:
            self.helpdll = data[position:position + 4]
            position += 4
        position += 4 * count  # the offset table is rebuilt on writing
        self.segdir = [list(struct.unpack_from("<4i", data, position + 16 * i))
                       for i in range(SEGMENT_COUNT)]
        self.segments = []
        for offset, length, _, _ in self.segdir:
            if offset < 0 or length <= 0:
                self.segments.append(bytearray())
            else:
                if offset + length > len(data):
                    raise TypeLibError(f"{path}: segment beyond the end of the file")
                self.segments.append(bytearray(data[offset:offset + length]))
        table = self.segments[SEG_TYPEINFO]
        if len(table) != count * TYPEINFO_SIZE:
            raise TypeLibError(f"{path}: type info table holds {len(table)} bytes "
                               f"for {count} type infos")
        self.typeinfos = [bytearray(table[i * TYPEINFO_SIZE:(i + 1) * TYPEINFO_SIZE])
                          for i in range(count)]
        self.blocks = [self._read_block(data, record) for record in self.typeinfos]

    @staticmethod
    def _member_count(record):
        elements = _int(record, TI_CELEMENT)
        return (elements & 0xFFFF) + ((elements >> 16) & 0xFFFF)

    def _read_block(self, data, record):
        members = self._member_count(record)
        if members == 0:
            return None
        start = _int(record, TI_MEMOFFSET)
        size = 4 + _int(data, start) + 12 * members
        if start < 0 or start + size > len(data):
            raise TypeLibError(f"{self.path}: member data beyond the end of the file")
        return bytes(data[start:start + size])

    # Reading.

    def kind(self, index):
        return _int(self.typeinfos[index], TI_TYPEKIND) & 0xF

    def name_of_entry(self, name_offset):
        names = self.segments[SEG_NAME]
        length = _int(names, name_offset + 8) & 0xFF
        return names[name_offset + 12:name_offset + 12 + length].decode("latin-1")

    def name(self, index):
        return self.name_of_entry(_int(self.typeinfos[index], TI_NAMEOFFSET))

    def guid_at(self, guid_offset):
        return bytes(self.segments[SEG_GUID][guid_offset:guid_offset + 16])

    def guid(self, index):
        position = _int(self.typeinfos[index], TI_POSGUID)
        return None if position < 0 else self.guid_at(position)

    def member_name_offsets(self, index):
        block = self.blocks[index]
        if block is None:
            return []
        members = self._member_count(self.typeinfos[index])
        names_start = 4 + _int(block, 0) + 4 * members
        return [_int(block, names_start + 4 * i) for i in range(members)]

    def member_type_codes(self, index):
        """The encoded types of every member of a type info: results, parameters, variables."""
        block = self.blocks[index]
        if block is None:
            return []
        record = self.typeinfos[index]
        elements = _int(record, TI_CELEMENT)
        functions = elements & 0xFFFF
        members = self._member_count(record)
        offsets_start = 4 + _int(block, 0) + 8 * members
        codes = []
        for i in range(members):
            start = 4 + _int(block, offsets_start + 4 * i)
            codes.append(_int(block, start + 4))  # result or variable type
            if i < functions:
                size = _int(block, start) & 0xFFFF
                parameters = _int(block, start + 20) & 0xFFFF
                first = start + size - 12 * parameters
                codes.extend(_int(block, first + 12 * p) for p in range(parameters))
        return codes

    def referenced_hreftypes(self, code):
        """The type infos that one encoded type names (through pointers, arrays and safearrays)."""
        if code < 0:  # a base type written inline
            return []
        typedesc = self.segments[SEG_TYPEDESC]
        vt = _int(typedesc, code) & 0xFFFF
        target = _int(typedesc, code + 4)
        if vt in (VT_PTR, VT_SAFEARRAY):
            return self.referenced_hreftypes(target)
        if vt == VT_CARRAY:
            return self.referenced_hreftypes(_int(self.segments[SEG_ARRAYDESC], target))
        if vt == VT_USERDEFINED:
            return [target]
        return []

    def import_entries(self):
        """(hreftype, GUID) of each import entry that names its type info by GUID."""
        imports = self.segments[SEG_IMPORTINFO]
        entries = []
        for offset in range(0, len(imports), IMPINFO_SIZE):
            flags, _, guid_offset = struct.unpack_from("<3i", imports, offset)
            if flags & IMPINFO_OFFSET_IS_GUID:
                entries.append((offset + 1, self.guid_at(guid_offset)))
        return entries

    def class_references(self, index):
        """Offsets (in the REFERENCES segment) of the interface references of a class."""
        record = self.typeinfos[index]
        count = struct.unpack_from("<h", record, TI_CIMPLTYPES)[0]
        offset = _int(record, TI_DATATYPE1)
        found = []
        while offset >= 0 and len(found) < count:
            found.append(offset)
            offset = _int(self.segments[SEG_REFERENCES], offset + 12)
        return found

    # Writing.

    def to_bytes(self):
        """The library laid out as widl lays it out: header, offset table, segment directory,
        segments, then the member data of each type info."""
        count = len(self.typeinfos)
        header = bytearray(self.header)
        _set_int(header, HEADER_NRTYPEINFOS, count)
        self.segdir[SEG_TYPEINFO][1] = count * TYPEINFO_SIZE

        position = len(header) + (4 if self.helpdll is not None else 0)
        position += 4 * count + 16 * SEGMENT_COUNT
        # Segments keep their file order; empty ones keep offset -1.
        order = sorted((i for i in range(SEGMENT_COUNT) if self.segdir[i][0] >= 0),
                       key=lambda i: self.segdir[i][0])
        for i in order:
            self.segdir[i][0] = position
            position += self.segdir[i][1]
        for record, block in zip(self.typeinfos, self.blocks):
            _set_int(record, TI_MEMOFFSET, position)
            if block is not None:
                position += len(block)
        self.segments[SEG_TYPEINFO] = bytearray(b"".join(self.typeinfos))

        out = bytearray(header)
        if self.helpdll is not None:
            out += self.helpdll
        for i in range(count):
            out += struct.pack("<i", i * TYPEINFO_SIZE)
        for entry in self.segdir:
            out += struct.pack("<4i", *entry)
        for i in order:
            out += self.segments[i]
        for block in self.blocks:
            if block is not None:
                out += block
        return bytes(out)


def load(path):
    with open(path, "rb") as file:
        return TypeLib(file.read(), path)


def imported_guids(paths):
    """Name -> GUID of every type info of the imported libraries."""
    guids = {}
    for path in paths:
        library = load(path)
        for index in range(len(library.typeinfos)):
            guid = library.guid(index)
            if guid is not None:
                guids[library.name(index)] = guid
    return guids


def find_copies(library, imported):
    return [index for index in range(len(library.typeinfos))
            if library.kind(index) in (TKIND_INTERFACE, TKIND_DISPATCH)
            and library.guid(index) is None and library.name(index) in imported]


def drop_copies(library, imported):
    """Points class references at import entries, drops the copies; returns the names dropped."""
    copies = find_copies(library, imported)
    if not copies:
        return []
    import_by_guid = {guid: hreftype for hreftype, guid in library.import_entries()}
    replacement = {}  # old local hreftype of a copy -> hreftype of its import entry
    for index in copies:
        name = library.name(index)
        hreftype = import_by_guid.get(imported[name])
        if hreftype is None:
            raise TypeLibError(f"{library.path}: no import entry for {name}")
        replacement[index * TYPEINFO_SIZE] = hreftype

    kept = [i for i in range(len(library.typeinfos)) if i not in copies]
    moved = {old * TYPEINFO_SIZE: new * TYPEINFO_SIZE for new, old in enumerate(kept)}

    def renumber(hreftype):
        if not _is_local(hreftype):
            return hreftype
        if hreftype in replacement:
            return replacement[hreftype]
        if hreftype not in moved:
            raise TypeLibError(f"{library.path}: reference to a missing type info {hreftype:#x}")
        return moved[hreftype]

    references = library.segments[SEG_REFERENCES]
    for index in kept:
        record = library.typeinfos[index]
        kind = library.kind(index)
        if kind == TKIND_COCLASS:
            for offset in library.class_references(index):
                _set_int(references, offset, renumber(_int(references, offset)))
        elif kind in (TKIND_INTERFACE, TKIND_DISPATCH):
            if struct.unpack_from("<h", record, TI_CIMPLTYPES)[0] > 0:
                _set_int(record, TI_DATATYPE1, renumber(_int(record, TI_DATATYPE1)))

    typedesc = library.segments[SEG_TYPEDESC]
    for offset in range(0, len(typedesc), 8):
        if _int(typedesc, offset) & 0xFFFF == VT_USERDEFINED:
            _set_int(typedesc, offset + 4, renumber(_int(typedesc, offset + 4)))

    dispatch = _int(library.header, HEADER_DISPATCHPOS)
    _set_int(library.header, HEADER_DISPATCHPOS, renumber(dispatch))

    guids = library.segments[SEG_GUID]
    for index in kept:
        position = _int(library.typeinfos[index], TI_POSGUID)
        if position >= 0:
            _set_int(guids, position + 16, moved[index * TYPEINFO_SIZE])

    # A name entry names the first type info that uses the name (as its own or a member's).
    users = {}
    for index in kept:
        for name_offset in [_int(library.typeinfos[index], TI_NAMEOFFSET)] + \
                library.member_name_offsets(index):
            users.setdefault(name_offset, moved[index * TYPEINFO_SIZE])
    names = library.segments[SEG_NAME]
    offset = 0
    while offset < len(names):
        hreftype = _int(names, offset)
        if hreftype >= 0:
            renamed = moved.get(hreftype, users.get(offset, -1))
            _set_int(names, offset, renamed)
            if renamed < 0:
                names[offset + 9] = 0  # no longer marked as the name of a type info or member
        length = _int(names, offset + 8) & 0xFF
        offset += 12 + ((length + 3) & ~3)

    for new, old in enumerate(kept):
        record = library.typeinfos[old]
        _set_int(record, TI_TYPEKIND, (_int(record, TI_TYPEKIND) & 0xFFFF) | (new << 16))
    dropped = [library.name(index) for index in copies]
    library.typeinfos = [library.typeinfos[i] for i in kept]
    library.blocks = [library.blocks[i] for i in kept]
    return dropped


def verify(library, imported):
    if find_copies(library, imported):
        raise TypeLibError(f"{library.path}: copies of imported interfaces remain")
    valid = {i * TYPEINFO_SIZE for i in range(len(library.typeinfos))}

    def check(hreftype, what):
        if _is_local(hreftype) and hreftype not in valid:
            raise TypeLibError(f"{library.path}: {what} names a missing type info")

    references = library.segments[SEG_REFERENCES]
    for index in range(len(library.typeinfos)):
        name = library.name(index)
        if library.kind(index) == TKIND_COCLASS:
            for offset in library.class_references(index):
                check(_int(references, offset), f"class {name}")
        for code in library.member_type_codes(index):
            for hreftype in library.referenced_hreftypes(code):
                check(hreftype, f"a member of {name}")


def fix(imports, input_path, output_path):
    """Writes the input library with its classes pointed at the imports (unchanged when widl made
    no copies); writes nothing when a library cannot be read or the result fails its check."""
    try:
        imported = imported_guids(imports)
        with open(input_path, "rb") as file:
            data = file.read()
        library = TypeLib(data, input_path)
        if drop_copies(library, imported):
            data = library.to_bytes()
            library = TypeLib(data, output_path)
        verify(library, imported)
    except struct.error as error:
        raise TypeLibError(f"{input_path}: a record runs beyond its segment ({error})") from None
    output.write_if_changed(output_path, data)


if __name__ == "__main__":
    sys.exit(command_line(fix, "--import...", "--input", "--output"))
