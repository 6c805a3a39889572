#pragma once
#include <pthread.h>

// A mutex with priority inheritance, for every lock that a steering thread
// (ThreadScheduling) shares with threads of normal priority. Under load a
// normal thread can lose its CPU for a hundred milliseconds or more; holding
// a plain mutex then, it would keep the steering thread waiting as long.
// With inheritance the holder runs at the waiter's real-time priority until
// it lets go, so the wait lasts the few instructions of the critical section.
// Uncontended lock and unlock stay in user space, as with std::mutex.
//
// Lockable: use it with std::lock_guard, std::unique_lock and
// PriorityInheritanceCondition. The recursive kind may be locked again by the
// thread that holds it, as std::recursive_mutex.
class PriorityInheritanceMutex {
public:
    enum class Kind { Plain, Recursive };

    explicit PriorityInheritanceMutex(Kind kind = Kind::Plain);
    ~PriorityInheritanceMutex();
    PriorityInheritanceMutex(const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator=(const PriorityInheritanceMutex&) = delete;

    // Throws std::system_error when the lock cannot be taken (a plain mutex
    // locked again by its holder: EDEADLK).
    void lock();
    bool try_lock();
    void unlock();

    pthread_mutex_t* native_handle() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};
