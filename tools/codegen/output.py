"""The writer of the build's generators.

A generator computes everything it writes first and writes only when it found nothing wrong. A
file whose content would not change is left alone, so nothing that depends on it is rebuilt
needlessly (the build's custom commands re-check their outputs' times). Content is written as
given: a text in UTF-8 with the line ends the generator chose (LF, or CR LF for windmc), bytes
as they are.
"""

import os


def write_if_changed(path, content):
    data = content.encode("utf-8") if isinstance(content, str) else bytes(content)
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def write_files(folder, files):
    """Writes {file name: content} into the folder."""
    for name, content in files.items():
        write_if_changed(os.path.join(folder, name), content)
