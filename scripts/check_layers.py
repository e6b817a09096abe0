#!/usr/bin/env python3
"""Refuses an #include that goes the wrong way between the layer folders, and an OS test outside the
per-OS files.

Each layer may include headers of the layers below it, never of its own peers or of a layer above:
the build links the same way, and this check keeps the headers honest too.

Usage: check_layers.py [source root]   (exit status 0 when clean, 1 with one line per violation)
"""
import pathlib
import re
import sys

# Lowest first; a layer may include only the layers listed for it (and itself).
ALLOWED = {
    "common": set(),
    "settings": {"common"},
    "dispatch": {"common", "settings"},
    "typing": {"common", "settings", "dispatch"},
    "das": {"common", "settings", "dispatch"},
    "send": {"common", "settings", "dispatch", "typing", "das"},
    "server": {"common", "settings", "dispatch", "typing", "das", "send"},
    "app": {"common", "settings", "dispatch", "typing", "das", "send", "server"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')
# Tests for the system the code is built for belong in the _posix, _win32 and _darwin files only.
OS_TEST = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__APPLE__|__MACH__|__linux__|__unix__|"
                     r"__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__)\b")
PER_OS_FILE = re.compile(r"_(posix|win32|darwin)\.(cpp|h)$")


def violations(root: pathlib.Path):
    for layer, allowed in ALLOWED.items():
        folder = root / layer
        if not folder.is_dir():
            continue
        for path in sorted(folder.glob("*")):
            if path.suffix not in (".h", ".cpp", ".in"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                found = INCLUDE.match(line)
                if found:
                    target = found.group(1)
                    if target in ALLOWED and target != layer and target not in allowed:
                        yield f"{path.relative_to(root)}:{number}: {layer} must not include {target}: {line.strip()}"
                if OS_TEST.match(line) and not PER_OS_FILE.search(path.name):
                    yield f"{path.relative_to(root)}:{number}: OS test outside a per-OS file: {line.strip()}"


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(violations(root))
    for line in found:
        print(line)
    if not found:
        print(f"layers clean: {', '.join(ALLOWED)}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
