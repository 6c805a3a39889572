// ctest-labels: concurrency
// Acknowledgements meet on three threads: the sender registering its packet,
// the reader thread taking 'A' packets, and the maintenance thread.
#include "boards/OVProtocolHandler.h"

#include "support/BoardPacketBuilder.h"
#include "support/ReaderBuffer.h"
#include "support/RecordingBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {
using Flag = std::shared_ptr<std::atomic<bool>>;

Flag NewFlag()
{
    return std::make_shared<std::atomic<bool>>(false);
}

class OVProtocolAckTest : public ::testing::Test {
protected:
    // The table is shared by all handlers: start with it empty, leaving the
    // minute of m_handler untouched.
    void SetUp() override { OVProtocolHandler(&m_bus, nullptr).Maintenance(); }

    // On the calling thread, as the reader thread would.
    void ReceiveAck(uint8_t sequence)
    {
        m_buffer.Feed(m_handler, BoardPacketBuilder('A').From(24, 0).Type('A').Sequence(sequence).Bytes());
    }

    // Runs each function on its own thread, all at once, and waits for them.
    template <typename... Work>
    static void OnThreads(Work... work)
    {
        std::vector<std::thread> threads;
        (threads.emplace_back(work), ...);
        for (auto& thread : threads) {
            thread.join();
        }
    }

    RecordingBus m_bus;
    OVProtocolHandler m_handler{&m_bus, nullptr};
    ReaderBuffer m_buffer;
};

TEST_F(OVProtocolAckTest, AnAckSetsOnlyTheFlagRegisteredForItsNumber)
{
    const Flag first = NewFlag();
    const Flag second = NewFlag();
    const Flag replaced = NewFlag();
    const Flag latest = NewFlag();
    OnThreads([&] {
        OVProtocolHandler::RegisterAck(5, first);
        OVProtocolHandler::RegisterAck(6, second);
        OVProtocolHandler::RegisterAck(9, replaced);
        OVProtocolHandler::RegisterAck(9, latest);
    });
    OnThreads([&] {
        ReceiveAck(7);  // nobody waits for 7
        ReceiveAck(5);
        ReceiveAck(9);
    });
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(second->load()) << "another sender's flag stays clear";
    EXPECT_FALSE(replaced->load()) << "a later registration replaces the flag";
    EXPECT_TRUE(latest->load());

    OnThreads([&] { m_handler.Maintenance(); });
    EXPECT_EQ(second.use_count(), 1) << "maintenance releases the table's share";
    OnThreads([&] { ReceiveAck(6); });
    EXPECT_FALSE(second->load()) << "an ack after maintenance finds nothing";
    EXPECT_TRUE(m_bus.items.empty());
}

TEST_F(OVProtocolAckTest, RegistrationAcksAndMaintenanceRunTogether)
{
    // Numbers 0-127 are registered and acknowledged while maintenance clears
    // the table; numbers 128-255 are acknowledged but never registered.
    std::vector<Flag> flags;
    for (int i = 0; i < 128; ++i) {
        flags.push_back(NewFlag());
    }
    std::atomic<bool> registering{true};
    OnThreads(
        [&] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 128; ++i) {
                    OVProtocolHandler::RegisterAck(static_cast<unsigned char>(i), flags[i]);
                }
            }
            registering = false;
        },
        [&] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 256; ++i) {
                    ReceiveAck(static_cast<uint8_t>(i));
                }
            }
        },
        [&] {
            while (registering) {
                m_handler.Maintenance();
                std::this_thread::yield();
            }
        });
    // Whatever the interleaving, the last maintenance leaves no flag held.
    m_handler.Maintenance();
    for (const Flag& flag : flags) {
        EXPECT_EQ(flag.use_count(), 1);
    }
}

TEST_F(OVProtocolAckTest, MinuteCountsWhilePacketsArrive)
{
    std::atomic<int> calls{0};
    OnThreads(
        [&] {
            for (int i = 0; i < 600; ++i) {
                ReceiveAck(static_cast<uint8_t>(i));
            }
        },
        [&] {
            for (; calls < 59; ++calls) {
                m_handler.Maintenance();
            }
        });
    m_handler.Maintenance();
    EXPECT_EQ(OVProtocolHandler::m_packetsReceived1Min.load(), 600u);
}
}  // namespace
