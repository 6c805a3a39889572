#include "core/IThread.h"

#include "core/EventLogger.h"
#include "core/ThreadScheduling.h"

#include <sys/prctl.h>
#include <system_error>

IThread::~IThread()
{
    StopThread();
    // Destroyed from its own thread, which cannot join itself: let it go rather
    // than terminate the process.
    if (m_thread.joinable()) {
        m_thread.detach();
    }
}

void IThread::StopThread()
{
    running = false;
    Join();
}

void IThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

bool IThread::StartThreadWith(std::function<void()> body, const char* failureText)
{
    if (running) {
        return true;
    }
    // A thread that ended on its own is still joinable; reap it first.
    Join();
    running = true;
    try {
        if (m_steeringClass) {
            m_thread = std::thread([body = std::move(body)] {
                ThreadScheduling::EnterSteeringClass();
                body();
            });
        } else {
            m_thread = std::thread([body = std::move(body)] {
                ThreadScheduling::EnterNormalThread();
                body();
            });
        }
    } catch (const std::system_error&) {
        EventLogger::Error("%s", failureText);
        running = false;
    }
    return running;
}

void IThread::SetThreadName(const std::string& name)
{
    const std::string shortName = name.substr(0, 15);
    prctl(PR_SET_NAME, shortName.c_str(), 0, 0, 0);
}
