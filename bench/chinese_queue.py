"""What the benchmarks share: the store of a Chinese user's queue (every
state, Chinese, Japanese, Korean, long and rare file names, every fifth task
Failed with a 2,000-character error text), and the children of a process."""

import os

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
ERROR = ("ffmpeg 退出码 1: 编码失败，帧率不匹配，剪辑溢出。" * 80)[:2000]
PRESETS = ["douyin-hd", "bili-4k-hevc", "wechat-attach", "xhs-vertical"]
PROGRESS = {"Complete": 100.0, "Failed": 63.0, "InProgress": 41.5}

INSERT_TASK = (
    "INSERT INTO tasks (source, output, preset_id, status, retry_count, max_retry, error_msg, created_at,"
    " started_at, finished_at, source_group, sort_order, progress_pct)"
    " VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?7, ?7, ?8, 0, ?9)")


def task_rows(count, states, error=ERROR):
    """The parameters of INSERT_TASK for `count` tasks, the state of task i
    being states[i % len(states)], the Failed ones with `error`."""
    stamp = "2024-05-01T12:00:00+08:00"
    for i in range(count):
        state = states[i % len(states)]
        failed = state == "Failed"
        yield (f"/媒体/拍摄/{i:06d}_{NAMES[i % len(NAMES)]}", f"/媒体/输出/{i:06d}_douyin-hd.mp4",
               PRESETS[i % len(PRESETS)], state, 1 if failed else 0, error if failed else None, stamp,
               f"grp-4242-{i}", PROGRESS.get(state, 0.0))


def children_of(pid):
    """Process ids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found
