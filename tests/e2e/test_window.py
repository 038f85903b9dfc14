# SPDX-License-Identifier: GPL-3.0-or-later
"""Real-window tests: the test build of Quarvel under Xvfb, driven through WebKitWebDriver.

Usage: test_window.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, drop  # noqa: E402
from pngs import write_png  # noqa: E402
from webdriver import Session, program_env  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]
results = []


def test(fn):
    results.append(fn)
    return fn


def chosen_folder(s, tmp):
    """A folder of the scratch folder that the user chose through Open Folder (the shell
    answers the dialog in the user's place): the page's commands may reach it."""
    folder = os.path.join(tmp, "work")
    os.makedirs(folder, exist_ok=True)
    got = s.call("qv.invoke('qv_test_dialog_answer', {operation: 'open', answer: %s})" % json.dumps(folder))
    check(got == {"ok": None}, f"scripting the dialog {got}")
    check(s.call("qv.dialog.open({directory: true})") == {"ok": folder}, "the chosen folder")
    return folder


def window_geometry(name="Quarvel"):
    ids = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], capture_output=True, text=True).stdout.split()
    check(ids, f"no window named {name}")
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], capture_output=True, text=True).stdout
    return ids[0], dict(line.split("=", 1) for line in out.split())


@test
def window_title_and_size(s, tmp):
    _, geo = window_geometry()
    check((geo["WIDTH"], geo["HEIGHT"]) == ("1200", "800"), f"window is {geo['WIDTH']}x{geo['HEIGHT']}")
    # The window was found by its title; the page fills it.
    size = s.cmd("POST", "/execute/sync", {"script": "return [window.innerWidth, window.innerHeight]", "args": []})
    check(size == [1200, 800], f"inner size {size}")


@test
def window_cannot_shrink_below_its_minimum(s, tmp):
    wid, _ = window_geometry()
    subprocess.run(["xdotool", "windowsize", wid, "600", "400"], check=True)
    time.sleep(0.5)
    _, geo = window_geometry()
    check(int(geo["WIDTH"]) >= 1000 and int(geo["HEIGHT"]) >= 700, f"shrank to {geo['WIDTH']}x{geo['HEIGHT']}")
    subprocess.run(["xdotool", "windowsize", wid, "1200", "800"], check=True)
    time.sleep(0.3)


@test
def page_comes_from_the_embedded_assets(s, tmp):
    info = s.run("fetch('/').then(r => r.text().then(t => done({href: location.href, html: t,"
                 " csp: r.headers.get('Content-Security-Policy'), root: document.getElementById('root').innerHTML.length})));")
    check(info["href"] == "quarvel://localhost/index.html", info["href"])
    with open(os.path.join(DIST, "index.html"), encoding="utf-8") as f:
        check(info["html"] == f.read(), "served entry document differs from the build")
    check("script-src 'self'" in (info["csp"] or ""), f"policy {info['csp']}")
    check(info["root"] > 0, "React rendered nothing")
    # Any unknown path falls back to the entry document.
    fallback = s.run("fetch('/settings').then(r => r.text()).then(done);")
    check(fallback == info["html"], "fallback")


@test
def commands_are_answered(s, tmp):
    check(s.call("qv.invoke('get_app_setting', {key: 'outline_color'})") == {"ok": None}, "unset setting")
    check(s.call("qv.invoke('set_app_setting', {key: 'outline_color', value: '#12ab34'})") == {"ok": None}, "set")
    check(s.call("qv.invoke('get_app_setting', {key: 'outline_color'})") == {"ok": "#12ab34"}, "stored setting")
    # A folder the user never chose is no workspace of the page's; once chosen, it is.
    got = s.call("qv.invoke('batch_has_manifest_command', {workspacePath: %s})" % json.dumps(tmp))
    check(got == {"error": "forbidden path: " + tmp}, f"has manifest before the choice {got}")
    work = chosen_folder(s, tmp)
    got = s.call("qv.invoke('batch_has_manifest_command', {workspacePath: %s})" % json.dumps(work))
    check(got == {"ok": False}, f"has manifest {got}")


@test
def errors_reach_the_page_as_plain_strings(s, tmp):
    cases = {
        "qv.invoke('no_such_command', {})": "Command no_such_command not found",
        "qv.invoke('window.set_title', {title: 'x'})": "Command window.set_title not allowed by ACL",
        "qv.invoke('window.close', {})": "Command window.close not allowed by ACL",
        "qv.invoke('process.exit', {code: 0})": "Command process.exit not allowed by ACL",
        "qv.invoke('fs.rename', {oldPath: '/a', newPath: '/b'})": "Command fs.rename not allowed by ACL",
        # What the page never calls is not granted.
        "qv.invoke('fs.remove', {path: '/tmp/x'})": "Command fs.remove not allowed by ACL",
        "qv.invoke('fs.write_file', {path: '/tmp/x', data: [1]})": "Command fs.write_file not allowed by ACL",
        "qv.invoke('tray.new', {})": "Command tray.new not allowed by ACL",
        "qv.invoke('window.title', {})": "Command window.title not allowed by ACL",
        "qv.invoke('app.version', {})": "Command app.version not allowed by ACL",
        "qv.invoke('event.emit', {event: 'x', payload: 1})": "Command event.emit not allowed by ACL",
        "qv.invoke('opener.open_url', {url: 'javascript:alert(1)'})": "Command opener.open_url not allowed by ACL",
        "qv.invoke('fs.read_file', {path: '/etc/passwd'})": "forbidden path: /etc/passwd",
        "qv.invoke('generate_preview_command', {})":
            "invalid args `inputPath` for command `generate_preview_command`: "
            "command generate_preview_command missing required key inputPath",
    }
    for expr, want in cases.items():
        got = s.call(expr)
        check(got == {"error": want}, f"{expr}: {got}")
    got = s.call("qv.invoke('detect_outline_command', {inputPath: '/nonexistent.png'})")
    check(got == {"error": "forbidden path: /nonexistent.png"}, f"{got}")
    missing = os.path.join(chosen_folder(s, tmp), "nonexistent.png")
    got = s.call("qv.invoke('detect_outline_command', {inputPath: %s})" % json.dumps(missing))
    check(got.get("error", "").startswith(f"Processing error: Failed to load {missing}: "), f"{got}")


@test
def plugins_read_the_file_system(s, tmp):
    folder = os.path.join(tmp, "pics")
    os.makedirs(os.path.join(folder, "sub"), exist_ok=True)
    write_png(os.path.join(folder, "a.png"), 3, 2, lambda x, y: (x * 80, y * 100, 7, 255))
    # Nothing of it until the user chooses it.
    got = s.call("qv.fs.stat(%s)" % json.dumps(folder))
    check(got == {"error": "forbidden path: " + folder}, f"before the choice {got}")
    check(s.call("qv.invoke('qv_test_dialog_answer', {operation: 'open', answer: %s})" % json.dumps(folder)) == {"ok": None},
          "scripted dialog")
    check(s.call("qv.dialog.open({directory: true})") == {"ok": folder}, "chosen folder")
    stat = s.call("qv.fs.stat(%s)" % json.dumps(folder))["ok"]
    check(stat["isDirectory"] and not stat["isFile"], f"stat {stat}")
    entries = s.call("qv.fs.readDir(%s)" % json.dumps(folder))["ok"]
    check(sorted((e["name"], e["isDirectory"]) for e in entries) == [("a.png", False), ("sub", True)], f"{entries}")
    with open(os.path.join(folder, "a.png"), "rb") as f:
        want = list(f.read())
    got = s.call("qv.fs.readFile(%s).then(b => Array.from(b))" % json.dumps(os.path.join(folder, "a.png")))
    check(got == {"ok": want}, "read file bytes")
    # Files of every length modulo 3 (base64's padding), small and large, as bytes and as base64.
    for size in (0, 1, 2, 3, 100001):
        path = os.path.join(folder, f"blob{size}.bin")
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        got = s.call("qv.fs.readFile(%s).then(b => Array.from(b))" % json.dumps(path))
        check(got == {"ok": list(data)}, f"read {size} bytes")
        got = s.call("qv.fs.readFileBase64(%s)" % json.dumps(path))
        check(got == {"ok": base64.b64encode(data).decode()}, f"read {size} bytes as base64")


@test
def events_arrive_in_order_before_the_answer(s, tmp):
    got = s.run("""
      const qv = window.quarvelTest, seen = [];
      qv.listen('qv-test', e => seen.push(e.payload.index)).then(async unlisten => {
        const answer = await qv.invoke('qv_test_events', {count: 300});
        const atAnswer = seen.slice();
        await unlisten();
        done({answer, atAnswer});
      }, e => done({error: String(e)}));""")
    check(got.get("answer") == 300, f"{got}")
    check(got["atAnswer"] == list(range(300)), f"events at the answer: {len(got['atAnswer'])}")

    # A real batch run that rewrites both files: progress and completion events, then its
    # null answer.
    files = []
    for i in range(2):
        p = os.path.join(chosen_folder(s, tmp), f"batch{i}.png")
        write_png(p, 8, 8, lambda x, y: (255, 0, 0, 255) if (x // 2 + y // 2) % 2 else (0, 0, 255, 255))
        files.append(p)
    got = s.run("""
      const qv = window.quarvelTest, seen = [];
      Promise.all([qv.listen('batch-progress', e => seen.push(['progress', e.payload.index, e.payload.status])),
                   qv.listen('batch-complete', e => seen.push(['complete', e.payload.processed, e.payload.cancelled]))])
        .then(async ends => {
          const answer = await qv.invoke('batch_process_command', {paths: arguments[0], downscaleEnabled: false,
                                                                   alphaSettings: {low_cutoff: 200, high_min: 200, high_max: 255}});
          const atAnswer = seen.slice();
          for (const end of ends) await end();
          done({answer, atAnswer});
        }, e => done({error: String(e)}));""", files)
    want = [["progress", 0, "processing"], ["progress", 0, "done"], ["progress", 1, "processing"],
            ["progress", 1, "done"], ["complete", 2, False]]
    check(got == {"answer": None, "atAnswer": want}, f"batch {got}")


@test
def large_answers_keep_their_values(s, tmp):
    got = s.run("""
      const qv = window.quarvelTest;
      qv.invoke('qv_test_bytes', {size: 300000}).then(bytes => {
        let x = 2463534242 >>> 0, bad = -1;
        for (let i = 0; i < bytes.length; i++) {
          x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
          if (bytes[i] !== (x & 255)) { bad = i; break; }
        }
        done({isArray: Array.isArray(bytes) || bytes instanceof Uint8Array, length: bytes.length, bad});
      }, e => done({error: String(e)}));""")
    check(got == {"isArray": True, "length": 300000, "bad": -1}, f"{got}")
    # A preview's PNG bytes, whichever road they took, hold the same numbers.
    src = os.path.join(chosen_folder(s, tmp), "preview.png")
    write_png(src, 300, 300, bytes(os.urandom(300 * 300 * 4)))
    got = s.call("qv.invoke('generate_preview_command', {inputPath: %s})"
                 ".then(b => [Array.isArray(b) || b instanceof Uint8Array, b.length, Array.from(b.slice(0, 8))])" % json.dumps(src))
    check(got["ok"][0] and got["ok"][1] > 300 * 300 * 4 and got["ok"][2] == [137, 80, 78, 71, 13, 10, 26, 10], f"{got}")


@test
def navigation_away_is_refused(s, tmp):
    s.cmd("POST", "/execute/sync", {"script": "location.href = 'https://example.com/'; return 1", "args": []})
    time.sleep(0.5)
    href = s.cmd("POST", "/execute/sync", {"script": "return location.href", "args": []})
    check(href == "quarvel://localhost/index.html", href)


@test
def a_dropped_file_reaches_the_page_with_its_path(s, tmp):
    dropped = os.path.join(tmp, "dropped image.png")
    write_png(dropped, 4, 4, lambda x, y: (0, 0, 0, 255))
    check(s.call("qv.fs.stat(%s)" % json.dumps(dropped)) == {"error": "forbidden path: " + dropped}, "before the drop")
    s.run("""
      const qv = window.quarvelTest; window.__drops = [];
      qv.onDragDropEvent(e => window.__drops.push(e)).then(() => done(true), e => done(String(e)));""")
    drop(DRAG_SOURCE, [dropped])
    drops = s.cmd("POST", "/execute/sync", {"script": "return window.__drops", "args": []})
    kinds = [d["type"] for d in drops]
    check("enter" in kinds and kinds[-1] == "drop", f"events {kinds}")
    # The drop, and not the drag over the window, grants the page the dropped file.
    got = s.call("qv.fs.stat(%s)" % json.dumps(dropped))
    check(got.get("ok", {}).get("isFile") is True, f"the dropped file {got}")
    enter = next(d for d in drops if d["type"] == "enter")
    check(enter["paths"] == [dropped], f"enter {enter}")
    check(drops[-1]["paths"] == [dropped], f"drop {drops[-1]}")
    check("leave" not in kinds[kinds.index("enter"):], f"a leave before the drop: {kinds}")
    href = s.cmd("POST", "/execute/sync", {"script": "return location.href", "args": []})
    check(href == "quarvel://localhost/index.html", f"the drop navigated to {href}")


@test
def screenshot(s, tmp):
    png = base64.b64decode(s.cmd("GET", "/screenshot"))
    check(png.startswith(b"\x89PNG"), "not a PNG")
    with open(os.path.join(OUT, "e2e-page.png"), "wb") as f:
        f.write(png)
    subprocess.run(["import", "-window", "root", os.path.join(OUT, "e2e-screen.png")], check=False)


def main():
    os.makedirs(OUT, exist_ok=True)
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="qv-e2e-") as tmp:
        data = os.path.join(tmp, "data")
        os.makedirs(data)
        s = Session(PROGRAM, program_env(data))
        try:
            s.wait_for_bridge()
            check_db = os.path.exists(os.path.join(data, "com.drovane.quarvel", "quarvel.db"))
            print(f"setup created the database: {check_db}")
            for fn in results:
                try:
                    fn(s, tmp)
                    passed += 1
                    print(f"PASS {fn.__name__}")
                except Exception:
                    failed += 1
                    print(f"FAIL {fn.__name__}")
                    traceback.print_exc()
            if not check_db:
                failed += 1
                print("FAIL setup did not create quarvel.db")
        finally:
            s.close()
        # Ending the session closes the window, and with it the program.
        deadline = time.time() + 10
        gone = False
        while time.time() < deadline and not gone:
            gone = not subprocess.run(["xdotool", "search", "--name", "^Quarvel$"], capture_output=True).stdout
            time.sleep(0.2)
        if gone:
            passed += 1
            print("PASS closing_the_window_ends_the_program")
        else:
            failed += 1
            print("FAIL closing_the_window_ends_the_program")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
