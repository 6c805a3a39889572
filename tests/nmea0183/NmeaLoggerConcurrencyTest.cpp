// ctest-labels: concurrency
#include "nmea0183/NmeaLoggerImplementation.h"

#include "support/FinishWithin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every row the page shows is one whole stored sentence: a page built while
// the receive and transmit threads store must never see a half-written entry.
TEST(NmeaLoggerConcurrencyTest, StoresFromTwoThreadsWhilePagesAreBuilt)
{
    NmeaLoggerImplementation logger(nullptr);
    constexpr int cRounds = 2000;
    const eNMEASentenceType types[] = {GGA, GLL, HDG, HDM, HDT, ROT, VTG, ZDA};

    FinishWithin(std::chrono::seconds(60), "stores and page builds", [&] {
        std::atomic<bool> storing{true};
        auto store = [&](unsigned short sender, const std::string& tag) {
            for (int round = 0; round < cRounds; ++round) {
                for (const auto type : types) {
                    logger.StoreSentence(type, sender, "$" + tag + std::to_string(round) + "|");
                }
            }
        };
        std::thread receive(store, static_cast<unsigned short>(12 << 8 | 1), std::string("RX"));
        std::thread transmit(store, static_cast<unsigned short>(0x1F01), std::string("TX"));
        std::thread watcher([&] {
            while (storing) {
                const std::string page = logger.GetHTMLString();
                EXPECT_EQ(page.rfind("</table></font></BODY></HTML>"), page.size() - 29);
                // Each cell holds "$RX<n>|" or "$TX<n>|": a tag, digits and the end mark.
                for (std::size_t at = page.find("<td>$"); at != std::string::npos; at = page.find("<td>$", at + 1)) {
                    const std::size_t end = page.find("</td>", at);
                    ASSERT_NE(end, std::string::npos);
                    const std::string cell = page.substr(at + 4, end - at - 4);
                    ASSERT_GE(cell.size(), 5u) << cell;
                    EXPECT_TRUE(cell.compare(0, 3, "$RX") == 0 || cell.compare(0, 3, "$TX") == 0) << cell;
                    EXPECT_EQ(cell.back(), '|') << cell;
                }
            }
        });
        std::thread clearer([&] {
            while (storing) {
                logger.ClearLoggingMessages();
                std::this_thread::yield();
            }
        });
        receive.join();
        transmit.join();
        storing = false;
        watcher.join();
        clearer.join();
    });

    // The logger still works after the race.
    logger.StoreSentence(HDT, 12 << 8 | 1, "$RXlast|");
    const std::string page = logger.GetHTMLString();
    EXPECT_NE(page.find("<td>$RXlast|</td>"), std::string::npos);
}

}  // namespace
