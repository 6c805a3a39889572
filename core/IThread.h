#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Base of every worker thread. The owner starts it with StartThread() and stops
// it by clearing `running` and joining. The body loops while `running` is set
// and must notice a cleared flag within one pass.
//
// A derived class whose body uses its own members must call StopThread() in its
// own destructor: by the time ~IThread runs, the derived part is gone.
class IThread {
public:
    IThread() = default;
    virtual ~IThread();
    IThread(const IThread&) = delete;
    IThread& operator=(const IThread&) = delete;

    virtual bool StartThread() = 0;

    std::atomic<bool> running{false};

    // Clears `running` and joins the thread if it is joinable. Not from the
    // thread itself. Virtual so a class whose body sleeps can wake it first.
    virtual void StopThread();
    bool IsJoinable() const { return m_thread.joinable(); }
    void Join();

    // Marks the worker as part of the steering path: every thread it starts
    // from now on takes the real-time class (ThreadScheduling) first thing.
    // Before StartThread, by the owner.
    void UseSteeringClass() { m_steeringClass = true; }

protected:
    // The common StartThread contract: true at once when already running;
    // otherwise set `running`, start `body`, and on failure log
    // `failureText` as an Error line and clear `running`. Returns `running`.
    bool StartThreadWith(std::function<void()> body, const char* failureText);

    // Names the calling thread (the system keeps the first 15 characters).
    static void SetThreadName(const std::string& name);

    std::thread m_thread;

private:
    std::atomic<bool> m_steeringClass{false};
};
