// ctest-labels: concurrency
#include "core/IThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/prctl.h>

namespace {

using namespace std::chrono_literals;

// A worker whose pass waits up to 20 ms; it reports how often its body began,
// the name the system gave its thread, and whether the body has returned.
class CountingThread : public IThread {
public:
    explicit CountingThread(std::string name = "Test/Counting") : m_name(std::move(name)) {}
    ~CountingThread() override { StopThread(); }

    bool StartThread() override { return StartThreadWith([this] { Body(); }, "Unable to start Counting thread"); }

    std::atomic<int> bodiesStarted{0};
    std::atomic<int> passes{0};
    std::atomic<bool> bodyReturned{false};
    std::string systemName;

    // Waits until the body has made at least `count` passes.
    bool WaitForPasses(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_passed.wait_for(lock, 5s, [&] { return passes >= count; });
    }

private:
    void Body()
    {
        SetThreadName(m_name);
        char name[32] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            systemName = name;
        }
        ++bodiesStarted;
        while (running) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++passes;
            m_passed.notify_all();
            m_passed.wait_for(lock, 20ms);
        }
        bodyReturned = true;
    }

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_passed;
};

TEST(IThread, SecondStartReturnsTrueAndStartsNothing)
{
    CountingThread worker;
    EXPECT_FALSE(worker.running);
    EXPECT_FALSE(worker.IsJoinable());

    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.WaitForPasses(1));
    EXPECT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.WaitForPasses(3));
    EXPECT_EQ(worker.bodiesStarted, 1);
}

TEST(IThread, StopEndsTheBodyWithinOnePassAndJoins)
{
    CountingThread worker;
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.WaitForPasses(2));

    const auto before = std::chrono::steady_clock::now();
    worker.StopThread();
    const auto took = std::chrono::steady_clock::now() - before;

    EXPECT_TRUE(worker.bodyReturned);
    EXPECT_FALSE(worker.IsJoinable());
    EXPECT_FALSE(worker.running);
    // One pass is 20 ms; a second of slack for a loaded machine.
    EXPECT_LT(took, 1s);
}

TEST(IThread, DestructorClearsRunningAndJoins)
{
    // Without a derived destructor of its own, ~IThread alone must stop and
    // join, or std::thread's destructor would end the process.
    static std::atomic<bool> bodyEnded{false};
    class Plain : public IThread {
    public:
        bool StartThread() override
        {
            return StartThreadWith(
                [this] {
                    while (running) {
                        std::this_thread::sleep_for(5ms);
                    }
                    bodyEnded = true;
                },
                "Unable to start Plain thread");
        }
    };
    {
        Plain plain;
        ASSERT_TRUE(plain.StartThread());
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(bodyEnded);
}

TEST(IThread, RestartAfterStopRunsTheBodyAgain)
{
    CountingThread worker;
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.WaitForPasses(1));
    worker.StopThread();
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.WaitForPasses(worker.passes + 1));
    EXPECT_EQ(worker.bodiesStarted, 2);
}

TEST(IThread, ThreadNameIsCutToFifteenCharacters)
{
    CountingThread worker("Autopilot/Distribution");
    ASSERT_TRUE(worker.StartThread());
    ASSERT_TRUE(worker.WaitForPasses(1));
    worker.StopThread();
    EXPECT_EQ(worker.systemName, "Autopilot/Distr");
}

}  // namespace
