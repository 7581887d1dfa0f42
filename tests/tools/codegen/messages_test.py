#!/usr/bin/env python3
"""Tests of tools/codegen/messages.py: the driver's message table generates the message compiler's
input (CR LF line ends) and the C++ table; rows that are malformed or disagree with the IDL's
error codes fail naming their line, and nothing is written."""

import os
import shutil
import tempfile
import unittest

from support import DRIVER_IDL, IVI_IDL_DIR, MESSAGES
import messages  # noqa: E402 (support puts the generators on the import path)


class MessagesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.mc = os.path.join(self.folder, "Messages.mc")
        self.header = os.path.join(self.folder, "DriverMessages.h")
        with open(MESSAGES, encoding="utf-8") as file:
            self.table = file.read()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def generate(self, table=MESSAGES):
        messages.generate(table, DRIVER_IDL, [IVI_IDL_DIR], self.mc, self.header)

    def edited(self, old, new):
        self.assertEqual(1, self.table.count(old), old)
        path = os.path.join(self.folder, "messages.txt")
        with open(path, "w", encoding="utf-8") as file:
            file.write(self.table.replace(old, new))
        return path

    def test_the_real_table_generates_both_files(self):
        self.generate()
        with open(self.mc, "rb") as file:
            mc = file.read().decode("utf-8")
        self.assertIn("MessageId=8\r\nSymbolicName=ZELK_MESSAGE_INVALID_VALUE\r\n"
                      "Language=English\r\nZelkMultifunction: Invalid value '%1' for method "
                      "'%2', parameter '%3'.\r\n.\r\n", mc)
        with open(self.header, encoding="utf-8") as file:
            header = file.read()
        self.assertIn("    {MessageId::InvalidValue, static_cast<std::int32_t>(0x80047010u), 0, 3, "
                      "\"InvalidValue\",\n", header)
        self.assertIn('inline constexpr char kMessageHelpFile[] = "ZelkMultifunction.chm";', header)

    def test_bad_rows_fail_naming_their_line(self):
        row = "8   InvalidValue                     0x80047010 0   "
        for old, new, finding in [
            (row, row.replace("0x80047010", "0x8004701"), "bad HRESULT '0x8004701'"),
            ("parameter '%3'.", "parameter '%4'.", "inserts must be %1 up to at most %3"),
            ("parameter '%3'.", "parameter '%3'. ", "text ends in a blank"),
            (row, row.replace("InvalidValue ", "invalidValue "), "bad name 'invalidValue'"),
        ]:
            with self.subTest(finding=finding):
                with self.assertRaises(messages.TableError) as raised:
                    self.generate(self.edited(old, new))
                self.assertRegex(str(raised.exception), r"messages\.txt:\d+: " + finding)
                self.assertFalse(os.path.exists(self.header))

    def test_driver_messages_must_be_the_idls_error_codes(self):
        with open(MESSAGES, encoding="utf-8") as file:
            row = next(line for line in file if " IoTimeout " in line)
        hresult = row.split()[2]
        table = self.edited(row, row.replace(hresult, "0x80044299"))
        with self.assertRaises(messages.TableError) as raised:
            self.generate(table)
        self.assertRegex(str(raised.exception),
                         r"messages\.txt:\d+: E_ZELKMULTIFUNCTION_IO_TIMEOUT is 0x80044215 in "
                         r".*ZelkMultifunction\.idl, message \d+ has 0x80044299")
        self.assertFalse(os.path.exists(self.mc))


if __name__ == "__main__":
    unittest.main()
