#!/usr/bin/env python3
"""Tests of tools/codegen/idl_model.py: what the generators read from the driver's IDL (virtual-
table slots, member ids, parameter directions and types, enumeration values, classes), and how the
reader treats IDL it does not accept."""

import os
import tempfile
import textwrap
import unittest

from support import DRIVER_IDL, IVI_IDL_DIR
import idl_model  # noqa: E402 (support puts the generators on the import path)


class DriverIdlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = idl_model.load(DRIVER_IDL, [IVI_IDL_DIR])

    def method(self, interface, cpp_name):
        for method in self.model.interface(interface).methods:
            if method.cpp_name == cpp_name:
                return method
        self.fail(f"{interface}.{cpp_name} not found")

    def test_library_and_app_id(self):
        library = self.model.library
        self.assertEqual(("ZelkMultifunctionLib", 3, 13), (library.name, library.major,
                                                           library.minor))
        self.assertEqual(["stdole2.tlb", "IviDriverTypeLib.tlb"], library.importlibs)
        self.assertRegex(self.model.app_id, r"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
        self.assertNotIn(self.model.app_id, [item.uuid for item in self.model.items])

    def test_root_interface_continues_the_iivi_driver_table(self):
        root = self.model.interface("IZelkMultifunction")
        self.assertEqual(("IIviDriver", 2, 9, 16), (root.base, root.depth, root.inherited_slots,
                                                    root.slots))
        counter = root.methods[0]
        self.assertEqual(("get_Counter", 9, 0x60020000), (counter.cpp_name, counter.slot,
                                                          counter.member_id))
        initialize = self.model.interface("IIviDriver").methods[3]
        self.assertEqual(("Initialize", 6), (initialize.name, initialize.slot))

    def test_putters_share_their_getters_member_ids(self):
        cases = [("IZelkMultifunctionCounterChannel", "get_FifoEnabled", 0x6001002F),
                 ("IZelkMultifunctionCounterChannel", "put_FifoEnabled", 0x6001002F),
                 ("IZelkMultifunctionCounterChannel", "get_QuadratureCountMode", 0x60010031),
                 ("IZelkMultifunctionCounterChannel", "get_InputType", 0x60010019),
                 ("IZelkMultifunctionCounterChannel", "get_Level", 0x6001001B),
                 ("IZelkMultifunctionDacChannel", "put_Current", 0x60010000),
                 ("IZelkMultifunctionDacChannel", "get_DriveMode", 0x60010002)]
        for interface, name, member_id in cases:
            with self.subTest(name=name):
                self.assertEqual(member_id, self.method(interface, name).member_id)

    def test_parameters_carry_direction_type_and_kind(self):
        read = self.method("IZelkMultifunctionDio", "Read").params
        self.assertEqual([("Data", "long*", "long", 1, "in,out", False)],
                         [(p.name, p.type, p.base_type, p.pointers, p.direction, p.retval)
                          for p in read])
        fifo = self.method("IZelkMultifunctionMeasurement", "ReadFifo").params
        self.assertEqual(["in", "in", "in,out", "in,out", "in,out"], [p.direction for p in fifo])
        self.assertEqual(("SAFEARRAY(double)*", "SAFEARRAY(double)", 1),
                         (fifo[2].type, fifo[2].base_type, fifo[2].pointers))
        getter = self.method("IZelkMultifunctionCalibrationCounter", "get_RawDacHi").params
        self.assertEqual([("Channel", "BSTR", "in", False), ("Val", "long*", "out", True)],
                         [(p.name, p.type, p.direction, p.retval) for p in getter])
        putter = self.method("IZelkMultifunctionCalibrationCounter", "put_RawDacHi")
        self.assertEqual(["BSTR", "long"], [p.type for p in putter.params])
        self.assertEqual(("propput", 126), (putter.kind, putter.helpcontext))
        kinds = {p.name: self.model.type_kind(p.base_type) for p in
                 self.method("IZelkMultifunctionCounterChannel", "ConfigureInput").params}
        self.assertEqual({"Enabled": "base", "InputType": "enum", "InputMode": "enum",
                          "Range": "base", "Coupling": "enum"}, kinds)
        item = self.method("IZelkMultifunctionCounterChannels", "get_Item").params[-1]
        self.assertEqual(("IZelkMultifunctionCounterChannel", 2, "interface"),
                         (item.base_type, item.pointers, self.model.type_kind(item.base_type)))

    def test_enumerations_keep_their_values_and_errors_read_signed(self):
        names = [enum.name for enum in self.model.enums]
        self.assertEqual(20, len(names))
        self.assertEqual("ZelkMultifunctionErrorCodesEnum", names[-1])
        backplane = self.model.enum(
            "ZelkMultifunctionCalibrationCounterBackplaneConnectionItemEnum")
        self.assertEqual([1001, 1002, 1004], [m.value for m in backplane.members])
        errors = {m.name: m.value for m in self.model.enums[-1].members}
        self.assertEqual(-2147205119, errors["E_ZELKMULTIFUNCTION_SPECIFIC_DRIVER_EXCEPTION"])
        self.assertEqual(-2147204588, errors["E_ZELKMULTIFUNCTION_IO_GENERAL"])
        source = self.model.enum("ZelkMultifunctionTriggerSourceEnum")
        self.assertEqual((114, "ZelkMultifunctionTriggerSourceBPL7", 1009),
                         (source.helpcontext, source.members[-1].name, source.members[-1].value))

    def test_classes_list_their_interfaces_default_first(self):
        driver = self.model.coclass("ZelkMultifunction")
        self.assertEqual(18, len(driver.interfaces))
        self.assertEqual([True] + [False] * 17, [entry.default for entry in driver.interfaces])
        self.assertEqual("IIviDriverOperation", driver.interfaces[2].name)
        self.assertEqual(["ZelkMultifunction", "ZelkMultifunctionDacChannel",
                          "ZelkMultifunctionCounterChannel", "ZelkMultifunctionDioChannel"],
                         [coclass.name for coclass in self.model.coclasses])
        self.assertEqual(6, len(self.model.external["IIviDriver"].methods))


class ReaderTest(unittest.TestCase):
    """Small IDL texts, each in a file of its own."""

    def load(self, text):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "test.idl")
            with open(path, "w", encoding="utf-8") as file:
                file.write(textwrap.dedent(text))
            return idl_model.load(path)

    LIBRARY = """
        [uuid(11111111-2222-3333-4444-555555555555), version(1.2)]
        library TestLib
        {{
        {body}
        }}
    """

    def library(self, body):
        return self.load(self.LIBRARY.format(body=body))

    def test_enumeration_values_count_on_from_the_last_given_one(self):
        model = self.library("""
            typedef [uuid(11111111-2222-3333-4444-555555555556)]
            enum TestEnum { A = 5, B, C = (long)0xFFFFFFFF, D = -3, E } TestEnum;
        """)
        self.assertEqual([5, 6, -1, -3, -2], [m.value for m in model.enum("TestEnum").members])

    def test_derived_interfaces_count_depth_and_slots(self):
        model = self.library("""
            [object, uuid(11111111-2222-3333-4444-555555555557), oleautomation]
            interface IBase : IUnknown { HRESULT First(); HRESULT Second([in] long value); }
            [object, uuid(11111111-2222-3333-4444-555555555558), oleautomation]
            interface IDerived : IBase {
                [propget] HRESULT Value([out, retval] long* Val);
                [propput] HRESULT Value([in] long Val);
                HRESULT Other([in, out] BSTR* text);
            }
        """)
        derived = model.interface("IDerived")
        self.assertEqual((2, 5, 8), (derived.depth, derived.inherited_slots, derived.slots))
        self.assertEqual([0x60020000, 0x60020000, 0x60020002],
                         [m.member_id for m in derived.methods])
        self.assertEqual(["get_Value", "put_Value", "Other"], [m.cpp_name for m in derived.methods])

    def test_unknown_constructs_and_names_are_errors(self):
        cases = {
            "an unsupported declaration": "struct S { long a; };",
            "an unknown base": """
                [object, uuid(11111111-2222-3333-4444-555555555559)]
                interface IOrphan : IMissing { HRESULT F(); }""",
            "an unknown parameter type": """
                [object, uuid(11111111-2222-3333-4444-55555555555A)]
                interface IUses : IUnknown { HRESULT F([in] Mystery value); }""",
            "a parameter without direction": """
                [object, uuid(11111111-2222-3333-4444-55555555555B)]
                interface INoDirection : IUnknown { HRESULT F(long value); }""",
            "an attribute given twice": """
                [object, uuid(11111111-2222-3333-4444-55555555555C), object]
                interface ITwice : IUnknown { HRESULT F(); }""",
        }
        for name, body in cases.items():
            with self.subTest(name):
                with self.assertRaises(idl_model.IdlError):
                    self.library(body)
        with self.assertRaises(idl_model.IdlError):
            self.load("interface INoLibrary;")


if __name__ == "__main__":
    unittest.main()
