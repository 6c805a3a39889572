#pragma once
// Standard output (or, given STDERR_FILENO, standard error) that takes
// nothing, as a pipe nobody reads: the descriptor becomes a full pipe while
// the object lives (a write to it blocks). Release() lets it take lines again;
// what was written to the pipe then reaches the former descriptor (a test's
// capture) in order, all of it by the time the object goes. Stop the event
// log's writers before the object goes, so nothing is written while the
// descriptor is put back.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

class HeldStandardOutput {
public:
    explicit HeldStandardOutput(int descriptor = STDOUT_FILENO) : m_descriptor(descriptor)
    {
        std::fflush(descriptor == STDOUT_FILENO ? stdout : stderr);
        m_saved = ::dup(m_descriptor);
        if (m_saved < 0 || ::pipe2(m_pipe, O_CLOEXEC) != 0) {
            return;
        }
        // Filled without blocking, then made blocking again for the writers.
        const int flags = ::fcntl(m_pipe[1], F_GETFL);
        ::fcntl(m_pipe[1], F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, '#');
        for (;;) {
            const ssize_t written = ::write(m_pipe[1], filler.data(), filler.size());
            if (written <= 0) {
                break;
            }
            m_filled += static_cast<std::size_t>(written);
        }
        ::fcntl(m_pipe[1], F_SETFL, flags);
        m_held = ::dup2(m_pipe[1], m_descriptor) == m_descriptor;
    }
    ~HeldStandardOutput()
    {
        Release();
        if (m_held) {
            ::dup2(m_saved, m_descriptor);
        }
        if (m_pipe[1] >= 0) {
            ::close(m_pipe[1]);
        }
        // The pump ends at the pipe's end: once every write to it has returned.
        if (m_pump.joinable()) {
            m_pump.join();
        }
        if (m_pipe[0] >= 0) {
            ::close(m_pipe[0]);
        }
        if (m_saved >= 0) {
            ::close(m_saved);
        }
    }
    HeldStandardOutput(const HeldStandardOutput&) = delete;
    HeldStandardOutput& operator=(const HeldStandardOutput&) = delete;

    // Whether the descriptor is the full pipe.
    bool Held() const { return m_held; }

    void Release()
    {
        if (!m_held || m_pump.joinable()) {
            return;
        }
        m_pump = std::thread([this] {
            std::size_t skip = m_filled;
            char buffer[8192];
            for (;;) {
                const ssize_t got = ::read(m_pipe[0], buffer, sizeof buffer);
                if (got <= 0) {
                    return;
                }
                std::size_t from = 0;
                const std::size_t count = static_cast<std::size_t>(got);
                if (skip > 0) {
                    from = skip < count ? skip : count;
                    skip -= from;
                }
                for (std::size_t at = from; at < count;) {
                    const ssize_t written = ::write(m_saved, buffer + at, count - at);
                    if (written <= 0) {
                        break;
                    }
                    at += static_cast<std::size_t>(written);
                }
            }
        });
    }

private:
    int m_descriptor;
    int m_saved = -1;
    int m_pipe[2] = {-1, -1};
    std::size_t m_filled = 0;
    bool m_held = false;
    std::thread m_pump;
};
