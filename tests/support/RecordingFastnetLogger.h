#pragma once
// Stands in for the Fastnet traffic log: keeps every frame handed to it, in
// order. Told to, it throws instead, for callers that must not let that out.
// Any thread may store and read.
#include "fastnet/FastnetLogger.h"

#include <mutex>
#include <stdexcept>
#include <vector>

class RecordingFastnetLogger final : public FastnetLogger {
public:
    void StoreSentence(std::vector<unsigned char> const& frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_throw) {
            throw std::runtime_error("traffic log failed");
        }
        m_frames.push_back(frame);
    }
    std::vector<std::vector<unsigned char>> Frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    void ThrowOnStore(bool fail)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_throw = fail;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<unsigned char>> m_frames;
    bool m_throw = false;
};
