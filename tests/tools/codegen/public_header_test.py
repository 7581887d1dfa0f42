#!/usr/bin/env python3
"""Tests of tools/codegen/public_header.py: the real sources generate; value constants are named
from the IDL's members; attribute rows become IDs on their bases (the IVI ones guarded); the error
codes come from the conversion table's named rows and must agree with the IDL; malformed inputs
fail naming their file and line."""

import os
import re
import shutil
import tempfile
import unittest

from support import ATTRIBUTES, DRIVER_IDL as IDL, HEADER_TEMPLATE as TEMPLATE, IVI_IDL_DIR, \
    STATUS_TABLE
import public_header as header  # noqa: E402 (support puts the generators on the import path)


class PublicHeaderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.out = os.path.join(self.folder, "public", "ZelkMultifunction.h")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def copy(self, source, edit=None):
        path = os.path.join(self.folder, os.path.basename(source))
        with open(source, encoding="utf-8") as file:
            text = file.read()
        if edit is not None:
            old, new = edit
            self.assertIn(old, text)
            text = text.replace(old, new)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def generate(self, template=TEMPLATE, status_table=STATUS_TABLE, attributes=ATTRIBUTES):
        header.generate(template, IDL, [IVI_IDL_DIR], status_table, attributes, self.out)
        with open(self.out, encoding="utf-8") as file:
            return file.read()

    def assertFinding(self, *parts, **inputs):
        with self.assertRaises(header.TableError) as raised:
            self.generate(**inputs)
        for part in parts:
            self.assertIn(part, str(raised.exception))

    def test_the_real_sources_generate_values_errors_and_prototypes(self):
        text = self.generate()
        for line in [
            "#define ZELKMULTIFUNCTION_VAL_COUNTER_FUNCTION_FREQUENCY 1001L",
            "#define ZELKMULTIFUNCTION_VAL_COUNTER_COUPLING_DC 1000L",
            "#define ZELKMULTIFUNCTION_VAL_TRIGGER_SOURCE_BPL7 1009L",
            "#define ZELKMULTIFUNCTION_VAL_COUNTER_QUADRATURE_COUNT_MODE_4X 1001L",
            "#define ZELKMULTIFUNCTION_VAL_CALIBRATION_CONSTANT_DAC_CURRENT_OFFSET 1009L",
            "#define ZELKMULTIFUNCTION_VAL_CALIBRATION_COUNTER_BACKPLANE_CONNECTION_ITEM_RAW_DAC_HI"
            " 1004L",
            "#define ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION ((ViStatus)0xBFFA4217UL)",
            "#define ZELKMULTIFUNCTION_ERROR_IO_TIMEOUT ((ViStatus)0xBFFA4215UL)",
            '#include "visa_types.h"',
            'extern "C" {',
        ]:
            self.assertIn(line, text)
        self.assertEqual(7, len(re.findall(r"#define ZELKMULTIFUNCTION_ERROR_", text)))
        self.assertNotIn("@", text)
        # One value constant per member of the 19 value enumerations.
        model = header.idl_model.load(IDL, [IVI_IDL_DIR])
        members = sum(len(e.members) for e in model.enums if not header.is_error_enum(e))
        self.assertEqual(members, len(re.findall(r"#define ZELKMULTIFUNCTION_VAL_", text)))

    def test_constant_words(self):
        for name, words in [("CounterCouplingDC", "COUNTER_COUPLING_DC"),
                            ("TriggerSourceBPL0", "TRIGGER_SOURCE_BPL0"),
                            ("CounterQuadratureCountMode2x", "COUNTER_QUADRATURE_COUNT_MODE_2X"),
                            ("CalibrationConstantDACVoltageGain",
                             "CALIBRATION_CONSTANT_DAC_VOLTAGE_GAIN"),
                            ("DacOutputModeStatic", "DAC_OUTPUT_MODE_STATIC")]:
            self.assertEqual(words, header.constant_words(name))

    def test_attribute_rows_become_ids_on_their_bases(self):
        attributes = self.write("attributes.txt", """# constant  id  more columns
IVI_ATTR_RANGE_CHECK                          1050002  ViBoolean  rw
ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME  1150005  ViReal64   rw   # a comment
""")
        text = self.generate(attributes=attributes)
        self.assertIn("#ifndef IVI_ATTR_RANGE_CHECK\n"
                      "#define IVI_ATTR_RANGE_CHECK (IVI_INHERENT_ATTR_BASE + 2L)\n#endif", text)
        self.assertIn("#define ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME "
                      "(IVI_SPECIFIC_ATTR_BASE + 5L)", text)
        self.assertNotIn("#ifndef ZELKMULTIFUNCTION_ATTR_", text)

    def test_bad_attribute_rows_fail_naming_the_line(self):
        for rows, finding in [
            ("IVI_ATTR_A 1050002\nIVI_ATTR_A 1050003\n", ":2: IVI_ATTR_A was given on line 1"),
            ("IVI_ATTR_A 1050002\nIVI_ATTR_B 1050002\n", ":2: ID 1050002 was given on line 1"),
            ("ZELKMULTIFUNCTION_ATTR_A 1050002\n", ":1: ID 1050002 of ZELKMULTIFUNCTION_ATTR_A"),
            ("OTHER_ATTR_A 1150002\n", ":1: OTHER_ATTR_A is neither"),
            ("IVI_ATTR_A\n", ":1: expected a constant and a decimal ID"),
            ("IVI_ATTR_A 0x1005\n", ":1: expected a constant and a decimal ID"),
        ]:
            with self.subTest(rows=rows):
                self.assertFinding(finding, attributes=self.write("attributes.txt", rows))

    def test_error_rows_must_agree_with_the_idl(self):
        for edit, finding in [
            (('Signed32(0x80044215u), Signed32(0xBFFA4215u), "ZELKMULTIFUNCTION_ERROR_IO_TIMEOUT"',
              'Signed32(0x80044219u), Signed32(0xBFFA4215u), "ZELKMULTIFUNCTION_ERROR_IO_TIMEOUT"'),
             "row ZELKMULTIFUNCTION_ERROR_IO_TIMEOUT converts 0x80044219"),
            (('"ZELKMULTIFUNCTION_ERROR_IO_GENERAL"', '"ZELKMULTIFUNCTION_ERROR_IO_GENERIC"'),
             "no named row for the IDL's E_ZELKMULTIFUNCTION_IO_GENERAL"),
            (('"ZELKMULTIFUNCTION_ERROR_WRAPPED_DRIVER_ERROR"', "nullptr"),
             "no named row for the IDL's E_ZELKMULTIFUNCTION_WRAPPED_DRIVER_ERROR"),
        ]:
            with self.subTest(finding=finding):
                self.assertFinding(finding, status_table=self.copy(STATUS_TABLE, edit))

    def test_template_markers_are_checked(self):
        self.assertFinding("no line holds @VALUES@",
                           template=self.copy(TEMPLATE, ("@VALUES@", "")))
        self.assertFinding("unknown marker @OTHER@",
                           template=self.copy(TEMPLATE, ("@VALUES@", "@VALUES@\n@OTHER@")))


if __name__ == "__main__":
    unittest.main()
