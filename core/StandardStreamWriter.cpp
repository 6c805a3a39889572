#include "core/StandardStreamWriter.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

namespace {
// Blocks as long as the descriptor takes nothing: only the writer's thread,
// or main while no such thread runs, comes here. A failure (a closed pipe
// gives EPIPE: SIGPIPE is ignored) drops the rest.
void WriteAll(int descriptor, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}
}  // namespace

struct StandardStreamWriter::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Each entry is one or more whole lines with their line feeds.
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    std::size_t dropped = 0;
    // A batch taken from `lines` is being written.
    bool writing = false;
    bool stopping = false;
    // Not waited for any more: lines are dropped and counted until it ends.
    bool leftBehind = false;
    bool ended = false;
};

StandardStreamWriter::StandardStreamWriter(int descriptor, const char* threadName, const char* streamName,
                                           WithoutThread withoutThread)
    : m_descriptor(descriptor), m_threadName(threadName), m_streamName(streamName), m_withoutThread(withoutThread)
{
}

StandardStreamWriter::~StandardStreamWriter()
{
    Stop(std::chrono::steady_clock::now());
}

void StandardStreamWriter::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state && !m_state->stopping) {
        return;
    }
    auto state = std::make_shared<State>();
    try {
        m_thread = std::thread([descriptor = m_descriptor, threadName = m_threadName, streamName = m_streamName,
                                state] { Drain(descriptor, threadName, streamName, state); });
    } catch (const std::system_error&) {
        if (m_withoutThread == WithoutThread::Drop) {
            // As a thread left behind for good: every line is dropped.
            state->stopping = true;
            state->leftBehind = true;
            m_state = std::move(state);
        }
        return;
    }
    m_state = std::move(state);
}

void StandardStreamWriter::BeginStop()
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) {
            return;
        }
        state = m_state;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->changed.notify_all();
}

void StandardStreamWriter::Stop(std::chrono::steady_clock::time_point deadline)
{
    BeginStop();
    std::shared_ptr<State> state;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
        thread = std::move(m_thread);
    }
    if (!state || !thread.joinable()) {
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    const bool ended = state->changed.wait_until(lock, deadline, [&state] { return state->ended; });
    if (ended) {
        lock.unlock();
        thread.join();
    } else {
        // Stuck in a write that may never return: the process must not wait
        // for it. It keeps its own state and ends once the write returns,
        // after what it held and the count of what it dropped.
        state->leftBehind = true;
        lock.unlock();
        thread.detach();
    }
}

bool StandardStreamWriter::WaitWritten(int limitMs)
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
    }
    if (!state) {
        return true;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&state] {
        return state->ended || (state->lines.empty() && state->dropped == 0 && !state->writing);
    });
}

void StandardStreamWriter::Write(std::string lines)
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
    }
    if (state) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->leftBehind && !state->ended) {
            // Left behind in a write: it gives the count once it is free.
            ++state->dropped;
            state->changed.notify_all();
            return;
        }
        if (!state->ended) {
            // Once lines are dropped, a later, shorter line that would fit
            // must not pass them: the count follows the queued lines.
            const bool full = state->dropped != 0 ||
                              (!state->lines.empty() &&
                               (state->lines.size() >= cLines || state->bytes + lines.size() > cBytes));
            if (full) {
                ++state->dropped;
                return;
            }
            state->bytes += lines.size();
            state->lines.push_back(std::move(lines));
            state->changed.notify_all();
            return;
        }
    }
    WriteAll(m_descriptor, lines);
}

void StandardStreamWriter::Drain(int descriptor, const char* threadName, const char* streamName,
                                 const std::shared_ptr<State>& state)
{
    prctl(PR_SET_NAME, threadName, 0, 0, 0);
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&state] {
            return !state->lines.empty() || state->dropped != 0 || state->stopping;
        });
        if (state->lines.empty() && state->dropped == 0) {
            break;
        }
        std::deque<std::string> batch;
        batch.swap(state->lines);
        state->bytes = 0;
        const std::size_t dropped = state->dropped;
        state->dropped = 0;
        state->writing = true;
        lock.unlock();
        std::string text;
        for (const std::string& lines : batch) {
            text += lines;
        }
        if (dropped != 0) {
            // After the lines it took: those dropped came after them. Worded
            // as the event log's Error lines, which end in a blank.
            text += " Error: Event log: " + std::to_string(dropped) + " lines not shown on " + streamName +
                    ", which took none \n";
        }
        WriteAll(descriptor, text);
        lock.lock();
        state->writing = false;
        state->changed.notify_all();
    }
    state->ended = true;
    state->changed.notify_all();
}
