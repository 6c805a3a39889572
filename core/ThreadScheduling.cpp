#include "core/ThreadScheduling.h"

#include "core/EventLogger.h"

#include <atomic>
#include <cerrno>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The calling thread's capability sets: effective and permitted hold
// `capability` alone (-1: none at all). Raw calls: no library for two words.
int SetOwnCapabilities(int capability)
{
    struct __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    struct __user_cap_data_struct data[2] {};
    if (capability >= 0) {
        data[capability / 32].effective = 1u << (capability % 32);
        data[capability / 32].permitted = 1u << (capability % 32);
    }
    return static_cast<int>(syscall(SYS_capset, &header, data));
}

bool HoldsCapability(int capability)
{
    struct __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    struct __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[capability / 32].permitted & (1u << (capability % 32))) != 0;
}

class RealThreadScheduling final : public ThreadScheduling {
public:
    int SetRealTime(int priority) override
    {
        struct sched_param parameter {};
        parameter.sched_priority = priority;
        // 0: the calling thread, not the whole process.
        return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter);
    }

    int AllowRealTime(int priority) override
    {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) {
            return -1;
        }
        const rlim_t wanted = static_cast<rlim_t>(priority);
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
            return 0;
        }
        limit.rlim_cur = wanted;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
            limit.rlim_max = wanted;
        }
        return setrlimit(RLIMIT_RTPRIO, &limit);
    }

    void ReleaseKeptCapability() override
    {
        // Root keeps what it has: the service runs as root only when it
        // started so and had nothing to drop.
        if (geteuid() == 0 || !HoldsCapability(CAP_SYS_NICE)) {
            return;
        }
        SetOwnCapabilities(-1);
    }
};

RealThreadScheduling realScheduling;
std::atomic<ThreadScheduling*> installedThreadScheduling{&realScheduling};
std::atomic<bool> refusalReported{false};
std::atomic<bool> limitRaised{false};
thread_local bool steeringThread = false;
}  // namespace

ThreadScheduling& ThreadScheduling::Get()
{
    return *installedThreadScheduling.load(std::memory_order_acquire);
}

void ThreadScheduling::Set(ThreadScheduling* scheduling)
{
    installedThreadScheduling.store(scheduling ? scheduling : &realScheduling, std::memory_order_release);
    refusalReported = false;
}

void ThreadScheduling::KeepRealTimeAfterPrivilegeDrop()
{
    // A refusal of both ways shows up as the Error line of the first steering
    // thread that needs them.
    limitRaised = Get().AllowRealTime(cSteeringPriority) == 0;
}

bool ThreadScheduling::KeepCapabilityThroughDrop()
{
    return !limitRaised;
}

void ThreadScheduling::KeepOnlySchedulingCapability()
{
    SetOwnCapabilities(CAP_SYS_NICE);
}

void ThreadScheduling::EnterNormalThread()
{
    Get().ReleaseKeptCapability();
}

bool ThreadScheduling::EnterSteeringClass()
{
    steeringThread = true;
    const bool granted = Get().SetRealTime(cSteeringPriority) == 0;
    // Needed no longer, whatever the answer.
    Get().ReleaseKeptCapability();
    if (granted) {
        return true;
    }
    if (!refusalReported.exchange(true)) {
        EventLogger::Error("Real-time scheduling refused: the steering threads run with normal scheduling");
    }
    return false;
}

bool ThreadScheduling::IsSteeringThread()
{
    return steeringThread;
}
