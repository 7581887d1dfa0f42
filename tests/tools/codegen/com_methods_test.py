#!/usr/bin/env python3
"""Tests of tools/codegen/com_methods.py: the driver's own table generates, and a table
that disagrees with the IDL (a method without a row, a row without a method, rows out of order,
options naming missing parameters or unfit types, forward targets the bridges cannot convert, an
interface without a class, a derived interface without its base) fails with a finding that names
the file; the C++ it writes for each bridge kind."""

import os
import shutil
import tempfile
import unittest

from support import CHANNEL_PROPERTIES, DRIVER_IDL, IVI_IDL_DIR, METHOD_TABLES as TABLES
import com_methods as generator  # noqa: E402 (support puts the generators on the import path)


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.tables = os.path.join(self.folder, "tables")
        shutil.copytree(TABLES, self.tables)
        self.out = os.path.join(self.folder, "out")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_generator(self):
        return generator.generate(DRIVER_IDL, [IVI_IDL_DIR], self.tables, CHANNEL_PROPERTIES,
                                  self.out)

    def output(self, name):
        with open(os.path.join(self.out, name), encoding="utf-8") as file:
            return file.read()

    def edit(self, name, old, new):
        path = os.path.join(self.tables, name)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text.replace(old, new))

    def write(self, name, text):
        with open(os.path.join(self.tables, name), "w", encoding="utf-8") as file:
            file.write(text)

    def assertFinding(self, *parts):
        with self.assertRaises(generator.TableError) as raised:
            self.run_generator()
        message = str(raised.exception)
        for part in parts:
            self.assertIn(part, message)

    def test_the_drivers_table_generates_every_file(self):
        written = self.run_generator()
        classes = ["ZelkMultifunction", "ZelkMultifunctionCounterChannel",
                   "ZelkMultifunctionDacChannel", "ZelkMultifunctionDioChannel"]
        expected = ["ComForwarding.h", "ComMethodTable.h"]
        expected += [f"{name}{what}" for name in classes for what in ("Bridges.cpp", "Members.inc")]
        self.assertEqual(sorted(expected), written)

    def test_disagreements_with_the_idl_are_findings(self):
        cases = [
            ("a method without a row", "IIviDriverOperation.methods",
             "get_DriverSetup            check  DriverOperation.get_DriverSetup             kept\n",
             "", ["IIviDriverOperation.methods", "no row for IIviDriverOperation.get_DriverSetup"]),
            ("a row without a method", "IIviDriver.methods",
             "Close                check  special\n",
             "Close                check  special\nOpen  check  special\n",
             ["IIviDriver.methods:", "IIviDriver has no method Open"]),
            ("a parameter the method lacks", "IIviDriverUtility.methods",
             "TestResult:reset", "Result:reset",
             ["IIviDriverUtility.methods:", "SelfTest has no parameter Result"]),
            ("an option unfit for the parameter", "IIviDriverUtility.methods",
             "TestResult:reset", "TestResult:masked",
             ["only a long input can be masked"]),
            ("a forward target for an interface pointer", "IZelkMultifunction.methods",
             "get_Counter        skip   self", "get_Counter        skip   Counter.get_X kept",
             ["get_Counter: Val is an interface pointer; use a special bridge"]),
            ("a forward target without its status", "IIviDriverIdentity.methods",
             "Identity.get_Identifier                 kept", "Identity.get_Identifier",
             ["IIviDriverIdentity.methods:", "needs 'kept' or 'ignored'"]),
            ("a check that is neither", "IIviDriver.methods",
             "Close                check", "Close                maybe",
             ["check is 'check' or 'skip'"]),
        ]
        for name, file, old, new, parts in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.edit(file, old, new)
                self.assertFinding(*parts)

    def test_rows_out_of_order_are_a_finding(self):
        self.edit("IIviDriver.methods",
                  "get_Identity         skip   self\nget_Utility          skip   self\n",
                  "get_Utility          skip   self\nget_Identity         skip   self\n")
        self.assertFinding("rows are not in virtual-table order")

    def test_tables_need_their_class_and_their_base(self):
        os.remove(os.path.join(self.tables, "IIviDriver.methods"))
        self.assertFinding("the base IIviDriver of IZelkMultifunction has no table")
        self.tearDown()
        self.setUp()
        os.remove(os.path.join(self.tables, "ZelkMultifunctionDacChannel.class"))
        self.assertFinding("IZelkMultifunctionDacChannel belongs to no class")

    def test_each_bridge_kind_writes_its_cpp(self):
        self.run_generator()
        bridges = self.output("ZelkMultifunctionBridges.cpp")
        # A forward target with a text output, its status kept.
        self.assertIn("HRESULT ZelkMultifunction::IIviDriverOperation_get_DriverSetup_Impl("
                      "BSTR* val) {\n"
                      "    return Forward(BridgeStatus::Kept, [&](ImpMultifunction& imp, "
                      "BridgeOutputs& outputs) {\n"
                      "        std::string valValue{};\n"
                      "        const std::int32_t status = "
                      "imp.DriverOperation->get_DriverSetup(&valValue);\n"
                      "        outputs.Store(val, valValue);\n"
                      "        return status;\n", bridges)
        # An input converted from VARIANT_BOOL.
        self.assertIn("return imp.DriverOperation->put_RangeCheck(val != VARIANT_FALSE);",
                      bridges)
        # In-out outputs emptied first, the status ignored.
        self.assertIn("    ResetOutput(TestResult);\n    ResetOutput(TestMessage);\n"
                      "    return Forward(BridgeStatus::Ignored,", bridges)
        # The object's own interface; the framework's member.
        self.assertIn("return com::QueryInterfaceFromMap(this, IID_IIviDriverOperation,",
                      bridges)
        # Special bridges are only declared.
        self.assertNotIn("IIviDriver_Initialize_Impl", bridges)
        members = self.output("ZelkMultifunctionMembers.inc")
        self.assertIn("virtual HRESULT IIviDriver_Initialize_Impl(BSTR ResourceName, "
                      "VARIANT_BOOL IdQuery, VARIANT_BOOL Reset, BSTR OptionString);", members)
        # The map: leading rows, then the IDL interfaces, bases answered by the derived pointer.
        self.assertIn("InterfaceEntryOf<ZelkMultifunction, IProvideClassInfo2>(IID_IProvideClassInfo)",
                      bridges)
        self.assertIn("InterfaceEntryOf<ZelkMultifunction, IZelkMultifunction>(IID_IIviDriver)",
                      bridges)
        self.assertIn("InterfaceEntryOf<ZelkMultifunction, IIviDriverIdentity>"
                      "(IID_IIviComponentIdentity)", bridges)
        forwarding = self.output("ComForwarding.h")
        self.assertIn("class __IZelkMultifunction : public __IIviDriver<T, Base> {", forwarding)
        self.assertIn('Out("val", Val)', forwarding)
        self.assertIn('InOut("TestResult", TestResult)', forwarding)

    def test_channel_classes_and_collections_write_their_cpp(self):
        self.run_generator()
        # A channel class: its map and bridges through the class's ImpChannel; ConfigureInput's
        # Enabled true only for VARIANT_TRUE.
        bridges = self.output("ZelkMultifunctionCounterChannelBridges.cpp")
        self.assertIn('#include "driver/ZelkMultifunctionCounterChannelClass.h"', bridges)
        self.assertIn("InterfaceEntryOf<ZelkMultifunctionCounterChannel, ISupportErrorInfo>"
                      "(IID_ISupportErrorInfo)", bridges)
        self.assertIn("return ImpChannel(imp).ConfigureInput(Enabled == VARIANT_TRUE, ", bridges)
        self.assertIn("return ImpChannel(imp).put_Enabled(Val != VARIANT_FALSE);", bridges)
        self.assertIn("const std::int32_t status = ImpChannel(imp).get_IndexChannel(&valValue);\n"
                      "        outputs.Store(Val, valValue);", bridges)
        forwarding = self.output("ComForwarding.h")
        self.assertIn("class ZelkMultifunctionDioChannelInterfaces\n"
                      "    : public __IZelkMultifunctionDioChannel<T>\n{};", forwarding)
        # The driver's collections, one template over the channel class.
        bridges = self.output("ZelkMultifunctionBridges.cpp")
        self.assertIn("HRESULT ZelkMultifunction::IZelkMultifunctionDacChannels_get_Item_Impl("
                      "BSTR Name, IZelkMultifunctionDacChannel** Val) {\n"
                      "    return ChannelCollection<ZelkMultifunctionDacChannel>::get_Item(*this, "
                      "Name, Val);\n}", bridges)
        self.edit("IZelkMultifunctionDacChannels.methods", "collection.ZelkMultifunctionDacChannel",
                  "collection.Zelk.Dac")
        self.assertFinding("bad channel class")

    def test_a_new_interface_joins_by_its_table_alone(self):
        self.write("IZelkMultifunctionCalibration.methods", """
            Load             check  Calibration.Load  ignored
            Read             check  special  Value:inout
            ReadFile         check  special
            Save             check  special  Password:masked
            Write            check  special
            WriteFile        check  special  Password:masked
            get_Mode         check  Calibration.get_Mode  ignored
            put_Mode         check  Calibration.put_Mode  ignored
            get_Counter      skip   self
            get_Dac          skip   self
        """)
        self.run_generator()
        forwarding = self.output("ComForwarding.h")
        self.assertIn('framework::Password("Password")', forwarding)
        self.assertIn('InOut("Value", Value, framework::TraceDirection::InOut)', forwarding)
        self.assertIn("public __IZelkMultifunctionCalibration<T>", forwarding)
        bridges = self.output("ZelkMultifunctionBridges.cpp")
        # In the map after the interfaces before it in the class's list.
        self.assertLess(bridges.index("(IID_IIviDriverUtility)"),
                        bridges.index("(IID_IZelkMultifunctionCalibration)"))
        self.assertIn("return imp.Calibration->Load(static_cast<std::int32_t>(CalibrationSet));",
                      bridges)
        members = self.output("ZelkMultifunctionMembers.inc")
        self.assertIn("virtual HRESULT IZelkMultifunctionCalibration_Save_Impl(long CalibrationSet, "
                      "long Password);", members)
        # Enumerations are the type library's (global), whatever the namespace declares.
        self.assertIn("virtual HRESULT IZelkMultifunctionCalibration_Read_Impl(BSTR ChannelName, "
                      "::ZelkMultifunctionCalibrationConstantEnum Type, double Range, "
                      "double* Value);", members)

    def test_forward_targets_reach_members_and_functions(self):
        self.edit("IIviDriverOperation.methods",
                  "DriverOperation.InvalidateAllAttributes     kept",
                  "@Operation.Inner.InvalidateAllAttributes     kept")
        self.edit("IIviDriverIdentity.methods",
                  "Identity.get_Identifier                 kept",
                  "Identity.get_Identifier  kept  Val:ref")
        with self.assertRaises(generator.TableError):
            self.run_generator()  # "Val" is not the parameter's name in the IVI library
        self.edit("IIviDriverIdentity.methods", "Val:ref", "val:ref")
        self.run_generator()
        bridges = self.output("ZelkMultifunctionBridges.cpp")
        self.assertIn("return Operation(imp).Inner->InvalidateAllAttributes();", bridges)
        self.assertIn("imp.Identity->get_Identifier(valValue);", bridges)


    def test_a_default_row_serves_the_methods_without_a_row_and_is_checked_as_theirs(self):
        # The channel tables hold a default row; without it every method needs its own.
        self.write("IZelkMultifunctionDacChannel.methods", "")
        self.assertFinding("IZelkMultifunctionDacChannel.methods",
                           "no row for IZelkMultifunctionDacChannel.get_Current")
        cases = [
            ("a second default row", "*  check  @ImpChannel.*  ignored\n" * 2,
             "IZelkMultifunctionDacChannel.methods:2: a second default row (the first is line 1)"),
            ("a default row with options", "*  check  @ImpChannel.*  ignored  Val:ref\n",
             "IZelkMultifunctionDacChannel.methods:1: a default row is a forward target without "
             "options"),
            ("a default row that is no forward target", "*  check  special\n",
             "IZelkMultifunctionDacChannel.methods:1: a default row is a forward target"),
        ]
        for name, rows, finding in cases:
            with self.subTest(name):
                self.write("IZelkMultifunctionDacChannel.methods", rows)
                self.assertFinding(finding)
        # The methods it serves are held to the forward bridges' conversions at its line.
        self.tearDown()
        self.setUp()
        self.write("IZelkMultifunctionDacChannels.methods", "*  check  Dac.*  kept\n")
        self.assertFinding("IZelkMultifunctionDacChannels.methods:1: get_Item: Val is an "
                           "interface pointer; use a special bridge")

    def test_channel_properties_must_agree_with_the_implementation_table(self):
        with open(CHANNEL_PROPERTIES, encoding="utf-8") as file:
            table = file.read()

        def where(text):
            number = next(n for n, line in enumerate(table.splitlines(), 1) if text in line)
            return f"ChannelProperties.txt:{number}"

        level = ("Counter  Level                value         double  0x9031A  0x9031B  level   "
                 "               0.0")
        input_type = ("Counter  InputType            read-only     int32   0x90316  0x90317  "
                      "input_type")
        impedance = ("Counter  InputImpedance       value         double  0x90314  0x90315  "
                     "impedance")
        cases = [
            ("a type", level, level.replace("double", "int32 "),
             [f"{where(level)}: Counter Level is int32, the IDL's "
              "IZelkMultifunctionCounterChannel.Level (", "ZelkMultifunction.idl:",
              ") takes double"]),
            ("a read-only property made writable", input_type,
             input_type.replace("read-only", "value    "),
             [f"{where(input_type)}: Counter InputType can be set, the IDL's "
              "IZelkMultifunctionCounterChannel has no put_InputType"]),
            ("a writable property made read-only", impedance,
             impedance.replace("value    ", "read-only"),
             [f"{where(impedance)}: Counter InputImpedance is read-only, the IDL's "
              "IZelkMultifunctionCounterChannel has put_InputImpedance (",
              "ZelkMultifunction.idl:"]),
            ("a property the IDL lacks", level, level + "\n" + level.replace("Level   ", "Levels  ")
             .replace("0x9031A  0x9031B", "0x9031A0 0x9031B0"),
             [f"ChannelProperties.txt:{int(where(level).split(':')[1]) + 1}: "
              "IZelkMultifunctionCounterChannel has no property Levels"]),
            ("a property the table lacks", level + "\n", "",
             ["ZelkMultifunction.idl:", ": IZelkMultifunctionCounterChannel.Level has no Counter "
              "row in ", "ChannelProperties.txt"]),
        ]
        for name, old, new, parts in cases:
            with self.subTest(name):
                self.assertEqual(1, table.count(old), old)
                path = os.path.join(self.folder, "ChannelProperties.txt")
                with open(path, "w", encoding="utf-8") as file:
                    file.write(table.replace(old, new))
                with self.assertRaises(generator.TableError) as raised:
                    generator.generate(DRIVER_IDL, [IVI_IDL_DIR], self.tables, path, self.out)
                for part in parts:
                    self.assertIn(part, str(raised.exception))
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
