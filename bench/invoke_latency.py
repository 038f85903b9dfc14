#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures, in the real window, the time from the page's `invoke` to the page
holding the answer: a tiny answer, and an answer of about 4 MB of PNG bytes.

Usage: invoke_latency.py [PROGRAM]   (default: build/release/src/shell/quarvel-test)
Run it under a display, or it restarts itself under xvfb-run. Prints medians; asserts nothing.
"""
import json
import os
import shutil
import subprocess
import tempfile

from real_window import PROGRAM as program  # also puts the harness on the path and finds a display
from pngs import write_png  # noqa: E402
from webdriver import Session, program_env  # noqa: E402


TIMER = """
  const qv = window.quarvelTest, [name, args, runs] = arguments, times = [];
  (async () => {
    let length = 0;
    await qv.invoke(name, args);  // warm-up
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      const answer = await qv.invoke(name, args);
      times.push(performance.now() - t0);
      length = (Array.isArray(answer) || ArrayBuffer.isView(answer)) ? answer.length : JSON.stringify(answer).length;
    }
    times.sort((a, b) => a - b);
    done({median: times[Math.floor(times.length / 2)], min: times[0], max: times[times.length - 1], length});
  })().catch(e => done({error: String(e)}));"""

tmp = tempfile.mkdtemp(prefix="qv-bench-")
try:
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    # Noise does not compress: a 1000 x 1000 RGBA image encodes to about 4 MB of PNG.
    noise = os.path.join(tmp, "noise.png")
    write_png(noise, 1000, 1000, os.urandom(1000 * 1000 * 4), level=1)
    s = Session(program, program_env(data))
    try:
        s.wait_for_bridge()
        # The commands reach only what the user chose: the scratch folder, chosen through
        # Open Folder as the test build answers it in the user's place.
        s.call("qv.invoke('qv_test_dialog_answer', {operation: 'open', answer: %s})" % json.dumps(tmp))
        s.call("qv.dialog.open({directory: true})")
        cases = [
            ("tiny: get_app_setting (store command, main thread)", "get_app_setting", {"key": "outline_color"}, 50),
            ("tiny: batch_has_manifest_command (task command)", "batch_has_manifest_command", {"workspacePath": tmp}, 50),
            ("4 MB of bytes: transport only (test build's qv_test_bytes)", "qv_test_bytes", {"size": 4_000_000}, 7),
            ("4 MB of PNG bytes: generate_preview_command, decode + encode included", "generate_preview_command",
             {"inputPath": noise}, 5),
        ]
        print(f"{'case':72} {'median ms':>10} {'min':>8} {'max':>8} {'answer length':>14}")
        for label, name, args, runs in cases:
            r = s.run(TIMER, name, args, runs)
            if "error" in r:
                print(f"{label:72} error: {r['error']}")
                continue
            print(f"{label:72} {r['median']:10.2f} {r['min']:8.2f} {r['max']:8.2f} {r['length']:14}")
        print("goals: under 5 ms for a tiny answer, under 150 ms for 4 MB")
    finally:
        s.close()
finally:
    shutil.rmtree(tmp, ignore_errors=True)
