#!/usr/bin/env python3
"""The layer check must catch what it is there for: a planted wrong-way include and an OS test outside
a per-OS file make it fail, naming each; the same tree without them passes."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def write(root, relative, text):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.temp.name)
        write(self.root, "common/a.h", '#pragma once\n#include <string>\n')
        write(self.root, "settings/b.cpp", '#include "settings/b.h"\n#include "common/a.h"\n')
        write(self.root, "send/c.cpp", '#include "typing/t.h"\n#include "das/d.h"\n')
        write(self.root, "common/x_win32.cpp", "#ifdef _WIN32\n#endif\n")

    def tearDown(self):
        self.temp.cleanup()

    def test_a_clean_tree_passes(self):
        result = run_check(self.root)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_planted_fault_is_named(self):
        write(self.root, "settings/wrong.cpp", '#include "common/a.h"\n#include "server/listener.h"\n')
        write(self.root, "typing/peer.cpp", '#  include "das/das_channel.h"\n')
        write(self.root, "dispatch/os.cpp", "#if defined(__linux__)\n#endif\n")
        result = run_check(self.root)
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 3, result.stdout)
        self.assertIn("settings/wrong.cpp:2: settings must not include server", lines[1] + lines[2] + lines[0])
        self.assertTrue(any(line.startswith("typing/peer.cpp:1: typing must not include das") for line in lines))
        self.assertTrue(any(line.startswith("dispatch/os.cpp:1: OS test outside a per-OS file") for line in lines))

    def test_the_project_itself_passes(self):
        result = run_check(CHECK.parent.parent)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
