// Runs recorded ffmpeg and ffprobe calls one after another, each started the
// way korvel starts its children (bare program name through PATH, standard
// input empty, both outputs piped and read to their end), and times them.
//
//   bench_replay <calls.json>
// where calls.json is an array of steps. A step is a call, an array of texts
// (the program name, then its arguments), or an array of calls that start
// together and are then finished in their order, as encode starts its probe
// and its encoder listing. Prints "calls=N seconds=S start_ns=A end_ns=B"
// (A and B on the monotonic clock); exits 1 when a call cannot start or ends
// with a status other than 0.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace {

using Call = std::vector<std::string>;

std::optional<Call> read_call(const korvel::JsonValue& value) {
    const auto* words = value.as_array();
    if (!words || words->empty()) return std::nullopt;
    Call call;
    for (const auto& w : *words) {
        if (!w.as_string()) return std::nullopt;
        call.push_back(*w.as_string());
    }
    return call;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_replay <calls.json>\n");
        return 1;
    }
    auto text = korvel::read_text_file(argv[1]);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
    }
    auto doc = korvel::parse_json(*text);
    const auto* list = doc ? doc->as_array() : nullptr;
    if (!list) {
        std::fprintf(stderr, "calls.json: not an array of steps\n");
        return 1;
    }
    std::vector<std::vector<Call>> steps;
    std::size_t count = 0;
    for (const auto& item : *list) {
        const auto* parts = item.as_array();
        std::vector<Call> step;
        if (parts && !parts->empty() && parts->front().as_array()) {
            for (const auto& part : *parts) {
                auto call = read_call(part);
                if (!call) return 1;
                step.push_back(std::move(*call));
            }
        } else {
            auto call = read_call(item);
            if (!call) return 1;
            step.push_back(std::move(*call));
        }
        count += step.size();
        steps.push_back(std::move(step));
    }

    const auto start = std::chrono::steady_clock::now();
    for (const auto& step : steps) {
        std::vector<korvel::PendingCapture> started;
        for (const auto& call : step) {
            auto run = korvel::start_capture(call[0], Call(call.begin() + 1, call.end()));
            if (!run) {
                std::fprintf(stderr, "%s failed to start\n", call[0].c_str());
                return 1;
            }
            started.push_back(std::move(*run));
        }
        for (std::size_t i = 0; i < started.size(); ++i) {
            auto run = started[i].finish();
            if (!run || run->status != 0) {
                std::fprintf(stderr, "%s failed\n", step[i][0].c_str());
                return 1;
            }
        }
    }
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    // The steady clock is the monotonic clock that the stamps and the caller read.
    auto ns = [](std::chrono::steady_clock::time_point t) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    std::printf("calls=%zu seconds=%.6f start_ns=%lld end_ns=%lld\n", count, seconds, ns(start), ns(end));
    return 0;
}
