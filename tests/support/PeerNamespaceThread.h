#pragma once
// The far side of veth pairs for a test whose process has entered its private
// network namespace: a thread of the process in a network namespace of its
// own. A task given to Run runs on that thread: the sockets it makes belong to
// the peer's namespace wherever they are used afterwards, and the `ip` it runs
// configures the peer's side. The test moves a pair's far end there with
// `ip link set <end> netns <Tid()>`. The namespace goes with the thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

class PeerNamespaceThread {
public:
    PeerNamespaceThread() : m_thread([this] { Serve(); })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
    }
    ~PeerNamespaceThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    PeerNamespaceThread(const PeerNamespaceThread&) = delete;
    PeerNamespaceThread& operator=(const PeerNamespaceThread&) = delete;

    // Whether the thread has a namespace of its own.
    bool Ready() const { return m_ready; }
    pid_t Tid() const { return m_tid; }

    // Runs the task on the peer's thread and returns once it has run.
    void Run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_task = std::move(task);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_task; });
    }

private:
    void Serve()
    {
        const bool ready = unshare(CLONE_NEWNET) == 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready = ready;
        m_tid = static_cast<pid_t>(syscall(SYS_gettid));
        m_started = true;
        m_changed.notify_all();
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || m_task; });
            if (m_task) {
                m_task();
                m_task = nullptr;
                m_changed.notify_all();
                continue;
            }
            return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_ready = false;
    bool m_stopping = false;
    pid_t m_tid = 0;
    std::function<void()> m_task;  // guarded by m_mutex
    std::thread m_thread;          // last: starts once the rest is made
};
