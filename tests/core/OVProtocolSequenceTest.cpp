// ctest-labels: concurrency
#include "core/OVProtocolCompiler.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {
// Headers built on many threads at once each take their own number: after
// 8 x 8192 headers from a reset, every low byte has been taken equally often
// and the next header continues the count.
TEST(OVProtocolSequence, ConcurrentHeadersNeverShareANumber)
{
    constexpr int cThreads = 8;
    constexpr int cPerThread = 8192;
    OVProtocolCompiler::ResetSequenceForTesting(1);
    std::vector<std::array<int, 256>> seen(cThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([&seen, t] {
            seen[t].fill(0);
            OVProtocolBuffer packet;
            for (int i = 0; i < cPerThread; ++i) {
                OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot,
                                                static_cast<eSenderInstance>(0), 2, eMessageData, eBitFieldNone);
                ++seen[t][packet.m_bytes[OVProtocolHeader::cSequenceOffset]];
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int number = 0; number < 256; ++number) {
        int total = 0;
        for (const auto& counts : seen) {
            total += counts[number];
        }
        EXPECT_EQ(total, cThreads * cPerThread / 256) << "number " << number;
    }
    OVProtocolBuffer next;
    OVProtocolCompiler::BuildHeader(next, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                    eMessageData, eBitFieldNone);
    EXPECT_EQ(next.m_bytes[OVProtocolHeader::cSequenceOffset], (cThreads * cPerThread + 1) & 0xFF);
}

// The counter is unsigned: passing 2^32 wraps to 0 instead of overflowing.
TEST(OVProtocolSequence, WrapsPastTheTopOfTheCounter)
{
    OVProtocolCompiler::ResetSequenceForTesting(0xFFFFFFFFu);
    OVProtocolBuffer packet;
    std::vector<int> numbers;
    for (int i = 0; i < 3; ++i) {
        OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                        eMessageData, eBitFieldNone);
        numbers.push_back(packet.m_bytes[OVProtocolHeader::cSequenceOffset]);
    }
    EXPECT_EQ(numbers, (std::vector<int>{0xFF, 0, 1}));
}
}  // namespace
