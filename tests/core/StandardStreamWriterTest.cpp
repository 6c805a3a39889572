// ctest-labels: concurrency
#include "core/StandardStreamWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// A pipe already full that nobody reads until Release(); Take() returns what
// the writer put in it after the filler, once its write end is closed.
class FullPipe {
public:
    FullPipe()
    {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
            return;
        }
        const int flags = ::fcntl(m_pipe[1], F_GETFL);
        ::fcntl(m_pipe[1], F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, '#');
        while (::write(m_pipe[1], filler.data(), filler.size()) > 0) {
            m_filled += filler.size();
        }
        while (::write(m_pipe[1], filler.data(), 1) > 0) {
            ++m_filled;
        }
        ::fcntl(m_pipe[1], F_SETFL, flags);
    }
    ~FullPipe()
    {
        Take();
        if (m_pipe[0] >= 0) {
            ::close(m_pipe[0]);
        }
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    int WriteEnd() const { return m_pipe[1]; }

    void Release()
    {
        if (m_pipe[0] < 0 || m_reader.joinable()) {
            return;
        }
        m_reader = std::thread([this] {
            char buffer[8192];
            for (;;) {
                const ssize_t got = ::read(m_pipe[0], buffer, sizeof buffer);
                if (got <= 0) {
                    return;
                }
                m_text.append(buffer, static_cast<std::size_t>(got));
            }
        });
    }
    // Call once nothing writes to the pipe any more.
    std::string Take()
    {
        Release();
        if (m_pipe[1] >= 0) {
            ::close(m_pipe[1]);
            m_pipe[1] = -1;
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        return m_text.size() >= m_filled ? m_text.substr(m_filled) : m_text;
    }

private:
    int m_pipe[2] = {-1, -1};
    std::size_t m_filled = 0;
    std::thread m_reader;
    std::string m_text;
};

// The task of this process named `name` is waiting in write(), at most 5 s.
bool WaitUntilWriting(const std::string& name)
{
    for (int wait = 0; wait < 5000; ++wait) {
        DIR* tasks = ::opendir("/proc/self/task");
        bool writing = false;
        while (struct dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
            const std::string task = std::string("/proc/self/task/") + entry->d_name;
            std::ifstream comm(task + "/comm");
            std::string taskName;
            std::getline(comm, taskName);
            std::ifstream calls(task + "/syscall");
            long current = -1;
            if (taskName == name && calls >> current && current == SYS_write) {
                writing = true;
            }
        }
        if (tasks) {
            ::closedir(tasks);
        }
        if (writing) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A line too long for what the queue has left is dropped; a shorter one
// after it would fit, but must not pass it: the count line stands after the
// lines queued before the drop, so everything after the first drop is
// dropped until the thread takes the queue.
TEST(StandardStreamWriterTest, NoLineOvertakesADroppedOne)
{
    FullPipe pipe;
    StandardStreamWriter writer(pipe.WriteEnd(), "test/Stream", "the pipe",
                                StandardStreamWriter::WithoutThread::WriteAtOnce);
    writer.Start();
    writer.Write("first\n");
    ASSERT_TRUE(WaitUntilWriting("test/Stream"));
    // The thread is stuck with the first line; the queue is empty.
    const std::string nearlyAll(StandardStreamWriter::cBytes - 100, 'x');
    writer.Write(nearlyAll + "\n");
    writer.Write(std::string(200, 'y') + "\n");
    writer.Write("short\n");
    pipe.Release();
    EXPECT_TRUE(writer.WaitWritten(10000));
    writer.Stop(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(pipe.Take(), "first\n" + nearlyAll +
                               "\n Error: Event log: 2 lines not shown on the pipe, which took none \n");
}

// A line written after the thread was told to stop, while it is still
// writing, is written by it before it ends: the stream takes every line, so
// none is dropped and counted.
TEST(StandardStreamWriterTest, LineWrittenWhileTheStopWaitsIsWrittenNotCounted)
{
    FullPipe pipe;
    StandardStreamWriter writer(pipe.WriteEnd(), "test/Stream", "the pipe",
                                StandardStreamWriter::WithoutThread::WriteAtOnce);
    writer.Start();
    writer.Write("first\n");
    ASSERT_TRUE(WaitUntilWriting("test/Stream"));
    writer.BeginStop();
    writer.Write("during the stop\n");
    pipe.Release();
    writer.Stop(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    writer.Write("after the stop\n");
    EXPECT_EQ(pipe.Take(), "first\nduring the stop\nafter the stop\n");
}

}  // namespace
