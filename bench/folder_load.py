#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures, in the real window, how the page opens big folders of upscaled test
sprites through its folder dialog:
  - the time to every thumbnail read (the list's loading dots gone);
  - the web process's peak and settled resident memory (from /proc) during the load,
    and again during and after a scroll through the whole list;
  - the longest stall of the page's main thread while the thumbnails load;
  - a click on the 4th image while they load (the folder opened again, the editor not yet
    shown in this window) -> its analysis shown, and a click on the 5th in the loaded,
    idle window, each with the longest stall around it; each click is a real pointer
    click (xdotool), timed from the moment it is sent;
  - a scroll through the whole list, a view's height every 150 ms, with its longest stall;
  - rows scrolled back over once read: the loaded list scrolled down a view every 150 ms
    and back up the same way, the share of the rows in view that show their thumbnail
    within 100 ms of each step back;
  - the same files read through the bridge alone, the floor under the page's time.

Usage: folder_load.py [PROGRAM]   (default: build/release/src/shell/quarvel-test)
  QV_BENCH_CASES   the folders, as COUNTxSIZE, default 400x1024,1000x1024,3000x1024,3000x256
  QV_BENCH_FOLDERS a folder that keeps the generated images for later runs
  QV_BENCH_SHOTS   a folder for screenshots of the list loaded and scrolled through
  QV_BENCH_RUNS    windows opened per folder, default 3; each figure is the median over them
Run it under a display, or it restarts itself under xvfb-run. Prints figures; asserts nothing.
"""
import math
import multiprocessing
import os
import shutil
import statistics
import tempfile
import subprocess
import threading
import time

from real_window import PROGRAM as program  # also puts the harness on the path and finds a display
from harness import program_window, window_origin  # noqa: E402
from pngs import write_png  # noqa: E402
from sprites import sprite, upscale  # noqa: E402


CASES = os.environ.get("QV_BENCH_CASES", "400x1024,1000x1024,3000x1024,3000x256")
RUNS = int(os.environ.get("QV_BENCH_RUNS", "3"))
NATIVE = 128  # the sprites' own size; 1024 x 1024 is an 8x upscale
CLICK_AFTER_LIST_MS = 250
SETTLE_S = 5
READS_AT_ONCE = 8  # as many as the page reads at once
MIB = 1024 * 1024

# Watches the page's main thread: the longest gap of a 10 ms timer beyond its 10 ms is the
# longest stall, from `start` until `stop`.
WATCH_STALLS = """
  window.__stalls = {
    start() {
      const watch = this.watch = {longest: 0, running: true};
      let last = performance.now();
      const beat = () => {
        const now = performance.now();
        watch.longest = Math.max(watch.longest, now - last - 10);
        last = now;
        if (watch.running) setTimeout(beat, 10);
      };
      setTimeout(beat, 10);
    },
    stop() { this.watch.running = false; return this.watch.longest; },
  };
  return true;"""

# Opens the folder through the dialog and watches the load: the list shown (its first
# rows in the page, telling the list's whole size), the loading dots' end, and the longest gap of a 10 ms timer (a stall of the main
# thread), kept up until a click that `clickAfter` announces has shown its image.
WATCH_LOAD = """
  const count = arguments[0], clickAfter = arguments[1];
  const b = window.__bench = {listed: null, done: null, stall: 0, click: null, clickedWhileLoading: null};
  const start = performance.now();
  let last = start;
  const beat = () => {
    const now = performance.now();
    b.stall = Math.max(b.stall, now - last - 10);
    last = now;
    if (b.done === null || (clickAfter !== null && b.click === null)) setTimeout(beat, 10);
  };
  setTimeout(beat, 10);
  // A folder opened again keeps its old list until the new scan empties it: the list
  // counts once that has happened.
  let emptied = document.querySelectorAll('.folder-nav-item').length === 0;
  const emptying = new MutationObserver(() => {
    if (document.querySelectorAll('.folder-nav-item').length === 0) { emptied = true; emptying.disconnect(); }
  });
  if (!emptied) emptying.observe(document.body, {childList: true, subtree: true});
  const listed = () => Number(document.querySelector('.folder-nav-row')?.getAttribute('aria-setsize') ?? 0);
  const frame = () => {
    if (b.listed === null && emptied && listed() === count) b.listed = performance.now() - start;
    if (b.listed !== null && !document.querySelector('.loading-dots')) { b.done = performance.now() - start; return; }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  document.querySelector('.workspace-header').querySelectorAll('button')[0].click();
  return true;"""

# Readies the timing of a real click on an entry: gives the entry's box, and once the
# pointer presses it, watches for its analysis shown in the editor; `click` is then the
# moment it showed, on the clock of the machine (ms since the epoch), and `pressed` the
# moment the page had the press.
WATCH_CLICK = """
  // The analysis's round trip through the bridge, as the page sends it and has its answer.
  const shell = window.webkit.messageHandlers.quarvel, post = shell.postMessage.bind(shell);
  shell.postMessage = (message) => {
    const sent = performance.timeOrigin + performance.now(), reply = post(message);
    if (message.cmd === 'detect_scale_command' && window.__bench && window.__bench.detect === null)
      reply.then(() => { window.__bench.detect = {sent, answered: performance.timeOrigin + performance.now()}; });
    return reply;
  };
  window.__benchClick = (index) => {
    const b = window.__bench ??= {}, button = document.querySelectorAll('.folder-nav-item')[index], name = button.textContent;
    b.click = null;
    b.detect = null;
    b.clickedWhileLoading = !!document.querySelector('.loading-dots');
    const now = () => performance.timeOrigin + performance.now();
    button.addEventListener('mousedown', () => {
      b.pressed = now();
      const shown = () => {
        const title = document.querySelector('.editor-title h2'), badge = document.querySelector('.editor-title .badge');
        if (title && title.textContent === name && badge && badge.textContent !== 'Analyzing...') b.click = now();
        else requestAnimationFrame(shown);
      };
      requestAnimationFrame(shown);
    }, {once: true, capture: true});
    const r = button.getBoundingClientRect();
    return {x: r.x + r.width / 2, y: r.y + r.height / 2};
  };
  return true;"""

# The same files read through the bridge alone, as many at once as the page reads them:
# what the page's own work adds shows against it.
READS_ALONE = """
  const qv = window.quarvelTest, paths = arguments[0], READS_AT_ONCE = arguments[1];
  const t0 = performance.now();
  let next = 0;
  const reader = async () => { while (next < paths.length) await qv.fs.readFileBase64(paths[next++]); };
  Promise.all(Array.from({length: READS_AT_ONCE}, reader)).then(() => done(performance.now() - t0), e => done(String(e)));"""

# Scrolls the list end to end, a view's height every 150 ms, as a quick reader would, and
# gives the longest stall meanwhile.
SCROLL_THROUGH = """
  const list = document.querySelector('.folder-nav-list');
  list.scrollTop = 0;
  window.__stalls.start();
  const step = () => {
    if (list.scrollTop + list.clientHeight >= list.scrollHeight) { done(window.__stalls.stop()); return; }
    list.scrollTop += list.clientHeight;
    setTimeout(step, 150);
  };
  setTimeout(step, 150);"""

# Waits for an armed click's analysis, then gives the longest stall since `__stalls.start`;
# a click that shows nothing within 30 s gives none.
CLICK_SHOWN = """
  const start = performance.now();
  const shown = () => window.__bench.click !== null ? done({click: window.__bench.click, stall: window.__stalls.stop()})
                    : performance.now() - start > 30000 ? done({click: null, stall: window.__stalls.stop()})
                    : setTimeout(shown, 20);
  shown();"""

# In the loaded list (every file read), scrolls down a view every 150 ms from the top, as a
# quick reader does, then back up the same way, and gives the share of the rows in view
# whose thumbnail is drawable 100 ms after each step back.
SCROLL_BACK = """
  const list = document.querySelector('.folder-nav-list'), box = list.getBoundingClientRect(), views = arguments[0];
  const inView = () => [...list.querySelectorAll('.folder-nav-item')].filter(item => {
    const r = item.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  });
  const shown = items => items.filter(item => { const i = item.querySelector('img.nav-thumb'); return i && i.complete && i.naturalWidth > 0; });
  const wait = ms => new Promise(resolve => setTimeout(resolve, ms));
  (async () => {
    for (let view = 0; view < views; view++) {
      list.scrollTop = view * list.clientHeight;
      await wait(150);
    }
    let rows = 0, drawn = 0;
    for (let view = views - 1; view >= 0; view--) {
      list.scrollTop = view * list.clientHeight - (list.clientHeight >> 1);
      await wait(100);
      const items = inView();
      rows += items.length;
      drawn += shown(items).length;
      await wait(50);
    }
    done(rows > 0 ? drawn / rows : 0);
  })();"""
SCROLL_BACK_VIEWS = 8
CLICK_PARTS = ("click", "click_input", "click_to_detect", "click_detect", "click_drawn")


def make_image(job):
    path, size, seed = job
    write_png(path, *upscale(sprite(NATIVE, NATIVE, seed), size // NATIVE), level=6)


def images_in(folder):
    """The folder's images in list order, without the workspace folder that opening it adds."""
    return sorted(n for n in os.listdir(folder) if n.endswith(".png"))


def folder_of(base, count, size):
    """A folder of `count` upscaled sprites of size x size, made once."""
    folder = os.path.join(base, f"sprites-{count}x{size}")
    names = [f"sprite_{i:04d}.png" for i in range(count)]
    if os.path.isdir(folder) and images_in(folder) == names:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with multiprocessing.Pool(max(1, (os.cpu_count() or 2) - 1)) as pool:
        pool.map(make_image, [(os.path.join(folder, n), size, i) for i, n in enumerate(names)], chunksize=16)
    return folder


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def web_process(driver_pid):
    """The program's web process (the largest, should there be more than one)."""
    procs = []
    for pid in descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    procs.append(pid)
        except OSError:
            pass
    if not procs:
        raise RuntimeError("no web process found")
    return max(procs, key=lambda p: status_kib(p, "VmRSS"))


class PeakMemory:
    """The process's resident high-water mark since `reset`, from /proc."""

    def __init__(self, pid):
        self.pid = pid

    def reset(self):
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")

    def peak(self):
        return status_kib(self.pid, "VmHWM") * 1024

    def now(self):
        return status_kib(self.pid, "VmRSS") * 1024


def real_click(page, index):
    """Presses the list's entry `index` with the real pointer; gives the moment it was sent."""
    at = page.js("return window.__benchClick(arguments[0])", index)
    left, top = window_origin()
    subprocess.run(["xdotool", "mousemove", "--sync", str(round(left + at["x"])), str(round(top + at["y"]))], check=True)
    sent = time.time() * 1000
    subprocess.run(["xdotool", "click", "1"], check=True)
    return sent


def open_and_wait(page, count, click_after):
    page.js(WATCH_LOAD, count, click_after)
    deadline = time.time() + 1800
    sent = None
    if click_after is not None:
        while page.js("return window.__bench.listed") is None:
            if time.time() > deadline:
                raise RuntimeError("the folder was never listed")
            time.sleep(0.02)
        time.sleep(click_after / 1000)
        sent = real_click(page, 3)
    while not page.js("const b = window.__bench; return b.done !== null && (arguments[0] === null || b.click !== null)",
                      click_after):
        if time.time() > deadline:
            raise RuntimeError("the folder never finished loading")
        # A click that shows nothing in a minute is reported as none.
        if sent is not None and time.time() * 1000 - sent > 60_000 and page.js("return window.__bench.done !== null"):
            break
        time.sleep(0.5)
    load = page.js("return window.__bench")
    if sent is not None:
        load.update(click_parts(load, sent))
    return load


def click_parts(b, sent):
    """A real click's time from its sending to its analysis shown, and where it went: to the
    page's press, to the analysis sent, its round trip through the bridge and back end,
    and from its answer to the analysis drawn."""
    if b["click"] is None or b.get("pressed") is None:
        return {key: math.nan for key in CLICK_PARTS}
    detect = b["detect"] or {"sent": b["pressed"], "answered": b["pressed"]}
    return {"click": b["click"] - sent, "click_input": b["pressed"] - sent, "click_to_detect": detect["sent"] - b["pressed"],
            "click_detect": detect["answered"] - detect["sent"], "click_drawn": b["click"] - detect["answered"]}


def measure(folder, count, tmp):
    data = tempfile.mkdtemp(prefix="data-", dir=tmp)
    shots = os.environ.get("QV_BENCH_SHOTS", tmp)
    os.makedirs(shots, exist_ok=True)
    with program_window(program, data, shots, f"folder-{os.path.basename(folder)}") as page:
        page.session.cmd("POST", "/timeouts", {"script": 1800_000})
        page.answer_dialog("open", folder)
        # The page reaches the folder once the user has chosen it, as the open below does.
        page.session.call("qv.dialog.open({directory: true})")
        bridge = page.session.run(READS_ALONE, [os.path.join(folder, n) for n in images_in(folder)], READS_AT_ONCE)
        page.js(WATCH_CLICK)
        page.js(WATCH_STALLS)
        memory = PeakMemory(web_process(page.session.driver.pid))
        idle = memory.now()
        memory.reset()
        load = open_and_wait(page, count, None)
        load_peak = memory.peak()
        time.sleep(SETTLE_S)
        settled = memory.now()
        # A screenshot draws the whole view at once: never while something is timed.
        page.screenshot("loaded")
        # Opened again, with a click on the 4th image while the thumbnails load: the
        # editor's first showing in this window.
        clicked = open_and_wait(page, count, CLICK_AFTER_LIST_MS)
        time.sleep(SETTLE_S)
        page.js("window.__stalls.start(); return true")
        sent = real_click(page, 4)
        idle_click = page.session.run(CLICK_SHOWN)
        idle_parts = click_parts(page.js("return window.__bench"), sent)
        scroll_back = page.session.run(SCROLL_BACK, SCROLL_BACK_VIEWS)
        time.sleep(SETTLE_S)
        memory.reset()
        scroll_stall = page.session.run(SCROLL_THROUGH)
        scroll_peak = memory.peak()
        time.sleep(SETTLE_S)
        scroll_settled = memory.now()
        page.screenshot("scrolled")
    return {**load, "bridge": bridge, "idle": idle, "load_peak": load_peak, "settled": settled,
            "idle_click": idle_parts["click"], "idle_click_stall": idle_click["stall"], "scroll_stall": scroll_stall,
            **{key: clicked[key] for key in CLICK_PARTS}, **{"idle_" + key: idle_parts[key] for key in CLICK_PARTS[1:]},
            "click_stall": clicked["stall"],
            "clickedWhileLoading": clicked["clickedWhileLoading"], "scroll_back": scroll_back,
            "scroll_peak": scroll_peak, "scroll_settled": scroll_settled}


def main():
    tmp = tempfile.mkdtemp(prefix="qv-bench-")
    keep = os.environ.get("QV_BENCH_FOLDERS")
    images = keep or os.path.join(tmp, "images")
    os.makedirs(images, exist_ok=True)
    try:
        print(f"program {program}")
        print(f"{'folder':>14} {'MB':>5} {'bridge':>7} {'list':>6} {'all read':>9} {'peak':>9} {'settled':>9} {'stall':>6}"
              f" {'click':>7} {'stall':>6} {'idle':>6} {'stall':>6} {'scroll':>7} {'peak':>9} {'after':>9} {'back':>5}  load")
        for case in CASES.split(","):
            count, size = (int(n) for n in case.split("x"))
            folder = folder_of(images, count, size)
            mb = sum(os.path.getsize(os.path.join(folder, n)) for n in images_in(folder)) / 1e6
            runs = []
            for _ in range(RUNS):
                runs.append(measure(folder, count, tmp))
                runs[-1]["load"] = os.getloadavg()[0]
                print("    window: click " + " + ".join(f"{runs[-1][key]:.0f}" for key in CLICK_PARTS[1:])
                      + f" = {runs[-1]['click']:.0f} ms, idle " + " + ".join(f"{runs[-1]['idle_' + key]:.0f}" for key in CLICK_PARTS[1:])
                      + f" = {runs[-1]['idle_click']:.0f} ms (input + to analysis + analysis + drawn)"
                      + f", back {runs[-1]['scroll_back'] * 100:.0f}%, load {runs[-1]['load']:.1f}", flush=True)
            r = {key: statistics.median(run[key] for run in runs) for key in runs[0] if key != "clickedWhileLoading"}
            click = f"{r['click']:.0f}" + ("" if all(run["clickedWhileLoading"] for run in runs) else "*")
            print(f"{count:>6} x {size:>4}² {mb:5.0f} {r['bridge'] / 1000:6.2f}s {r['listed'] / 1000:5.2f}s {r['done'] / 1000:8.2f}s"
                  f" {r['load_peak'] / MIB:5.0f} MiB {r['settled'] / MIB:5.0f} MiB {r['stall']:4.0f}ms"
                  f" {click:>5}ms {r['click_stall']:4.0f}ms {r['idle_click']:4.0f}ms {r['idle_click_stall']:4.0f}ms"
                  f" {r['scroll_stall']:5.0f}ms {r['scroll_peak'] / MIB:5.0f} MiB {r['scroll_settled'] / MIB:5.0f} MiB"
                  f" {r['scroll_back'] * 100:4.0f}%  " + " ".join(f"{run['load']:.1f}" for run in runs), flush=True)
            if RUNS > 1:
                ranges = {key: (min(run[key] for run in runs), max(run[key] for run in runs))
                          for key in ("stall", "click", "click_input", "click_stall", "idle_click", "idle_click_stall",
                                      "scroll_stall")}
                print("    ranges: " + ", ".join(f"{key} {lo:.0f}-{hi:.0f} ms" for key, (lo, hi) in ranges.items()), flush=True)
        print(f"medians of {RUNS} windows; bridge: the files read through the bridge alone, {READS_AT_ONCE} at a time; list: the list shown;"
              " all read: the loading dots gone; peak and settled: the web process's resident set during the load"
              f" and {SETTLE_S} s after (about {r['idle'] / MIB:.0f} MiB before the open); stall: the longest"
              " main-thread stall during the load; click: the folder opened again and its 4th image clicked with the real"
              " pointer"
              f" {CLICK_AFTER_LIST_MS} ms after the list came, the editor's first showing in the window -> its analysis"
              " shown (* the load had ended by then), with the longest stall of that load (click_input: the click sent ->"
              " the page has the press); idle: the 5th image clicked"
              " in the loaded window -> its analysis shown, with the longest stall meanwhile; scroll: the longest stall"
              " while the list is scrolled end to end, a view's height every 150 ms, the resident set's peak meanwhile"
              f" and {SETTLE_S} s after; back: the loaded list scrolled down a view every 150 ms and back, the share of the"
              " rows in view that show their thumbnail within 100 ms of each step back; load: the machine's load average after each window.")
        print("goals for 3,000 x 1024²: all read <= 10 s, peak <= 700 MiB, click -> analysis <= 250 ms while loading and"
              " <= 150 ms idle, no stall over 50 ms while opening and scrolling, <= 600 MiB after the scroll")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
