#pragma once
// A FakeConfigManager that counts reads and can hold them. Once armed, every
// GetSection and GetStringValue (through which the typed getters read) takes
// its copy, then waits until the test opens the gate, so a test can act while
// a reader holds a stale copy or sits inside the store. Any thread.
#include "support/FakeConfigManager.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

class GatedConfigManager : public FakeConfigManager {
public:
    ConfigSection GetSection(std::string section) override
    {
        ConfigSection copy = FakeConfigManager::GetSection(section);
        Pass();
        return copy;
    }
    std::string GetStringValue(std::string section, std::string key) override
    {
        std::string value = FakeConfigManager::GetStringValue(section, key);
        Pass();
        return value;
    }

    // Holds every later read until Open.
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_armed = true;
    }
    // True once `count` reads have been held (false after the timeout).
    bool WaitUntilHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_held >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_armed = false;
        m_changed.notify_all();
    }
    // Section and value reads so far.
    int Reads()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_reads;
    }

private:
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        ++m_reads;
        if (m_armed) {
            ++m_held;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_armed; });
        }
    }

    std::mutex m_gateMutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    int m_held = 0;
    int m_reads = 0;
};
