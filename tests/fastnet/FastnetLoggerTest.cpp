// ctest-labels: concurrency
#include "fastnet/FastnetLoggerImplementation.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
using Frame = std::vector<unsigned char>;

// The page head includes the two column headings; an empty log is just this text followed by
// cPageEnd.
const std::string cPageStart =
    "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
    "\n        <th style=\"background-color:#bcbfc4;\">System Time</th>"
    "\n        <th style=\"background-color:#bcbfc4;\">Message</th>"
    "\n    ";
const std::string cPageEnd = "</table></font></BODY></HTML>";

// Matches are counted without overlap, since each search resumes after the end of the last match.
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(FastnetLogger, FrameText)
{
    const struct {
        Frame frame;
        const char* text;
    } cases[] = {
        {{0xFF, 0x12, 0x02, 0x0A, 0xE3, 0x00, 0x00}, "FF 12 02 0A E3 -- 00 00 "},
        {{0xFF, 0x12, 0x00, 0x01, 0xEE}, "FF 12 00 01 EE "},
        {{0x20, 0x05, 0x01, 0xFD, 0xdd, 0x0a}, "20 05 01 FD DD -- 0A "},
        {{0x0a, 0xff}, "0A FF "},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FastnetLoggerImplementation::FrameText(c.frame), c.text);
    }
}

TEST(FastnetLogger, EmptyPage_HeadHeadingsAndTail)
{
    FastnetLoggerImplementation logger(nullptr);
    EXPECT_EQ(logger.GetHTMLString(), cPageStart + cPageEnd);
    EXPECT_EQ(logger.FileNamePrefix(), "FastnetLog");
}

TEST(FastnetLogger, Page_KeepsTheLatest33FramesOldestFirst)
{
    FakeClock clock;  // 2026-12-01 00:00:00.000 UTC
    ScopedFakeClock useClock(clock);
    FastnetLoggerImplementation logger(nullptr);
    FastnetLogger& log = logger;

    std::string rows;
    for (int n = 1; n <= 40; ++n) {
        // Frame n is stored at 1001 * n ms after midnight, so n = 40 is shown as 00:00:40.040.
        clock.Advance(std::chrono::milliseconds(1001));
        const Frame frame{0xFF, 0x12, 0x02, 0x0A, 0xE3, static_cast<unsigned char>(n)};
        log.StoreSentence(frame);
        // Forty frames with room for 33 leave frames 8 to 40, oldest first.
        if (n >= 8) {
            const long long ms = 1001LL * n;
            char time[32];
            std::snprintf(time, sizeof time, "00:%02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
            char text[32];
            std::snprintf(text, sizeof text, "FF 12 02 0A E3 -- %02X ", n);
            rows += std::string("<tr><td align=\"left\">") + time + "</td><td align=\"left\">" + text + "</td></tr>";
        }
    }
    const std::string page = logger.GetHTMLString();
    EXPECT_EQ(page, cPageStart + rows + cPageEnd);
    EXPECT_EQ(Count(page, "<tr>"), 33u);

    // Clearing empties the page, and storing afterwards works again.
    logger.ClearLoggingMessages();
    EXPECT_EQ(logger.GetHTMLString(), cPageStart + cPageEnd);
    log.StoreSentence({0x01, 0x02});
    EXPECT_EQ(Count(logger.GetHTMLString(), "<tr>"), 1u);
}

TEST(FastnetLogger, StoresFromThreeThreadsWhilePagesAreBuilt)
{
    FastnetLoggerImplementation logger(nullptr);
    constexpr int cThreads = 3;
    constexpr int cFramesEach = 300;
    std::atomic<int> running{cThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([t, &logger, &running] {
            FastnetLogger& log = logger;
            for (int i = 0; i < cFramesEach; ++i) {
                log.StoreSentence({0xFF, static_cast<unsigned char>(t), 0x01, 0xFD, 0x00, static_cast<unsigned char>(i)});
                if (i % 100 == 0) {
                    // Each thread clears at i = 0, 100 and 200 while pages are being read, to test
                    // building against both storing and clearing.
                    logger.ClearLoggingMessages();
                }
            }
            --running;
        });
    }
    bool wellFormed = true;
    while (running > 0 && wellFormed) {
        const std::string page = logger.GetHTMLString();
        const std::size_t rows = Count(page, "<tr>");
        // Each page read while threads run must have whole rows, no more than cMaxFrames, and an
        // intact head and tail.
        wellFormed = rows <= FastnetLoggerImplementation::cMaxFrames && rows == Count(page, "</td></tr>") &&
                     page.compare(0, cPageStart.size(), cPageStart) == 0 &&
                     page.compare(page.size() - cPageEnd.size(), cPageEnd.size(), cPageEnd) == 0;
        EXPECT_TRUE(wellFormed) << page;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // After the last clear by any thread, that thread still stores 99 more frames, more than the
    // page holds, so it ends full.
    EXPECT_EQ(Count(logger.GetHTMLString(), "<tr>"), FastnetLoggerImplementation::cMaxFrames);
}
}  // namespace
