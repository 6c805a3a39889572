#pragma once
// Reads what the event log files under the test HOME gained since the watch
// was made, so a test can wait for the lines another thread logs. Lines equal
// to the line before them are not written to the file again.
#include "support/ShownWithin.h"
#include "support/TestHome.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

class EventLogWatch {
public:
    EventLogWatch() : m_start(Sizes()) {}

    // Everything logged to the files since the watch was made.
    std::string Text() const
    {
        std::string text;
        for (const auto& file : Sizes()) {
            const auto before = m_start.find(file.first);
            const std::uintmax_t skip = before == m_start.end() ? 0 : before->second;
            std::ifstream in(file.first, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(skip));
            std::stringstream part;
            part << in.rdbuf();
            text += part.str();
        }
        return text;
    }
    // Whether `fragment` appears at least `count` times within the timeout:
    // the lines of other threads, and of the event log's writer while it
    // runs, reach the files only once those threads have run.
    bool WaitFor(const std::string& fragment, int count = 1,
                 std::chrono::milliseconds timeout = Shown::cLimit) const
    {
        return Shown::Within([this] { return Text(); }, fragment, timeout, count);
    }
    // Read once: only for lines this thread logged itself (written at once),
    // or after a wait for a later line of the same thread.
    int Count(const std::string& fragment) const { return Shown::Count(Text(), fragment); }

private:
    static std::map<std::string, std::uintmax_t> Sizes()
    {
        std::map<std::string, std::uintmax_t> sizes;
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator(TestHome() + "/autopilot/logs/eventlogs", ignored)) {
            if (entry.is_regular_file(ignored)) {
                sizes[entry.path().string()] = entry.file_size(ignored);
            }
        }
        return sizes;
    }

    const std::map<std::string, std::uintmax_t> m_start;
};
