/*
 * Checks the log's routing. Without a sink, only warnings reach stderr until console lines are
 * switched on. A host sink gets every line with its level and silences stderr. A line-only sink
 * gets lines of both levels and is handed back when replaced.
 */
#include "kyrel/base/Log.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kyrel {
namespace {

class LogTest : public ::testing::Test {
  protected:
    // Restores the default sink and hides console lines, since both live in process-wide state
    // that would otherwise carry into the next test.
    void TearDown() override {
        setLogSink(LogSink{});
        showConsoleLines(false);
    }
    static std::string stderrOf(const std::function<void()>& body) {
        ::testing::internal::CaptureStderr();
        body();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(LogTest, WithoutASinkOnlyWarningsReachStderrUntilConsoleLinesAreAskedFor) {
    const auto writeBoth = [] {
        logLine("socket Connected");
        logLine(LogLineLevel::warning, "the photo could not be encoded");
    };
    EXPECT_EQ(stderrOf(writeBoth), "the photo could not be encoded\n");
    showConsoleLines(true);
    EXPECT_EQ(stderrOf(writeBoth), "socket Connected\nthe photo could not be encoded\n");
}

TEST_F(LogTest, AHostSinkGetsEveryLineWithItsLevelAndNothingGoesToStderr) {
    std::vector<std::pair<LogLineLevel, std::string>> seen;
    setLogSink([&seen](LogLineLevel level, std::string_view line) { seen.emplace_back(level, line); });
    showConsoleLines(true);
    EXPECT_EQ(stderrOf([] {
                  logLine("200");
                  logLine(LogLineLevel::warning, "w");
              }),
              "");
    EXPECT_EQ(seen, (std::vector<std::pair<LogLineLevel, std::string>>{{LogLineLevel::console, "200"}, {LogLineLevel::warning, "w"}}));
}

TEST_F(LogTest, ALineOnlySinkGetsEveryLineAndHandsBackTheSinkItReplaced) {
    std::vector<std::string> seen;
    auto previous = setLogSink([&seen](std::string_view line) { seen.emplace_back(line); });
    // No sink was set before this one, so the previous sink comes back empty.
    EXPECT_FALSE(previous);
    logLine("201");
    logLine(LogLineLevel::warning, "w");
    auto mine = setLogSink(LogSink{});
    ASSERT_TRUE(mine);
    // The returned sink is the line-only wrapper, so calling it with a level still appends just
    // the line.
    mine(LogLineLevel::console, "again");
    EXPECT_EQ(seen, (std::vector<std::string>{"201", "w", "again"}));
}

}  // namespace
}  // namespace kyrel
