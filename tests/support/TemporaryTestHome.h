#pragma once
// A fresh temporary HOME (with the service's event-log folder) and a temporary
// root for the fixed system paths, for a whole test program: no test touches
// the real home, /log, /media or /sys. Removed again when the object goes.
#include "core/SystemPaths.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class TemporaryTestHome {
public:
    TemporaryTestHome()
    {
        char pattern[] = "/tmp/ovpilot-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr) {
            return;
        }
        m_base = dir;
        const std::string home = m_base + "/home";
        std::filesystem::create_directories(home + "/autopilot/logs/eventlogs");
        std::filesystem::create_directories(m_base + "/root");
        setenv("HOME", home.c_str(), 1);
        SystemPaths::SetRoot(m_base + "/root");
    }
    ~TemporaryTestHome()
    {
        if (!m_base.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_base, ignored);
        }
    }
    TemporaryTestHome(const TemporaryTestHome&) = delete;
    TemporaryTestHome& operator=(const TemporaryTestHome&) = delete;

    bool Made() const { return !m_base.empty(); }
    // The folder holding home/ and root/; scratch space of the program may go here too.
    const std::string& Base() const { return m_base; }

private:
    std::string m_base;
};
