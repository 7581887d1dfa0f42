#!/usr/bin/env python3
"""Tests of tools/codegen/typelib_imports.py on two small libraries that widl made as it makes the
driver's (typelibs/*.idl; CTest names their folder in ZELK_TEST_TYPELIBS): the copy of the
imported interface that widl gives the class is dropped, the class refers to the import entry
instead, and every reference to a type info that moved up follows it; a library without such
copies comes out byte for byte as it went in; a damaged library fails naming its file, and
nothing is written."""

import os
import shutil
import struct
import tempfile
import unittest

import support  # noqa: F401 (puts the generators on the import path)
import typelib_imports as tool  # noqa: E402

TYPELIBS = os.environ.get("ZELK_TEST_TYPELIBS")
IMPORTED_IID = bytes.fromhex("102a1f8c000000408000000000000002")  # IImported, as stored


def names(library):
    return [library.name(index) for index in range(len(library.typeinfos))]


def referenced_names(library, index):
    """The names of the local type infos and import entries that the members of one type info
    refer to (an import entry by its GUID)."""
    imports = dict(library.import_entries())
    found = []
    for code in library.member_type_codes(index):
        for hreftype in library.referenced_hreftypes(code):
            if hreftype in imports:
                found.append(imports[hreftype])
            else:
                found.append(library.name(hreftype // tool.TYPEINFO_SIZE))
    return found


@unittest.skipUnless(TYPELIBS, "ZELK_TEST_TYPELIBS names the folder of the widl-built libraries")
class TypelibImportsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.imported = os.path.join(TYPELIBS, "Imported.tlb")
        self.importing = os.path.join(TYPELIBS, "Importing.tlb")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def fix(self, source, name="out.tlb"):
        out = os.path.join(self.folder, name)
        tool.fix([self.imported], source, out)
        return out

    def read(self, path):
        with open(path, "rb") as file:
            return file.read()

    def test_the_class_refers_to_the_import_entry_and_moved_types_are_followed(self):
        before = tool.load(self.importing)
        copies = tool.find_copies(before, tool.imported_guids([self.imported]))
        if not copies:
            self.skipTest("this widl refers to the import entries itself: nothing to drop")
        self.assertEqual(["IOwn", "Both", "IImported", "ILater"], names(before))
        self.assertIsNone(before.guid(2))
        self.assertEqual(["ILater"], referenced_names(before, 3)[1:])  # itself, at index 3

        after = tool.load(self.fix(self.importing))
        self.assertEqual(["IOwn", "Both", "ILater"], names(after))
        self.assertEqual([], tool.find_copies(after, tool.imported_guids([self.imported])))
        references = after.segments[tool.SEG_REFERENCES]
        classes = [struct.unpack_from("<i", references, offset)[0]
                   for offset in after.class_references(1)]
        imports = dict(after.import_entries())
        self.assertEqual(0, classes[0])  # IOwn, the default interface, stays local
        self.assertEqual(IMPORTED_IID, imports[classes[1]])
        # IOwn's method still reaches the imported interface; ILater, moved up, still itself.
        self.assertEqual([IMPORTED_IID], referenced_names(after, 0))
        self.assertEqual(["IOwn", "ILater"], referenced_names(after, 2))
        self.assertEqual(before.guid(3), after.guid(2))

    def test_a_library_without_copies_comes_out_unchanged(self):
        # widl's library of the imported interface, the fixed library itself, and a library with
        # bytes after its last block that a rewrite would not keep.
        padded = os.path.join(self.folder, "padded.tlb")
        with open(padded, "wb") as file:
            file.write(self.read(self.imported) + bytes(16))
        fixed = self.fix(self.importing, "fixed.tlb")
        for source in (self.imported, fixed, padded):
            with self.subTest(source=os.path.basename(source)):
                self.assertEqual(self.read(source), self.read(self.fix(source)))

    def test_a_damaged_library_fails_naming_its_file(self):
        data = self.read(self.importing)
        for name, damaged in [("not a library", b"MSFU" + data[4:]),
                              ("cut short", data[:len(data) // 2])]:
            with self.subTest(name):
                source = os.path.join(self.folder, "damaged.tlb")
                with open(source, "wb") as file:
                    file.write(damaged)
                out = os.path.join(self.folder, "never.tlb")
                with self.assertRaises(tool.TableError) as raised:
                    tool.fix([self.imported], source, out)
                self.assertIn("damaged.tlb", str(raised.exception))
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
