#!/usr/bin/env python3
"""What the window costs on stores of 0, 10,000 and 100,000 tasks.

Run through bench/run.sh, which builds the window first:
    python3 bench/window_bench.py <build-folder-with-the-window>
Per store: the frame function draw_frame in a loop, without the toolkit's
window-system backend and without rendering (bench_window_frame); then the
real korvel-gui under Xvfb with each frame timed from outside its code
(bench_frame_clock.so, loaded with LD_PRELOAD): left alone, its CPU over
BENCH_IDLE_SECONDS (default 20), its resident memory at the end and its idle
frames; scrolled a wheel notch at a time; and the frame after each of
BENCH_WINDOW_COMMITS (default 20) commits of another process, a progress
write every 0.5 s as a runner makes them. Once, on an empty store: "■ 停止"
clicked during a real ffmpeg run, BENCH_STOP_ROUNDS (default 10) quick clicks
and as many held ones, each timed until ffmpeg is gone.
On the largest store, then, with 40 rows of characters not seen before put at
its end: the frames of a jump there (bench_window_frame jump).
BENCH_WINDOW_SIZES (default "0,10000,100000") picks the stores.
The stores are filled as a Chinese user's queue: every state, Chinese,
Japanese, Korean, long and rare file names, every fifth task Failed with a
2,000-character error text, four watch folders. Prints Markdown table rows.
"""

import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import chinese_queue

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench-gui"))
KORVEL = os.path.join(BUILD, "korvel")
GUI = os.path.join(BUILD, "src", "bin", "korvel-gui", "korvel-gui")
FRAME = os.path.join(BUILD, "bench", "bench_window_frame")
FRAME_CLOCK = os.path.join(BUILD, "bench", "bench_frame_clock.so")
SIZES = [int(s) for s in os.environ.get("BENCH_WINDOW_SIZES", "0,10000,100000").split(",")]
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "20"))
JUMP_ROWS = 40
JUMP_REPS = int(os.environ.get("BENCH_JUMP_REPS", "5"))
COMMITS = int(os.environ.get("BENCH_WINDOW_COMMITS", "20"))
STOP_ROUNDS = int(os.environ.get("BENCH_STOP_ROUNDS", "10"))
SCROLL_NOTCHES = 40
# Where the window's widgets are at its size of 1100 x 720: the rows, and the
# top bar's "▶ 开始" and "■ 停止".
ROWS_AT, START_AT, STOP_AT = (650, 400), (230, 19), (282, 19)
TICK = os.sysconf("SC_CLK_TCK")

WORK = tempfile.mkdtemp(prefix="korvel-window-bench-")

STATES = ["Ready", "InProgress", "Complete", "Failed", "Skipped"]


def log(text):
    print(text, file=sys.stderr, flush=True)


def fill(home, count):
    os.makedirs(home)
    subprocess.run([KORVEL, "queue", "list"], env=dict(os.environ, KORVEL_HOME=home), stdout=subprocess.DEVNULL,
                   check=True)
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    db.executemany(chinese_queue.INSERT_TASK, chinese_queue.task_rows(count, STATES))
    for path in ("/媒体/监听/剪辑", "/媒体/視頻", "/媒体/비디오", "/媒体/watch/" + "长" * 40):
        db.execute("INSERT INTO watch_folders (path, preset_id, output_subdir, poll_interval_sec)"
                   " VALUES (?1, 'douyin-hd', 'Output', 10)", (path,))
    db.commit()
    db.close()


def add_unseen_rows(home, rows):
    """Rows of characters that neither the store's other names nor the atlas's first set hold: 12 Hangul
    syllables and 8 ideographs of CJK Extension A a row, each row its own."""
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    stamp = "2024-05-01T12:00:00+08:00"
    for r in range(rows):
        name = "".join(chr(0xC000 + r * 12 + k) for k in range(12)) + "_" + \
            "".join(chr(0x3400 + r * 8 + k) for k in range(8))
        db.execute("INSERT INTO tasks (source, output, preset_id, created_at, source_group)"
                   " VALUES (?1, ?2, 'douyin-hd', ?3, 'grp-4242-x')", (f"/媒体/新/{name}.mp4", f"/媒体/输出/{r}.mp4", stamp))
    db.commit()
    db.close()


def jump_figures(n):
    """The jump on the store of n tasks (filled and measured before), JUMP_REPS times."""
    home, cwd = os.path.join(WORK, f"home-{n}"), os.path.join(WORK, f"cwd-{n}")
    log(f"{n} tasks: a jump to {JUMP_ROWS} rows of new characters")
    add_unseen_rows(home, JUMP_ROWS)
    runs = []
    for _ in range(JUMP_REPS):
        out = subprocess.run([FRAME, "jump", str(JUMP_ROWS)], cwd=cwd, env=dict(os.environ, KORVEL_HOME=home),
                             capture_output=True, text=True, check=True).stdout
        runs.append(dict(part.split("=") for part in out.split()))
    return runs


def print_jump_row(n, runs):
    longest = sorted(float(r["longest_ms"]) for r in runs)
    shown = sorted(float(r["shown_ms"]) for r in runs)
    met = longest[-1] <= 50 and shown[-1] <= 500
    print(f"| W6 draw_frame in a loop, a jump to {JUMP_ROWS} rows of new characters: longest frame / until they show (median; max) | "
          f"≤ 50 ms / ≤ 0.5 s | {longest[len(longest) // 2]:.1f} ms / {shown[len(shown) // 2] / 1000:.2f} s; "
          f"{longest[-1]:.1f} ms / {shown[-1] / 1000:.2f} s | {'yes' if met else 'no'} | "
          f"bench_window_frame jump, {len(runs)} runs on {n:,} tasks, {JUMP_ROWS} rows on screen, without OpenGL; "
          f"frames a run: {', '.join(r['frames'] for r in runs)} |")


def frame_figures(home, cwd):
    out = subprocess.run([FRAME, "300"], cwd=cwd, env=dict(os.environ, KORVEL_HOME=home), capture_output=True,
                         text=True, check=True).stdout
    cases = {}
    for line in out.splitlines():
        values = dict(part.split("=") for part in line.split())
        cases[values["case"]] = values
    return cases


def start_xvfb():
    """A private server on a display number it picks itself."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + display


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class FrameLog:
    """The passes of one korvel-gui's event loop as bench_frame_clock.so
    writes them: (woke, work_ms, draw_ms, render_ms, timeout_s), woke in
    time.monotonic() seconds."""

    def __init__(self, path):
        self.path, self.frames, self.done = path, [], 0

    def read(self):
        if os.path.exists(self.path):
            with open(self.path) as f:
                f.seek(self.done)
                text = f.read()
            whole = text[:text.rfind("\n") + 1]
            self.done += len(whole.encode())
            self.frames += [tuple(float(v) for v in line.split()) for line in whole.splitlines()]
        return self.frames

    def between(self, start, end):
        return [f for f in self.read() if start <= f[0] < end]

    def first_after(self, t, settled=False, bound=60):
        """The first frame that woke at t or later (with settled, the first
        after which the loop waited the repaint interval again)."""
        end = time.monotonic() + bound
        while time.monotonic() < end:
            for f in self.read():
                if f[0] >= t and (not settled or f[4] > 0):
                    return f
            time.sleep(0.002)
        raise RuntimeError("the window drew no frame")


def figures(values):
    values = sorted(values)
    if not values:
        return {"median": 0.0, "p95": 0.0, "max": 0.0, "n": 0}
    return {"median": values[len(values) // 2], "p95": values[int(0.95 * (len(values) - 1))], "max": values[-1],
            "n": len(values)}


def xdo(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, stdout=subprocess.DEVNULL)


class Window:
    """The real korvel-gui on a display, its frames timed."""

    def __init__(self, home, cwd, display, name):
        self.log = FrameLog(os.path.join(WORK, f"frames-{name}.log"))
        self.env = dict(os.environ, KORVEL_HOME=home, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1",
                        GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        self.gui = subprocess.Popen([GUI], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=dict(self.env, LD_PRELOAD=FRAME_CLOCK, BENCH_FRAME_LOG=self.log.path))
        self.wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Halvex"], env=self.env,
                                  capture_output=True, text=True, timeout=120, check=True).stdout.split()[0]
        self.log.first_after(time.monotonic(), settled=True)

    def point(self, at):
        xdo(self.env, "mousemove", "--window", self.wid, str(at[0]), str(at[1]))
        self.log.first_after(time.monotonic(), settled=True)

    def children(self):
        return chinese_queue.children_of(self.gui.pid)

    def close(self):
        self.gui.terminate()
        self.gui.wait()


def window_figures(home, cwd, display, count):
    """Idle CPU and memory, and the running window's frames: idle, scrolling,
    and after another process's commits."""
    window = Window(home, cwd, display, f"store-{count}")
    try:
        time.sleep(3)  # the first frames and the start-up work are not idle time
        start_cpu, start = cpu_seconds(window.gui.pid), time.monotonic()
        time.sleep(IDLE_SECONDS)
        end = time.monotonic()
        cpu = (cpu_seconds(window.gui.pid) - start_cpu) / (end - start) * 100
        rss = rss_kib(window.gui.pid)
        idle = [f[1] for f in window.log.between(start, end)]

        # A wheel notch at a time over the rows, each once the window has
        # settled after the one before; every frame in between counts.
        window.point(ROWS_AT)
        scroll = []
        for _ in range(SCROLL_NOTCHES):
            sent = time.monotonic()
            xdo(window.env, "click", "5")
            settled = window.log.first_after(sent, settled=True)
            scroll += [f[1] for f in window.log.between(sent, settled[0] + 1e-6)]

        # Another process: a runner's progress writes on a task in the middle
        # of the list, which the status bar shows; with no task, a watch
        # folder's scan stamp.
        db = sqlite3.connect(os.path.join(home, "korvel.db"), timeout=30)
        running = db.execute("SELECT id FROM tasks ORDER BY id LIMIT 1 OFFSET ?", (count // 2,)).fetchone()
        if running:
            db.execute("UPDATE tasks SET status='InProgress', progress_pct=0 WHERE id=?", running)
            db.commit()
        window.log.first_after(time.monotonic(), settled=True)
        commit, commit_render, commit_after = [], [], []
        start_cpu, start = cpu_seconds(window.gui.pid), time.monotonic()
        for i in range(COMMITS):
            # Right after a frame, so that the commit lands while the window
            # waits and the next frame is the one that finds it.
            time.sleep(max(0.0, start + i * 0.5 - time.monotonic()))
            window.log.first_after(time.monotonic())
            if running:
                db.execute("UPDATE tasks SET progress_pct=? WHERE id=?", (i * 100 / COMMITS, running[0]))
            else:
                db.execute("UPDATE watch_folders SET last_scanned_at=? WHERE id=1", (f"2024-05-01T12:00:{i:02d}+08:00",))
            db.commit()
            frame = window.log.first_after(time.monotonic())
            commit.append(frame[2])
            commit_render.append(frame[3])
            commit_after.append(frame[1] - frame[2] - frame[3])
        commit_cpu = (cpu_seconds(window.gui.pid) - start_cpu) / (time.monotonic() - start) * 100
        db.close()
        return {"cpu": cpu, "rss": rss, "idle": figures(idle), "scroll": figures(scroll),
                "commit": figures(commit), "commit_render": figures(commit_render),
                "commit_after": figures(commit_after), "commit_cpu": commit_cpu}
    finally:
        window.close()


def stop_figures(display):
    """"■ 停止" during a real ffmpeg run, from the frame that took the click
    until the ffmpeg process is gone: quick clicks (press and release sent
    together) and clicks held 80 ms, in turn; and, for the quick clicks, the
    time from the frame that took the press to the next frame, which takes
    the release and acts on the click."""
    home, cwd = os.path.join(WORK, "home-stop"), os.path.join(WORK, "cwd-stop")
    os.makedirs(cwd)
    fill(home, 0)
    clip = os.path.join(WORK, "stop-source.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                    "-i", "sine=frequency=440", "-t", "20", "-c:v", "libx264", "-c:a", "aac", "-y", clip], check=True)
    window = Window(home, cwd, display, "stop")
    db = sqlite3.connect(os.path.join(home, "korvel.db"), timeout=30)
    times = {"quick": [], "held": [], "acted": []}
    pick = random.Random(1)
    try:
        for i in range(2 * STOP_ROUNDS):
            kind = "quick" if i % 2 == 0 else "held"
            task = db.execute("INSERT INTO tasks (source, output, preset_id, created_at, source_group) VALUES"
                              " (?, ?, 'douyin-hd', '2024-05-01T12:00:00+08:00', 'grp-bench')",
                              (clip, os.path.join(WORK, f"stop-out-{i}.mp4"))).lastrowid
            db.commit()
            window.point(START_AT)
            xdo(window.env, "click", "1")
            # Under way: its progress written, its ffmpeg a child of the window.
            end = time.monotonic() + 120
            ffmpeg = None
            while ffmpeg is None and time.monotonic() < end:
                row = db.execute("SELECT progress_pct FROM tasks WHERE id=?", (task,)).fetchone()
                db.commit()
                if row[0] > 0:
                    ffmpeg = next((p for p in window.children() if process_name(p) == "ffmpeg"), None)
                time.sleep(0.02)
            if ffmpeg is None:
                raise RuntimeError("the window's worker did not run ffmpeg")
            # At a moment picked at random between two progress blocks.
            window.point(STOP_AT)
            time.sleep(pick.uniform(0, 0.5))
            sent = time.monotonic()
            if kind == "quick":
                xdo(window.env, "click", "1")
            else:
                xdo(window.env, "mousedown", "1", "sleep", "0.08", "mouseup", "1")
            while alive(ffmpeg):
                time.sleep(0.001)
            gone = time.monotonic()
            # From the frame that took the press (a quick click), or the
            # release (a held one); a quick click acts in the frame after it.
            took = window.log.first_after(sent if kind == "quick" else sent + 0.08)[0]
            times[kind].append((gone - took) * 1000)
            if kind == "quick":
                times["acted"].append((window.log.first_after(took + 1e-6)[0] - took) * 1000)
            # The worker records the cancelled run and ends.
            while db.execute("SELECT status FROM tasks WHERE id=?", (task,)).fetchone()[0] != "Failed":
                db.commit()
                time.sleep(0.02)
            db.commit()
    finally:
        db.close()
        window.close()
    return {kind: figures(values) for kind, values in times.items()}


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def alive(pid):
    """Still running: neither gone nor a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    log(f"window benchmark: {GUI}; stores {SIZES}; {IDLE_SECONDS:.0f} s idle each; work folder {WORK}")
    results = {}
    xvfb, display = start_xvfb()
    try:
        for n in SIZES:
            home, cwd = os.path.join(WORK, f"home-{n}"), os.path.join(WORK, f"cwd-{n}")
            os.makedirs(cwd)
            log(f"{n} tasks: filling")
            fill(home, n)
            log(f"{n} tasks: frame function")
            frames = frame_figures(home, cwd)
            log(f"{n} tasks: the window under Xvfb")
            window = window_figures(home, cwd, display, n)
            results[n] = (frames, window)
            log(f"    idle frame {frames['idle']['median_ms']} ms, CPU {window['cpu']:.2f} %, RSS {window['rss']} KiB,"
                f" frame after a commit {window['commit']['median']:.2f} ms")
        jumps = jump_figures(max(SIZES))
        log("the window's Stop during an ffmpeg run")
        stop = stop_figures(display)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(WORK, ignore_errors=True)

    sizes = [n for n in SIZES if n in results]

    def per_size(fn):
        return ", ".join(f"{n:,}: {fn(results[n])}" for n in sizes)

    def three(f):
        return f"{f['median']:.2f} / {f['p95']:.2f} / {f['max']:.2f}"

    worst = max(float(results[n][0][c]["p95_ms"]) for n in sizes for c in ("idle", "pointer", "scroll"))
    print("| Measure | Target | Measured | Met | Notes |")
    print("|---|---|---|---|---|")
    for case, what in (("idle", "idle"), ("pointer", "pointer moving over the rows"),
                       ("scroll", "scrolling a notch a frame")):
        print(f"| W1 draw_frame in a loop, {what} (median / p95 ms) | ≤ 2 ms | "
              + per_size(lambda r: f"{float(r[0][case]['median_ms']):.3f} / {float(r[0][case]['p95_ms']):.3f}")
              + f" | {'yes' if worst <= 2 else 'no'} | one function in a loop, 300 frames: no window-system backend,"
              " no rendering |")
    print("| W1 draw_frame in a loop, right after another connection's commit (median / p95 ms) | — | "
          + per_size(lambda r: f"{float(r[0]['commit']['median_ms']):.2f} / {float(r[0]['commit']['p95_ms']):.2f}")
          + " | — | a progress write of another connection before each frame |")
    print("| W1 check_removed_tasks in a loop, after each of those frames (median / p95 ms) | — | "
          + per_size(lambda r: f"{float(r[0]['removal_check']['median_ms']):.2f}"
                     f" / {float(r[0]['removal_check']['p95_ms']):.2f}" if "removal_check" in r[0] else "—")
          + " | — | the count of tasks that the window makes once such a frame is on the screen |")
    if 0 in results:
        base_cpu, base_rss = results[0][1]["cpu"], results[0][1]["rss"]
        cpu_met = all(results[n][1]["cpu"] - base_cpu <= 1.0 for n in sizes)
        print(f"| W2 idle CPU of the window (% of a core) | within 1 of the empty store's | "
              + per_size(lambda r: f"{r[1]['cpu']:.2f}") + f" | {'yes' if cpu_met else 'no'} | "
              f"korvel-gui under Xvfb with software GL, {IDLE_SECONDS:.0f} s untouched |")
        if 100000 in results:
            grow = (results[100000][1]["rss"] - base_rss) / 1024
            print(f"| W3 resident memory, 100,000 tasks against the empty store | ≤ 20 MB more | "
                  f"{grow:+.1f} MB (" + per_size(lambda r: f"{r[1]['rss'] / 1024:.1f} MB") + f") | "
                  f"{'yes' if grow <= 20 else 'no'} | VmRSS at the end of the idle time |")
    print("| W4 running window's frame, idle (median / p95 / max ms) | — | "
          + per_size(lambda r: three(r[1]["idle"]))
          + f" | — | korvel-gui's frames while untouched, {IDLE_SECONDS:.0f} s: nothing read, nothing rendered |")
    print("| W4 running window's frame, scrolling (median / p95 / max ms) | — | "
          + per_size(lambda r: three(r[1]["scroll"]))
          + f" | — | {SCROLL_NOTCHES} wheel notches over the rows, every frame until the window waits again,"
          " rendering included |")
    commit_met = 100000 not in results or results[100000][1]["commit"]["median"] <= 5
    print("| W4 running window's frame after another process's commit, up to its rendering (median / p95 / max ms) |"
          " ≤ 5 ms at 100,000 | " + per_size(lambda r: three(r[1]["commit"])) + f" | {'yes' if commit_met else 'no'}"
          f" | the first frame after each of {COMMITS} commits about 0.5 s apart, each made while the window waited:"
          " a runner's progress write on a task in the middle of the list (0 tasks: a watch folder's scan stamp);"
          " from its wake-up to its first glClear |")
    print("| W4 rendering of that frame (median / p95 / max ms) | — | "
          + per_size(lambda r: three(r[1]["commit_render"]))
          + " | — | from the first glClear to the end of the buffer swap, software OpenGL: the status bar's progress bar"
          " moved |")
    print("| W4 after that frame was on the screen (median / p95 / max ms) | — | "
          + per_size(lambda r: three(r[1]["commit_after"]))
          + " | — | from the buffer swap to the next wait: the check whether tasks were removed, a count over the status"
          " index |")
    print("| W4 CPU of the window while another process commits twice a second (% of a core) | — | "
          + per_size(lambda r: f"{r[1]['commit_cpu']:.2f}") + " | — | over those commits, rendering included |")
    f = stop["acted"]
    print(f"| W5 \"■ 停止\" clicked quickly, from the frame that took the press to the frame that acts on the click"
          f" (median / max ms) | — | {f['median']:.1f} / {f['max']:.1f} | — | press and release sent together; the"
          " toolkit takes the release one frame after the press |")
    for kind, what, start in (("quick", "a quick click", "the press"), ("held", "a click held 80 ms", "the release")):
        f = stop[kind]
        print(f"| W5 \"■ 停止\" → ffmpeg gone, {what} (median / max ms) | — | {f['median']:.0f} / {f['max']:.0f}"
              f" | — | {f['n']} stops of a real ffmpeg run (douyin-hd) at random moments, from the frame that took"
              f" {start} to the process gone; the run ends at its next progress block, every 0.5 s |")
    print_jump_row(max(SIZES), jumps)


if __name__ == "__main__":
    main()
