#!/usr/bin/env python3
"""Tests of tools/codegen/tables.py and output.py, which every generator shares: rows keep their
file and line, comments and blank lines are skipped, a last field that takes the rest of the line
keeps it as written; a file is rewritten only when its content changes."""

import contextlib
import io
import os
import shutil
import tempfile
import unittest

import support  # noqa: F401 (puts the generators on the import path)
import output  # noqa: E402
import tables  # noqa: E402


class TablesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def table(self, text):
        path = os.path.join(self.folder, "table.txt")
        with open(path, "w", encoding="utf-8", newline="") as file:
            file.write(text)
        return path

    def test_rows_keep_their_line_and_lose_their_comments(self):
        path = self.table("# heading\n\n  a   b  # note\r\n   # indented comment\nc#d e\n")
        rows = tables.read_rows(path)
        self.assertEqual([(3, ["a", "b"]), (5, ["c"])],
                         [(row.line, row.fields) for row in rows])
        self.assertEqual(f"{path}:3", rows[0].where)
        self.assertEqual(f"{path}:5: bad", str(rows[1].error("bad")))

    def test_the_rest_of_the_line_is_taken_as_written(self):
        rows = tables.read_rows(self.table("1  Name  text with  # and  blanks \n2 Short\n"),
                                rest_after=2)
        self.assertEqual([["1", "Name", "text with  # and  blanks "], ["2", "Short"]],
                         [row.fields for row in rows])

    def test_findings_are_one_a_line_and_run_reports_them(self):
        error = tables.TableError(["a.txt:1: one", "a.txt:2: two"])
        self.assertEqual("a.txt:1: one\na.txt:2: two", str(error))
        tables.raise_findings([])
        with self.assertRaises(tables.TableError):
            tables.raise_findings(["x"])

        def fail():
            raise error

        printed = io.StringIO()
        with contextlib.redirect_stderr(printed):
            self.assertEqual(1, tables.run("test", fail))
            self.assertEqual(0, tables.run("test", lambda: None))
        self.assertEqual("test: a.txt:1: one\ntest: a.txt:2: two\n", printed.getvalue())

    def test_a_file_is_written_only_when_its_content_changes(self):
        path = os.path.join(self.folder, "sub", "out.h")
        output.write_if_changed(path, "line\r\nline\n")
        with open(path, "rb") as file:
            self.assertEqual(b"line\r\nline\n", file.read())
        os.utime(path, (1, 1))
        output.write_if_changed(path, "line\r\nline\n")
        self.assertEqual(1, os.stat(path).st_mtime)
        output.write_if_changed(path, b"\x00bytes")
        with open(path, "rb") as file:
            self.assertEqual(b"\x00bytes", file.read())


if __name__ == "__main__":
    unittest.main()
