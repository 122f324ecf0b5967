/*
 * Tests the reader log: level filtering with deferred message building, the in-memory store of
 * bare messages, level raw values and the timestamp format. Every test that changes the
 * process-wide level or store setting holds a LevelGuard, which puts both back when the test ends.
 */
#include "kyrel/chip/Log.h"

#include <gtest/gtest.h>

#include <ctime>

#include "kyrel/base/testsupport/LogCapture.h"

namespace kyrel::nfc {
namespace {

// Runs on scope exit, so even a failed assertion leaves the next test at info, with storing off
// and no stored lines.
struct LevelGuard {
    ~LevelGuard() {
        Log::setLogLevel(LogLevel::info);
        Log::setStoreLogs(false);
        Log::clearStoredLogs();
    }
};

TEST(ReaderLog, LevelsFilterAndDeferMessages) {
    LevelGuard guard;
    testing::LogCapture capture;
    int evaluated = 0;
    // Each message counts its own evaluation, which shows that filtered levels never build their
    // text.
    auto message = [&](const char* text) {
        return [&evaluated, text] {
            ++evaluated;
            return std::string(text);
        };
    };
    EXPECT_EQ(Log::logLevel(), LogLevel::info);
    Log::verbose(message("v"));
    Log::debug(message("d"));
    EXPECT_EQ(evaluated, 0);
    Log::info(message("i"));
    Log::warning(message("w"));
    Log::error(message("e"));
    EXPECT_EQ(evaluated, 3);
    ASSERT_EQ(capture.lines().size(), 3u);
    // Lines carry a timestamp prefix, so only the end is compared.
    EXPECT_TRUE(capture.lines()[0].ends_with(" - i"));

    // With threshold none even error (4 < 5) fails; then, at verbose, a message of level none is
    // still refused by isEnabled's explicit check, so nothing is written or evaluated.
    Log::setLogLevel(LogLevel::none);
    Log::error(message("x"));
    Log::setLogLevel(LogLevel::verbose);
    Log::log(LogLevel::none, message("y"));
    EXPECT_EQ(capture.lines().size(), 3u);
    EXPECT_EQ(evaluated, 3);
}

TEST(ReaderLog, StoresBareMessages) {
    LevelGuard guard;
    testing::LogCapture capture;
    Log::clearStoredLogs();
    EXPECT_TRUE(Log::logData().empty());
    Log::setStoreLogs(true);
    Log::info([] { return std::string("X"); });
    // Below the info threshold, so neither written nor stored.
    Log::debug([] { return std::string("dropped"); });
    EXPECT_EQ(Log::logData(), std::vector<std::string>{"X"});
    Log::clearStoredLogs();
    EXPECT_TRUE(Log::logData().empty());
}

TEST(ReaderLog, LevelsAndTimestamp) {
    EXPECT_EQ(logLevelFromRawValue(6), std::nullopt);
    EXPECT_EQ(logLevelFromRawValue(-1), std::nullopt);
    EXPECT_EQ(logLevelFromRawValue(4), LogLevel::error);
    EXPECT_EQ(std::size(kAllLogLevels), 6u);
    EXPECT_LT(rawValue(LogLevel::verbose), rawValue(LogLevel::none));

    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 7;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 3;
    local.tm_isdst = -1;
    // mktime reads the fields as local time, as timestamp's localtime_r does, so the expected text
    // holds in any time zone; 250 ms prints as 2500 in four digits.
    const std::int64_t millis = static_cast<std::int64_t>(std::mktime(&local)) * 1000 + 250;
    EXPECT_EQ(Log::timestamp(millis), "2026-01-07 9:5:03.2500");
}

}  // namespace
}  // namespace kyrel::nfc
