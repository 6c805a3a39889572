#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Standard output or standard error, either of which may take nothing for as
// long as it likes (a pipe nobody reads, a paused terminal). While its thread
// runs no other thread waits on the descriptor: Write hands whole lines to a
// bounded queue (cLines, cBytes) that the thread drains with write(); lines
// that find it full are dropped and counted, and so is every later line until
// the thread takes the queue, so that the line giving their count, written
// after the lines queued before them, stands where they were dropped.
// BeginStop tells the thread to write what it holds and end; Stop waits for
// it until a deadline and then leaves it behind in its write; lines are then
// dropped and counted until it is free again. Two writers stopped together
// are each told first and then waited for against the one deadline.
//
// Before Start and after a Stop that the thread finished in time, only main
// runs: lines are written at once. When the thread cannot be made, a writer
// built with WithoutThread::WriteAtOnce writes them at once too; one built
// with WithoutThread::Drop drops them.
//
// Any thread may call Write, also under its own locks. m_mutex guards m_state
// and m_thread and is held only to read or replace them; the queue has its
// own lock, held only to move lines. Lock order: m_mutex, then the queue's.
class StandardStreamWriter {
public:
    enum class WithoutThread { WriteAtOnce, Drop };

    // `threadName` at most 15 characters; `streamName` as the count line
    // names the descriptor ("standard output").
    StandardStreamWriter(int descriptor, const char* threadName, const char* streamName,
                         WithoutThread withoutThread);
    // Leaves a thread still writing behind, as Stop with no time left.
    ~StandardStreamWriter();
    StandardStreamWriter(const StandardStreamWriter&) = delete;
    StandardStreamWriter& operator=(const StandardStreamWriter&) = delete;

    void Start();
    // Tells the thread to end once it has written what it holds; Stop then
    // waits for it. Lines written meanwhile are still queued for it.
    void BeginStop();
    void Stop(std::chrono::steady_clock::time_point deadline);
    // `lines`: one or more whole lines with their line feeds.
    void Write(std::string lines);
    // For tests: waits until the thread has written every line handed to it
    // so far, at most `limitMs`. True at once when no thread runs.
    bool WaitWritten(int limitMs);

    static constexpr std::size_t cLines = 4096;
    static constexpr std::size_t cBytes = 1024 * 1024;

private:
    struct State;
    static void Drain(int descriptor, const char* threadName, const char* streamName,
                      const std::shared_ptr<State>& state);

    const int m_descriptor;
    const char* const m_threadName;
    const char* const m_streamName;
    const WithoutThread m_withoutThread;

    std::mutex m_mutex;
    // Shared with the thread, which may outlive a stop and this object.
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
