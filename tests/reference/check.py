#!/usr/bin/env python3
"""Checks the program's conversions against an exact model built on Python's decimal and
fractions: the real result text (rounded half to even to 18 digits from the exact binary
value), the number reader (the exact decimal value rounded once to the nearest double), the
round trip of the two, and the volt code (the exact product 51 x volts, half to even).

    check.py CONVERSIONS [--seed N] [--random N]

CONVERSIONS is the z8055_conversions helper, which answers the program's own functions."""

import argparse
import decimal
import math
import random
import struct
import subprocess
import sys
from fractions import Fraction

sys.set_int_max_str_digits(0)  # the 80-bit limit has 4933 digits
DOUBLE_LIMIT = Fraction(2) ** 1024 - Fraction(2) ** 970          # rounds to infinity
EXTENDED_LIMIT = (Fraction(2) ** 64 - Fraction(1, 2)) * Fraction(2) ** 16320
EXACT = decimal.Context(prec=2000, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN)
EIGHTEEN = decimal.Context(prec=18, rounding=decimal.ROUND_HALF_EVEN,
                           Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN)


def double(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def bits_of(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


# --- The model -------------------------------------------------------------------------------

def format_real(value, mark):
    if math.isnan(value):
        return "NAN"
    if math.isinf(value):
        return "-INF" if value < 0 else "INF"
    if value == 0:
        return "0"
    rounded = EIGHTEEN.plus(decimal.Decimal(abs(value)))  # Decimal(float) is exact
    _, digit_tuple, exponent = rounded.as_tuple()
    digits = "".join(map(str, digit_tuple)).rstrip("0")
    e = exponent + len(digit_tuple)  # value = 0.d1d2... x 10^e
    sign = "-" if value < 0 else ""
    if -3 <= e <= 18:
        if e >= 1:
            whole, fraction = digits[:e].ljust(e, "0"), digits[e:]
            return sign + whole + (mark + fraction if fraction else "")
        return sign + "0" + mark + "0" * -e + digits
    return sign + digits[0] + (mark + digits[1:] if len(digits) > 1 else "") + "E" + str(e - 1)


def read_number(text, mark):
    """'refused', 'overflow' or the double."""
    at, end = 0, len(text)
    while at < end and text[at] == " ":
        at += 1
    negative = at < end and text[at] == "-"
    if at < end and text[at] in "+-":
        at += 1
    start = at
    while at < end and text[at].isdigit() and text[at].isascii():
        at += 1
    whole = text[start:at]
    fraction, has_mark = "", False
    if at < end and text[at] == mark:
        has_mark = True
        at += 1
        start = at
        while at < end and text[at].isdigit() and text[at].isascii():
            at += 1
        fraction = text[start:at]
    if not whole and not has_mark:
        return "refused"
    exponent = 0
    if at < end and text[at] in "eE":
        at += 1
        negative_exponent = at < end and text[at] == "-"
        if at < end and text[at] in "+-":
            at += 1
        while at < end and text[at].isdigit() and text[at].isascii() and exponent < 500:
            exponent = exponent * 10 + int(text[at])
            at += 1
        if negative_exponent:
            exponent = -exponent
    while at < end and text[at] == " ":
        at += 1
    if at != end:
        return "refused"
    magnitude = int(whole + fraction or "0") * Fraction(10) ** (exponent - len(fraction))
    if magnitude >= EXTENDED_LIMIT:
        return "refused"
    if magnitude >= DOUBLE_LIMIT:
        return "overflow"
    value = float(magnitude)  # int / int: correctly rounded, subnormals included
    return -value if negative else value


def volt_code(value):
    product = round(Fraction(value) * 51)  # round() on a Fraction: half to even
    if not -2 ** 63 <= product < 2 ** 63:
        return "fails"
    return str((product + 2 ** 31) % 2 ** 32 - 2 ** 31)


# --- The inputs ------------------------------------------------------------------------------

def interesting_doubles(rng, count):
    values = [0.0, -0.0, math.inf, -math.inf]
    for exponent in range(-1074, 1024):
        values.append(2.0 ** exponent)
    for exponent in range(-323, 309):
        values.append(float(f"1e{exponent}"))
    for edge in (1e-4, 1e18, 2.0 ** -1022, 5e-324, 1.7976931348623157e308, 0.1, 2 / 3):
        below = above = edge
        for _ in range(4):
            below, above = math.nextafter(below, 0), math.nextafter(above, math.inf)
            values += [below, above]
    for bits in (0x7FF8000000000000, 0x7FF0000000000001, 0xFFF8000000000000, 0x7FFFFFFFFFFFFFFF,
                 0xFFF0000000000001):
        values.append(double(bits))
    for _ in range(count):
        values.append(double(rng.getrandbits(64)))
    values += [-value for value in values[:2000]]
    return values


def exact_text(value):
    return format(decimal.Decimal(value), "f")


def nudged(text):
    """Just above and just below an exact decimal text that ends in a nonzero digit."""
    last = int(text[-1])
    above = text + "1" if "." in text else text + ".1"
    return [above] + ([text[:-1] + str(last - 1) + "9" * 3] if last > 0 else [])


def number_texts(rng, count):
    texts = []
    for _ in range(count):
        whole = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 40)))
        fraction = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 20)))
        text = whole if rng.random() < 0.4 or not fraction else f"{whole}.{fraction}"
        if not text or text == ".":
            text += "7"
        if rng.random() < 0.6:
            text += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.choice(
                [rng.randint(0, 30), rng.randint(0, 330), rng.randint(280, 340), rng.randint(0, 999),
                 rng.randint(4900, 4999)]))
        texts.append(rng.choice(["", "-", "+"]) + text)
    # Halfway between neighbouring doubles, and a hair to either side.
    for _ in range(count // 10):
        low = abs(double(rng.getrandbits(64)))
        if not math.isfinite(low) or low == 0:
            continue
        high = math.nextafter(low, math.inf)
        if not math.isfinite(high):
            continue
        middle = decimal.Decimal(low) + (decimal.Decimal(high) - decimal.Decimal(low)) / 2
        text = format(EXACT.plus(middle), "f")
        texts += [text] + nudged(text)
    # The subnormal edge, the double limit and the 80-bit limit.
    for edge in (Fraction(2) ** -1074, Fraction(2) ** -1075, Fraction(2) ** -1022,
                 Fraction(3, 2) * Fraction(2) ** -1075, DOUBLE_LIMIT,
                 Fraction(2) ** 1024 - Fraction(2) ** 971):
        text = format(EXACT.plus(decimal.Decimal(edge.numerator) / edge.denominator), "f") \
            if edge.denominator != 1 else str(edge.numerator)
        texts += [text] + nudged(text.rstrip("0") if "." in text else text)
    extended = str(EXTENDED_LIMIT.numerator // EXTENDED_LIMIT.denominator)
    texts += [extended, str(int(extended) - 1), str(int(extended) + 1),
              extended[0] + "." + extended[1:] + "e4932", "1.19e4932", "1.18e4932"]
    return texts


def grammar_refusals(rng):
    """Texts outside the syntax, made from valid ones by the ways a text can go wrong."""
    bases = ["1", "12.5", "-3", ".5", "2.", "7e3", "1E-3"]
    extras = ["\t", "x", ",", ".", "+", "-", "e", "E", "0x", "inf", "nan", "'", "\u00e9", "1 2"]
    texts = ["", " ", "-", "+", "e5", "E5", "-e5", ".e5", "- 1", "+-1", "1..2", "1.2.3", "1e5000",
             "1e99999", "1e+-5", "1ee5", "0x10", "Inf", "NaN", "1e5 5", "\t1", "1\t"]
    for base in bases:
        for extra in extras:
            texts += [extra + base, base + extra, base[:1] + extra + base[1:]]
    for _ in range(2000):
        base = rng.choice(bases)
        at = rng.randint(0, len(base))
        texts.append(base[:at] + rng.choice(extras) + base[at:])
    return texts


def volt_values(rng, count):
    values = []
    for _ in range(count):
        value = double(rng.getrandbits(64))
        if math.isfinite(value):
            values.append(value)
    # Every double from 0 to 5 V whose product with 51 lies within 2^-40 of a half.
    reach = Fraction(1, 2 ** 40 * 51)
    for half in range(255):
        centre = Fraction(2 * half + 1, 102)
        value = float(centre - reach)
        while Fraction(value) <= centre + reach:
            if abs(Fraction(value) * 51 - Fraction(2 * half + 1, 2)) <= Fraction(1, 2 ** 40):
                values.append(value)
            value = math.nextafter(value, math.inf)
    return values


# --- Running ---------------------------------------------------------------------------------

def ask(helper, requests):
    """The helper's answers, one per request: fewer or more is a failure of the check, never a
    shorter comparison."""
    text = "".join(line + "\n" for line in requests)
    done = subprocess.run([helper], input=text.encode("latin-1"), capture_output=True, check=True)
    answers = done.stdout.decode("latin-1").splitlines()
    if len(answers) != len(requests):
        sys.exit(f"FAIL the helper answered {len(answers)} lines to {len(requests)} requests\n"
                 "0 passed, 1 failed")
    return answers


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("helper")
    parser.add_argument("--seed", type=int, default=8055)
    parser.add_argument("--random", type=int, default=1_000_000,
                        help="random bit patterns for the real format and the volt code")
    options = parser.parse_args()
    rng = random.Random(options.seed)
    failed = checked = 0

    def report(name, total, wrong):
        nonlocal failed, checked
        checked += 1
        failed += bool(wrong)
        print(f"{name}: {total} values, {len(wrong)} wrong")
        for line in wrong[:10]:
            print(f"    {line}")

    values = interesting_doubles(rng, options.random)
    answers = ask(options.helper, [f"F {bits_of(v):016X}" for v in values])
    wrong = []
    for value, answer in zip(values, answers):
        expected = f"{format_real(value, '.')} {format_real(value, ',')}"
        if answer != expected:
            wrong.append(f"{bits_of(value):016X}: {answer!r}, expected {expected!r}")
    report("FormatReal", len(values), wrong)

    # Both zeros print "0": the round trip keeps the value, and the sign of zero only as +0.
    finite = [v for v in values if math.isfinite(v) and bits_of(v) != bits_of(-0.0)]
    requests = [f"R {mark} {format_real(v, mark)}" for v in finite for mark in ".,"]
    answers = ask(options.helper, requests)
    wrong = [f"{request}: {answer}" for request, answer, v in
             zip(requests, answers, [v for v in finite for _ in ".,"])
             if answer != f"{bits_of(v):016X}"]
    report("ReadNumber(FormatReal(x)) == x", len(requests), wrong)

    texts = [(mark, text) for text in number_texts(rng, 100_000) + grammar_refusals(rng)
             for mark in (".", ",")]
    texts += [(",", text.replace(".", ",")) for _, text in texts[:20000:2]]
    answers = ask(options.helper, [f"R {mark} {text}" for mark, text in texts])
    wrong = []
    for (mark, text), answer in zip(texts, answers):
        expected = read_number(text, mark)
        expected = expected if isinstance(expected, str) else f"{bits_of(expected):016X}"
        if answer != expected:
            wrong.append(f"{text[:80]!r} with {mark!r}: {answer}, expected {expected}")
    report("ReadNumber", len(texts), wrong)

    volts = volt_values(rng, options.random)
    answers = ask(options.helper, [f"V {bits_of(v):016X}" for v in volts])
    wrong = [f"{v!r}: {answer}, expected {volt_code(v)}" for v, answer in zip(volts, answers)
             if answer != volt_code(v)]
    report("volt code", len(volts), wrong)

    print(f"{checked - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
