#pragma once
// Whether a steering thread can go on while the event log's sink blocks: the
// event log's writers run, standard output takes nothing (a full pipe),
// a normal thread makes a board-packet send fail under some lock, and then a
// steering thread takes that lock. Used with real sockets that fail (lo down
// in the test's own network namespace).
#include "boards/MulticastSender.h"
#include "core/EventLogger.h"
#include "core/MulticastSenderFactory.h"
#include "core/ThreadScheduling.h"
#include "support/HeldStandardOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Grants the scheduling calls without changing anything, so a test thread can
// enter the steering class.
class GrantingScheduling : public ThreadScheduling {
public:
    GrantingScheduling() { ThreadScheduling::Set(this); }
    ~GrantingScheduling() override { ThreadScheduling::Set(nullptr); }
    GrantingScheduling(const GrantingScheduling&) = delete;
    GrantingScheduling& operator=(const GrantingScheduling&) = delete;
    int SetRealTime(int) override { return 0; }
    int AllowRealTime(int) override { return 0; }
    void ReleaseKeptCapability() override {}
};

// Real multicast sockets (the system's choice of interface) that count the
// sends that have returned. Installed while it lives.
class CountingSocketFactory : public MulticastSenderFactory {
public:
    CountingSocketFactory() { MulticastSenderFactory::Set(this); }
    ~CountingSocketFactory() override { MulticastSenderFactory::Set(nullptr); }
    CountingSocketFactory(const CountingSocketFactory&) = delete;
    CountingSocketFactory& operator=(const CountingSocketFactory&) = delete;

    std::unique_ptr<MulticastSenderInterface> Open(uint16_t port) override
    {
        return std::make_unique<Counting>(port, returned);
    }

    std::atomic<int> returned{0};

private:
    class Counting : public MulticastSenderInterface {
    public:
        Counting(uint16_t port, std::atomic<int>& returned) : m_socket(port, 0), m_returned(returned) {}
        void Send(const OVProtocolBuffer& packet) override
        {
            m_socket.Send(packet);
            ++m_returned;
        }

    private:
        MulticastSender m_socket;
        std::atomic<int>& m_returned;
    };
};

// Runs `sendUnderLock` on a normal thread; once `sent` is true, runs
// `takeLock` on a steering thread. True when `takeLock` finished while
// standard output still took nothing, that is without waiting for the event log.
// What was logged meanwhile goes to `log`.
inline bool SteersWhileTheEventLogIsBlocked(const std::function<void()>& sendUnderLock,
                                            const std::function<bool()>& sent,
                                            const std::function<void()>& takeLock, std::string& log)
{
    const GrantingScheduling scheduling;
    EventLogger::GetInstance()->StartWriter();
    testing::internal::CaptureStdout();
    bool steeredWhileHeld = false;
    {
        HeldStandardOutput held;
        std::atomic<bool> steered{false};
        std::thread normal(sendUnderLock);
        std::thread steering([&] {
            ThreadScheduling::EnterSteeringClass();
            while (!sent()) {
                std::this_thread::yield();
            }
            takeLock();
            steered = true;
        });
        // Only a bound for the failure: a steering thread that waits for the
        // event log waits as long as standard output takes nothing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!steered && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        steeredWhileHeld = steered && held.Held();
        held.Release();
        normal.join();
        steering.join();
        // The stop writes every queued line but gives standard output only a
        // moment: its thread, left behind in its write on a loaded machine,
        // writes the rest after the stop, before the descriptor is put back.
        EventLogger::GetInstance()->StopWriter();
        EXPECT_TRUE(EventLogger::GetInstance()->WaitStandardStreamsWritten(10000))
            << "standard output still writing after 10 s";
    }
    log = testing::internal::GetCapturedStdout();
    return steeredWhileHeld;
}
