#!/usr/bin/env python3
"""Checks the version resource of Windows programs and DLLs: the fixed file and product
version numbers, and the FileVersion and ProductName texts Windows shows in file properties.
    version_resource.py VERSION PRODUCT FILE...   (prints one line per file, 1 on a problem)"""

import re
import struct
import sys

FIXED_SIGNATURE = 0xFEEF04BD


def strings(block):
    """The name/value texts of a StringFileInfo block, as UTF-16 text pairs."""
    text = block.decode("utf-16-le", errors="replace")
    return dict(re.findall(r"(CompanyName|FileDescription|FileVersion|InternalName|"
                           r"LegalCopyright|OriginalFilename|ProductName|ProductVersion)"
                           r"\x00+([^\x00]+)", text))


def check(path, version, product):
    data = open(path, "rb").read()
    start = data.find("VS_VERSION_INFO".encode("utf-16-le"))
    if start < 0:
        return ["no version resource"]
    signature = data.find(struct.pack("<I", FIXED_SIGNATURE), start)
    if signature < 0:
        return ["no fixed file information"]
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, signature + 8)
    numbers = [int(part) for part in version.split(".")] + [0]
    expected_ms, expected_ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    problems = []
    if (file_ms, file_ls) != (expected_ms, expected_ls):
        problems.append(f"file version {file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}")
    if (product_ms, product_ls) != (expected_ms, expected_ls):
        problems.append("product version differs")
    texts = strings(data[start:start + 4096])
    for name, value in (("FileVersion", version), ("ProductVersion", version),
                        ("ProductName", product)):
        if texts.get(name) != value:
            problems.append(f"{name} is {texts.get(name)!r}, expected {value!r}")
    return problems


def main():
    version, product, *files = sys.argv[1:]
    failed = 0
    for path in files:
        problems = check(path, version, product)
        failed += bool(problems)
        print(f"{path}: " + ("; ".join(problems) if problems else f"{product} {version}"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
