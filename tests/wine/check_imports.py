#!/usr/bin/env python3
"""Checks the Windows binaries' tables: z8055.exe imports the nine board functions by their
undecorated names from Z8055d.dll, so Windows refuses to start it when one is missing, and
otherwise only system DLLs; Z8055d.dll exports exactly the nine, undecorated, and z8055.dll
exactly the twenty standard entries, undecorated.
    check_imports.py OBJDUMP z8055.exe Z8055d.dll z8055.dll"""

import re
import subprocess
import sys

BOARD_FUNCTIONS = {"OpenDevice", "CloseDevice", "ReadAnalogChannel", "ReadCounter",
                   "OutputAnalogChannel", "ReadDigitalChannel", "SetDigitalChannel",
                   "ClearDigitalChannel", "ResetCounter"}
ENTRIES = {"stdea", "stdnea", "stdead", "stdeas", "stdnead", "stdsa", "stdnsa", "stdrsa", "stdsad",
           "stdsas", "stdnsad", "stdrsad", "stdrsas", "stdeb", "stdneb", "stdsb", "stdnsb",
           "stdrsb", "stdtitre", "stddetail"}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll"}


def imports(objdump, program):
    table = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                           check=True).stdout
    found = {}
    dll = None
    for line in table.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1)
            found[dll] = set()
        elif dll and re.match(r"\s*[0-9a-f]+\s+\d+\s+\S+$", line):
            found[dll].add(line.split()[-1])
        elif not line.strip():
            dll = None if dll and found[dll] else dll
    return found


def exports(objdump, library):
    table = subprocess.run([objdump, "-p", library], capture_output=True, text=True,
                           check=True).stdout
    return set(re.findall(r"^\s*\[\s*\d+\] (\S+)$", table, re.MULTILINE))


def main():
    objdump, program, library, entries = sys.argv[1:5]
    found = imports(objdump, program)
    problems = []
    for dll, names in ((library, BOARD_FUNCTIONS), (entries, ENTRIES)):
        if exports(objdump, dll) != names:
            problems.append(f"{dll} exports {sorted(exports(objdump, dll))}")
    if found.get("Z8055d.dll") != BOARD_FUNCTIONS:
        problems.append(f"Z8055d.dll imports {sorted(found.get('Z8055d.dll', []))}")
    others = {dll for dll in found if dll != "Z8055d.dll" and dll.lower() not in SYSTEM_DLLS}
    if others:
        problems.append(f"imports from DLLs that are not the system's: {sorted(others)}")
    for problem in problems:
        print(f"FAIL {problem}")
    print(f"{1 - bool(problems)} passed, {int(bool(problems))} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
