#pragma once
#include "core/CommandRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Records the commands instead of running them; installs itself while alive.
// Any thread may run commands through it.
class RecordingCommandRunner final : public CommandRunner {
public:
    RecordingCommandRunner() { CommandRunner::Set(this); }
    ~RecordingCommandRunner() override { CommandRunner::Set(nullptr); }

    int Run(const std::vector<std::string>& argv) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(argv);
        m_ran.notify_all();
        return m_result;
    }
    std::vector<std::vector<std::string>> Commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    // The commands once at least `count` have run, or what ran within the timeout.
    std::vector<std::vector<std::string>> WaitForCommands(std::size_t count,
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ran.wait_for(lock, timeout, [&] { return m_commands.size() >= count; });
        return m_commands;
    }
    void SetResult(int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ran;
    std::vector<std::vector<std::string>> m_commands;
    int m_result = 0;
};
