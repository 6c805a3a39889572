/*
 * Wraps a pthread condition set to the monotonic clock. Waits pass the native handle of the locked
 * PriorityInheritanceMutex to pthread, and wait_until turns a steady_clock time point into an
 * absolute timespec deadline.
 */
#include "core/PriorityInheritanceCondition.h"

#include <cerrno>
#include <ctime>

PriorityInheritanceCondition::PriorityInheritanceCondition()
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // std::chrono::steady_clock is the monotonic clock.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

PriorityInheritanceCondition::~PriorityInheritanceCondition()
{
    pthread_cond_destroy(&m_condition);
}

void PriorityInheritanceCondition::notify_one()
{
    pthread_cond_signal(&m_condition);
}

void PriorityInheritanceCondition::notify_all()
{
    pthread_cond_broadcast(&m_condition);
}

void PriorityInheritanceCondition::wait(Lock& lock)
{
    pthread_cond_wait(&m_condition, lock.mutex()->native_handle());
}

bool PriorityInheritanceCondition::wait_until(Lock& lock, std::chrono::steady_clock::time_point until)
{
    // The time since the clock's epoch is split into whole seconds and the nanosecond rest; 5.25 s
    // gives tv_sec 5 and tv_nsec 250000000.
    const auto sinceEpoch = until.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    struct timespec deadline {};
    deadline.tv_sec = static_cast<time_t>(seconds.count());
    deadline.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    // A point before the epoch would give a negative rest; a zero deadline has already passed, so
    // the wait times out at once.
    if (sinceEpoch.count() < 0) {
        deadline = {0, 0};
    }
    // Any result but ETIMEDOUT counts as woken, and the predicate overloads check again.
    return pthread_cond_timedwait(&m_condition, lock.mutex()->native_handle(), &deadline) != ETIMEDOUT;
}
