/*
 * Checks current_task_line, which turns a Task into the status bar's line: the id with the last
 * component of its source and output paths, whichever separator they use, and the progress as text
 * with one decimal.
 */
#include "bin/korvel-gui/status_bar.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

Task task(std::int64_t id, std::string_view status, double pct = 0, std::string source = "in.mov",
          std::string output = "out.mp4") {
    Task t;
    t.id = id;
    t.status = status;
    t.progress_pct = pct;
    t.source = std::move(source);
    t.output = std::move(output);
    return t;
}

TEST(StatusBar, NamesTheTaskByItsFileNames) {
    const CurrentTaskLine line = current_task_line(task(4, "InProgress", 10, "D:\\media\\clip.mov", "/out/x/clip.mp4"));
    EXPECT_EQ(line.label, "当前: #4 clip.mov → clip.mp4");
    EXPECT_EQ(line.percent, "10.0%");
}

TEST(StatusBar, BarIsLimitedButTheTextIsNot) {
    struct Case {
        double pct;
        float fraction;
        const char* text;
    };
    // The fraction is pct / 100 held within 0 and 1, while the text keeps the raw value: 150 gives
    // 1.0 but "150.0%", and 99.96 gives "100.0%" though the bar stays short of full.
    const Case cases[] = {
        {0, 0.0f, "0.0%"},        {100, 1.0f, "100.0%"}, {33.333, 0.33333f, "33.3%"},
        {150, 1.0f, "150.0%"},    {-5, 0.0f, "-5.0%"},   {99.96, 0.9996f, "100.0%"},
    };
    for (const Case& c : cases) {
        const CurrentTaskLine line = current_task_line(task(1, "InProgress", c.pct));
        EXPECT_FLOAT_EQ(line.fraction, c.fraction) << c.pct;
        EXPECT_EQ(line.percent, c.text) << c.pct;
    }
}

}  // namespace
}  // namespace korvel
