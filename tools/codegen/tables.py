"""The table reader of the build's generators, and their one error type.

A table file holds one row per line, its fields separated by blanks. Blank lines and lines whose
first non-blank character is "#" are skipped; elsewhere "#" starts a comment that runs to the end
of the line, except in a table whose last field is the rest of the line (rest_after): that field
is taken as written, "#" and inner blanks included (message texts, C++ expressions).

Every finding of a generator is a line "file:line: what is wrong"; a generator collects them,
raises one TableError with all of them and writes nothing. run() reports them and sets the exit
status; command_line() runs a generator from its command line.
"""

import argparse
import os
import sys
from dataclasses import dataclass


class TableError(Exception):
    """One finding or several, one a line."""

    def __init__(self, findings):
        if isinstance(findings, str):
            findings = [findings]
        self.findings = list(findings)
        super().__init__("\n".join(self.findings))


@dataclass
class Row:
    path: str
    line: int
    fields: list

    @property
    def where(self):
        return f"{self.path}:{self.line}"

    def error(self, message):
        return TableError(f"{self.where}: {message}")


def read_rows(path, rest_after=None):
    """The rows of a table file in file order. With rest_after=n a row has at most n + 1 fields:
    the first n, and the rest of the line after them (only its line end removed)."""
    rows = []
    with open(path, encoding="utf-8", newline="") as file:
        for number, text in enumerate(file, 1):
            text = text.rstrip("\r\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            if rest_after is None:
                fields = text.split("#", 1)[0].split()
            else:
                fields = text.split(None, rest_after)
            rows.append(Row(path, number, fields))
    return rows


def raise_findings(findings):
    """Raises the findings collected so far, if there are any."""
    if findings:
        raise TableError(findings)


def run(name, work):
    """Runs a generator's work; on a finding (or a file that cannot be read or written) prints
    each line prefixed by the generator's name and returns exit status 1, else 0."""
    try:
        work()
    except (TableError, OSError) as error:
        for line in str(error).splitlines():
            print(f"{name}: {line}", file=sys.stderr)
        return 1
    return 0


def command_line(work, *options):
    """Runs a generator's work from the command line and returns the exit status. The options are
    work's parameters in order: "--name" takes one value; "--name..." may be given any number of
    times, and work receives its values as a list."""
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    description = (sys.modules[work.__module__].__doc__ or name).splitlines()[0]
    parser = argparse.ArgumentParser(prog=name, description=description)
    destinations = []
    for option in options:
        if option.endswith("..."):
            action = parser.add_argument(option[:-3], action="append", default=[])
        else:
            action = parser.add_argument(option, required=True)
        destinations.append(action.dest)
    arguments = parser.parse_args()
    return run(name, lambda: work(*(getattr(arguments, dest) for dest in destinations)))
