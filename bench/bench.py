#!/usr/bin/env python3
"""Measures what korvel costs beside the ffmpeg work it supervises.

Run through bench/run.sh, which builds the programs first:
    python3 bench/bench.py <build-folder>
BENCH_REPS (default 5) sets the runs per timed measure, BENCH_PASS_REPS
(default 3) those of the 200-task passes; the median is used. BENCH_ONLY picks
measures (encode, pass, enqueue, list, watch, memory, stop, list-heavy,
list-memory); BENCH_BASELINE_KORVEL names an earlier korvel whose `queue list`
output the byte check also compares with.
Everything happens in a fresh temporary folder that is removed at the end.
Prints one Markdown table row per measure.
"""

import ctypes
import ctypes.util
import hashlib
import json
import os
import select
import shutil
import signal
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import chinese_queue

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
KORVEL = os.path.join(BUILD, "korvel")
REPLAY = os.path.join(BUILD, "bench", "bench_replay")
WATCH_SCAN = os.path.join(BUILD, "bench", "bench_watch_scan")
STAMP = os.path.join(BUILD, "bench", "bench_stamp")
COMMITS = os.path.join(BUILD, "bench", "bench_commits")
PEAK_RSS = os.path.join(BUILD, "bench", "bench_peak_rss")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
REPS = int(os.environ.get("BENCH_REPS", "5"))
PASS_REPS = int(os.environ.get("BENCH_PASS_REPS", "3"))  # a P3 pass takes about a minute
FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")

ONLY = os.environ.get("BENCH_ONLY", "encode,pass,enqueue,list,watch,memory,stop,list-heavy,list-memory").split(",")

WORK = tempfile.mkdtemp(prefix="korvel-bench-")
rows = []


def log(text):
    print(text, file=sys.stderr, flush=True)


def env_with(**extra):
    env = dict(os.environ)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def timed(argv, cwd, env, check=True):
    """Wall seconds of one run; stdout and stderr discarded."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=check)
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


def replay_times(calls_file, cwd, env=None):
    """The recorded calls made bare, step after step, each started the way
    korvel starts its children (bench_replay): its wall seconds, and its
    start and end on the monotonic clock in nanoseconds."""
    out = subprocess.run([REPLAY, calls_file], cwd=cwd, env=env, capture_output=True, text=True, check=True).stdout
    values = dict(part.split("=") for part in out.split())
    return float(values["seconds"]), int(values["start_ns"]), int(values["end_ns"])


def replay(calls_file, cwd, env=None):
    """Wall seconds of the recorded calls made bare (replay_times)."""
    return replay_times(calls_file, cwd, env)[0]


def row(name, target, measured, met, note=""):
    verdict = "—" if met is None else ("yes" if met else "no")
    rows.append(f"| {name} | {target} | {measured} | {verdict} | {note} |")


def write_preset(folder, preset):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, preset["name"] + ".json"), "w") as f:
        json.dump(preset, f, ensure_ascii=False, indent=2)


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%S+08:00", time.gmtime(time.time() + 8 * 3600))


def fill_tasks(home, count, finished=False):
    """Creates the database through korvel, then adds `count` tasks as the
    system writes them, a mix of states, every tenth one Failed with an
    ffmpeg-like error text; with `finished`, no task is Ready."""
    subprocess.run([KORVEL, "queue", "list"], env=env_with(KORVEL_HOME=home), stdout=subprocess.DEVNULL, check=True)
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    stamp = now_text()
    error = "ffmpeg 退出码 1: [libx264 @ 0x55d0] error while encoding\nConversion failed!" * 4
    states = ["Complete", "Complete", "Ready", "Complete", "Skipped", "Complete", "Ready", "Complete", "Complete", "Failed"]
    if finished:
        states = ["Complete" if state == "Ready" else state for state in states]
    db.executemany(
        "INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, error_msg, created_at,"
        " started_at, finished_at, source_group, sort_order, progress_pct)"
        " VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?7, ?7, ?8, 0, ?9)",
        ((f"/media/拍摄/clip_{i:06d}.mp4", f"/media/拍摄/clip_{i:06d}_bili-hd.mp4", "bili-hd", states[i % 10],
          1 if states[i % 10] == "Failed" else 0, error if states[i % 10] == "Failed" else None, stamp,
          f"grp-4242-{i}", 100.0 if states[i % 10] == "Complete" else 37.5)
         for i in range(count)))
    db.commit()
    db.close()


def record_calls(args, folder, home, name):
    """The ffmpeg and ffprobe calls of one korvel run, recorded by the
    pass-through stand-ins, in the order they were made."""
    tools, records = os.path.join(folder, "tools-" + name), os.path.join(folder, "records-" + name)
    recording_tools(tools, records)
    timed(args, folder, env_with(KORVEL_HOME=home, PATH=tools + ":" + os.environ["PATH"]))
    return recorded_calls(records)


def stamping(folder):
    """An environment maker for runs whose ffmpeg and ffprobe go through
    bench_stamp, which notes when each real program started and ended: the
    time between the calls is what a side spends on its own, free of the
    programs' own jitter, which on a busy machine swamps a few milliseconds."""
    stamps = os.path.join(folder, "stamps")
    os.makedirs(stamps)
    for name in ("ffmpeg", "ffprobe"):
        os.symlink(STAMP, os.path.join(stamps, name))

    def stamped(env, log_file):
        return dict(env, PATH=stamps + ":" + os.environ["PATH"], BENCH_STAMP_PATH=os.environ["PATH"],
                    BENCH_STAMP_LOG=log_file)
    return stamped


def busy_in_calls(spans):
    """Nanoseconds during which at least one of the calls ran, from their
    (start, end) spans, which may overlap."""
    busy, reach = 0, None
    for start, end in sorted(spans):
        if reach is None or start > reach:
            busy += end - start
            reach = end
        elif end > reach:
            busy += end - reach
            reach = end
    return busy


def bench_encode():
    """P1 and P2: one encode of a 30-second 720p clip, korvel against bare
    ffmpeg with korvel's own argument list; once with the software encoder
    only, once with a built-in preset as it comes (hw_accel auto); and the
    time korvel spends on its own around its programs."""
    folder = os.path.join(WORK, "encode")
    os.makedirs(folder)
    clip = os.path.join(folder, "clip720.mp4")
    log("P1/P2: making a 30 s 720p clip")
    make_clip(clip, 30, "1280x720")
    home = os.path.join(folder, "home")
    subprocess.run([KORVEL, "presets", "list"], cwd=folder, env=env_with(KORVEL_HOME=home),
                   stdout=subprocess.DEVNULL, check=True)
    # The built-in 720p preset with the software encoder only, and the same
    # preset as it comes: its "auto" wish picks a hardware encoder that
    # this machine's ffmpeg lists without the device, so the run fails and
    # is made again with libx264, as a user without the device meets it.
    with open(os.path.join(folder, "presets", "wechat-attach.json")) as f:
        preset = json.load(f)
    preset["name"] = "wechat-attach-sw"
    preset["hw_accel"] = "off"
    write_preset(os.path.join(folder, "presets"), preset)
    out = os.path.join(folder, "out", "clip720_wechat.mp4")
    args = [KORVEL, "encode", clip, "--preset", "wechat-attach-sw", "--output", out]
    args_auto = [KORVEL, "encode", clip, "--preset", "wechat-attach", "--output", out]

    calls = record_calls(args, folder, home, "sw")
    transcode = [c for c in calls if is_transcode(c)]
    assert len(transcode) == 1, transcode
    bare = real_program(transcode[0])
    # The probe and the encoder listing that the command starts together
    # before the run, the probe first.
    before = sorted((c for c in calls if not is_transcode(c)), key=lambda c: c[0] != "ffprobe")
    assert [c[0] for c in before] == ["ffprobe", "ffmpeg"], before
    auto_runs = [real_program(c) for c in record_calls(args_auto, folder, home, "auto") if is_transcode(c)]
    assert len(auto_runs) == 2, auto_runs
    failed_hw, bare_auto = auto_runs

    # The same calls replayed bare: the two starts together, as korvel makes
    # them; one after the other, for what starting them together saves; and
    # the whole command's calls in korvel's order, for the time korvel spends
    # on its own (both sides through bench_stamp).
    files = {}
    for name, steps in (("together", [before]), ("in-turn", before), ("whole", [before, transcode[0]])):
        files[name] = os.path.join(folder, f"calls-{name}.json")
        with open(files[name], "w") as f:
            json.dump(steps, f)
    stamped = stamping(folder)
    stamp_logs = (os.path.join(folder, "stamps-korvel"), os.path.join(folder, "stamps-replay"))

    walls, shares, owns, bares, pre, pre_in_turn = [], [], [], [], [], []
    gaps, firsts, mids, lasts, replay_gaps, trues = [], [], [], [], [], []
    auto_walls, auto_bares, hw_starts = [], [], []
    for rep in range(REPS):
        log(f"P1/P2: run {rep + 1} of {REPS}")
        # Each pair in turn korvel first and bare first, so that whatever
        # the order does to the second run does it to both sides alike.
        if rep % 2:
            bares.append(timed(bare, folder, os.environ))
        wall, own = timed_own_cpu(args, folder, env_with(KORVEL_HOME=home))
        walls.append(wall)
        shares.append(own / wall)
        owns.append(own)
        if not rep % 2:
            bares.append(timed(bare, folder, os.environ))
        pre.append(replay(files["together"], folder))
        pre_in_turn.append(replay(files["in-turn"], folder))

        for stamp_log in stamp_logs:
            if os.path.exists(stamp_log):
                os.remove(stamp_log)
        start = time.monotonic_ns()
        timed(args, folder, stamped(env_with(KORVEL_HOME=home), stamp_logs[0]))
        end = time.monotonic_ns()
        spans = stamped_calls(stamp_logs[0])
        assert len(spans) == 3, spans
        _, replay_start, replay_end = replay_times(files["whole"], folder, stamped(os.environ, stamp_logs[1]))
        replay_spans = stamped_calls(stamp_logs[1])
        assert len(replay_spans) == 3, replay_spans
        # korvel's wall time outside its three programs, as this script sees
        # it from the start to the end of the process, less the replay's own
        # time outside the same three calls, which it starts the same way;
        # and each of the three stretches apart: before the first call,
        # between the later of the first two and the transcode, after it.
        def stretches(spans, first, last):
            return ((spans[0][0] - first) / 1e6, (spans[2][0] - max(spans[0][1], spans[1][1])) / 1e6,
                    (last - spans[2][1]) / 1e6, (last - first - busy_in_calls(spans)) / 1e6)
        mine, bare_side = stretches(spans, start, end), stretches(replay_spans, replay_start, replay_end)
        replay_gaps.append(bare_side[3])
        gaps.append(mine[3] - bare_side[3])
        firsts.append(mine[0] - bare_side[0])
        mids.append(mine[1] - bare_side[1])
        lasts.append(mine[2] - bare_side[2])
        trues.append(timed(["true"], folder, os.environ) * 1000)

        auto_walls.append(timed(args_auto, folder, env_with(KORVEL_HOME=home)))
        auto_bares.append(timed(bare_auto, folder, os.environ))
        hw_starts.append(timed(failed_hw, folder, os.environ, check=False))
        log(f"    korvel {wall:.2f} s (own CPU {own * 1000:.1f} ms), bare {bares[-1]:.2f} s, "
            f"probe and listing together {pre[-1] * 1000:.0f} ms ({pre_in_turn[-1] * 1000:.0f} ms in turn); "
            f"korvel's own gaps {gaps[-1]:.1f} ms (before {firsts[-1]:.1f}, between {mids[-1]:.1f}, "
            f"after {lasts[-1]:.1f}; the replay's {replay_gaps[-1]:.1f}); built-in preset {auto_walls[-1]:.2f} s, "
            f"bare {auto_bares[-1]:.2f} s, failed hardware start {hw_starts[-1] * 1000:.0f} ms")
    # Each korvel run against the bare run beside it, so that a change of the
    # machine's load hits both sides of a pair alike.
    ratio = statistics.median(w / b for w, b in zip(walls, bares))
    rest = statistics.median((w - p) / b for w, p, b in zip(walls, pre, bares))
    row("P1 encode wall time, korvel / bare ffmpeg", "≤ 1.05 (earlier ≤ 1.02)", f"{ratio:.3f} (medians "
        f"{statistics.median(walls):.2f} s / {statistics.median(bares):.2f} s)",
        ratio <= 1.05, f"{'also' if ratio <= 1.02 else 'not'} within 1.02; "
        "30 s 1280x720 clip, built-in wechat-attach with hw_accel off; korvel's ffprobe call and encoder "
        f"listing, started together, take {statistics.median(pre) * 1000:.0f} ms bare (one after the other "
        f"{statistics.median(pre_in_turn) * 1000:.0f} ms); without them the ratio is {rest:.3f}")
    gap = statistics.median(gaps)
    row("P1 korvel's own gaps around its programs", "≤ 20 ms", f"{gap:.1f} ms", gap <= 20,
        "the encode's wall time outside its ffprobe, listing and ffmpeg, from its start to its end as the "
        "benchmark sees them, less a bare replay's outside the same calls started the same way "
        f"({statistics.median(replay_gaps):.1f} ms); of it {statistics.median(firsts):.1f} ms before the first "
        f"call, {statistics.median(mids):.1f} ms from the later of probe and listing to ffmpeg, "
        f"{statistics.median(lasts):.1f} ms after ffmpeg's end (starting and ending `true` from the benchmark "
        f"takes {statistics.median(trues):.1f} ms)")
    auto_ratio = statistics.median(w / b for w, b in zip(auto_walls, auto_bares))
    auto_rest = statistics.median((w - h) / b for w, h, b in zip(auto_walls, hw_starts, auto_bares))
    row("P1 encode with a built-in preset as it comes, korvel / bare ffmpeg", "reported apart",
        f"{auto_ratio:.3f} (medians {statistics.median(auto_walls):.2f} s / {statistics.median(auto_bares):.2f} s)",
        None, "wechat-attach (hw_accel auto): the h264_nvenc start that fails here takes "
        f"{statistics.median(hw_starts) * 1000:.0f} ms bare; without it the ratio is {auto_rest:.3f}; "
        "bare side: the final libx264 run")
    share = statistics.median(shares) * 100
    row("P2 korvel's own CPU during the encode", "≤ 0.5 % of one core", f"{share:.3f} %", share <= 0.5,
        f"korvel's own threads only (not ffmpeg, ffprobe), median {statistics.median(owns) * 1000:.1f} ms CPU")


def stamped_calls(log):
    """The (start, end) nanoseconds of every call that bench_stamp noted."""
    with open(log) as f:
        return sorted(tuple(int(x) for x in line.split()[1:]) for line in f)


def time_between(spans):
    """Milliseconds from the end of each call to the start of the next, summed."""
    return sum(max(0, b[0] - a[1]) for a, b in zip(spans, spans[1:])) / 1e6


def commit_ms(home):
    """Median milliseconds of one store write (a commit of its own)."""
    out = subprocess.run([COMMITS, "20"], env=env_with(KORVEL_HOME=home), capture_output=True, text=True,
                         check=True).stdout
    return float(dict(part.split("=") for part in out.split())["median_ms"])


def bench_pass():
    """P3: a run --once pass over 200 tiny clips against the same ffprobe and
    ffmpeg calls made bare, one after another; on an otherwise empty store
    and on one that holds 100,000 finished tasks besides."""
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
    log("P3: filling a store of 100,000 finished tasks")
    full_store = os.path.join(folder, "store-100k")
    fill_tasks(full_store, 100_000, finished=True)

    def fresh_queue(name, base=None):
        home = os.path.join(folder, name)
        shutil.rmtree(home, ignore_errors=True)
        if base:
            shutil.copytree(base, home)
        subprocess.run([KORVEL, "enqueue", "--job", "job.json"], cwd=folder, env=env_with(KORVEL_HOME=home),
                       stdout=subprocess.DEVNULL, check=True)
        return home

    calls = record_calls([KORVEL, "run", "--once"], folder, fresh_queue("home-rec"), "pass")
    listing = [real_program(c) for c in calls if c[0] == "ffmpeg" and not is_transcode(c)]
    # The bare side: the probe and the transcode of every task, by bare name
    # through PATH, as korvel starts them.
    calls = [c for c in calls if c[0] == "ffprobe" or is_transcode(c)]
    assert len(calls) == 400, len(calls)
    calls_file = os.path.join(folder, "calls.json")
    with open(calls_file, "w") as f:
        json.dump(calls, f)

    # Both sides run their ffmpeg and ffprobe through bench_stamp: the time
    # between the calls is what a side spends on its own, where the whole
    # passes swing by seconds with the programs' own jitter.
    stamped = stamping(folder)

    rounds = {"empty": [], "100k": []}
    listings = []
    for rep in range(PASS_REPS):
        log(f"P3: run {rep + 1} of {PASS_REPS}")
        for name, base in (("empty", None), ("100k", full_store)):
            home = fresh_queue(f"home-{name}", base)
            korvel_log, bare_log = (os.path.join(folder, f"stamps-{name}-{rep}-{side}") for side in ("korvel", "bare"))
            run = timed([KORVEL, "run", "--once"], folder, stamped(env_with(KORVEL_HOME=home), korvel_log))
            bare = replay(calls_file, folder, stamped(os.environ, bare_log))
            spans = stamped_calls(korvel_log)
            assert len(spans) == 401, len(spans)  # the encoder listing first
            # Per task: korvel's time between its calls, less the replay's.
            own = (time_between(spans) - time_between(stamped_calls(bare_log))) / 200
            # What one store write costs on this disk just now: each task
            # makes two before and after its run (its claim and completion).
            commit = commit_ms(os.path.join(folder, f"home-commits-{name}"))
            rounds[name].append({"run": run, "bare": bare, "own": own, "commit": commit})
            log(f"    {name} store: korvel {run:.2f} s, bare {bare:.2f} s; korvel's own time {own:.2f} ms a task; "
                f"one store write {commit:.2f} ms")
        listings.append(sum(timed(c, folder, os.environ) for c in listing))

    def median(name, key):
        return statistics.median(r[key] for r in rounds[name])

    def whole(name):
        return statistics.median((r["run"] - r["bare"]) / 200 * 1000 for r in rounds[name])

    own_empty, own_full = median("empty", "own"), median("100k", "own")
    # Each full-store pass against the empty-store pass of the same round.
    growth = statistics.median(f["own"] - e["own"] for f, e in zip(rounds["100k"], rounds["empty"]))
    listing_ms = statistics.median(listings) * 1000
    row("P3 run --once over 200 tiny clips, overhead per task, empty store", "≤ 10 ms",
        f"{own_empty:.1f} ms", own_empty <= 10,
        "korvel's time between its ffprobe and ffmpeg calls less the bare replay's (the same 400 calls in "
        "sequence, started as korvel starts them), of which the task's two store writes before and after its "
        f"run take 2 × {median('empty', 'commit'):.2f} ms; whole passes {median('empty', 'run'):.2f} s against "
        f"{median('empty', 'bare'):.2f} s bare, {whole('empty'):+.1f} ms a task; the one encoder listing at the "
        f"start takes {listing_ms:.0f} ms bare ({listing_ms / 200:.1f} ms a task)")
    row("P3 the same on a store of 100,000 finished tasks", "within 2 ms of the empty store's",
        f"{own_full:.1f} ms ({growth:+.1f} ms against the empty store, paired)", growth <= 2,
        f"store writes 2 × {median('100k', 'commit'):.2f} ms; whole passes {median('100k', 'run'):.2f} s against "
        f"{median('100k', 'bare'):.2f} s bare, {whole('100k'):+.1f} ms a task")


def bench_enqueue():
    """P4: one enqueue on an empty store and on stores of 10,000 and 100,000
    tasks, the three in turn."""
    folder = os.path.join(WORK, "enqueue")
    os.makedirs(folder)
    homes = {}
    for count in (0, 10_000, 100_000):
        log(f"P4: filling {count} tasks")
        homes[count] = os.path.join(folder, f"home-{count}")
        fill_tasks(homes[count], count)
    subprocess.run([KORVEL, "presets", "list"], cwd=folder, env=env_with(KORVEL_HOME=homes[0]),
                   stdout=subprocess.DEVNULL, check=True)
    times = {count: [] for count in homes}
    for rep in range(REPS * 4):
        for count, home in homes.items():
            times[count].append(timed([KORVEL, "enqueue", f"/media/new/clip_{rep:03d}.mp4", "--preset", "bili-hd"],
                                      folder, env_with(KORVEL_HOME=home)))
    base = statistics.median(times[0]) * 1000
    for count in (10_000, 100_000):
        diff = statistics.median((t - e) * 1000 for t, e in zip(times[count], times[0]))
        row(f"P4 enqueue, {count:,} tasks against an empty store", "within 5 ms",
            f"{statistics.median(times[count]) * 1000:.1f} ms against {base:.1f} ms ({diff:+.1f} ms, paired)",
            diff <= 5, f"median of {REPS * 4} runs each, the three stores in turn")


def bench_list():
    """P5: queue list at 100,000 tasks."""
    home = os.path.join(WORK, "list-home")
    log("P5: filling 100,000 tasks")
    fill_tasks(home, 100_000)
    times = [timed([KORVEL, "queue", "list"], WORK, env_with(KORVEL_HOME=home)) for _ in range(REPS)]
    t = statistics.median(times)
    row("P5 queue list, 100,000 tasks", "≤ 0.25 s", f"{t:.3f} s", t <= 0.25, "output to /dev/null")


# The byte checks of the listings' tables: (which, same, size in bytes).
TABLE_CHECKS = []


def fill_named_tasks(home, count, error):
    """Creates the database through korvel, then adds `count` tasks of the
    Chinese user's queue (chinese_queue.py), the Failed ones with the error
    text given. Its InProgress tasks are Ready here, as every opening of the
    store (the listing's own first) makes them."""
    subprocess.run([KORVEL, "queue", "list"], env=env_with(KORVEL_HOME=home), stdout=subprocess.DEVNULL, check=True)
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    db.executemany(chinese_queue.INSERT_TASK,
                   chinese_queue.task_rows(count, ["Ready", "Ready", "Complete", "Failed", "Skipped"], error))
    db.commit()
    db.close()


def task_table(home):
    """The bytes that `queue list` must print for the store, made here from
    the table's layout: widths in characters, one decimal of progress, the
    source's file name, the first 160 characters of a Failed task's error."""
    yield ("ID   状态          重试        进度%  预设                     源\n" + "-" * 100 + "\n").encode()
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    for task_id, source, preset, status, retries, pct, error in db.execute(
            "SELECT id, source, preset_id, status, retry_count, progress_pct, error_msg FROM tasks ORDER BY id"):
        line = f"{task_id:<4} {status:<11} {retries:<5} {f'{pct:.1f}%':>7}  {preset:<22} {source.rsplit('/', 1)[-1]}\n"
        if status == "Failed" and error is not None:
            line += f"      ↳ 错误: {error[:160]}\n"
        yield line.encode()
    db.close()


def listing_bytes(program, home):
    """The sha256 and size of what `program queue list` prints for the store."""
    digest = hashlib.sha256()
    size = 0
    with subprocess.Popen([program, "queue", "list"], env=env_with(KORVEL_HOME=home), stdout=subprocess.PIPE) as p:
        for block in iter(lambda: p.stdout.read(1 << 20), b""):
            digest.update(block)
            size += len(block)
    if p.returncode != 0:
        raise RuntimeError(f"{program} queue list failed")
    return digest.hexdigest(), size


def same_table(home):
    """Whether `queue list` prints exactly the table's layout for the store,
    and, with BENCH_BASELINE_KORVEL naming an earlier build, exactly what
    that build prints."""
    digest = hashlib.sha256()
    for part in task_table(home):
        digest.update(part)
    got = listing_bytes(KORVEL, home)
    same = got[0] == digest.hexdigest()
    baseline = os.environ.get("BENCH_BASELINE_KORVEL")
    if baseline:
        same = same and listing_bytes(baseline, home) == got
    return same, got[1]


def peak_rss_kib(argv, env):
    """The largest resident memory of one run, in KiB (its output
    discarded), as bench_peak_rss sees it."""
    out = subprocess.run([PEAK_RSS] + argv, env=env, capture_output=True, text=True, check=True).stdout
    values = dict(part.split("=") for part in out.split())
    if values["status"] != "0":
        raise RuntimeError(f"{argv} failed")
    return int(values["peak_kib"])


def bench_heavy_list():
    """P8: the running `korvel queue list` on the Chinese user's queue of
    100,000 tasks, against the same queue with short error texts, in turn."""
    homes = {"long": os.path.join(WORK, "heavy-list-long"), "short": os.path.join(WORK, "heavy-list-short")}
    log("P8: filling two stores of 100,000 tasks")
    fill_named_tasks(homes["long"], 100_000, chinese_queue.ERROR)
    fill_named_tasks(homes["short"], 100_000, "ffmpeg 退出码 1: 编码失败")
    baseline = os.environ.get("BENCH_BASELINE_KORVEL")
    runs = [("long", KORVEL, homes["long"]), ("short", KORVEL, homes["short"])]
    if baseline:
        runs.append(("baseline", baseline, homes["long"]))
    times = {name: [] for name, _, _ in runs}
    for _, program, home in runs:
        timed([program, "queue", "list"], WORK, env_with(KORVEL_HOME=home))  # warms the page cache
    for _ in range(REPS):
        for name, program, home in runs:
            times[name].append(timed([program, "queue", "list"], WORK, env_with(KORVEL_HOME=home)))
    t, short = statistics.median(times["long"]), statistics.median(times["short"])
    ratio = statistics.median(a / b for a, b in zip(times["long"], times["short"]))
    note = ""
    if baseline:
        before = statistics.median(times["baseline"])
        note = (f"; the baseline build {before:.3f} s "
                f"(×{statistics.median(a / b for a, b in zip(times['long'], times['baseline'])):.2f}, paired)")
    TABLE_CHECKS.append(("P8's at 100,000 tasks",) + same_table(homes["long"]))
    row("P8 queue list, 100,000 tasks of a Chinese user's queue", "≤ 0.25 s", f"{t:.3f} s", t <= 0.25,
        f"the running `korvel queue list`, output to /dev/null, median of {REPS}; every fifth task Failed with a "
        f"2,000-character error text, CJK and long file names; with short error texts {short:.3f} s "
        f"(×{ratio:.2f}, paired){note}")


def bench_list_memory():
    """P9: the peak resident memory of `korvel queue list` at 1,000,000
    tasks against an empty store; its bytes are checked for P10."""
    homes = {"empty": os.path.join(WORK, "memory-list-0"), "1m": os.path.join(WORK, "memory-list-1m")}
    log("P9: filling 1,000,000 tasks")
    fill_tasks(homes["empty"], 0)
    fill_tasks(homes["1m"], 1_000_000)
    baseline = os.environ.get("BENCH_BASELINE_KORVEL")
    runs = [("empty", KORVEL, homes["empty"]), ("1m", KORVEL, homes["1m"])]
    if baseline:
        runs.append(("baseline", baseline, homes["1m"]))
    rss = {name: [] for name, _, _ in runs}
    times = []
    for _ in range(3):
        for name, program, home in runs:
            rss[name].append(peak_rss_kib([program, "queue", "list"], env_with(KORVEL_HOME=home)))
        times.append(timed([KORVEL, "queue", "list"], WORK, env_with(KORVEL_HOME=homes["1m"])))
    empty, full = statistics.median(rss["empty"]), statistics.median(rss["1m"])
    growth = (full - empty) / 1024
    note = f"; the baseline build {statistics.median(rss['baseline']) / 1024:.1f} MB at 1,000,000" if baseline else ""
    row("P9 queue list peak resident memory, 1,000,000 tasks against the empty store", "within 20 MB",
        f"{growth:+.1f} MB ({empty / 1024:.1f} MB empty, {full / 1024:.1f} MB at 1,000,000)", growth <= 20,
        f"the running `korvel queue list`, output to /dev/null, median of 3; store of P5's kind; "
        f"{statistics.median(times):.2f} s at 1,000,000{note}")
    log("P9: the bytes of the table")
    TABLE_CHECKS.append(("P9's at 1,000,000 tasks",) + same_table(homes["1m"]))


def table_checks_row():
    """P10: whether the tables of P8 and P9 had exactly the bytes due."""
    same = all(check[1] for check in TABLE_CHECKS)
    against = "the table's layout as the benchmark makes it" + (
        " and the output of the baseline build" if os.environ.get("BENCH_BASELINE_KORVEL") else "")
    tables = ", ".join(f"{which} ({size:,} bytes{'' if ok else ', different'})" for which, ok, size in TABLE_CHECKS)
    row("P10 queue list output, byte for byte", "unchanged", "identical" if same else "different", same,
        f"the tables {tables} against {against}")


def bench_watch():
    """P7: one rescan of a watch folder of 10,000 media files that are all
    queued already, as the watch thread makes one about every second: the
    scan function in a loop, and the scans of a running watch run."""
    folder = os.path.join(WORK, "watch")
    watched = os.path.join(folder, "in")
    os.makedirs(watched)
    write_preset(os.path.join(folder, "presets"), {
        "name": "tiny", "description": "", "category": "", "container": "mkv", "video": None, "audio": None,
        "filters": [], "extra_args": [], "hw_accel": None})
    names = [f"clip_{i:05d}.mp4" for i in range(10_000)]
    for name in names:
        with open(os.path.join(watched, name), "w") as f:
            f.write("x")
    home = os.path.join(folder, "home")
    subprocess.run([KORVEL, "queue", "list"], env=env_with(KORVEL_HOME=home), stdout=subprocess.DEVNULL, check=True)
    db = sqlite3.connect(os.path.join(home, "korvel.db"))
    db.executemany(
        "INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, created_at, finished_at,"
        " source_group, sort_order, progress_pct) VALUES (?1, ?2, 'tiny', 'Complete', 0, 1, ?3, ?3, ?4, 0, 100)",
        ((os.path.join(watched, name), os.path.join(watched, "Output", name[:-4] + "_tiny.mkv"), now_text(),
          f"grp-1-{i}") for i, name in enumerate(names)))
    db.execute("INSERT INTO watch_folders (path, preset_id, output_subdir, poll_interval_sec)"
               " VALUES (?1, 'tiny', 'Output', 10)", (watched,))
    db.commit()
    db.close()
    presets = os.path.join(folder, "presets")
    log("P7: rescans of 10,000 queued files, in a loop and in a running watch run")
    # The running program's scans are timed from outside: each starts by
    # reading the presets folder and ends with the commit that touches the
    # watch folder, whose journal SQLite removes as the commit's last step.
    # Between its scans it is stopped (SIGSTOP) while the loop program makes
    # its own, so that the two never share the machine and each round pairs
    # the two under the same load.
    events = Inotify()
    events.watch(presets, IN_OPEN)
    events.watch(home, IN_DELETE)
    running = subprocess.Popen([KORVEL, "watch", "run"], cwd=folder, env=env_with(KORVEL_HOME=home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    per_round = max(2, REPS)
    loop_ms, running_ms, ratios = [], [], []
    try:
        for _ in range(2):  # the start-up's own scans
            next_scan(events, running)
        for _ in range(4):
            spans = [next_scan(events, running) for _ in range(per_round)]
            stop_outside_the_store(running.pid)
            out = subprocess.run([WATCH_SCAN, presets, str(per_round)], env=env_with(KORVEL_HOME=home),
                                 capture_output=True, text=True, check=True).stdout
            events.drain()  # the loop program's own scans
            os.kill(running.pid, signal.SIGCONT)
            values = dict(part.split("=") for part in out.split())
            assert values["queued"] == "0", out
            loop_ms.append(float(values["median_ms"]))
            running_ms.append(statistics.median(spans))
            ratios.append(running_ms[-1] / loop_ms[-1])
            log(f"    scan_watch_folders in a loop {loop_ms[-1]:.1f} ms, in the running watch run "
                f"{running_ms[-1]:.1f} ms (median of {per_round} each)")
    finally:
        running.kill()
        running.wait()
        events.close()
    loop = statistics.median(loop_ms)
    row("P7 watch rescan, a folder of 10,000 files already queued: scan_watch_folders in a loop", "≤ 0.3 s",
        f"{loop / 1000:.3f} s", loop <= 300,
        f"one function in a loop: bench_watch_scan on one connection, 4 rounds of {per_round} scans, median of "
        "the rounds' medians")
    run_median = statistics.median(running_ms)
    row("P7 the same rescan in a running `watch run`", "≤ 0.3 s", f"{run_median / 1000:.3f} s "
        f"({statistics.median(ratios):.2f} × the loop's, paired by round)", run_median <= 300,
        "the running program, seen from outside: from its opening of the presets folder to the end of the "
        "commit that touches the watch folder; scans about a second apart, the runner beside them; "
        "median of the rounds' medians")


IN_OPEN = 0x20
IN_DELETE = 0x200
IN_ISDIR = 0x40000000


class Inotify:
    """Events of watched folders, each with the monotonic time at which it
    was read (Linux inotify, through the C library)."""

    def __init__(self):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.pending = []

    def watch(self, path, mask):
        if self.libc.inotify_add_watch(self.fd, os.fsencode(path), mask) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {path}")

    def next(self, timeout):
        """(ns, mask, name) of the next event; None after `timeout` seconds
        without one."""
        while not self.pending:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                return None
            data = os.read(self.fd, 65536)
            now = time.monotonic_ns()
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                self.pending.append((now, mask, name))
                at += 16 + length
        return self.pending.pop(0)

    def drain(self):
        """Drops every event that has come so far."""
        while self.next(0) is not None:
            pass

    def close(self):
        os.close(self.fd)


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def holds_posix_locks(pid):
    with open("/proc/locks") as f:
        for line in f:
            parts = [part for part in line.split() if part != "->"]
            if parts[1] == "POSIX" and parts[4] == str(pid):
                return True
    return False


def stop_outside_the_store(pid):
    """Stops the process (SIGSTOP) at a moment it holds no lock of the
    database, so that nothing run meanwhile waits for it; let go on and
    stopped again while it does."""
    while True:
        os.kill(pid, signal.SIGSTOP)
        while process_state(pid) != "T":
            time.sleep(0.001)
        if not holds_posix_locks(pid):
            return
        os.kill(pid, signal.SIGCONT)
        time.sleep(0.001)


def next_scan(events, process):
    """Milliseconds of the next scan of a running watch run: from its opening
    of the presets folder to the removal of the journal of the commit that
    ends the scan."""
    start = None
    while True:
        event = events.next(30)
        if event is None:
            raise RuntimeError(f"no scan for 30 s (watch run: {process.poll()})")
        ns, mask, name = event
        if mask & IN_OPEN and mask & IN_ISDIR and not name:
            start = ns
        elif mask & IN_DELETE and name == "korvel.db-journal" and start is not None:
            return (ns - start) / 1e6


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [part.decode() for part in f.read().split(b"\0")[:-1]]
    except OSError:
        return []


def wait_for(test, what, bound=60):
    """Polls `test` until it gives something true, which it returns; the
    bound only guards against a hang."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.005)
    raise RuntimeError(f"waited {bound} s for {what}")


def ended_ns(pidfd, bound=30):
    """Monotonic nanoseconds at which the process of `pidfd` ended."""
    poller = select.poll()
    poller.register(pidfd, select.POLLIN)
    if not poller.poll(bound * 1000):
        raise RuntimeError("the process did not end")
    return time.monotonic_ns()


def bench_stop():
    """S1 and S2: from the signal that ends a `korvel run` in the middle of a
    transcode to the end of its ffmpeg child, for SIGTERM to korvel and for
    Ctrl+C (SIGINT to the whole foreground process group, ffmpeg included);
    against the same busy ffmpeg killed directly."""
    folder = os.path.join(WORK, "stop")
    os.makedirs(folder)
    clip = os.path.join(folder, "clip.mp4")
    log("S1/S2: making a 60 s 640x360 clip")
    subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=duration=60:size=640x360:rate=25",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip], check=True)
    # A transcode that keeps ffmpeg busy for several seconds on two threads.
    write_preset(os.path.join(folder, "presets"), {
        "name": "busy", "description": "", "category": "", "container": "mp4",
        "video": {"codec": "libx264", "width": None, "height": None, "bitrate": None, "crf": 23, "fps": None,
                  "preset": "medium", "pix_fmt": None},
        "audio": None, "filters": [], "extra_args": ["-threads", "2"], "hw_accel": None})
    home = os.path.join(folder, "home")
    env = env_with(KORVEL_HOME=home)
    subprocess.run([KORVEL, "enqueue", clip, "--preset", "busy", "--output", os.path.join(folder, "out.mp4")],
                   cwd=folder, env=env, stdout=subprocess.DEVNULL, check=True)
    db = os.path.join(home, "korvel.db")

    def progressed():
        # A progress block stored: ffmpeg is in the middle of its transcode.
        # (A task that is not InProgress has the progress of an earlier run.)
        with sqlite3.connect(db, timeout=30) as conn:
            return conn.execute("SELECT count(*) FROM tasks WHERE status='InProgress' AND progress_pct > 0"
                                ).fetchone()[0] > 0

    def stopped_run(send):
        """(ms to ffmpeg's end, ms to korvel's end, korvel's status, ffmpeg's
        argument list) of one run ended by `send`."""
        p = subprocess.Popen([KORVEL, "run"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            transcodes = lambda: (c for c in chinese_queue.children_of(p.pid) if "-progress" in cmdline(c))
            ffmpeg = wait_for(lambda: next(transcodes(), None), "the transcode to start")
            argv = cmdline(ffmpeg)
            ffmpeg_fd, korvel_fd = os.pidfd_open(ffmpeg), os.pidfd_open(p.pid)
            wait_for(progressed, "a progress block")
            start = time.monotonic_ns()
            send(p.pid)
            gone = ended_ns(ffmpeg_fd)
            korvel_end = ended_ns(korvel_fd)
            os.close(ffmpeg_fd)
            os.close(korvel_fd)
            return (gone - start) / 1e6, (korvel_end - start) / 1e6, p.wait(), argv
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def bare_kill(argv):
        """ms from a SIGKILL to the end of the same ffmpeg started directly,
        killed in the middle of its transcode."""
        bare = subprocess.Popen([FFMPEG] + argv[1:], cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            while not bare.stdout.readline().startswith(b"progress="):
                pass
            pidfd = os.pidfd_open(bare.pid)
            start = time.monotonic_ns()
            bare.kill()
            gone = ended_ns(pidfd)
            os.close(pidfd)
            return (gone - start) / 1e6
        finally:
            bare.kill()
            bare.wait()

    kinds = {"term": lambda pid: os.kill(pid, signal.SIGTERM), "int": lambda pid: os.killpg(pid, signal.SIGINT)}
    statuses = {"term": -signal.SIGTERM, "int": -signal.SIGINT}
    results = {"term": [], "int": [], "bare": []}
    argv = None
    rounds = REPS * 2  # a round takes about five seconds; its figures swing with the machine's load
    for rep in range(rounds):
        log(f"S1/S2: run {rep + 1} of {rounds}")
        for name, send in kinds.items():
            ffmpeg_ms, korvel_ms, status, argv = stopped_run(send)
            assert status == statuses[name], (name, status)
            results[name].append((ffmpeg_ms, korvel_ms))
        results["bare"].append(bare_kill(argv))
        log(f"    SIGTERM: ffmpeg gone {results['term'][-1][0]:.2f} ms, korvel {results['term'][-1][1]:.2f} ms; "
            f"Ctrl+C: ffmpeg gone {results['int'][-1][0]:.2f} ms, korvel {results['int'][-1][1]:.2f} ms; "
            f"bare SIGKILL: ffmpeg gone {results['bare'][-1]:.2f} ms")
    bare_ms = statistics.median(results["bare"])
    for label, name, how in (("S1 stop → ffmpeg gone, `run` ended by SIGTERM", "term", "SIGTERM to korvel"),
                             ("S2 stop → ffmpeg gone, `run` ended by Ctrl+C", "int",
                              "SIGINT to korvel's process group, ffmpeg included, as a terminal sends it")):
        ffmpeg_ms = statistics.median(r[0] for r in results[name])
        korvel_ms = statistics.median(r[1] for r in results[name])
        extra = statistics.median(r[0] - b for r, b in zip(results[name], results["bare"]))
        row(label, "—", f"{ffmpeg_ms:.2f} ms ({extra:+.2f} ms against a SIGKILL straight to ffmpeg, paired)",
            None, f"the running program: {how} in the middle of a transcode (libx264, 640x360, two threads), "
            f"timed from the signal to the end of the ffmpeg child; korvel itself ends {korvel_ms:.2f} ms after "
            f"the signal; the same ffmpeg started bare and killed takes {bare_ms:.2f} ms; median of {rounds}")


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
    os.symlink(os.path.join(FIXTURES, "fake_ffmpeg.sh"), os.path.join(bin_dir, "ffprobe"))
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
                   FAKE_FFMPEG_OUTPUT_BYTES=64, FAKE_FFPROBE_REPORT=os.path.join(bin_dir, "probe.json"))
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
        for name, fn in (("encode", bench_encode), ("pass", bench_pass), ("enqueue", bench_enqueue),
                         ("list", bench_list), ("watch", bench_watch), ("memory", bench_memory),
                         ("stop", bench_stop), ("list-heavy", bench_heavy_list),
                         ("list-memory", bench_list_memory)):
            if name in ONLY:
                fn()
        if TABLE_CHECKS:
            table_checks_row()
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    print("| Measure | Target | Measured | Met | Notes |")
    print("|---|---|---|---|---|")
    for r in rows:
        print(r)


if __name__ == "__main__":
    main()
