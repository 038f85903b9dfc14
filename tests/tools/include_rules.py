#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks every #include under src/ against the rules of include_rules.txt.

    include_rules.py [SRC [RULES]]

Reads the tree as it stands, so that files and folders added later are checked
too; prints one line per include that breaks a rule and exits 1 when there is any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


class Rules:
    def __init__(self, text):
        self.allowed = {}    # folder -> set of folders and headers it may include
        self.internal = {}   # folder -> headers no other folder includes
        self.libraries = {}  # library -> folders that may include it
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            head, sep, tail = line.partition(":")
            words = head.split()
            if not sep or len(words) < 2 or words[0] not in ("folder", "internal", "library"):
                raise ValueError(f"rules line {number}: cannot read {raw!r}")
            kind, names, values = words[0], words[1:], set(tail.split())
            if kind == "folder":
                self.allowed[names[0]] = values
            elif kind == "internal":
                self.internal[names[0]] = values
            else:
                for library in values:
                    self.libraries.setdefault(library, set()).update(names)


def violations(src, rules):
    """Yields (file, line, message) for every include that breaks a rule."""
    src = pathlib.Path(src)
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        relative = path.relative_to(src)
        folder = relative.parent.as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        if folder not in rules.allowed:
            yield relative, 1, f"folder {folder}/ has no line in the rules"
            continue
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            quoted, header = match.group(1) == '"', match.group(2)
            if quoted:
                message = project_include(folder, header, src, rules)
            else:
                message = library_include(folder, header, rules)
            if message:
                yield relative, line, message


def project_include(folder, header, src, rules):
    target = pathlib.PurePosixPath(header).parent.as_posix()
    if not (src / header).is_file() or target not in rules.allowed:
        return f'"{header}" is not a header of a folder under src/ (include it by its path below src/)'
    if target == folder:
        return None
    name = pathlib.PurePosixPath(header).name
    if name in rules.internal.get(target, ()):
        return f'"{header}" is internal to {target}/'
    allowed = rules.allowed[folder]
    if target in allowed or header in allowed:
        return None
    return f'{folder}/ may not include "{header}" (it may include: {", ".join(sorted(allowed)) or "nothing of the project"})'


def library_include(folder, header, rules):
    library = header.split("/", 1)[0]
    folders = rules.libraries.get(library)
    if folders is None or folder in folders:
        return None
    return f"{folder}/ may not include <{header}> (only {', '.join(sorted(folders))})"


def main(argv):
    here = pathlib.Path(__file__).resolve().parent
    src = pathlib.Path(argv[1]) if len(argv) > 1 else here.parents[1] / "src"
    rules_file = pathlib.Path(argv[2]) if len(argv) > 2 else here / "include_rules.txt"
    rules = Rules(rules_file.read_text(encoding="utf-8"))
    found = list(violations(src, rules))
    for file, line, message in found:
        print(f"src/{file}:{line}: {message}")
    print(f"{len(found)} includes break the rules of {rules_file.name}" if found else "every include keeps the rules")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
