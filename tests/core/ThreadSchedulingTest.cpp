// ctest-labels: concurrency
// The real-time class of the steering threads: granted per thread, never
// handed on to threads they start, kept across the drop of root, bounded;
// refused, one Error line and the threads still run.
#include "core/IThread.h"
#include "core/ProcessPrivileges.h"
#include "core/ThreadScheduling.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A worker that runs one function on its thread and ends.
class OnceThread : public IThread {
public:
    explicit OnceThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~OnceThread() override { StopThread(); }
    bool StartThread() override { return StartThreadWith(m_body, "Unable to start test thread"); }

private:
    std::function<void()> m_body;
};

struct Policy {
    int policy;
    int priority;
};

Policy CallingThreadPolicy()
{
    struct sched_param parameter {};
    const int policy = sched_getscheduler(0);
    sched_getparam(0, &parameter);
    return {policy & ~SCHED_RESET_ON_FORK, parameter.sched_priority};
}

// Policy of a thread started as `steering` or not, and of a plain thread that
// thread starts in turn.
std::pair<Policy, Policy> PoliciesOf(bool steering)
{
    std::promise<std::pair<Policy, Policy>> seen;
    OnceThread worker([&seen] {
        Policy own = CallingThreadPolicy();
        Policy child{};
        std::thread([&child] { child = CallingThreadPolicy(); }).join();
        seen.set_value({own, child});
    });
    if (steering) {
        worker.UseSteeringClass();
    }
    worker.StartThread();
    auto result = seen.get_future().get();
    worker.StopThread();
    return result;
}

bool RealTimePermitted()
{
    std::promise<bool> permitted;
    std::thread([&permitted] {
        struct sched_param parameter {};
        parameter.sched_priority = ThreadScheduling::cSteeringPriority;
        permitted.set_value(sched_setscheduler(0, SCHED_FIFO, &parameter) == 0);
    }).join();
    return permitted.get_future().get();
}

class RefusingScheduling : public ThreadScheduling {
public:
    RefusingScheduling() { ThreadScheduling::Set(this); }
    ~RefusingScheduling() override { ThreadScheduling::Set(nullptr); }
    int SetRealTime(int) override
    {
        ++calls;
        errno = EPERM;
        return -1;
    }
    int AllowRealTime(int) override
    {
        errno = EPERM;
        return -1;
    }
    void ReleaseKeptCapability() override {}
    std::atomic<int> calls{0};
};

TEST(ThreadScheduling, SteeringThreadTakesTheClassAndHandsItOnToNoThread)
{
    if (!RealTimePermitted()) {
        GTEST_SKIP() << "this process may not use the real-time class";
    }
    const auto steering = PoliciesOf(true);
    EXPECT_EQ(steering.first.policy, SCHED_FIFO);
    EXPECT_EQ(steering.first.priority, ThreadScheduling::cSteeringPriority);
    EXPECT_EQ(steering.second.policy, SCHED_OTHER) << "a thread started by a steering thread begins normal";

    const auto normal = PoliciesOf(false);
    EXPECT_EQ(normal.first.policy, SCHED_OTHER);
    EXPECT_EQ(normal.second.policy, SCHED_OTHER);
}

TEST(ThreadScheduling, RefusedClassGivesOneErrorLineAndTheThreadsStillRun)
{
    RefusingScheduling refusing;
    CapturedLog log;
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        OnceThread worker([&ran] { ++ran; });
        worker.UseSteeringClass();
        EXPECT_TRUE(worker.StartThread());
        worker.StopThread();
    }
    const std::string out = log.Take();
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(refusing.calls, 3);
    const std::string line = " Error: Real-time scheduling refused: the steering threads run with normal scheduling";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
}

// As the service does when started as root: the limit raised before the drop
// (or, where root may not raise it, the one capability kept by the dropping
// thread) lets the steering threads started afterwards take their class.
TEST(ThreadScheduling, ClassSurvivesTheDropOfRoot)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give it up";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ThreadScheduling::KeepRealTimeAfterPrivilegeDrop();
        if (setgroups(0, nullptr) != 0 || setresgid(1000, 1000, 1000) != 0 ||
            ProcessPrivileges::Get().SetReuid(1000, 1000) != 0 || geteuid() != 1000) {
            _exit(10);
        }
        const auto steering = PoliciesOf(true);
        if (steering.first.policy != SCHED_FIFO || steering.second.policy != SCHED_OTHER) {
            _exit(11);
        }
        // Through the limit, nothing above the steering priority.
        if (!ThreadScheduling::KeepCapabilityThroughDrop() &&
            ThreadScheduling::Get().SetRealTime(ThreadScheduling::cSteeringPriority + 1) == 0) {
            _exit(12);
        }
        // Given up by the dropping thread, the capability reaches no later thread.
        ThreadScheduling::Get().ReleaseKeptCapability();
        if (ThreadScheduling::KeepCapabilityThroughDrop() && PoliciesOf(true).first.policy == SCHED_FIFO) {
            _exit(13);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: set-up failed, 11: no class after the drop, 12: a higher priority "
                                         "was granted, 13: the capability outlived its release";
}

}  // namespace
