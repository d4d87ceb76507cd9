#!/usr/bin/env python3
"""Checks the VBA module's Declare lines against z8055.h: every standard entry declared once,
PtrSafe, with the same name, its arguments by value in VBA's type of the same width (int32_t
Long, int16_t Integer, double Double, float Single), and its answer likewise, a text as a
pointer (LongPtr) that the macro copies.
    check_declarations.py z8055.h Z8055.bas"""

import re
import sys

VBA_TYPES = {"int32_t": "Long", "int16_t": "Integer", "double": "Double", "float": "Single",
             "const char*": "LongPtr"}


def header_entries(path):
    text = open(path, encoding="latin-1").read()
    entries = {}
    for answer, name, arguments in re.findall(
            r"^(const char\*|int32_t|double|float) Z8055_ENTRY (\w+)\(([^)]*)\);", text, re.MULTILINE):
        types = [] if arguments.strip() == "void" else \
            [re.match(r"\s*(\w+)\s+\w+\s*$", argument).group(1) for argument in arguments.split(",")]
        entries[name] = ([VBA_TYPES[kind] for kind in types], VBA_TYPES[answer])
    return entries


def declared(path):
    text = open(path, encoding="utf-8").read()
    found = {}
    problems = []
    for line in text.splitlines():
        if "Lib \"z8055.dll\"" not in line:
            continue
        match = re.match(r'Public Declare PtrSafe Function (\w+) Lib "z8055\.dll" \((.*)\) As (\w+)$',
                         line)
        if not match:
            problems.append(f"not a PtrSafe function of z8055.dll: {line}")
            continue
        name, arguments, answer = match.groups()
        types = []
        for argument in filter(None, (part.strip() for part in arguments.split(","))):
            typed = re.match(r"ByVal \w+ As (\w+)$", argument)
            if not typed:
                problems.append(f"{name}: '{argument}' is not passed by value with a type")
                continue
            types.append(typed.group(1))
        if name in found:
            problems.append(f"{name} is declared twice")
        found[name] = (types, answer)
    return found, problems


def main():
    header, module = sys.argv[1:3]
    entries = header_entries(header)
    found, problems = declared(module)
    if len(entries) != 20:
        problems.append(f"the header holds {len(entries)} entries, not 20")
    for name in sorted(set(entries) | set(found)):
        if name not in found:
            problems.append(f"{name} is not declared")
        elif name not in entries:
            problems.append(f"{name} is declared but is no entry of the header")
        elif found[name] != entries[name]:
            problems.append(f"{name}: declared {found[name]}, the header says {entries[name]}")
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"{len(entries) - len(problems)} declarations agree, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
