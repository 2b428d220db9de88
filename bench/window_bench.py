#!/usr/bin/env python3
"""What the window costs on stores of 0, 10,000 and 100,000 tasks.

Run through bench/run.sh, which builds the window first:
    python3 bench/window_bench.py <build-folder-with-the-window>
Per store: the real frame function timed without OpenGL (bench_window_frame),
then the real korvel-gui under Xvfb, left alone: its CPU over
BENCH_IDLE_SECONDS (default 20) and its resident memory at the end. On the
largest store, then, with 40 rows of characters not seen before put at its
end: the frames of a jump there (bench_window_frame jump).
BENCH_WINDOW_SIZES (default "0,10000,100000") picks the stores.
The stores are filled as a Chinese user's queue: every state, Chinese,
Japanese, Korean, long and rare file names, every fifth task Failed with a
2,000-character error text, four watch folders. Prints Markdown table rows.
"""

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench-gui"))
KORVEL = os.path.join(BUILD, "korvel")
GUI = os.path.join(BUILD, "src", "bin", "korvel-gui", "korvel-gui")
FRAME = os.path.join(BUILD, "bench", "bench_window_frame")
SIZES = [int(s) for s in os.environ.get("BENCH_WINDOW_SIZES", "0,10000,100000").split(",")]
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "20"))
JUMP_ROWS = 40
JUMP_REPS = int(os.environ.get("BENCH_JUMP_REPS", "5"))
TICK = os.sysconf("SC_CLK_TCK")

WORK = tempfile.mkdtemp(prefix="korvel-window-bench-")

NAMES = [
    "剪辑_帧率_杭州_深圳_哔哩哔哩_溢出_蔡曹.mp4",
    "視頻體驗_繁體中文_預告.mov",
    "ビデオ_カタカナ_ひらがな_撮影.mkv",
    "한국어_영상_편집_최종.mp4",
    "一段很长很长的文件名_" + "片段" * 40 + ".mp4",
    "a_very_long_file_name_" + "and_on_" * 30 + ".mp4",
    "鑫淼焱垚犇骉_罕见字.mp4",
    "假期 100%s.mkv",
]
STATES = ["Ready", "InProgress", "Complete", "Failed", "Skipped"]
ERROR = ("ffmpeg 退出码 1: 编码失败，帧率不匹配，剪辑溢出。" * 80)[:2000]


def log(text):
    print(text, file=sys.stderr, flush=True)


def fill(home, count):
    os.makedirs(home)
    subprocess.run([KORVEL, "queue", "list"], env=dict(os.environ, KORVEL_HOME=home), stdout=subprocess.DEVNULL,
                   check=True)
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    stamp = "2024-05-01T12:00:00+08:00"
    rows = []
    for i in range(count):
        state = STATES[i % 5]
        rows.append((f"/媒体/拍摄/{i:06d}_{NAMES[i % len(NAMES)]}", f"/媒体/输出/{i:06d}_douyin-hd.mp4",
                     ["douyin-hd", "bili-4k-hevc", "wechat-attach", "xhs-vertical"][i % 4], state,
                     1 if state == "Failed" else 0, ERROR if state == "Failed" else None, stamp, f"grp-4242-{i}",
                     {"Complete": 100.0, "Failed": 63.0, "InProgress": 41.5}.get(state, 0.0)))
    db.executemany(
        "INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, error_msg, created_at,"
        " started_at, finished_at, source_group, sort_order, progress_pct)"
        " VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?7, ?7, ?8, 0, ?9)", rows)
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
    print(f"| W4 a jump to {JUMP_ROWS} rows of new characters: longest frame / until they show (median; max) | "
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


def window_figures(home, cwd, display):
    env = dict(os.environ, KORVEL_HOME=home, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", GSETTINGS_BACKEND="memory",
               NO_AT_BRIDGE="1")
    gui = subprocess.Popen([GUI], cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Halvex"], env=env,
                       stdout=subprocess.DEVNULL, timeout=120, check=True)
        time.sleep(3)  # the first frames and the start-up work are not idle time
        start_cpu, start = cpu_seconds(gui.pid), time.monotonic()
        time.sleep(IDLE_SECONDS)
        cpu = (cpu_seconds(gui.pid) - start_cpu) / (time.monotonic() - start) * 100
        return cpu, rss_kib(gui.pid)
    finally:
        gui.terminate()
        gui.wait()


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
            cpu, rss = window_figures(home, cwd, display)
            results[n] = (frames, cpu, rss)
            log(f"    idle frame {frames['idle']['median_ms']} ms, CPU {cpu:.2f} %, RSS {rss} KiB")
        jumps = jump_figures(max(SIZES))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(WORK, ignore_errors=True)

    sizes = [n for n in SIZES if n in results]

    def per_size(fn):
        return ", ".join(f"{n:,}: {fn(results[n])}" for n in sizes)

    worst = max(float(results[n][0][c]["p95_ms"]) for n in sizes for c in ("idle", "pointer", "scroll"))
    print("| Measure | Target | Measured | Met | Notes |")
    print("|---|---|---|---|---|")
    for case, what in (("idle", "idle"), ("pointer", "pointer moving over the rows"),
                       ("scroll", "scrolling a notch a frame")):
        print(f"| W1 frame work, {what} (median / p95 ms) | ≤ 2 ms | "
              + per_size(lambda r: f"{float(r[0][case]['median_ms']):.3f} / {float(r[0][case]['p95_ms']):.3f}")
              + f" | {'yes' if worst <= 2 else 'no'} | draw_frame without OpenGL, 300 frames |")
    print("| W1 frame right after another connection's commit (median / p95 ms) | — | "
          + per_size(lambda r: f"{float(r[0]['commit']['median_ms']):.2f} / {float(r[0]['commit']['p95_ms']):.2f}")
          + " | — | a progress write of the worker's connection before each frame: the ids are read again |")
    if 0 in results:
        base_cpu, base_rss = results[0][1], results[0][2]
        cpu_met = all(results[n][1] - base_cpu <= 1.0 for n in sizes)
        print(f"| W2 idle CPU of the window (% of a core) | within 1 of the empty store's | "
              + per_size(lambda r: f"{r[1]:.2f}") + f" | {'yes' if cpu_met else 'no'} | "
              f"korvel-gui under Xvfb with software GL, {IDLE_SECONDS:.0f} s untouched |")
        if 100000 in results:
            grow = (results[100000][2] - base_rss) / 1024
            print(f"| W3 resident memory, 100,000 tasks against the empty store | ≤ 20 MB more | "
                  f"{grow:+.1f} MB (" + per_size(lambda r: f"{r[2] / 1024:.1f} MB") + f") | "
                  f"{'yes' if grow <= 20 else 'no'} | VmRSS at the end of the idle time |")
    print_jump_row(max(SIZES), jumps)


if __name__ == "__main__":
    main()
