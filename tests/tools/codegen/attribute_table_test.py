#!/usr/bin/env python3
"""Tests of tools/codegen/attribute_table.py: the real attribute list generates one getter
per attribute and one setter per read/write attribute, named after the constants, each calling
its rule's template over the right member, and a table sorted by ID; rows that disagree with
their rule or with the IDL fail naming their line, and nothing is written then."""

import os
import re
import shutil
import tempfile
import unittest

from support import ATTRIBUTES, CHANNEL_PROPERTIES, DRIVER_IDL as IDL, IVI_IDL_DIR
import attribute_table as table  # noqa: E402 (support puts the generators on the import path)


class AttributeTableTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.out = os.path.join(self.folder, "IviCAttributeTable.cpp")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def generate(self, attributes=ATTRIBUTES):
        table.generate(attributes, IDL, [IVI_IDL_DIR], CHANNEL_PROPERTIES, self.out)
        with open(self.out, encoding="utf-8") as file:
            return file.read()

    def edited(self, old, new):
        with open(ATTRIBUTES, encoding="utf-8") as file:
            text = file.read()
        self.assertEqual(1, text.count(old), old)
        path = os.path.join(self.folder, "attributes.txt")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text.replace(old, new))
        return path

    def test_the_real_list_generates_every_callback_and_a_sorted_table(self):
        text = self.generate()
        getters = re.findall(r"^ViStatus (Get\w+Attribute)\(", text, re.M)
        setters = re.findall(r"^ViStatus (Set\w+Attribute)\(", text, re.M)
        self.assertEqual(68, len(set(getters)))
        self.assertEqual(44, len(set(setters)))
        for expected in [
            "ViStatus GetCounterApertureTimeAttribute(ViSession vi, ViConstString selector, "
            "ViReal64* value) {\n    return GetChannelValue<IZelkMultifunctionCounterChannel, "
            "&IZelkMultifunctionCounterChannel::get_ApertureTime>(\n        vi, selector, value);",
            "ViStatus SetCounterApertureTimeAttribute(ViSession vi, ViConstString selector, "
            "ViReal64 value) {\n    return SetChannelValue<IZelkMultifunctionCounterChannel, "
            "&IZelkMultifunctionCounterChannel::put_ApertureTime>(\n        vi, selector, value);",
            "ViStatus GetSpecificDriverPrefixAttribute(ViSession, ViConstString, ViInt32 "
            "bufferSize, ViChar value[]) {\n    return GetConstantText(\"ZelkMultifunction\", "
            "bufferSize, value);",
            "GetInherentStringAnySession<IIviDriverIdentity, &IIviDriverIdentity::get_Vendor>(",
            "GetClassSpecificationVersion<IIviDriverIdentity, "
            "&IIviDriverIdentity::get_SpecificationMajorVersion>(",
            "ViStatus GetSpecificDriverClassSpecMajorVersionAttribute(",
            "GetDriverValue<IZelkMultifunctionDacChannels, "
            "&IZelkMultifunctionDacChannels::get_Count>(",
            "ViStatus SetDacCounterChannelAttribute(ViSession vi, ViConstString selector, "
            "ViConstString value) {",
            "GetInstrumentStatusFlag<IIviDriverOperation, "
            "&IIviDriverOperation::get_QueryInstrumentStatus>(",
            "SetDriverValue<IZelkMultifunctionTrigger, &IZelkMultifunctionTrigger::put_Source>(",
        ]:
            self.assertIn(expected, text)
        # Read-only attributes have no setter; the table lists the IDs in ascending order.
        self.assertIn("{IviCAttributeType::Int32, &GetCounterInputTypeAttribute, "
                      "IviCNoSetter{}}", text)
        self.assertNotIn("SetCounterInputTypeAttribute", text)
        rows = re.findall(r"^    \{(\w+), \"(\w+)\",$", text, re.M)
        self.assertEqual(68, len(rows))
        self.assertTrue(all(constant == name for constant, name in rows))
        ids = [row.attribute_id for row in sorted(table.read_rows(ATTRIBUTES),
                                                  key=lambda row: row.attribute_id)]
        by_constant = {row.constant: row.attribute_id for row in table.read_rows(ATTRIBUTES)}
        self.assertEqual(ids, [by_constant[constant] for constant, _ in rows])

    def test_rows_that_disagree_with_their_rule_or_the_idl_fail_naming_the_line(self):
        aperture = ("ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME          1150005  ViReal64"
                    "                                                  read/write  G1  "
                    "IZelkMultifunctionCounterChannel  ApertureTime         -")
        cases = [
            (aperture, aperture[:-1], "expected 8 columns"),
            (aperture, aperture.replace("ViReal64", "ViReal32"), "type ViReal32 is not"),
            (aperture, aperture.replace("read/write", "writable"), "access writable is not"),
            (aperture, aperture.replace(" G1 ", " G11 "), "rule G11 is not one of"),
            (aperture, aperture.replace(" G1 ", " G3 "),
             "rule G3 does not read interface IZelkMultifunctionCounterChannel"),
            (aperture, aperture.replace("ViReal64", "ViString"),
             "rule G1 serves ViInt32, ViReal64, ViBoolean, not ViString"),
            (aperture, aperture.replace("ViReal64", "ViInt32 "),
             "get_ApertureTime takes double, the row needs long"),
            (aperture, aperture.replace("ApertureTime ", "ApertureTimes"),
             "IZelkMultifunctionCounterChannel has no get_ApertureTimes"),
            (aperture, aperture.replace("Channel  Aperture", "Chanel   Aperture"),
             "the IDL has no interface IZelkMultifunctionCounterChanel"),
            (aperture, aperture[:-1] + "temporary", "rule G1 needs session0 -, not temporary"),
            ("ViInt32(ZelkMultifunctionCounterAverageModeEnum)          read/write",
             "ViInt32(ZelkMultifunctionCounterCouplingEnum)             read/write",
             "get_AverageMode takes ZelkMultifunctionCounterAverageModeEnum, the row needs "
             "ZelkMultifunctionCounterCouplingEnum"),
            ("ViInt32(ZelkMultifunctionCounterInputTypeEnum)            read-only ",
             "ViInt32(ZelkMultifunctionCounterInputTypeEnum)            read/write",
             "IZelkMultifunctionCounterChannel has no put_InputType"),
            ("1150043  ViString" + " " * 65 + "read-only   G4",
             "1150043  ViString" + " " * 65 + "read/write  G4",
             "rule G4 serves read-only attributes only"),
            ('"ZelkMultifunction"', "ZelkMultifunction",
             'rule G10 takes interface - and a "constant text"'),
            ("1150055", "1150054", "ID 1150054 was given on line"),
        ]
        for old, new, finding in cases:
            with self.subTest(finding=finding):
                attributes = self.edited(old, new)
                with self.assertRaises(table.TableError) as raised:
                    self.generate(attributes)
                self.assertIn(finding, str(raised.exception))
                self.assertRegex(str(raised.exception), r"(line |:)\d+")
                self.assertFalse(os.path.exists(self.out))


    def test_channel_rows_that_disagree_with_the_channel_property_table_fail_naming_both(self):
        with open(CHANNEL_PROPERTIES, encoding="utf-8") as file:
            properties = file.read()

        def where(path, text):
            with open(path, encoding="utf-8") as file:
                lines = file.read().splitlines()
            number = next(n for n, line in enumerate(lines, 1) if text in line)
            return f"{os.path.basename(path)}:{number}"

        aperture = "Counter  ApertureTime         value         double"
        input_type = "Counter  InputType            read-only "
        cases = [
            (aperture, aperture.replace("double", "int32 "),
             [f"{where(ATTRIBUTES, 'ATTR_COUNTER_APERTURE_TIME ')}: "
              "ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME: ViReal64 does not carry Counter "
              "ApertureTime, int32 in ", where(CHANNEL_PROPERTIES, aperture)]),
            (input_type, input_type.replace("read-only ", "value     "),
             [f"{where(ATTRIBUTES, 'ATTR_COUNTER_INPUT_TYPE ')}: "
              "ZELKMULTIFUNCTION_ATTR_COUNTER_INPUT_TYPE: Counter InputType is read/write in ",
              where(CHANNEL_PROPERTIES, input_type)]),
            ("Counter  Hysteresis ", "Counter  Hysteresys ",
             [f"{where(ATTRIBUTES, 'ATTR_COUNTER_HYSTERESIS ')}: "
              "ZELKMULTIFUNCTION_ATTR_COUNTER_HYSTERESIS: the channel property table has no "
              "Counter property Hysteresis"]),
        ]
        for old, new, parts in cases:
            with self.subTest(finding=parts[0]):
                self.assertEqual(1, properties.count(old), old)
                path = os.path.join(self.folder, "ChannelProperties.txt")
                with open(path, "w", encoding="utf-8") as file:
                    file.write(properties.replace(old, new))
                with self.assertRaises(table.TableError) as raised:
                    table.generate(ATTRIBUTES, IDL, [IVI_IDL_DIR], path, self.out)
                for part in parts:
                    self.assertIn(part, str(raised.exception))
                self.assertFalse(os.path.exists(self.out))

if __name__ == "__main__":
    unittest.main()
