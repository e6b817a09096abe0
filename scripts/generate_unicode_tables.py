#!/usr/bin/env python3
"""Writes the C++ tables of the simple lower-case mapping, of the characters that are not printable and of
the letters and digits.

Usage: generate_unicode_tables.py UnicodeData.txt OUTPUT.cpp

UnicodeData.txt is the Unicode Character Database file (one code point a line, fields split by ";",
large blocks given as a "<..., First>" line followed by a "<..., Last>" line). The output defines the
tables that common/unicode_tables.h declares; it depends on nothing but the data file, so the script
runs on the build host also when the program is cross-compiled.
"""

import os
import sys

MAX_CODE_POINT = 0x10FFFF

# What the quoted form escapes: the categories that Python's str.isprintable() refuses. The blank
# U+0020 (category Zs) is the one printable separator. Unassigned code points (Cn) are never listed in
# the data file, so every code point the file does not cover counts as not printable.
NOT_PRINTABLE_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
PRINTABLE_EXCEPTIONS = {0x20}

# What a title match treats as part of a word: letters (L*) and numbers (N*).
WORD_CATEGORY_PREFIXES = ("L", "N")


def read_unicode_data(path):
    """Gives {code point: (category, simple lower-case mapping or None)} for every assigned code point."""
    characters = {}
    range_start = None
    with open(path, encoding="utf-8") as data:
        for number, line in enumerate(data, 1):
            line = line.strip()
            if not line:
                continue
            fields = line.split(";")
            if len(fields) != 15:
                raise ValueError(f"{path}:{number}: expected 15 fields, found {len(fields)}")
            code_point = int(fields[0], 16)
            name, category, lower = fields[1], fields[2], fields[13]
            if code_point > MAX_CODE_POINT:
                raise ValueError(f"{path}:{number}: code point out of range")
            if name.endswith(", First>"):
                if range_start is not None:
                    raise ValueError(f"{path}:{number}: range start without an end before it")
                range_start = (code_point, name[: -len(", First>")], category)
                continue
            if name.endswith(", Last>"):
                if range_start is None or range_start[1] != name[: -len(", Last>")]:
                    raise ValueError(f"{path}:{number}: range end without its start")
                first, _, first_category = range_start
                if first_category != category or first > code_point:
                    raise ValueError(f"{path}:{number}: range end does not fit its start")
                for member in range(first, code_point + 1):
                    characters[member] = (category, None)
                range_start = None
                continue
            if range_start is not None:
                raise ValueError(f"{path}:{number}: range start without an end")
            characters[code_point] = (category, int(lower, 16) if lower else None)
    if range_start is not None:
        raise ValueError(f"{path}: range start without an end at the end of the file")
    if not characters:
        raise ValueError(f"{path}: no characters")
    return characters


def lower_case_runs(characters):
    """Groups the mappings into runs (first, last, stride, delta): every stride-th code point from first to
    last maps to itself plus delta. Capitals usually come either in a row (stride 1) or alternating with
    their small letters (stride 2), so a few hundred runs cover well over a thousand mappings."""
    pairs = sorted((c, lower) for c, (_, lower) in characters.items() if lower is not None and lower != c)
    runs = []
    for code_point, lower in pairs:
        delta = lower - code_point
        if runs:
            first, last, stride, run_delta = runs[-1]
            step = code_point - last
            if run_delta == delta and ((first == last and step in (1, 2)) or step == stride):
                runs[-1] = (first, code_point, step, delta)
                continue
        runs.append((code_point, code_point, 1, delta))
    return runs


def not_printable_ranges(characters):
    ranges = []
    for code_point in range(MAX_CODE_POINT + 1):
        category = characters.get(code_point, ("Cn", None))[0]
        if category not in NOT_PRINTABLE_CATEGORIES or code_point in PRINTABLE_EXCEPTIONS:
            continue
        if ranges and ranges[-1][1] == code_point - 1:
            ranges[-1][1] = code_point
        else:
            ranges.append([code_point, code_point])
    return ranges


def letter_or_digit_ranges(characters):
    ranges = []
    for code_point in sorted(characters):
        if not characters[code_point][0].startswith(WORD_CATEGORY_PREFIXES):
            continue
        if ranges and ranges[-1][1] == code_point - 1:
            ranges[-1][1] = code_point
        else:
            ranges.append([code_point, code_point])
    return ranges


def write_table(out, lines, per_line):
    for start in range(0, len(lines), per_line):
        out.append("    " + " ".join(lines[start : start + per_line]))


def render(runs, ranges, word_ranges):
    out = [
        "// Generated by scripts/generate_unicode_tables.py from UnicodeData.txt; do not edit.",
        '#include "common/unicode_tables.h"',
        "",
        "#include <array>",
        "",
        "namespace quillmere::common {",
        "namespace {",
        "",
        f"constexpr std::array<LowerCaseRun, {len(runs)}> LOWER_CASE_RUNS = {{{{",
    ]
    write_table(out, [f"{{0x{f:04X}, 0x{l:04X}, {s}, {d}}}," for f, l, s, d in runs], 3)
    out += [
        "}};",
        "",
        f"constexpr std::array<CodePointRange, {len(ranges)}> NOT_PRINTABLE_RANGES = {{{{",
    ]
    write_table(out, [f"{{0x{f:04X}, 0x{l:04X}}}," for f, l in ranges], 5)
    out += [
        "}};",
        "",
        f"constexpr std::array<CodePointRange, {len(word_ranges)}> LETTER_OR_DIGIT_RANGES = {{{{",
    ]
    write_table(out, [f"{{0x{f:04X}, 0x{l:04X}}}," for f, l in word_ranges], 5)
    out += [
        "}};",
        "",
        "}  // namespace",
        "",
        "std::span<const LowerCaseRun> lower_case_runs() { return LOWER_CASE_RUNS; }",
        "",
        "std::span<const CodePointRange> not_printable_ranges() { return NOT_PRINTABLE_RANGES; }",
        "",
        "std::span<const CodePointRange> letter_or_digit_ranges() { return LETTER_OR_DIGIT_RANGES; }",
        "",
        "}  // namespace quillmere::common",
        "",
    ]
    return "\n".join(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: generate_unicode_tables.py UnicodeData.txt OUTPUT.cpp\n")
        return 2
    try:
        characters = read_unicode_data(argv[1])
    except (OSError, ValueError) as error:
        sys.stderr.write(f"generate_unicode_tables.py: {error}\n")
        return 1
    text = render(lower_case_runs(characters), not_printable_ranges(characters),
                  letter_or_digit_ranges(characters))
    # Written through a temporary name so that a failed run never leaves half a table behind.
    temporary = argv[2] + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    os.replace(temporary, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
