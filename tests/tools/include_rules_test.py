#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The include check on a small tree: each case is one file with one include."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import include_rules  # noqa: E402

RULES = """
folder base:
folder engine/image: base
folder engine/scale: base engine/image
folder packer: base engine/image
folder shell: base/app_error.h
internal engine/scale: cpu_features.h
library engine/scale: fftw3.h
"""
HEADERS = ["base/app_error.h", "base/json_write.h", "engine/image/rgba_image.h",
           "engine/scale/downscale.h", "engine/scale/cpu_features.h"]

CASES = [  # file, include line, broken
    ("packer/packer.cpp", '#include "engine/image/rgba_image.h"', False),
    ("packer/packer.cpp", '#include "base/app_error.h"', False),
    ("packer/packer.cpp", '#include "engine/scale/downscale.h"', True),
    ("engine/image/codec.cpp", '#include "engine/scale/downscale.h"', True),
    ("base/json_write.cpp", '#include "engine/image/rgba_image.h"', True),
    ("shell/data_folder.cpp", '#include "base/app_error.h"', False),
    ("shell/data_folder.cpp", '#include "base/json_write.h"', True),
    ("engine/scale/exact_grid.cpp", '#include "engine/scale/cpu_features.h"', False),
    ("packer/packer.cpp", '#include "engine/scale/cpu_features.h"', True),
    ("engine/scale/spectrum.cpp", "#include <fftw3.h>", False),
    ("packer/packer.cpp", "#include <fftw3.h>", True),
    ("packer/packer.cpp", "#include <vector>", False),
    ("packer/packer.cpp", '#include "rgba_image.h"', True),
    ("packer/packer.cpp", '  #  include "engine/scale/downscale.h"', True),
    ("tools/new_folder.cpp", "#include <vector>", True),
]


class IncludeRules(unittest.TestCase):
    def test_each_include_is_judged_by_its_folders_rule(self):
        rules = include_rules.Rules(RULES)
        for file, include, broken in CASES:
            with self.subTest(file=file, include=include), tempfile.TemporaryDirectory() as tmp:
                src = pathlib.Path(tmp)
                for header in HEADERS:
                    (src / header).parent.mkdir(parents=True, exist_ok=True)
                    (src / header).write_text("#pragma once\n")
                (src / file).parent.mkdir(parents=True, exist_ok=True)
                (src / file).write_text(f"// a source\n{include}\n")
                found = [v for v in include_rules.violations(src, rules) if v[0].as_posix() == file]
                self.assertEqual(bool(found), broken, found)
                if found:
                    self.assertEqual(found[0][1], 1 if "new_folder" in file else 2)

    def test_an_unreadable_rule_is_refused(self):
        with self.assertRaises(ValueError):
            include_rules.Rules("folders base:\n")


if __name__ == "__main__":
    unittest.main()
