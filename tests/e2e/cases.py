"""End-to-end cases: arguments, environment, exact standard output, exit status and the
device library calls of one run each.

The recording library answers OpenDevice 0, ReadAnalogChannel(c) 100 + c, ReadCounter(c)
1000 + c and ReadDigitalChannel(c) c % 2, unless Z8055_FAKE_ANSWERS fixes an answer."""

import re
from dataclasses import dataclass, field

POINT = "C"
COMMA = "fr_FR.UTF-8"
TWO_BYTE_MARK = "ps_AF.UTF-8"  # its decimal separator is two bytes long

OPEN = "OpenDevice(0) = 0"
CLOSE = "CloseDevice()"


@dataclass
class Target:
    """What the program under test is called and how wide its addresses are."""
    module: bytes = b"z8055"
    library: bytes = b"libz8055d.so"
    address_digits: int = 16
    windows: bool = False


LINUX = Target()
TARGET = LINUX


@dataclass
class Case:
    name: str
    args: list
    stdout: object  # bytes, or a compiled pattern for the reports
    calls: list = None  # None: not compared
    status: object = 0  # or "nonzero"
    env: dict = field(default_factory=dict)
    locale: str = POINT
    stdout_mode: str = "pipe"  # pipe, closed, vanished, terminal
    library: str = "fake"  # fake, incomplete, none
    command_line: bytes = None  # Windows: the exact text after the program's name
    only: str = None  # "linux" or "windows" where a case holds on one system only


def to_bytes(text):
    return text if isinstance(text, bytes) else text.encode("latin-1")


def line(text):
    return to_bytes(text) + b"\r\n"


def answers(**fixed):
    return {"Z8055_FAKE_ANSWERS": ",".join(f"{name}={value}" for name, value in fixed.items())}


def report(kind, message):
    """The two-line failure report, any eight hexadecimal digits for the position."""
    return re.compile(b"Exception " + kind + b" dans le module " + re.escape(TARGET.module) +
                      b" \xe0 [0-9A-F]{8}\\.\n" + re.escape(to_bytes(message)) + b"\\.\r\n",
                      re.DOTALL)


def convert_error(argument):
    return report(b"EConvertError",
                  b"'" + to_bytes(argument) + b"' n'est pas une valeur en virgule flottante correcte")


def overflow():
    return report(b"EOverflow", "D\xe9bordement en virgule flottante")


def invalid_op():
    return report(b"EInvalidOp", "Op\xe9ration en virgule flottante incorrecte")


def access_violation(access):
    library = re.escape(TARGET.library)
    address = b"[0-9A-F]{%d}" % TARGET.address_digits
    return re.compile(b"Exception EAccessViolation dans le module " + library +
                      b" \xe0 [0-9A-F]{8}\\.\nViolation d'acc\xe8s \xe0 l'adresse " + address +
                      b" dans le module '" + library + b"'\\. " + access +
                      b" de l'adresse 0+10\\.\r\n")


def reading(function, channel, answer):
    return [OPEN, f"{function}({channel}) = {answer}", CLOSE]


def build(target=LINUX):
    """The cases for one target, in the order they run."""
    global TARGET
    TARGET = target
    cases = []

    def add(*new):
        cases.extend(case for case in new if case.only in (None, "windows" if target.windows
                                                            else "linux"))

    # --- The command line and the command word -------------------------------------------------
    add(
        Case("no argument", [], b"", calls=[]),
        Case("unknown word", ["eas", "0"], b"", calls=[]),
        Case("word with a blank", ["ea ", "0"], b"", calls=[]),
        Case("accented capital", ["\xc9A", "0"], b"", calls=[]),
        Case("capitals lowered EA", ["EA", "0"], line("101"), reading("ReadAnalogChannel", 1, 101)),
        Case("capitals lowered eA", ["eA", "1"], line("102"), reading("ReadAnalogChannel", 2, 102)),
        Case("empty element skipped", ["ea", "", "1"], line("102"),
             reading("ReadAnalogChannel", 2, 102)),
        Case("empty element at the end", ["sa", "1", ""], line("22"),
             [OPEN, "OutputAnalogChannel(2, 22)", CLOSE]),
        Case("fourth argument never read", ["titre", "5", "6", "x", "8"],
             line("Davoveve Z8055 "), calls=[]),
    )

    # --- Reading numbers -----------------------------------------------------------------------
    for text, counter in ((" 2 ", 1), ("+2", 1), ("2.", 1), ("3", 2), ("00003", 2), ("2.5", 1),
                          ("3.49", 2), ("0.3e1", 2)):
        add(Case(f"channel from {text!r}", ["ea", text], line(str(1000 + counter)),
                 reading("ReadCounter", counter, 1000 + counter)))
    for text, label in (("0.5", "sortie binaire 1"), ("1.5", "sortie binaire 3"),
                        ("2.5", "sortie binaire 3"), ("-0.5", "sortie binaire 1"),
                        ("4294967297", "sortie binaire 2"), (".", "sortie binaire 1"),
                        ("5e", "sortie binaire 6"), ("1E-3", "sortie binaire 1"), ("-2.5e+1", ""),
                        ("7.000001", "sortie binaire 8"), ("-1", "")):
        add(Case(f"nsb index from {text!r}", ["nsb", text], line(label), calls=[]))
    add(
        Case("comma mark reads 2,5", ["ea", "2,5"], line("1001"), reading("ReadCounter", 1, 1001),
             locale=COMMA),
        Case("comma mark refuses 1.5", ["ea", "1.5"], convert_error("1.5"), calls=[], status=1,
             locale=COMMA),
        Case("point mark refuses 1,5", ["ea", "1,5"], convert_error("1,5"), calls=[], status=1),
        Case("two-byte mark falls back to point", ["ea", "2.5"], line("1001"),
             reading("ReadCounter", 1, 1001), locale=TWO_BYTE_MARK, only="linux"),
    )

    # --- Board commands ------------------------------------------------------------------------
    add(
        Case("ea 0", ["ea", "0"], line("101"), reading("ReadAnalogChannel", 1, 101)),
        Case("ea 1", ["ea", "1"], line("102"), reading("ReadAnalogChannel", 2, 102)),
        Case("ea 2", ["ea", "2"], line("1001"), reading("ReadCounter", 1, 1001)),
        Case("ea 3", ["ea", "3"], line("1002"), reading("ReadCounter", 2, 1002)),
        Case("ea 4 answers OpenDevice", ["ea", "4"], line("-3"), ["OpenDevice(0) = -3", CLOSE],
             env=answers(OpenDevice=-3)),
        Case("ea -1 answers OpenDevice", ["ea", "-1"], line("0"), [OPEN, CLOSE]),
        Case("ea alone uses channel 11", ["ea"], line("0"), [OPEN, CLOSE]),
        Case("ea reads although OpenDevice failed", ["ea", "0"], line("101"),
             ["OpenDevice(0) = -1", "ReadAnalogChannel(1) = 101", CLOSE],
             env=answers(OpenDevice=-1)),
        Case("ea passes the lowest integer", ["ea", "0"], line("-2147483648"),
             reading("ReadAnalogChannel", 1, -2147483648),
             env=answers(ReadAnalogChannel=-2147483648)),
        Case("ea 9.2e18 wraps the channel", ["ea", "9.2e18"], line("0"), [OPEN, CLOSE]),
        Case("ead 0", ["ead", "0"], line("101"), reading("ReadAnalogChannel", 1, 101)),
        Case("ead 3", ["ead", "3"], line("1002"), reading("ReadCounter", 2, 1002)),
        Case("ead 7 answers OpenDevice", ["ead", "7"], line("-5"), ["OpenDevice(0) = -5", CLOSE],
             env=answers(OpenDevice=-5)),
        Case("sa alone", ["sa"], line("-777"), [OPEN, CLOSE]),
        Case("sa 0 writes the default 22", ["sa", "0"], line("22"),
             [OPEN, "OutputAnalogChannel(1, 22)", CLOSE]),
        Case("sa 0 300 unclamped", ["sa", "0", "300"], line("300"),
             [OPEN, "OutputAnalogChannel(1, 300)", CLOSE]),
        Case("sa 1 -5", ["sa", "1", "-5"], line("-5"), [OPEN, "OutputAnalogChannel(2, -5)", CLOSE]),
        Case("sa 1 2.5 rounds to even", ["sa", "1", "2.5"], line("2"),
             [OPEN, "OutputAnalogChannel(2, 2)", CLOSE]),
        Case("sa 0 4294967297 wraps", ["sa", "0", "4294967297"], line("1"),
             [OPEN, "OutputAnalogChannel(1, 1)", CLOSE]),
        Case("sa 2 100", ["sa", "2", "100"], line("-777"), [OPEN, CLOSE]),
        Case("sa ignores OpenDevice", ["sa", "2", "100"], line("-777"),
             ["OpenDevice(0) = -1", CLOSE], env=answers(OpenDevice=-1)),
        Case("sad 0 sends 1122 for 22 V", ["sad", "0"], line("0"),
             [OPEN, "OutputAnalogChannel(1, 1122)", CLOSE]),
        Case("sad 5 3 sends nothing", ["sad", "5", "3"], line("-4"), ["OpenDevice(0) = -4", CLOSE],
             env=answers(OpenDevice=-4)),
        Case("sad answers OpenDevice", ["sad", "1", "1"], line("-1"),
             ["OpenDevice(0) = -1", "OutputAnalogChannel(2, 51)", CLOSE],
             env=answers(OpenDevice=-1)),
        Case("sad 2 1e300 converts nothing", ["sad", "2", "1e300"], line("0"), [OPEN, CLOSE]),
        Case("sad 0 1e17", ["sad", "0", "1e17"], line("0"),
             [OPEN, "OutputAnalogChannel(1, -1568800768)", CLOSE]),
        Case("sad in a comma locale", ["sad", "1", "2,5"], line("0"),
             [OPEN, "OutputAnalogChannel(2, 128)", CLOSE], locale=COMMA),
    )
    for volts, code, output in (("2.5", 128, 2), ("1.5", 76, 1), ("0.5", 26, 1), ("0.01", 1, 1),
                                ("0.0098", 0, 1), ("0.8333333333333334", 43, 1),
                                ("0.029411764705882353", 1, 1), ("5", 255, 1), ("5.1", 260, 1),
                                ("-1", -51, 1), ("10000000000", -1101108224, 1),
                                ("16777217", 855638067, 1)):
        add(Case(f"sad volts {volts}", ["sad", str(output - 1), volts], line("0"),
                 [OPEN, f"OutputAnalogChannel({output}, {code})", CLOSE]))
    add(
        Case("rsa 0 in a fresh run", ["rsa", "0"], line("0"), calls=[]),
        Case("rsa 1 in a fresh run", ["rsa", "1"], line("0"), calls=[]),
        Case("rsa 2", ["rsa", "2"], line("-777"), calls=[]),
        Case("rsad 0 in a fresh run", ["rsad", "0"], line("0"), calls=[]),
        Case("rsad 1 in a fresh run", ["rsad", "1"], line("0"), calls=[]),
        Case("rsad 2", ["rsad", "2"], line("-777"), calls=[]),
        Case("rsb 0 in a fresh run", ["rsb", "0"], line("0"), calls=[]),
        Case("rsb 7 in a fresh run", ["rsb", "7"], line("0"), calls=[]),
        Case("rsb 8", ["rsb", "8"], line("-777"), calls=[]),
        Case("rsb -1", ["rsb", "-1"], line("-777"), calls=[]),
        Case("eb 0", ["eb", "0"], line("1"), reading("ReadDigitalChannel", 1, 1)),
        Case("eb 1", ["eb", "1"], line("0"), reading("ReadDigitalChannel", 2, 0)),
        Case("eb 4", ["eb", "4"], line("1"), reading("ReadDigitalChannel", 5, 1)),
        Case("eb 5 answers OpenDevice", ["eb", "5"], line("7"), ["OpenDevice(0) = 7", CLOSE],
             env=answers(OpenDevice=7)),
        Case("eb -1 answers OpenDevice", ["eb", "-1"], line("0"), [OPEN, CLOSE]),
        Case("eb looks at the low 8 bits: 256", ["eb", "2"], line("0"),
             reading("ReadDigitalChannel", 3, 256), env=answers(ReadDigitalChannel=256)),
        Case("eb looks at the low 8 bits: 257", ["eb", "2"], line("1"),
             reading("ReadDigitalChannel", 3, 257), env=answers(ReadDigitalChannel=257)),
        Case("sb 0 1 switches on", ["sb", "0", "1"], line("1"), [OPEN, "SetDigitalChannel(1)", CLOSE]),
        Case("sb 3 2 switches off", ["sb", "3", "2"], line("2"),
             [OPEN, "ClearDigitalChannel(4)", CLOSE]),
        Case("sb 7 0", ["sb", "7", "0"], line("0"), [OPEN, "ClearDigitalChannel(8)", CLOSE]),
        Case("sb 0 uses the default 22", ["sb", "0"], line("22"),
             [OPEN, "ClearDigitalChannel(1)", CLOSE]),
        Case("sb 8 1 resets counter 1", ["sb", "8", "1"], line("5"),
             ["OpenDevice(0) = 5", "ResetCounter(1)", CLOSE], env=answers(OpenDevice=5)),
        Case("sb 9 1 resets counter 2", ["sb", "9", "1"], line("0"), [OPEN, "ResetCounter(2)", CLOSE]),
        Case("sb 8 0 resets nothing", ["sb", "8", "0"], line("0"), [OPEN, CLOSE]),
        Case("sb 10 1 resets nothing", ["sb", "10", "1"], line("0"), [OPEN, CLOSE]),
        Case("sb alone", ["sb"], line("0"), [OPEN, CLOSE]),
        Case("init opens and does not close", ["init"], line("-1"), ["OpenDevice(0) = -1"],
             env=answers(OpenDevice=-1)),
        Case("init reads no number", ["init", "5", "6"], line("0"), [OPEN]),
        Case("fin closes without opening", ["fin"], line("fin "), [CLOSE]),
    )

    # --- Labels and identification texts --------------------------------------------------------
    LABELS = {
        "nea": {-1: "", 0: "EA 1 (0..255)", 1: "EA 2 (0..255)", 2: "compteur EB1", 3: "compteur EB2",
                4: ""},
        "nead": {-1: "", 0: "voie 1 (0..255)", 1: "voie 2 (0..255)", 2: "compteur EB1",
                 3: "compteur EB2", 4: ""},
        "nsa": {-1: "", 0: "SA 1 (0..255)", 1: "SA 2 (0.255)", 2: "", 65536: "SA 1 (0..255)",
                -65536: "SA 1 (0..255)", 65537: "SA 2 (0.255)", -65535: "SA 2 (0.255)"},
        "nsad": {-1: "", 0: "SA 1 (0..5 V)", 1: "SA 2 (0..5 V)", 2: "", 65536: ""},
        "neb": {-1: "", 0: "Entr\xe9e binaire 1", 2: "Entr\xe9e binaire 3", 4: "Entr\xe9e binaire 5",
                5: ""},
        "nsb": {-1: "", 0: "sortie binaire 1", 7: "sortie binaire 8", 8: "RAZ compteur 1",
                9: "RAZ compteur 2", 10: ""},
    }
    for word, texts in LABELS.items():
        for channel, text in texts.items():
            for prefix in ("", "std"):
                add(Case(f"{prefix}{word} {channel}", [prefix + word, str(channel)], line(text),
                         calls=[]))
    for prefix in ("", "std"):
        add(
            Case(f"{prefix}titre", [prefix + "titre"], line("Davoveve Z8055 "), calls=[]),
            Case(f"{prefix}detail", [prefix + "detail"],
                 line("Davoveve Z8055 (USB) par Varnelle, le 30 ao\xfbt 2008"), calls=[]),
            Case(f"{prefix}titre ignores its numbers", [prefix + "titre", "1e30", "-7"],
                 line("Davoveve Z8055 "), calls=[]),
        )
    # Linux only, as "terminal" below: under Wine a console stands between the program and the
    # terminal and writes the text again in its own code page, with its own cursor sequences.
    add(Case("label on a terminal keeps its bytes", ["neb", "1"], line("Entr\xe9e binaire 2"),
             calls=[], stdout_mode="terminal", only="linux"))

    # --- The standard entries: each std word as its plain twin -----------------------------------
    TWINS = [
        (["ea", "0"], line("101"), reading("ReadAnalogChannel", 1, 101)),
        (["ea", "3"], line("1002"), reading("ReadCounter", 2, 1002)),
        (["ea", "9"], line("0"), [OPEN, CLOSE]),
        (["ead", "1"], line("102"), reading("ReadAnalogChannel", 2, 102)),
        (["sa", "0", "300"], line("300"), [OPEN, "OutputAnalogChannel(1, 300)", CLOSE]),
        (["sa", "2", "100"], line("-777"), [OPEN, CLOSE]),
        (["sa"], line("-777"), [OPEN, CLOSE]),
        (["rsa", "1"], line("0"), []),
        (["rsa", "2"], line("-777"), []),
        (["sad", "1", "2.5"], line("0"), [OPEN, "OutputAnalogChannel(2, 128)", CLOSE]),
        (["sad", "0", "16777217"], line("0"), [OPEN, "OutputAnalogChannel(1, 855638067)", CLOSE]),
        (["sad", "4", "1"], line("0"), [OPEN, CLOSE]),
        (["rsad", "0"], line("0"), []),
        (["rsad", "2"], line("-777"), []),
        (["eb", "4"], line("1"), reading("ReadDigitalChannel", 5, 1)),
        (["eb", "5"], line("0"), [OPEN, CLOSE]),
        (["sb", "2", "1"], line("1"), [OPEN, "SetDigitalChannel(3)", CLOSE]),
        (["sb", "9", "1"], line("0"), [OPEN, "ResetCounter(2)", CLOSE]),
        (["rsb", "5"], line("0"), []),
        (["rsb", "8"], line("-777"), []),
    ]
    for args, stdout, calls in TWINS:
        for word in (args[0], "std" + args[0]):
            add(Case(" ".join([word] + args[1:]), [word] + args[1:], stdout, calls))

    STDEAS = line("77.7699966430664062")
    for channel in ("0", "1", "3", "-1", "1000"):
        add(Case(f"stdeas {channel} calls nothing", ["stdeas", channel], STDEAS, calls=[]))
    add(
        Case("stdeas under a comma mark", ["stdeas"], line("77,7699966430664062"), calls=[],
             locale=COMMA),
        Case("stdeas under a two-byte mark", ["stdeas"], STDEAS, calls=[], locale=TWO_BYTE_MARK,
             only="linux"),
        Case("stdsas narrows 16777217 to 16777216", ["stdsas", "0", "16777217"], line("0"),
             [OPEN, "OutputAnalogChannel(1, 855638016)", CLOSE]),
        Case("stdsas 1 2.5", ["stdsas", "1", "2.5"], line("0"),
             [OPEN, "OutputAnalogChannel(2, 128)", CLOSE]),
        Case("stdsas answers OpenDevice narrowed to single", ["stdsas", "3", "1"], line("-16777216"),
             ["OpenDevice(0) = -16777217", CLOSE], env=answers(OpenDevice=-16777217)),
        Case("stdsas passes a tiny value", ["stdsas", "0", "1e-50"], line("0"),
             [OPEN, "OutputAnalogChannel(1, 0)", CLOSE]),
        Case("stdrsas 0", ["stdrsas", "0"], line("0"), calls=[]),
        Case("stdrsas 2", ["stdrsas", "2"], line("-777"), calls=[]),
        Case("stdsa rounds the value", ["stdsa", "1", "-0.5"], line("0"),
             [OPEN, "OutputAnalogChannel(2, 0)", CLOSE]),
        Case("stdsb rounds the value", ["stdsb", "1", "1.4"], line("1"),
             [OPEN, "SetDigitalChannel(2)", CLOSE]),
    )

    # --- Failures ---------------------------------------------------------------------------------
    add(
        Case("ea abc", ["ea", "abc"], convert_error("abc"), calls=[], status=1),
        Case("zz abc", ["zz", "abc"], convert_error("abc"), calls=[], status=1),
        Case("titre abc", ["titre", "abc"], convert_error("abc"), calls=[], status=1),
        Case("fin abc", ["fin", "1", "abc"], convert_error("abc"), calls=[], status=1),
        Case("ea 1 abc fails on the third", ["ea", "1", "abc"], convert_error("abc"), calls=[],
             status=1),
        Case("second refused before the third", ["ea", "x2", "x3"], convert_error("x2"),
             calls=[], status=1),
        Case("ea 1e400", ["ea", "1e400"], overflow(), calls=[], status=1),
        Case("titre 1e400", ["titre", "1e400"], overflow(), calls=[], status=1),
        Case("third overflows", ["titre", "1", "-1e309"], overflow(), calls=[], status=1),
        Case("ea 1e4999 is refused", ["ea", "1e4999"], convert_error("1e4999"), calls=[],
             status=1),
        Case("ea 1e30", ["ea", "1e30"], invalid_op(), calls=[], status=1),
        Case("ea 9.3e18", ["ea", "9.3e18"], invalid_op(), calls=[], status=1),
        Case("nsa 9.3e18", ["nsa", "9.3e18"], invalid_op(), calls=[], status=1),
        Case("sa 1e30 5", ["sa", "1e30", "5"], invalid_op(), calls=[], status=1),
        Case("sa 0 1e30", ["sa", "0", "1e30"], invalid_op(), calls=[], status=1),
        Case("stdsb 0 1e30", ["stdsb", "0", "1e30"], invalid_op(), calls=[], status=1),
        Case("sad 0 2e17 leaves the board open", ["sad", "0", "2e17"], invalid_op(), calls=[OPEN],
             status=1),
        Case("sad 1 -2e17", ["sad", "1", "-2e17"], invalid_op(), calls=[OPEN], status=1),
        Case("stdsad 0 2e17", ["stdsad", "0", "2e17"], invalid_op(), calls=[OPEN], status=1),
        Case("sad 1e30 1 fails on the channel", ["sad", "1e30", "1"], invalid_op(), calls=[],
             status=1),
        Case("stdsas 0 1e39", ["stdsas", "0", "1e39"], overflow(), calls=[], status=1),
        Case("stdsas 0 3e38", ["stdsas", "0", "3e38"], invalid_op(), calls=[OPEN], status=1),
        Case("stdsas 1e300 1e300: the single first", ["stdsas", "1e300", "1e300"], overflow(),
             calls=[], status=1),
        Case("stdsas 1e300 1 fails on the channel", ["stdsas", "1e300", "1"], invalid_op(), calls=[],
             status=1),
        Case("percent signs are text", ["ea", "%s%n%%%p"], convert_error("%s%n%%%p"), calls=[],
             status=1),
        Case("high bytes are copied", ["ea", bytes(range(0x80, 0x100))],
             convert_error(bytes(range(0x80, 0x100))), calls=[], status=1),
        Case("blank-separated number", ["ea", "1 2"], convert_error("1 2"), calls=[], status=1),
    )
    LONG = "7x" * 2500
    LONG_REPORT_HEAD = (b"Exception EConvertError dans le module " + target.module + b" \xe0 ")
    add(Case("report cut after 1023 bytes", ["ea", LONG],
             re.compile(re.escape(LONG_REPORT_HEAD) + b"[0-9A-F]{8}\\.\n'(7x)+7?\\r\\n"), calls=[],
             status=1))

    # --- Standard output and the device library -------------------------------------------------
    add(
        Case("closed standard output", ["ea", "0"], b"", reading("ReadAnalogChannel", 1, 101),
             stdout_mode="closed"),
        Case("closed standard output on failure", ["ea", "abc"], b"", [], status=1,
             stdout_mode="closed"),
        Case("vanished reader", ["ea", "0"], b"", reading("ReadAnalogChannel", 1, 101),
             stdout_mode="vanished"),
        Case("vanished reader of a report", ["ea", "abc"], b"", [], status="nonzero",
             stdout_mode="vanished"),
        Case("terminal", ["ea", "1"], line("102"), reading("ReadAnalogChannel", 2, 102),
             stdout_mode="terminal", only="linux"),
        Case("missing device library", ["fin"], b"", [], status="nonzero", library="none"),
        # Wine binds a stub for a missing import where Windows refuses to start the program;
        # the Windows import table is checked on its own.
        Case("device library without ResetCounter", ["fin"], b"", [], status="nonzero",
             library="incomplete", only="linux"),
        Case("fault on a read", ["ea", "0"], access_violation(b"Lecture"),
             [OPEN, "ReadAnalogChannel(1)"], status=1, env={"Z8055_FAKE_FAULT": "read"}),
        Case("fault on a write", ["sa", "1", "9"], access_violation(b"Ecriture"),
             [OPEN, "OutputAnalogChannel(2, 9)"], status=1, env={"Z8055_FAKE_FAULT": "write"}),
    )

    # --- What only a one-text command line can say (Windows) ---------------------------------
    add(
        Case("quoted word with a blank", [], b"", calls=[], command_line=b'"ea " 0', only="windows"),
        Case("quotes inside a word", [], line("101"), reading("ReadAnalogChannel", 1, 101),
             command_line=b'e"a" 0', only="windows"),
        Case("quoted stretch refused as one number", [], convert_error("1 2"), calls=[], status=1,
             command_line=b'ea "1 2"', only="windows"),
        Case("pair of quotes between word and number", [], line("102"),
             reading("ReadAnalogChannel", 2, 102), command_line=b'ea "" 1', only="windows"),
        Case("pair of quotes at the end", [], line("22"),
             [OPEN, "OutputAnalogChannel(2, 22)", CLOSE], command_line=b'sa 1 ""', only="windows"),
        Case("backslash is an ordinary byte", [], convert_error("1\\"), calls=[], status=1,
             command_line=b'ea 1\\"" 2', only="windows"),
        Case("tabs and control bytes separate", [], line("1001"), reading("ReadCounter", 1, 1001),
             command_line=b"\tEA\t\x01 2 ", only="windows"),
        Case("argument split after 4096 bytes", [], line("5"),
             [OPEN, "OutputAnalogChannel(2, 5)", CLOSE],
             command_line=b"sa " + b"0" * 4095 + b"15", only="windows"),
    )
    return cases
