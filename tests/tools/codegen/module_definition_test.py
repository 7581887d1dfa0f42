#!/usr/bin/env python3
"""Tests of tools/codegen/module_definition.py: the module-definition file lists the export
list's COM server functions PRIVATE and then the header's prototypes; a list that is not the
header's prototypes, or that is malformed, fails naming its line, and nothing is written."""

import os
import re
import shutil
import tempfile
import unittest

from support import ATTRIBUTES, DRIVER_IDL as IDL, EXPORTS, HEADER_TEMPLATE as TEMPLATE, \
    IVI_IDL_DIR, STATUS_TABLE
import module_definition  # noqa: E402 (support puts the generators on the import path)
import public_header as header  # noqa: E402


class ModuleDefinitionTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.out = os.path.join(self.folder, "ZelkMultifunction.def")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def test_the_module_and_the_header_give_every_export(self):
        public = os.path.join(self.folder, "ZelkMultifunction.h")
        header.generate(TEMPLATE, IDL, [IVI_IDL_DIR], STATUS_TABLE, ATTRIBUTES, public)
        module_definition.generate("ZelkMultifunction.dll", EXPORTS, public, self.out)
        with open(self.out, encoding="utf-8") as file:
            lines = file.read().splitlines()
        self.assertEqual(["LIBRARY ZelkMultifunction.dll", "EXPORTS"], lines[:2])
        server = [line.split()[0] for line in lines[2:] if line.endswith(" PRIVATE")]
        self.assertEqual(["DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                          "DllUnregisterServer", "DllInstall"], server)
        c_functions = [line.strip() for line in lines[2:] if not line.endswith(" PRIVATE")]
        self.assertIn("ZelkMultifunction_InitWithOptions", c_functions)
        self.assertIn("ZelkMultifunction_error_message", c_functions)
        with open(public, encoding="utf-8") as file:
            prototypes = re.findall(r"^ViStatus _VI_FUNC (\w+)\(", file.read(), re.M)
        self.assertEqual(prototypes, c_functions)

    def test_a_list_that_is_not_the_headers_prototypes_fails_naming_its_line(self):
        public = self.write("x.h", "ViStatus _VI_FUNC A(void);\nViStatus _VI_FUNC B(void);\n")
        for rows, finding in [
            ("DllMain private\nA\nB\nA\n", "exports.txt:4: A is already exported on line 2"),
            ("A\nB\nC\n", "exports.txt:3: C has no prototype in"),
            ("A\n", "the prototype of B is not in the export list"),
            ("B\nA\n", "exports.txt:1: B stands where the header's order has A"),
            ("A\nB public\n", "exports.txt:2: expected '<name>' or '<name> private'"),
            ("# nothing\n", "exports.txt: no export"),
        ]:
            with self.subTest(rows=rows):
                exports = self.write("exports.txt", rows)
                with self.assertRaises(module_definition.TableError) as raised:
                    module_definition.generate("X.dll", exports, public, self.out)
                self.assertIn(finding, str(raised.exception))
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
