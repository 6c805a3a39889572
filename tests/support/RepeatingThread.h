#pragma once
// A test's own thread that repeats a step with a pause between runs until it
// is stopped. It is stopped and joined when it goes out of scope as well, so a
// failed ASSERT that returns early ends the test cleanly: a std::thread still
// joinable at its destruction would end the whole program and lose its output.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

class RepeatingThread {
public:
    RepeatingThread(std::chrono::milliseconds pause, std::function<void()> step)
        : m_thread([this, pause, step = std::move(step)] {
              while (!m_stop) {
                  step();
                  std::this_thread::sleep_for(pause);
              }
          })
    {
    }
    ~RepeatingThread() { Stop(); }
    RepeatingThread(const RepeatingThread&) = delete;
    RepeatingThread& operator=(const RepeatingThread&) = delete;

    // Returns once the step in progress, if any, has ended.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
