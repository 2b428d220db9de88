#!/usr/bin/env python3
"""Measures what korvel costs beside the ffmpeg work it supervises.

Run through bench/run.sh, which builds the programs first:
    python3 bench/bench.py <build-folder>
BENCH_REPS (default 5) sets the runs per timed measure, BENCH_PASS_REPS
(default 3) those of the 200-task pass; the median is used. BENCH_ONLY picks
measures (encode, pass, list, memory).
Everything happens in a fresh temporary folder that is removed at the end.
Prints one Markdown table row per measure.
"""

import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
KORVEL = os.path.join(BUILD, "korvel")
STORE_READS = os.path.join(BUILD, "bench", "bench_store_reads")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
REPS = int(os.environ.get("BENCH_REPS", "5"))
PASS_REPS = int(os.environ.get("BENCH_PASS_REPS", "3"))  # a P3 pass takes about a minute
FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")

WORK = tempfile.mkdtemp(prefix="korvel-bench-")
rows = []


def log(text):
    print(text, file=sys.stderr, flush=True)


def env_with(**extra):
    env = dict(os.environ)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def timed(argv, cwd, env):
    """Wall seconds of one run; stdout and stderr discarded."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def timed_own_cpu(argv, cwd, env):
    """Wall seconds and the process's own CPU seconds, its children's not
    counted: nanoseconds on the CPU of each of its threads (schedstat), the
    other threads sampled every 20 ms while they live, the main thread read
    once the process has ended but is not yet reaped."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    threads = {}
    while True:
        try:
            info = os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG)
        except ChildProcessError:
            info = None
        if info is not None:
            break
        try:
            for tid in os.listdir(f"/proc/{p.pid}/task"):
                if int(tid) != p.pid:
                    with open(f"/proc/{p.pid}/task/{tid}/schedstat") as f:
                        threads[tid] = int(f.read().split()[0])
        except OSError:
            pass
        time.sleep(0.02)
    wall = time.perf_counter() - start
    with open(f"/proc/{p.pid}/schedstat") as f:
        own_ns = int(f.read().split()[0]) + sum(threads.values())
    if p.wait() != 0:
        raise RuntimeError(f"{argv} failed")
    return wall, own_ns / 1e9


def make_clip(path, seconds, size, rate=25):
    subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc2=duration={seconds}:size={size}:rate={rate}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", path], check=True)


def recording_tools(folder, records):
    """A folder of stand-ins for ffmpeg and ffprobe that write each call's
    arguments into `records` and then run the real program."""
    os.makedirs(folder, exist_ok=True)
    os.makedirs(records, exist_ok=True)
    for name, real in (("ffmpeg", FFMPEG), ("ffprobe", FFPROBE)):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n"
                    f"printf '%s\\0' {name} \"$@\" > \"{records}/$(date +%s%N)-$$\"\n"
                    f"exec {real} \"$@\"\n")
        os.chmod(path, 0o755)


def recorded_calls(records):
    calls = []
    for name in sorted(os.listdir(records)):
        with open(os.path.join(records, name), "rb") as f:
            parts = f.read().decode().split("\0")[:-1]
        calls.append(parts)
    return calls


def real_program(call):
    return [FFMPEG if call[0] == "ffmpeg" else FFPROBE] + call[1:]


def is_transcode(call):
    return call[0] == "ffmpeg" and "-progress" in call


def row(name, target, measured, met, note=""):
    rows.append(f"| {name} | {target} | {measured} | {'yes' if met else 'no'} | {note} |")


def write_preset(folder, preset):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, preset["name"] + ".json"), "w") as f:
        json.dump(preset, f, ensure_ascii=False, indent=2)


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%S+08:00", time.gmtime(time.time() + 8 * 3600))


def fill_tasks(home, count, folders=0):
    """Creates the database through korvel, then adds `count` tasks as the
    system writes them, a mix of states, every tenth one Failed with an
    ffmpeg-like error text."""
    subprocess.run([KORVEL, "queue", "list"], env=env_with(KORVEL_HOME=home), stdout=subprocess.DEVNULL, check=True)
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    stamp = now_text()
    error = "ffmpeg 退出码 1: [libx264 @ 0x55d0] error while encoding\nConversion failed!" * 4
    states = ["Complete", "Complete", "Ready", "Complete", "Skipped", "Complete", "Ready", "Complete", "Complete", "Failed"]
    db.executemany(
        "INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, error_msg, created_at,"
        " started_at, finished_at, source_group, sort_order, progress_pct)"
        " VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?7, ?7, ?8, 0, ?9)",
        ((f"/media/拍摄/clip_{i:06d}.mp4", f"/media/拍摄/clip_{i:06d}_bili-hd.mp4", "bili-hd", states[i % 10],
          1 if states[i % 10] == "Failed" else 0, error if states[i % 10] == "Failed" else None, stamp,
          f"grp-4242-{i}", 100.0 if states[i % 10] == "Complete" else 37.5)
         for i in range(count)))
    for i in range(folders):
        db.execute("INSERT INTO watch_folders (path, preset_id, output_subdir, poll_interval_sec)"
                   " VALUES (?1, 'bili-hd', 'Output', 10)", (f"/media/watch{i}",))
    db.commit()
    db.close()


def bench_encode():
    """P1 and P2: one encode of a 20-second 720p clip, korvel against bare
    ffmpeg with korvel's own argument list."""
    folder = os.path.join(WORK, "encode")
    os.makedirs(folder)
    clip = os.path.join(folder, "clip720.mp4")
    log("P1/P2: making a 20 s 720p clip")
    make_clip(clip, 20, "1280x720")
    # The built-in 720p preset, software encoder only: this machine's ffmpeg
    # lists hardware encoders without the devices, and a failed hardware
    # attempt with its rerun is not what is measured here.
    home = os.path.join(folder, "home")
    subprocess.run([KORVEL, "presets", "list"], cwd=folder, env=env_with(KORVEL_HOME=home),
                   stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(folder, "presets", "wechat-attach.json")) as f:
        preset = json.load(f)
    preset["name"] = "wechat-attach-sw"
    preset["hw_accel"] = "off"
    write_preset(os.path.join(folder, "presets"), preset)
    out = os.path.join(folder, "out", "clip720_wechat.mp4")
    args = [KORVEL, "encode", clip, "--preset", "wechat-attach-sw", "--output", out]

    tools, records = os.path.join(folder, "tools"), os.path.join(folder, "records")
    recording_tools(tools, records)
    timed(args, folder, env_with(KORVEL_HOME=home, PATH=tools + ":" + os.environ["PATH"]))
    calls = recorded_calls(records)
    transcode = [c for c in calls if is_transcode(c)]
    assert len(transcode) == 1, transcode
    bare = real_program(transcode[0])
    # The probe and the encoder listing that the command makes before the run.
    before = [real_program(c) for c in calls if not is_transcode(c)]

    walls, shares, owns, bares, pre = [], [], [], [], []
    for rep in range(REPS):
        log(f"P1/P2: run {rep + 1} of {REPS}")
        wall, own = timed_own_cpu(args, folder, env_with(KORVEL_HOME=home))
        walls.append(wall)
        shares.append(own / wall)
        owns.append(own)
        bares.append(timed(bare, folder, os.environ))
        pre.append(sum(timed(c, folder, os.environ) for c in before))
        log(f"    korvel {wall:.2f} s (own CPU {own * 1000:.1f} ms), bare {bares[-1]:.2f} s, "
            f"probe and listing {pre[-1] * 1000:.0f} ms")
    # Each korvel run against the bare run right after it, so that a change of
    # the machine's load hits both sides of a pair alike.
    ratio = statistics.median(w / b for w, b in zip(walls, bares))
    rest = statistics.median((w - p) / b for w, p, b in zip(walls, pre, bares))
    row("P1 encode wall time, korvel / bare ffmpeg", "≤ 1.02", f"{ratio:.3f} (medians "
        f"{statistics.median(walls):.2f} s / {statistics.median(bares):.2f} s)", ratio <= 1.02,
        "20 s 1280x720 clip, built-in wechat-attach with hw_accel off; korvel's ffprobe call and encoder "
        f"listing take {statistics.median(pre) * 1000:.0f} ms bare; without them the ratio is {rest:.3f}")
    share = statistics.median(shares) * 100
    row("P2 korvel's own CPU during the encode", "≤ 0.5 % of one core", f"{share:.3f} %", share <= 0.5,
        f"korvel's own threads only (not ffmpeg, ffprobe), median {statistics.median(owns) * 1000:.1f} ms CPU")


def bench_pass():
    """P3: a run --once pass over 200 tiny clips against the same ffprobe and
    ffmpeg calls made bare, one after another."""
    folder = os.path.join(WORK, "pass")
    clips = os.path.join(folder, "clips")
    os.makedirs(clips)
    log("P3: making 200 tiny clips")
    first = os.path.join(clips, "c000.mp4")
    make_clip(first, 0.4, "64x64")
    for i in range(1, 200):
        shutil.copyfile(first, os.path.join(clips, f"c{i:03d}.mp4"))
    write_preset(os.path.join(folder, "presets"), {
        "name": "tiny", "description": "", "category": "", "container": "mkv",
        "video": {"codec": "libx264", "width": 64, "height": 64, "bitrate": None, "crf": 35, "fps": None,
                  "preset": "ultrafast", "pix_fmt": None},
        "audio": {"codec": "aac", "bitrate": "32k", "samplerate": None, "channels": None},
        "filters": [], "extra_args": [], "hw_accel": None})
    job = {"protocol": "korvel/job@1", "sender": "bench", "project": "P3",
           "tasks": [{"source": os.path.join(clips, f"c{i:03d}.mp4"), "preset_id": "tiny",
                      "output": os.path.join(folder, "out", f"c{i:03d}.mkv")} for i in range(200)]}
    with open(os.path.join(folder, "job.json"), "w") as f:
        json.dump(job, f)

    def fresh_queue(name):
        home = os.path.join(folder, name)
        subprocess.run([KORVEL, "enqueue", "--job", "job.json"], cwd=folder, env=env_with(KORVEL_HOME=home),
                       stdout=subprocess.DEVNULL, check=True)
        return home

    tools, records = os.path.join(folder, "tools"), os.path.join(folder, "records")
    recording_tools(tools, records)
    timed([KORVEL, "run", "--once"], folder,
          env_with(KORVEL_HOME=fresh_queue("home-rec"), PATH=tools + ":" + os.environ["PATH"]))
    calls = [real_program(c) for c in recorded_calls(records) if c[0] == "ffprobe" or is_transcode(c)]
    assert len(calls) == 400, len(calls)

    def bare_pass():
        start = time.perf_counter()
        for call in calls:
            subprocess.run(call, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start

    runs, bares = [], []
    for rep in range(PASS_REPS):
        log(f"P3: run {rep + 1} of {PASS_REPS}")
        home = fresh_queue(f"home-{rep}")
        runs.append(timed([KORVEL, "run", "--once"], folder, env_with(KORVEL_HOME=home)))
        bares.append(bare_pass())
        log(f"    korvel {runs[-1]:.2f} s, bare {bares[-1]:.2f} s")
    per_task = statistics.median((r - b) / 200 * 1000 for r, b in zip(runs, bares))
    row("P3 run --once over 200 tiny clips, overhead per task", "≤ 50 ms",
        f"{per_task:.1f} ms ({statistics.median(runs):.2f} s / {statistics.median(bares):.2f} s bare)",
        per_task <= 50, "bare side: the same 200 ffprobe and 200 ffmpeg calls in sequence")


def bench_list():
    """P5: queue list at 100,000 tasks; the window's per-frame reads at 10,000."""
    home = os.path.join(WORK, "list-home")
    log("P5: filling 100,000 tasks")
    fill_tasks(home, 100_000)
    times = [timed([KORVEL, "queue", "list"], WORK, env_with(KORVEL_HOME=home)) for _ in range(REPS)]
    t = statistics.median(times)
    row("P5 queue list, 100,000 tasks", "≤ 0.5 s", f"{t:.3f} s", t <= 0.5, "output to /dev/null")

    home = os.path.join(WORK, "frame-home")
    fill_tasks(home, 10_000, folders=5)
    out = subprocess.run([STORE_READS, "200"], env=env_with(KORVEL_HOME=home), capture_output=True, text=True,
                         check=True).stdout
    values = dict(part.split("=") for part in out.split())
    median = float(values["median_ms"])
    row("P5 window's store reads per frame, 10,000 tasks", "≤ 16 ms",
        f"{median:.2f} ms (p95 {float(values['p95_ms']):.2f} ms)", median <= 16,
        "list_tasks + list_watch_folders, 200 frames")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def bench_memory():
    """P6: resident memory of one run process over 1,000 tasks, with the
    stand-in ffmpeg and ffprobe of the tests."""
    folder = os.path.join(WORK, "memory")
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.join(FIXTURES, "fake_ffmpeg.sh"), os.path.join(bin_dir, "ffmpeg"))
    os.symlink(os.path.join(FIXTURES, "fake_media_tool.sh"), os.path.join(bin_dir, "ffprobe"))
    with open(os.path.join(bin_dir, "probe.json"), "w") as f:
        f.write('{"format":{"duration":"3.000000"}}')
    source = os.path.join(folder, "source.mov")
    with open(source, "w") as f:
        f.write("x")
    write_preset(os.path.join(folder, "presets"), {
        "name": "tiny", "description": "", "category": "", "container": "mkv", "video": None, "audio": None,
        "filters": [], "extra_args": [], "hw_accel": None})
    home = os.path.join(folder, "home")
    subprocess.run([KORVEL, "queue", "list"], env=env_with(KORVEL_HOME=home), stdout=subprocess.DEVNULL, check=True)
    db = sqlite3.connect(os.path.join(home, "korvel.db"), timeout=30)
    db.executemany(
        "INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, created_at, source_group,"
        " sort_order, progress_pct) VALUES (?1, ?2, 'tiny', 'Ready', 0, 1, ?3, ?4, 0, 0)",
        ((source, os.path.join(folder, "out", f"o{i:04d}.mkv"), now_text(), f"grp-1-{i}") for i in range(1000)))
    db.commit()

    env = env_with(KORVEL_HOME=home, PATH=bin_dir + ":" + os.environ["PATH"], FAKE_FFMPEG_BLOCKS=3,
                   FAKE_FFMPEG_OUTPUT_BYTES=64, FAKE_STDOUT_FILE=os.path.join(bin_dir, "probe.json"))
    log("P6: one run process over 1,000 tasks")
    p = subprocess.Popen([KORVEL, "run"], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    marks = {}
    try:
        while True:
            done = db.execute("SELECT count(*) FROM tasks WHERE status='Complete'").fetchone()[0]
            for mark in (10, 100, 1000):
                if done >= mark and mark not in marks:
                    marks[mark] = rss_kb(p.pid)
            if done >= 1000 or p.poll() is not None:
                break
            time.sleep(0.02)
    finally:
        p.kill()
        p.wait()
    db.close()
    growth = marks[1000] - marks[10]
    row("P6 resident memory growth of one run, 1,000 tasks", "≤ 1 MB",
        f"{growth} KiB (RSS {marks[10]} KiB after 10 tasks, {marks[100]} after 100, {marks[1000]} after 1,000)",
        growth <= 1024, "stand-in ffmpeg and ffprobe")


def main():
    log(f"korvel: {KORVEL}; {REPS} runs per timed measure; work folder {WORK}")
    try:
        only = os.environ.get("BENCH_ONLY", "encode,pass,list,memory").split(",")
        for name, fn in (("encode", bench_encode), ("pass", bench_pass), ("list", bench_list),
                         ("memory", bench_memory)):
            if name in only:
                fn()
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    print("| Measure | Target | Measured | Met | Notes |")
    print("|---|---|---|---|---|")
    for r in rows:
        print(r)


if __name__ == "__main__":
    main()
