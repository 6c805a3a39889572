#pragma once
// How long threads wait, ready to run, for a processor: the scheduler's own
// account of each thread (/proc/<pid>/task/<tid>/schedstat: its time on a
// processor, then its time waiting for one, in ns), and a watch over it.
//
// The tests that judge the web server by its pace (whom it cuts while a crowd
// comes, how long a client waits for its first byte) assume that its worker
// gets a processor when it wants one. The worker runs at nice 5: beside
// another test on two processors (a browser rendering pages, a flood of
// shell clients) it can wait for one most of the time. The server then looks
// at its replies too seldom to see a crowd's replies unread before the
// crowd's next burst cuts them, marks none of the crowd's addresses, and a
// reader in its first window is the oldest unproven reply left. Such a test
// runs alone (see tests/CMakeLists.txt) and prints the worker's waits from a
// ProcessorWaits; one whose judgement rests on the worker's looks checks them
// before it judges.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ThreadSchedule {

// The web server's worker, as it names itself.
constexpr const char* cWebWorker = "Autopilot/WebSock";

struct Account {
    long long onProcessorNs = -1;
    long long waitingNs = -1;
};

inline std::string TaskFolder(pid_t process)
{
    return "/proc/" + std::to_string(process) + "/task";
}

// The name the kernel keeps for a thread (15 characters at most).
inline std::string NameOf(pid_t thread, pid_t process = getpid())
{
    std::ifstream comm(TaskFolder(process) + "/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The id of the thread of `process` named `name` (cut to the kernel's 15
// characters); -1 when there is none.
inline pid_t FindThread(const std::string& name, pid_t process = getpid())
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(TaskFolder(process), error)) {
        const pid_t thread = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
        if (thread > 0 && NameOf(thread, process) == name.substr(0, 15)) {
            return thread;
        }
    }
    return -1;
}

// A thread's account; both fields -1 when it cannot be read (the thread has
// ended).
inline Account Read(pid_t thread, pid_t process = getpid())
{
    std::ifstream schedstat(TaskFolder(process) + "/" + std::to_string(thread) + "/schedstat");
    Account account;
    if (!(schedstat >> account.onProcessorNs >> account.waitingNs)) {
        return Account();
    }
    return account;
}

}  // namespace ThreadSchedule

// Watches the threads of this process named `name`: a thread of its own reads
// each one's time waiting for a processor every 10 ms and keeps the most any
// waited within one `window`. It samples at real-time priority where that is
// allowed (as root), so that its own samples are not held off by what it
// measures; so a sample is one read of a descriptor kept open per thread, and
// the threads are looked up by name only every cLookupEvery: a lookup each
// sample took a fifth of a processor in the address sanitizer build, from
// the worker it watched. Watch a thread that waits for its work, such as the
// web worker: one that is always ready to run (a client asking flat out)
// waits whenever another thread runs, however free the machine.
class ProcessorWaits {
public:
    explicit ProcessorWaits(std::string name, std::chrono::milliseconds window = std::chrono::milliseconds(500))
        : m_name(std::move(name)), m_window(window)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~ProcessorWaits() { Stop(); }
    ProcessorWaits(const ProcessorWaits&) = delete;
    ProcessorWaits& operator=(const ProcessorWaits&) = delete;

    void Stop()
    {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // The most any such thread waited within one window so far, in ms; -1
    // when none could be read at all.
    long long MostWaitedMs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readable ? m_mostNs / 1000000 : -1;
    }
    // "Autopilot/WebSock waited 420 ms of 500 for a processor", or that its
    // waits could not be read.
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_readable) {
            return m_name + ": no waits for a processor read";
        }
        return m_name + " waited " + std::to_string(m_mostNs / 1000000) + " ms of " +
               std::to_string(m_window.count()) + " for a processor";
    }
    std::chrono::milliseconds Window() const { return m_window; }

private:
    struct Sample {
        std::chrono::steady_clock::time_point at;
        long long waitingNs = 0;
    };

    // Threads made after the watch began are found this late at most.
    static constexpr std::chrono::milliseconds cLookupEvery{250};

    struct Watched {
        int descriptor = -1;
        std::deque<Sample> kept;
    };

    // The waiting count behind an open schedstat; -1 once the thread has ended.
    static long long WaitingNs(int descriptor)
    {
        char text[96];
        const ssize_t length = pread(descriptor, text, sizeof text - 1, 0);
        if (length <= 0) {
            return -1;
        }
        text[length] = '\0';
        char* end = nullptr;
        std::strtoll(text, &end, 10);
        const char* waiting = end;
        const long long ns = std::strtoll(waiting, &end, 10);
        return end == waiting ? -1 : ns;
    }

    void LookUp(std::map<pid_t, Watched>& watched, pid_t self, pid_t process)
    {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(ThreadSchedule::TaskFolder(process), error)) {
            const pid_t thread = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
            if (thread <= 0 || thread == self || watched.count(thread) > 0 ||
                ThreadSchedule::NameOf(thread, process) != m_name.substr(0, 15)) {
                continue;
            }
            const std::string path = task.path().string() + "/schedstat";
            const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor >= 0) {
                watched[thread].descriptor = descriptor;
            }
        }
    }

    void Run()
    {
        struct sched_param urgent {};
        urgent.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &urgent);
        const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
        const pid_t process = getpid();
        std::map<pid_t, Watched> watched;
        auto lookUpAt = std::chrono::steady_clock::now();
        while (m_running) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= lookUpAt) {
                LookUp(watched, self, process);
                lookUpAt = now + cLookupEvery;
            }
            for (auto it = watched.begin(); it != watched.end();) {
                const long long waitingNs = WaitingNs(it->second.descriptor);
                if (waitingNs < 0) {
                    close(it->second.descriptor);
                    it = watched.erase(it);
                    continue;
                }
                std::deque<Sample>& kept = it->second.kept;
                kept.push_back(Sample{now, waitingNs});
                // The oldest kept is the last at least a window before now:
                // a late sample still spans the whole window.
                while (kept.size() > 2 && now - kept[1].at >= m_window) {
                    kept.pop_front();
                }
                // The scheduler adds a wait to the count when it ends, so a
                // count can grow by more than the time between two samples:
                // a window holds at most its own length.
                const auto span = std::max(now - kept.front().at, std::chrono::steady_clock::duration(m_window));
                const long long waited = std::min<long long>(
                    static_cast<long long>(static_cast<double>(waitingNs - kept.front().waitingNs) *
                                           std::chrono::duration<double>(m_window) /
                                           std::chrono::duration<double>(span)),
                    std::chrono::nanoseconds(m_window).count());
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_readable = true;
                    m_mostNs = std::max(m_mostNs, waited);
                }
                ++it;
            }
            std::this_thread::sleep_until(now + std::chrono::milliseconds(10));
        }
        for (auto& entry : watched) {
            close(entry.second.descriptor);
        }
    }

    const std::string m_name;
    const std::chrono::milliseconds m_window;
    std::atomic<bool> m_running{true};
    mutable std::mutex m_mutex;
    bool m_readable = false;
    long long m_mostNs = 0;
    std::thread m_thread;
};
