// ctest-labels: concurrency
#include "core/EventLogger.h"

#include "core/ThreadScheduling.h"
#include "core/UtcTime.h"
#include "support/FakeClock.h"
#include "support/TestHome.h"
#include "support/CapturedLog.h"
#include "support/HeldStandardOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

std::string LogDirectory()
{
    return TestHome() + "/autopilot/logs/eventlogs";
}

std::string LogPath(const std::string& fileDate)
{
    return LogDirectory() + "/EventLog_" + fileDate + ".log";
}

// Whole file, or "<missing>" when there is none.
std::string ReadLog(const std::string& fileDate)
{
    std::ifstream in(LogPath(fileDate), std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test logs on a day of its own, so it has a file of its own.
Clock::SystemTime NextDay(int hour, int minute, int second)
{
    static int day = 0;
    ++day;
    return Utc(2026, 3, 1, hour, minute, second) + std::chrono::hours(24 * day);
}

// The day's file as a FIFO that nobody opens for reading, as a disk that does
// not answer: whoever opens it to write a line waits. Release() reads it from
// then on; Take() returns what was written once the writers are done.
class StalledLogFile {
public:
    explicit StalledLogFile(std::string path) : m_path(std::move(path))
    {
        fs::remove(m_path);
        m_made = ::mkfifo(m_path.c_str(), 0666) == 0;
    }
    ~StalledLogFile()
    {
        Take();
        fs::remove(m_path);
    }
    StalledLogFile(const StalledLogFile&) = delete;
    StalledLogFile& operator=(const StalledLogFile&) = delete;

    bool Made() const { return m_made; }

    void Release()
    {
        if (!m_made || m_reader.joinable()) {
            return;
        }
        m_reader = std::thread([this] {
            // Opened for reading and kept open: each line's open for writing
            // goes straight through.
            const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got > 0) {
                    m_text.append(buffer, static_cast<std::size_t>(got));
                } else if (m_done) {
                    break;
                } else {
                    // Nothing written just now.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            ::close(fd);
        });
    }
    std::string Take()
    {
        Release();
        m_done = true;
        if (m_reader.joinable()) {
            m_reader.join();
        }
        return m_text;
    }

private:
    std::string m_path;
    bool m_made = false;
    std::atomic<bool> m_done{false};
    std::thread m_reader;
    std::string m_text;
};

class EventLoggerTest : public ::testing::Test {
protected:
    explicit EventLoggerTest(Clock::SystemTime now = NextDay(9, 5, 3)) : m_clock(now), m_installed(m_clock) {}

    // DD_MM_YYYY of the fake clock now.
    std::string FileDate() const
    {
        const time_t seconds = std::chrono::system_clock::to_time_t(m_clock.SystemNow());
        struct tm date {};
        gmtime_r(&seconds, &date);
        char text[16];
        strftime(text, sizeof text, "%d_%m_%Y", &date);
        return text;
    }

    FakeClock m_clock;
    ScopedFakeClock m_installed;
};

TEST_F(EventLoggerTest, LineCarriesUtcTimeAndPrefixAndOpenFileIsWorldWritable)
{
    const mode_t savedMask = umask(022);
    CaptureStdout();
    EventLogger::LogEvent("Pilot mode changed to %s (%d)", "Compass", 0);
    const std::string out = GetCapturedStdout();
    umask(savedMask);

    EXPECT_EQ(out, " Pilot mode changed to Compass (0)\n");
    EXPECT_EQ(ReadLog(FileDate()), "[09:05:03] Pilot mode changed to Compass (0)\n");
    struct stat info {};
    ASSERT_EQ(stat(LogPath(FileDate()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(EventLoggerTest, OnlyAnImmediateRepeatIsDroppedAndOnlyFromTheFile)
{
    CaptureStdout();
    EventLogger::LogEvent("Repeat A");
    EventLogger::LogEvent("Repeat A");
    EventLogger::LogEvent("Repeat B");
    EventLogger::LogEvent("Repeat A");
    EXPECT_EQ(GetCapturedStdout(), " Repeat A\n Repeat A\n Repeat B\n Repeat A\n");
    EXPECT_EQ(ReadLog(FileDate()), "[09:05:03] Repeat A\n[09:05:03] Repeat B\n[09:05:03] Repeat A\n");
}

TEST_F(EventLoggerTest, ErrorAddsTheTextOfTheCurrentErrno)
{
    CaptureStdout();
    EventLogger::LogEvent("Disk refused");
    errno = 0;
    EventLogger::Error("Disk refused");
    errno = ENOENT;
    EventLogger::Error("Cannot open %s", "config.db");
    errno = EACCES;
    EventLogger::Error("Code %d", 7);
    GetCapturedStdout();

    const std::string expected = std::string("[09:05:03] Disk refused\n") +
                                 "[09:05:03] Error: Disk refused \n" +
                                 "[09:05:03] Error: Cannot open config.db " + std::strerror(ENOENT) + "\n" +
                                 "[09:05:03] Error: Code 7 " + std::strerror(EACCES) + "\n";
    EXPECT_EQ(ReadLog(FileDate()), expected);
}

TEST_F(EventLoggerTest, DebugWritesNothingAnywhereAndKeepsTheLastMessage)
{
    CaptureStdout();
    CaptureStderr();
    EventLogger::LogEvent("Kept text");
    EventLogger::Debug("Kept text");
    EventLogger::Debug("#%s Thread Started", "OVP/Maintenance");
    EventLogger::Debug("%d %d", 1, 2);
    EventLogger::LogEvent("Kept text");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), " Kept text\n Kept text\n");
    // Had Debug replaced the last message, the second LogEvent would be in the file.
    EXPECT_EQ(ReadLog(FileDate()), "[09:05:03] Kept text\n");
}

TEST_F(EventLoggerTest, TextEndingInLineFeedGetsNoSecondOneInTheFile)
{
    CaptureStdout();
    EventLogger::LogEvent("Exit Orvane Autopilot!\n");
    EXPECT_EQ(GetCapturedStdout(), " Exit Orvane Autopilot!\n\n");
    EXPECT_EQ(ReadLog(FileDate()), "[09:05:03] Exit Orvane Autopilot!\n");
}

TEST_F(EventLoggerTest, LongTextIsWrittenWhole)
{
    std::string text(10000, 'x');
    text[0] = 'S';
    text[9999] = 'E';
    CaptureStdout();
    EventLogger::LogEvent("%s", text.c_str());
    // Compared as a whole without printing 10,000 characters on failure.
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(out == " " + text + "\n") << "stdout has " << out.size() << " bytes";
    const std::string log = ReadLog(FileDate());
    EXPECT_TRUE(log == "[09:05:03] " + text + "\n") << "file has " << log.size() << " bytes";
}

TEST_F(EventLoggerTest, ZeroLengthTextIsReportedAndLoggedEmpty)
{
    CaptureStdout();
    CaptureStderr();
    EventLogger::LogEvent("%s", "");
    errno = 0;
    EventLogger::Error("%s", "");
    const std::string err = GetCapturedStderr();
    GetCapturedStdout();
    EXPECT_NE(err.find("Unable to format LogEvent message: "), std::string::npos) << err;
    EXPECT_NE(err.find("Unable to format Error message: "), std::string::npos) << err;
    EXPECT_EQ(ReadLog(FileDate()), "[09:05:03] \n[09:05:03] Error:  \n");
}

class EventLoggerMidnightTest : public EventLoggerTest {
protected:
    EventLoggerMidnightTest() : EventLoggerTest(Utc(2026, 6, 30, 23, 59, 59)) {}
};

TEST_F(EventLoggerMidnightTest, FirstLineAfterMidnightOpensTheNextDaysFile)
{
    CaptureStdout();
    EventLogger::LogEvent("Before midnight");
    m_clock.Advance(std::chrono::seconds(2));
    EventLogger::LogEvent("After midnight");
    GetCapturedStdout();
    EXPECT_EQ(ReadLog("30_06_2026"), "[23:59:59] Before midnight\n");
    EXPECT_EQ(ReadLog("01_07_2026"), "[00:00:01] After midnight\n");
}

class EventLoggerMissingDirectoryTest : public EventLoggerTest {
protected:
    EventLoggerMissingDirectoryTest() : EventLoggerTest(NextDay(10, 0, 0)) {}
    void SetUp() override
    {
        // Built first: building it makes the directory again. A line written
        // there first, so no earlier test's failed open counts as reported.
        EventLogger::LogEvent("Folder usable");
        fs::rename(LogDirectory(), LogDirectory() + ".away");
    }
    void TearDown() override
    {
        fs::remove_all(LogDirectory());
        fs::rename(LogDirectory() + ".away", LogDirectory());
    }
};

// Every line still on standard output; "Unable to open Log File" on standard
// error once while the folder stays unusable, and again once it failed anew
// after an open had worked.
TEST_F(EventLoggerMissingDirectoryTest, UnableToOpenIsReportedOnceWhileTheFolderStaysUnusable)
{
    CaptureStdout();
    CaptureStderr();
    EventLogger::LogEvent("Lost one");
    EventLogger::LogEvent("Lost two");
    EventLogger::LogEvent("Lost three");
    fs::rename(LogDirectory() + ".away", LogDirectory());
    EventLogger::LogEvent("Written");
    fs::rename(LogDirectory(), LogDirectory() + ".away");
    EventLogger::LogEvent("Lost four");
    EventLogger::LogEvent("Lost five");
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), " Lost one\n Lost two\n Lost three\n Written\n Lost four\n Lost five\n");

    const std::string report = std::string("Unable to open Log File: ") + std::strerror(ENOENT) + "\n";
    EXPECT_EQ(err, report + report);
    EXPECT_FALSE(fs::exists(LogDirectory()));
}

class EventLoggerConcurrencyTest : public EventLoggerTest {
protected:
    EventLoggerConcurrencyTest() : EventLoggerTest(NextDay(12, 0, 0)) {}
};

TEST_F(EventLoggerConcurrencyTest, LinesFromManyThreadsNeverInterleaveInTheFile)
{
    constexpr int cThreads = 4;
    constexpr int cLines = 200;
    CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < cLines; ++i) {
                EventLogger::LogEvent("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    GetCapturedStdout();

    std::istringstream log(ReadLog(FileDate()));
    const std::regex wellFormed(R"(\[12:00:00\] thread (\d) line \d+ ([a-d])\2{99})");
    std::vector<int> perThread(cThreads, 0);
    std::string line;
    while (std::getline(log, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, wellFormed)) << line;
        ++perThread[std::stoi(match[1])];
    }
    EXPECT_EQ(perThread, std::vector<int>(cThreads, cLines));
}

// Steering threads log through the writer thread while it runs.
class EventLoggerWriterTest : public EventLoggerTest {
protected:
    // The scheduling calls are granted without changing anything.
    class GrantingScheduling : public ThreadScheduling {
    public:
        GrantingScheduling() { ThreadScheduling::Set(this); }
        ~GrantingScheduling() override { ThreadScheduling::Set(nullptr); }
        int SetRealTime(int) override { return 0; }
        int AllowRealTime(int) override { return 0; }
        void ReleaseKeptCapability() override {}
    };

    // A full budget: the tests here log many lines, and those before may have used it up.
    EventLoggerWriterTest() { EventLogger::GetInstance()->SetLimits(EventLogger::cDefaultLimits); }
    ~EventLoggerWriterTest() override { EventLogger::GetInstance()->StopWriter(); }

    // Runs `logging` on a thread that entered the steering class.
    static void OnSteeringThread(const std::function<void()>& logging)
    {
        std::thread([&logging] {
            ThreadScheduling::EnterSteeringClass();
            logging();
        }).join();
    }

    // The file's lines without their time stamps; none without a file.
    std::vector<std::string> Texts()
    {
        const std::string file = ReadLog(FileDate());
        std::istringstream log(file == "<missing>" ? "" : file);
        std::vector<std::string> texts;
        for (std::string line; std::getline(log, line);) {
            texts.push_back(line.substr(line.find(']') + 1));
        }
        return texts;
    }

    GrantingScheduling m_scheduling;
};

TEST_F(EventLoggerWriterTest, SteeringLinesKeepTheirOrderAndTimeAndAreWrittenByStop)
{
    EventLogger::GetInstance()->StartWriter();
    CaptureStdout();
    {
        // Standard output takes nothing meanwhile.
        HeldStandardOutput held;
        OnSteeringThread([this] {
            for (int i = 0; i < 100; ++i) {
                EventLogger::LogEvent("steering %d", i);
            }
            m_clock.Advance(std::chrono::seconds(7));
            EventLogger::Error("late");
        });
        m_clock.Advance(std::chrono::seconds(30));
        held.Release();
        EventLogger::GetInstance()->StopWriter();
        // A standard output thread the stop left behind in its write, on a
        // loaded machine, writes the rest after it: before the descriptor is put back.
        EXPECT_TRUE(EventLogger::GetInstance()->WaitStandardStreamsWritten(10000));
    }
    const std::string out = GetCapturedStdout();

    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        expected.push_back(" steering " + std::to_string(i));
    }
    expected.push_back(" Error: late ");
    EXPECT_EQ(Texts(), expected);
    const std::string log = ReadLog(FileDate());
    const std::string tail = "[09:05:03] steering 99\n[09:05:10] Error: late \n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << "each line keeps the time it was logged at";
    EXPECT_NE(out.find(" steering 99\n Error: late \n"), std::string::npos);
}

TEST_F(EventLoggerWriterTest, FullQueueDropsTheNewestLinesAndTheWriterLogsTheirCount)
{
    constexpr int cOver = 50;
    const int capacity = static_cast<int>(EventLogger::cQueueCapacity);
    EventLogger* logger = EventLogger::GetInstance();
    CapturedLog captured;
    StalledLogFile file(LogPath(FileDate()));
    ASSERT_TRUE(file.Made());
    logger->StartWriter();
    // The first line stalls the writer on the file; then the queue takes its
    // capacity and drops the rest.
    OnSteeringThread([] { EventLogger::LogEvent("queued 0"); });
    for (int wait = 0; wait < 5000 && logger->QueuedLineCount() != 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(logger->QueuedLineCount(), 0u);
    OnSteeringThread([capacity] {
        for (int i = 1; i <= capacity + cOver; ++i) {
            EventLogger::LogEvent("queued %d", i);
        }
    });
    EXPECT_EQ(logger->QueuedLineCount(), EventLogger::cQueueCapacity);
    file.Release();
    logger->StopWriter();
    const std::string written = file.Take();

    std::vector<std::string> texts;
    for (const std::string& line : LogLines(written)) {
        texts.push_back(line.substr(line.find(']') + 1));
    }
    ASSERT_EQ(texts.size(), static_cast<size_t>(capacity + 2));
    for (int i = 0; i <= capacity; ++i) {
        ASSERT_EQ(texts[i], " queued " + std::to_string(i));
    }
    EXPECT_EQ(texts.back(), " Error: Event log queue full: " + std::to_string(cOver) + " lines dropped ");
}

TEST_F(EventLoggerWriterTest, OtherThreadsAndSteeringThreadsWithoutWriterWriteAtOnce)
{
    CaptureStdout();
    OnSteeringThread([] { EventLogger::LogEvent("before the writer"); });
    EXPECT_EQ(Texts(), std::vector<std::string>{" before the writer"});

    EventLogger::GetInstance()->StartWriter();
    EventLogger::LogEvent("from a normal thread");
    EXPECT_EQ(Texts(), (std::vector<std::string>{" before the writer", " from a normal thread"}));
    EventLogger::GetInstance()->StopWriter();

    OnSteeringThread([] { EventLogger::LogEvent("after the writer"); });
    GetCapturedStdout();
    EXPECT_EQ(Texts().back(), " after the writer");
}

}  // namespace

namespace {

// Small limits, so a test can reach them; the defaults come back afterwards.
class EventLoggerLimitTest : public EventLoggerTest {
protected:
    explicit EventLoggerLimitTest(Clock::SystemTime now = NextDay(14, 0, 0)) : EventLoggerTest(now) {}
    ~EventLoggerLimitTest() override { EventLogger::GetInstance()->SetLimits(EventLogger::cDefaultLimits); }

};

TEST_F(EventLoggerLimitTest, LinesBeyondTheByteBudgetAreHeldBackEverywhereAndCounted)
{
    // Each line costs what its file line "[14:00:00] line NN\n" takes, 19
    // bytes: the burst takes 6. The line giving the count costs 96 more.
    EventLogger::GetInstance()->SetLimits({120, 10, 1u << 20});
    CaptureStdout();
    for (int i = 10; i < 30; ++i) {
        EventLogger::LogEvent("line %d", i);
    }
    m_clock.Advance(std::chrono::seconds(10));
    EventLogger::LogEvent("line %d", 29);
    m_clock.Advance(std::chrono::seconds(1));
    EventLogger::LogEvent("line %d", 30);
    const std::vector<std::string> out = LogLines(GetCapturedStdout());

    const std::vector<std::string> expected{" line 10", " line 11", " line 12", " line 13", " line 14", " line 15",
                                            " Error: Event log: 15 lines held back over the rate limit ",
                                            " line 30"};
    EXPECT_EQ(out, expected);
    std::vector<std::string> file;
    for (const std::string& line : LogLines(ReadLog(FileDate()))) {
        file.push_back(line.substr(line.find(']') + 1));
    }
    EXPECT_EQ(file, expected) << "the file holds the same lines as standard output";
}

TEST_F(EventLoggerLimitTest, TheDaysFileStopsAtItsCapWithOneLineAndTheNextDayResumes)
{
    EventLogger::GetInstance()->SetLimits({1u << 20, 1u << 20, 200});
    CaptureStdout();
    // "[14:00:00] line NN\n" is 19 bytes: ten fit in 200.
    for (int i = 10; i < 40; ++i) {
        EventLogger::LogEvent("line %d", i);
    }
    const std::string today = FileDate();
    m_clock.Advance(std::chrono::hours(24));
    EventLogger::LogEvent("next day");
    const std::vector<std::string> out = LogLines(GetCapturedStdout());

    EXPECT_EQ(out.size(), 31u) << "standard output is not capped by the file";
    std::vector<std::string> expected;
    for (int i = 10; i < 20; ++i) {
        expected.push_back("[14:00:00] line " + std::to_string(i));
    }
    expected.push_back("[14:00:00] Error: Event log file reached 200 bytes: nothing more is written to it today");
    EXPECT_EQ(LogLines(ReadLog(today)), expected);
    EXPECT_EQ(ReadLog(FileDate()), "[14:00:00] next day\n");
}

TEST_F(EventLoggerWriterTest, NoWaitLinesOfAnyThreadGoThroughTheQueueWhileTheWriterRuns)
{
    EventLogger::GetInstance()->StartWriter();
    // The file stalled: a line written at once would wait here.
    StalledLogFile file(LogPath(FileDate()));
    ASSERT_TRUE(file.Made());
    CapturedLog captured;
    std::promise<void> logged;
    std::future<void> done = logged.get_future();
    std::thread normal([&logged] {
        errno = ENETUNREACH;
        EventLogger::ErrorNoWait("send failed on port %u", 2030u);
        EventLogger::LogEventNoWait("sends again");
        logged.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    file.Release();
    normal.join();
    EventLogger::GetInstance()->StopWriter();
    EXPECT_TRUE(returned) << "the caller waited for the event log";
    std::vector<std::string> texts;
    for (const std::string& line : LogLines(file.Take())) {
        texts.push_back(line.substr(line.find(']') + 1));
    }
    const std::vector<std::string> expected{
        std::string(" Error: send failed on port 2030 ") + std::strerror(ENETUNREACH), " sends again"};
    EXPECT_EQ(texts, expected);
}

// A capture ended while the writers run holds the lines steering threads
// queued before: the writer, stalled on the file here with the second line
// still queued, is let go only a while after the capture began to end.
TEST_F(EventLoggerWriterTest, ACaptureEndsOnlyOnceTheQueuedLinesAreWritten)
{
    EventLogger* logger = EventLogger::GetInstance();
    logger->StartWriter();
    StalledLogFile file(LogPath(FileDate()));
    ASSERT_TRUE(file.Made());
    CapturedLog captured;
    OnSteeringThread([] {
        EventLogger::LogEvent("stalls the writer on the file");
        EventLogger::LogEvent("queued behind it");
    });
    EXPECT_FALSE(logger->WaitQueuedLinesWritten(100)) << "written while the file takes nothing";
    std::atomic<bool> ending{false};
    std::thread releaser([&] {
        while (!ending) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        file.Release();
    });
    ending = true;
    const std::string out = captured.Take();
    releaser.join();
    EXPECT_TRUE(logger->WaitQueuedLinesWritten(0)) << "all written once the capture ended";
    logger->StopWriter();
    EXPECT_EQ(out, " stalls the writer on the file\n queued behind it\n");
    EXPECT_EQ(file.Take(), "[09:05:03] stalls the writer on the file\n[09:05:03] queued behind it\n");
}

// Standard output or standard error a pipe that nobody reads: no thread that
// logs or reports waits for it, what its queue cannot hold is dropped from it
// alone and, once it takes lines again, a line gives their count right where
// they were dropped. The file keeps every line logged meanwhile.
TEST_F(EventLoggerWriterTest, StandardStreamThatTakesNothingHoldsUpNoThread)
{
    // More than the queue takes twice over: the queue may fill before its
    // thread takes the first lines, and again while the thread is stuck in
    // its write, so there are one or two count lines. Within the file's
    // burst budget.
    constexpr int cLines = 10000;
    // Stopped while it takes none: the thread is left behind in its write,
    // holding a batch and a full queue with drops not yet counted, and the
    // lines logged after the stop are dropped too.
    constexpr int cBeforeStop = 6000;
    constexpr int cAfterStop = 1000;
    struct Case {
        int descriptor;
        const char* name;
        std::function<void(int)> emit;
        std::function<std::string(int)> shown;
        bool inFile;
    };
    const std::vector<Case> cases{
        {STDOUT_FILENO, "standard output", [](int i) { EventLogger::LogEvent("normal %d", i); },
         [](int i) { return " normal " + std::to_string(i); }, true},
        {STDERR_FILENO, "standard error",
         [](int i) {
             errno = EACCES;
             EventLogger::ReportOnStandardError(("report " + std::to_string(i)).c_str());
         },
         [](int i) { return "report " + std::to_string(i) + ": " + std::strerror(EACCES); }, false},
    };
    // Logs lines [from, to) on a thread of its own; false when that thread
    // logs no line for 10 s, as one waiting for the stream would. Each line
    // also goes to the file, which takes its time on a busy machine: the
    // whole run is not bounded. `thread` is joined by the caller.
    const auto logOnAnotherThread = [](const Case& one, int from, int to, std::thread& thread) {
        auto next = std::make_shared<std::atomic<int>>(from);
        thread = std::thread([&one, next, to] {
            for (; *next < to; ++*next) {
                one.emit(*next);
            }
        });
        int seen = from;
        auto progressed = std::chrono::steady_clock::now();
        while (*next < to) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int now = *next;
            if (now != seen) {
                seen = now;
                progressed = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - progressed > std::chrono::seconds(10)) {
                return false;
            }
        }
        return true;
    };
    for (const Case& one : cases) {
        for (const bool stopWhileHeld : {false, true}) {
            SCOPED_TRACE(std::string(one.name) + (stopWhileHeld ? ", stopped while it takes none" : ""));
            EventLogger* logger = EventLogger::GetInstance();
            logger->SetLimits(EventLogger::cDefaultLimits);
            const int logged = stopWhileHeld ? cBeforeStop + cAfterStop : cLines;
            const bool output = one.descriptor == STDOUT_FILENO;
            const std::size_t fileLinesBefore = Texts().size();
            logger->StartWriter();
            output ? CaptureStdout() : CaptureStderr();
            bool returned = false;
            std::size_t fileLines = 0;
            std::thread before;
            std::thread after;
            {
                HeldStandardOutput held(one.descriptor);
                ASSERT_TRUE(held.Held());
                if (stopWhileHeld) {
                    returned = logOnAnotherThread(one, 0, cBeforeStop, before);
                    logger->StopWriter();
                    returned = logOnAnotherThread(one, cBeforeStop, logged, after) && returned;
                } else {
                    returned = logOnAnotherThread(one, 0, cLines, before);
                }
                // Checked once the stream takes lines again: gtest reports there.
                fileLines = Texts().size() - fileLinesBefore;
                held.Release();
                for (std::thread* thread : {&before, &after}) {
                    if (thread->joinable()) {
                        thread->join();
                    }
                }
                // Before the stop, which would leave a thread still writing
                // behind; or until the thread left behind is done.
                EXPECT_TRUE(logger->WaitStandardStreamsWritten(10000));
                logger->StopWriter();
            }
            const std::vector<std::string> out = LogLines(output ? GetCapturedStdout() : GetCapturedStderr());
            ASSERT_TRUE(returned) << "a thread waited for " << one.name;
            EXPECT_EQ(fileLines, one.inFile ? static_cast<std::size_t>(logged) : 0u)
                << "the file has every line while " << one.name << " takes none";

            // The lines shown are in the order logged, and each count line
            // stands where its lines are missing: it counts exactly those
            // between the shown lines around it. Shown and counted make every
            // line logged.
            const std::regex count(std::string(R"( Error: Event log: (\d+) lines not shown on )") + one.name +
                                   ", which took none ");
            std::size_t next = 0;
            std::size_t shown = 0;
            std::size_t countLines = 0;
            for (std::size_t at = 0; at < out.size(); ++at) {
                std::smatch match;
                if (std::regex_match(out[at], match, count)) {
                    const std::size_t counted = std::stoul(match[1]);
                    ASSERT_GT(counted, 0u) << "line " << at;
                    next += counted;
                    ++countLines;
                    continue;
                }
                ASSERT_LT(next, static_cast<std::size_t>(logged)) << "line " << at << ": " << out[at];
                ASSERT_EQ(out[at], one.shown(static_cast<int>(next))) << "line " << at;
                ++next;
                ++shown;
            }
            EXPECT_EQ(next, static_cast<std::size_t>(logged)) << "shown " << shown << " of " << logged;
            EXPECT_GE(countLines, 1u);
            // What its thread had taken when it stalled, and then a full queue.
            EXPECT_LE(shown, 2 * StandardStreamWriter::cLines);
        }
    }
}

// Standard output stuck in its write at the stop, standard error free: both
// are told to stop before either is waited for, so standard error's thread
// ends within the one deadline and is joined, and a report made right after
// the stop is written at once, not dropped and counted. A few rounds: the
// thread told late may still end just in time.
TEST_F(EventLoggerWriterTest, StopJoinsAFreeStandardErrorBesideAStuckStandardOutput)
{
    constexpr int cRounds = 8;
    EventLogger* logger = EventLogger::GetInstance();
    for (int round = 0; round < cRounds; ++round) {
        SCOPED_TRACE(round);
        CaptureStdout();
        CaptureStderr();
        {
            HeldStandardOutput held;
            ASSERT_TRUE(held.Held());
            logger->StartWriter();
            EventLogger::LogEvent("standard output is stuck on this");
            errno = EACCES;
            EventLogger::ReportOnStandardError("before the stop");
            logger->StopWriter();
            errno = EACCES;
            EventLogger::ReportOnStandardError("right after the stop");
            held.Release();
            // The thread left behind on standard output is done.
            EXPECT_TRUE(logger->WaitStandardStreamsWritten(10000));
        }
        const std::string out = GetCapturedStdout();
        const std::string error = GetCapturedStderr();
        const std::string reason = std::strerror(EACCES);
        EXPECT_EQ(error, "before the stop: " + reason + "\nright after the stop: " + reason + "\n");
        EXPECT_EQ(out, " standard output is stuck on this\n");
    }
}

// The thread's task is waiting in the system call `number` (a file's open, a
// lock), at most 5 s.
bool WaitUntilWaitingIn(pid_t task, long number)
{
    for (int wait = 0; wait < 5000; ++wait) {
        std::ifstream calls("/proc/self/task/" + std::to_string(task) + "/syscall");
        long current = -1;
        if (calls >> current && current == number) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A queued line keeps the time it was logged at; a line written at once a
// second later, while the queued line still waits for the writer, must not
// land before it in the file. The writer is held off the file by a thread
// that writes at once and stalls on it (the day's file as a FIFO nobody
// reads); the line written at once waits for the file before the writer does,
// so it gets the file first.
TEST_F(EventLoggerWriterTest, StampsInAFileNeverGoBack)
{
    EventLogger* logger = EventLogger::GetInstance();
    logger->StartWriter();
    CapturedLog captured;
    StalledLogFile file(LogPath(FileDate()));
    ASSERT_TRUE(file.Made());
    std::atomic<pid_t> stalledTask{0};
    std::thread stalled([&stalledTask] {
        stalledTask = static_cast<pid_t>(::syscall(SYS_gettid));
        EventLogger::LogEvent("stalled at 09:05:03");
    });
    std::atomic<pid_t> atOnceTask{0};
    std::thread atOnce;
    while (stalledTask == 0) {
        std::this_thread::yield();
    }
    const bool stalledAsleep = WaitUntilWaitingIn(stalledTask, SYS_openat);
    if (stalledAsleep) {
        atOnce = std::thread([&atOnceTask] {
            atOnceTask = static_cast<pid_t>(::syscall(SYS_gettid));
            EventLogger::LogEvent("at once at 09:05:04");
        });
        while (atOnceTask == 0) {
            std::this_thread::yield();
        }
    }
    const bool atOnceAsleep = stalledAsleep && WaitUntilWaitingIn(atOnceTask, SYS_futex);
    OnSteeringThread([] { EventLogger::LogEvent("queued at 09:05:03"); });
    m_clock.Advance(std::chrono::seconds(1));
    file.Release();
    stalled.join();
    if (atOnce.joinable()) {
        atOnce.join();
    }
    logger->StopWriter();
    // Ended before the checks: gtest reports on standard output.
    captured.Take();
    ASSERT_TRUE(stalledAsleep && atOnceAsleep) << "the threads that write at once did not wait";
    EXPECT_EQ(file.Take(),
              "[09:05:03] stalled at 09:05:03\n[09:05:03] queued at 09:05:03\n[09:05:04] at once at 09:05:04\n");
}

// The same with many threads of both kinds while the clock runs.
TEST_F(EventLoggerWriterTest, StampsNeverGoBackWhileSteeringAndOtherThreadsLog)
{
    constexpr int cLines = 300;
    EventLogger::GetInstance()->StartWriter();
    CapturedLog captured;
    std::atomic<bool> logging{true};
    // At most a few hours from 09:05:03: the run stays within the day.
    std::thread clock([this, &logging] {
        for (int step = 0; logging && step < 20000; ++step) {
            m_clock.Advance(std::chrono::seconds(1));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            if (t % 2 == 0) {
                ThreadScheduling::EnterSteeringClass();
            }
            for (int i = 0; i < cLines; ++i) {
                EventLogger::LogEvent("thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    logging = false;
    clock.join();
    EventLogger::GetInstance()->StopWriter();

    // Within one day the time of day orders the lines.
    std::string previous;
    std::size_t lines = 0;
    for (const std::string& line : LogLines(ReadLog(FileDate()))) {
        const std::string stamp = line.substr(0, line.find(']') + 1);
        ASSERT_GE(stamp, previous) << "line " << lines << ": " << line;
        previous = stamp;
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(4 * cLines));
}

}  // namespace
