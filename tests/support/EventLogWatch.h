#pragma once
// Reads what the event log files under the test HOME gained since the watch
// was made, so a test can wait for the lines another thread logs. Lines equal
// to the line before them are not written to the file again.
#include "support/TestHome.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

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
    // Whether `fragment` appears at least `count` times within the timeout.
    bool WaitFor(const std::string& fragment, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (Count(fragment) >= count) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int Count(const std::string& fragment) const
    {
        const std::string text = Text();
        int found = 0;
        for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
            ++found;
        }
        return found;
    }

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
