#pragma once
#include "core/CommandRunner.h"

#include <mutex>
#include <string>
#include <vector>

// Records the commands instead of running them; installs itself while alive.
class RecordingCommandRunner final : public CommandRunner {
public:
    RecordingCommandRunner() { CommandRunner::Set(this); }
    ~RecordingCommandRunner() override { CommandRunner::Set(nullptr); }

    int Run(const std::vector<std::string>& argv) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(argv);
        return m_result;
    }
    std::vector<std::vector<std::string>> Commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    void SetResult(int result) { m_result = result; }

private:
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_commands;
    int m_result = 0;
};
