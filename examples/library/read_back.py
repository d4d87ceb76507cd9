"""Uses the standard entries in process from Python: sets outputs, reads them back, reads the
inputs.   python3 read_back.py /path/to/libz8055.so"""

import ctypes
import math
import sys

board = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libz8055.so")
for name, result, arguments in (
        ("stdea", ctypes.c_int32, [ctypes.c_int32]),
        ("stdsa", ctypes.c_int32, [ctypes.c_int32, ctypes.c_int32]),
        ("stdsad", ctypes.c_double, [ctypes.c_int32, ctypes.c_double]),
        ("stdrsa", ctypes.c_int32, [ctypes.c_int32]),
        ("stdrsad", ctypes.c_double, [ctypes.c_int32]),
        ("stdsb", ctypes.c_int32, [ctypes.c_int32, ctypes.c_int32]),
        ("stdrsb", ctypes.c_int32, [ctypes.c_int32]),
        ("stdnea", ctypes.c_char_p, [ctypes.c_int32]),
        ("stdnsb", ctypes.c_char_p, [ctypes.c_int32]),
        ("stdtitre", ctypes.c_char_p, [])):
    function = getattr(board, name)
    function.restype, function.argtypes = result, arguments


def text(label):
    return label.decode("cp1252")


print(text(board.stdtitre()))
print(f"{text(board.stdnea(0))}: {board.stdea(0)}")
print(f"{text(board.stdnea(2))}: {board.stdea(2)}")

board.stdsa(0, 200)
board.stdsad(1, 2.5)
board.stdsb(2, 1)
print(f"analog output 1 reads back {board.stdrsa(0)}")
print(f"analog output 2 reads back {board.stdrsa(1)} ({board.stdrsad(1):.4f} V)")
print(f"{text(board.stdnsb(2))} reads back {board.stdrsb(2)}")

# Volts too large to convert: nothing is sent and the answer is NaN.
if math.isnan(board.stdsad(0, 2e17)):
    print(f"2e17 V refused, output 1 still {board.stdrsa(0)}")
