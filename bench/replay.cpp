// Runs recorded ffmpeg and ffprobe calls one after another, each started the
// way korvel starts its children (bare program name through PATH, standard
// input empty, both outputs piped and read to their end), and times them.
//
//   bench_replay <calls.json>
// where calls.json is an array of calls, each an array of texts: the program
// name, then its arguments. Prints "calls=N seconds=S"; exits 1 when a call
// cannot start or ends with a status other than 0.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "platform/file_io.h"
#include "platform/process.h"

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
        std::fprintf(stderr, "calls.json: not an array of calls\n");
        return 1;
    }
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : *list) {
        const auto* words = call.as_array();
        if (!words || words->empty()) return 1;
        std::vector<std::string> argv_words;
        for (const auto& w : *words) {
            if (!w.as_string()) return 1;
            argv_words.push_back(*w.as_string());
        }
        calls.push_back(std::move(argv_words));
    }

    const auto start = std::chrono::steady_clock::now();
    for (const auto& call : calls) {
        const std::vector<std::string> args(call.begin() + 1, call.end());
        auto run = korvel::run_to_end(call[0], args);
        if (!run || run->status != 0) {
            std::fprintf(stderr, "%s failed\n", call[0].c_str());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("calls=%zu seconds=%.6f\n", calls.size(), seconds);
    return 0;
}
