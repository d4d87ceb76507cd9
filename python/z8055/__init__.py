"""The Davoveve Z8055 USB experiment board from Python.

Board() reaches the board through z8055's library of standard entries (libz8055.so.0 on
Linux, z8055.dll on Windows) with ctypes: no compiler is needed. Channels are numbered as on
the board's labels, from 1: analog inputs 1-2, analog outputs 1-2, digital inputs 1-5,
digital outputs 1-8, counters 1-2.

    >>> from z8055 import Board
    >>> board = Board()
    >>> board.analog_input(1)
    128
    >>> board.set_digital_output(3, True)
    >>> board.analog_input_label(1)
    'EA 1 (0..255)'

A channel outside its range, or a value outside what its label states, raises ValueError before
anything reaches the board.

Each method makes the device calls that z8055 makes for the same operation, and no more:
board.analog_input(1) calls OpenDevice, ReadAnalogChannel and CloseDevice as `z8055 ea 0`
does; the read-back methods and the labels call nothing. Board() alone adds calls of its own,
once: it opens and closes the board, so that a board that does not open raises BoardError
there. On a simulated board whose virtual clock steps at each device call, that check moves
the clock one step when the Board is made; from then on, a host on this package and a host
that runs z8055 for the same operations see the same board times.

A board that is not there (unplugged, the simulated board's state unusable, the server of a
board on the network out of reach) shows only in what a standard entry answers, and only some
entries answer something that tells it. Where one does, the method raises BoardError:

    analog_input, counter                   a reading below 0 (-1)
    reset_counter, set_analog_output_volts  OpenDevice's answer, not 0

The others cannot tell: digital_input reads False, set_analog_output and set_digital_output
raise nothing, whether the board took the output or not. Read an input or a counter when a
host needs to know that the board is still there.

The library is found as the system finds libraries (on Windows: the program's folder and the
folders added with os.add_dll_directory), or at the path that Z8055_LIBRARY names; an OSError
says where it was looked for when it is not found. With Z8055_BOARD set, the board is that of
the z8055-server it names, and BoardError names it.
"""

import ctypes
import math
import os
import sys
from typing import Callable, Optional

__version__ = "0.1.0"

__all__ = ["Board", "BoardError", "ANALOG_INPUTS", "ANALOG_OUTPUTS", "DIGITAL_INPUTS",
           "DIGITAL_OUTPUTS", "COUNTERS", "FULL_SCALE", "FULL_SCALE_VOLTS"]

ANALOG_INPUTS = 2
ANALOG_OUTPUTS = 2
DIGITAL_INPUTS = 5
DIGITAL_OUTPUTS = 8
COUNTERS = 2
#: What an analog input reads and an analog output takes: codes 0 to FULL_SCALE ...
FULL_SCALE = 255
#: ... which stand for 0 to FULL_SCALE_VOLTS volts.
FULL_SCALE_VOLTS = 5.0

# The standard entries count channels from 0; counters follow the analog inputs in stdea,
# and the counter resets follow the digital outputs in stdsb.
_FIRST_COUNTER = 2
_FIRST_COUNTER_RESET = 8
# A channel no operation serves: stdea then answers what OpenDevice answered.
_NO_CHANNEL = -1
# OpenDevice's answer for a board that opens, which stdsad and a counter's stdsb pass on.
_OPENED = 0
_TEXT_ENCODING = "cp1252"  # the labels' bytes


def _where_to_look() -> str:
    # Our device library answers from the server Z8055_BOARD names, whatever the simulated
    # board's own state says: z8055-sim show would tell of a board that is not in use.
    server = os.environ.get("Z8055_BOARD")
    if server:
        return (f"Z8055_BOARD={server} names the z8055-server whose board this is: is that "
                f"server running, and its board plugged in? z8055-sim show, with this "
                f"Z8055_BOARD, tells whether the server answers and why not")
    return "is it plugged in? For the simulated board, z8055-sim show tells why not"


def _absence(seen: str) -> str:
    return f"no Z8055 board answered ({seen}); {_where_to_look()}"


class BoardError(Exception):
    """No board answered. `answer` is what told it: OpenDevice's answer (0 opens; the
    simulated board answers -1 while unplugged or while its state cannot be used), or the
    reading of an input or a counter (-1). The message says which, and where to look."""

    def __init__(self, answer: int):
        super().__init__(_absence(f"OpenDevice answered {answer}"))
        self.answer = answer


def _opened(answer: int) -> None:
    """OpenDevice's answer, as an entry passes it on: raises BoardError unless it opened."""
    if answer != _OPENED:
        raise BoardError(answer)


def _reading(value: int, what: str) -> int:
    """An input's or a counter's reading, which is never negative on a board that is there."""
    if value < 0:
        error = BoardError(value)
        error.args = (_absence(f"{what} read {value}"),)
        raise error
    return value


def _default_library() -> str:
    return "z8055.dll" if sys.platform == "win32" else "libz8055.so.0"


def _load(library: Optional[str]) -> ctypes.CDLL:
    """The library `library` names, else Z8055_LIBRARY, else the system's, its entries declared;
    an OSError that says where it was looked for, and how to name it, when it cannot be loaded
    or is not z8055's (a library without the standard entries, as the device library is)."""
    named = os.environ.get("Z8055_LIBRARY")
    if library:
        path, where = library, "at the path given to Board()"
    elif named:
        path, where = named, f"at the path Z8055_LIBRARY names (Z8055_LIBRARY={named})"
    else:
        path = _default_library()
        where = ("where the system looks for libraries (the program's folder and the folders "
                 "added with os.add_dll_directory)" if sys.platform == "win32" else
                 "where the system looks for libraries (LD_LIBRARY_PATH, then the folders "
                 "ldconfig knows), since Z8055_LIBRARY is not set")
    # On 32-bit Windows the entries are stdcall; elsewhere WinDLL and CDLL are one.
    loader: Callable[[str], ctypes.CDLL] = getattr(ctypes, "WinDLL", ctypes.CDLL)
    instead = (f"Set Z8055_LIBRARY to the library's path (in a build tree, the "
               f"{_default_library()} under build/lib)")
    try:
        loaded = loader(path)
    except OSError as error:
        raise OSError(f"cannot load z8055's library {path}, looked for {where}: {error}. "
                      f"{instead}") from error
    try:
        _bind(loaded)
    except AttributeError as error:
        raise OSError(f"{path}, found {where}, is not z8055's library: {error}. "
                      f"{instead}") from error
    return loaded


def _bind(library: ctypes.CDLL) -> None:
    """Declares the twenty entries' types, as z8055.h gives them."""
    int32, int16, double, single, text = (ctypes.c_int32, ctypes.c_int16, ctypes.c_double,
                                           ctypes.c_float, ctypes.c_char_p)
    signatures = {
        "stdea": ([int32], int32), "stdead": ([int32], double), "stdeas": ([int32], single),
        "stdsa": ([int32, int32], int32), "stdsad": ([int32, double], double),
        "stdsas": ([int32, single], single), "stdrsa": ([int32], int32),
        "stdrsad": ([int32], double), "stdrsas": ([int32], single), "stdeb": ([int32], int32),
        "stdsb": ([int32, int32], int32), "stdrsb": ([int32], int32),
        "stdnea": ([int32], text), "stdnead": ([int32], text), "stdnsa": ([int16], text),
        "stdnsad": ([int32], text), "stdneb": ([int32], text), "stdnsb": ([int32], text),
        "stdtitre": ([], text), "stddetail": ([], text),
    }
    for name, (arguments, answer) in signatures.items():
        entry = getattr(library, name)
        entry.argtypes = arguments
        entry.restype = answer


def _checked(number: int, count: int, what: str) -> int:
    """A channel number as its label counts it, from 1 to `count`, as the entries count it."""
    if isinstance(number, bool) or not isinstance(number, int) or not 1 <= number <= count:
        raise ValueError(f"there is no {what} {number!r}: the board has {what}s 1 to {count}")
    return number - 1


class Board:
    """The board, through the library of standard entries.

    Each method that reaches the board opens it and closes it again within its one standard
    entry, as z8055 does for the same operation, and raises BoardError where that entry's
    answer shows no board (the module's docstring says where it can and where it cannot).
    """

    def __init__(self, library: Optional[str] = None):
        """Loads the library: `library`, else the file Z8055_LIBRARY names, else the system's
        libz8055.so.0 or z8055.dll. Raises OSError when it cannot be loaded, and BoardError
        when the board does not open: this check, one OpenDevice and CloseDevice, is the only
        call a Board makes besides those of its methods."""
        self._library = _load(library)
        _opened(self._library.stdea(_NO_CHANNEL))

    def _text(self, text: bytes) -> str:
        return text.decode(_TEXT_ENCODING)

    # --- Inputs and counters ------------------------------------------------------------

    def analog_input(self, number: int) -> int:
        """Analog input 1 or 2, as a code from 0 to 255 (5 V). Raises BoardError for a board
        that is not there."""
        channel = _checked(number, ANALOG_INPUTS, "analog input")
        return _reading(self._library.stdea(channel), f"analog input {number}")

    def digital_input(self, number: int) -> bool:
        """Digital input 1 to 5: True when on. A board that is not there reads False."""
        channel = _checked(number, DIGITAL_INPUTS, "digital input")
        return self._library.stdeb(channel) == 1

    def counter(self, number: int) -> int:
        """Counter 1 or 2: the pulses counted on digital input 1 or 2. Raises BoardError for a
        board that is not there."""
        channel = _checked(number, COUNTERS, "counter") + _FIRST_COUNTER
        return _reading(self._library.stdea(channel), f"counter {number}")

    def reset_counter(self, number: int) -> None:
        """Counter 1 or 2 back to 0. Raises BoardError when the board does not open."""
        channel = _checked(number, COUNTERS, "counter") + _FIRST_COUNTER_RESET
        _opened(self._library.stdsb(channel, 1))

    # --- Outputs ------------------------------------------------------------------------

    def set_analog_output(self, number: int, code: int) -> None:
        """Analog output 1 or 2 to a code from 0 to 255 (5 V). Raises nothing for a board that
        is not there: its entry answers the code, sent or not."""
        channel = _checked(number, ANALOG_OUTPUTS, "analog output")
        if isinstance(code, bool) or not isinstance(code, int) or not 0 <= code <= FULL_SCALE:
            raise ValueError(f"an analog output takes a code from 0 to {FULL_SCALE}, not {code!r}")
        self._library.stdsa(channel, code)

    def set_analog_output_volts(self, number: int, volts: float) -> None:
        """Analog output 1 or 2 to 0 to 5 V (51 codes a volt, rounded half to even). Raises
        BoardError when the board does not open."""
        channel = _checked(number, ANALOG_OUTPUTS, "analog output")
        if not isinstance(volts, (int, float)) or isinstance(volts, bool) or \
                not math.isfinite(volts) or not 0 <= volts <= FULL_SCALE_VOLTS:
            raise ValueError(f"an analog output takes 0 to {FULL_SCALE_VOLTS} V, not {volts!r}")
        # Volts in this range always convert, so the answer is OpenDevice's, never NaN.
        _opened(int(self._library.stdsad(channel, float(volts))))

    def set_digital_output(self, number: int, on: bool) -> None:
        """Digital output 1 to 8 on (True) or off (False). Raises nothing for a board that is
        not there: its entry answers the value, sent or not."""
        channel = _checked(number, DIGITAL_OUTPUTS, "digital output")
        if not isinstance(on, bool):
            raise ValueError(f"a digital output is on (True) or off (False), not {on!r}")
        self._library.stdsb(channel, 1 if on else 0)

    def analog_output_written(self, number: int) -> int:
        """The code this process last wrote to analog output 1 or 2 (0 before any)."""
        return self._library.stdrsa(_checked(number, ANALOG_OUTPUTS, "analog output"))

    def digital_output_written(self, number: int) -> bool:
        """Whether this process last switched digital output 1 to 8 on (False before any)."""
        return self._library.stdrsb(_checked(number, DIGITAL_OUTPUTS, "digital output")) == 1

    # --- Labels -------------------------------------------------------------------------

    def analog_input_label(self, number: int) -> str:
        """The French label of analog input 1 or 2: 'EA 1 (0..255)'."""
        return self._text(self._library.stdnea(_checked(number, ANALOG_INPUTS, "analog input")))

    def counter_label(self, number: int) -> str:
        """The label of counter 1 or 2: 'compteur EB1'."""
        channel = _checked(number, COUNTERS, "counter") + _FIRST_COUNTER
        return self._text(self._library.stdnea(channel))

    def analog_output_label(self, number: int) -> str:
        """The label of analog output 1 or 2, in codes: 'SA 1 (0..255)'."""
        return self._text(self._library.stdnsa(_checked(number, ANALOG_OUTPUTS, "analog output")))

    def analog_output_volts_label(self, number: int) -> str:
        """The label of analog output 1 or 2, in volts: 'SA 1 (0..5 V)'."""
        return self._text(self._library.stdnsad(_checked(number, ANALOG_OUTPUTS, "analog output")))

    def digital_input_label(self, number: int) -> str:
        """The label of digital input 1 to 5: 'Entrée binaire 1'."""
        return self._text(self._library.stdneb(_checked(number, DIGITAL_INPUTS, "digital input")))

    def digital_output_label(self, number: int) -> str:
        """The label of digital output 1 to 8: 'sortie binaire 1'."""
        return self._text(self._library.stdnsb(_checked(number, DIGITAL_OUTPUTS,
                                                        "digital output")))

    @property
    def title(self) -> str:
        """The board's name: 'Davoveve Z8055 '."""
        return self._text(self._library.stdtitre())

    @property
    def detail(self) -> str:
        """The board's name, author and date: 'Davoveve Z8055 (USB) par Varnelle, le 30 août
        2008'."""
        return self._text(self._library.stddetail())
