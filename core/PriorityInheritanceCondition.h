#pragma once
#include "core/PriorityInheritanceMutex.h"

#include <chrono>
#include <mutex>
#include <pthread.h>

// A condition variable for a PriorityInheritanceMutex, waiting on the
// monotonic clock. Woken, the waiter takes the mutex back with inheritance,
// so a steering thread that waits here is never held up by a normal thread
// that holds the mutex. The members follow std::condition_variable.
class PriorityInheritanceCondition {
public:
    using Lock = std::unique_lock<PriorityInheritanceMutex>;

    PriorityInheritanceCondition();
    ~PriorityInheritanceCondition();
    PriorityInheritanceCondition(const PriorityInheritanceCondition&) = delete;
    PriorityInheritanceCondition& operator=(const PriorityInheritanceCondition&) = delete;

    void notify_one();
    void notify_all();

    void wait(Lock& lock);
    template <typename Predicate>
    void wait(Lock& lock, Predicate ready)
    {
        while (!ready()) {
            wait(lock);
        }
    }

    // False when the time came without a notification.
    bool wait_until(Lock& lock, std::chrono::steady_clock::time_point until);
    template <typename Predicate>
    bool wait_until(Lock& lock, std::chrono::steady_clock::time_point until, Predicate ready)
    {
        while (!ready()) {
            if (!wait_until(lock, until)) {
                return ready();
            }
        }
        return true;
    }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(Lock& lock, std::chrono::duration<Rep, Period> timeout, Predicate ready)
    {
        return wait_until(lock,
                          std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout),
                          ready);
    }

private:
    pthread_cond_t m_condition;
};
