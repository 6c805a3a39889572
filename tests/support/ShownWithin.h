#pragma once
// What another thread or process writes (the service's standard output, an
// event-log file, a child's output, a stream that a writer thread of this
// process fills) reaches its reader only once that writer has run, which on
// a loaded machine can be long after the action that caused it. So a test
// never judges one read made right after the action: it reads again until
// the text shows what it waits for, within a bound, and fails with the text
// as last read. A text that must not show is judged once a later one that
// the same writer writes after it (a marker) has shown.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace Shown {

// Long enough for a writer held off the processors of a machine that runs
// three test suites at once; a text that is there returns at once.
constexpr std::chrono::milliseconds cLimit{10000};

// How often `fragment` appears in `text`, overlapping ones counted.
inline int Count(const std::string& text, const std::string& fragment)
{
    int found = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++found;
    }
    return found;
}

// A whole file's text; empty while it is missing.
inline std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads `read` until its text holds `fragment` at least `count` times, or
// until `limit` has passed (read once more then); `last` gets the text as
// last read.
inline bool Within(const std::function<std::string()>& read, const std::string& fragment,
                   std::chrono::milliseconds limit, int count = 1, std::string* last = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool late = std::chrono::steady_clock::now() >= deadline;
        std::string text = read();
        const bool found = Count(text, fragment) >= count;
        if (last != nullptr) {
            *last = std::move(text);
        }
        if (found || late) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace Shown

// The text that `read` returns shows `fragment` (at least `count` times)
// within `limit`; the failure names what was awaited and gives the text.
inline ::testing::AssertionResult ShowsWithin(std::chrono::milliseconds limit,
                                              const std::function<std::string()>& read,
                                              const std::string& fragment, int count = 1)
{
    std::string last;
    if (Shown::Within(read, fragment, limit, count, &last)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << fragment << "\" shown " << Shown::Count(last, fragment)
                                         << " times, not " << count << ", within " << limit.count()
                                         << " ms; the text as last read:\n"
                                         << last;
}

// The same for a file that another process writes.
inline ::testing::AssertionResult FileShowsWithin(std::chrono::milliseconds limit, const std::string& path,
                                                  const std::string& fragment, int count = 1)
{
    return ShowsWithin(limit, [&path] { return Shown::FileText(path); }, fragment, count);
}

// `absent` is not in the text once `marker` has shown there (waited for
// within `limit`): the writer writes its lines in order, so what the action
// caused before the marker would be there by then.
inline ::testing::AssertionResult NotShownBy(std::chrono::milliseconds limit,
                                             const std::function<std::string()>& read, const std::string& absent,
                                             const std::string& marker)
{
    std::string last;
    if (!Shown::Within(read, marker, limit, 1, &last)) {
        return ::testing::AssertionFailure() << "the marker \"" << marker << "\" not shown within " << limit.count()
                                             << " ms, so the absence of \"" << absent
                                             << "\" cannot be judged; the text as last read:\n"
                                             << last;
    }
    if (last.find(absent) != std::string::npos) {
        return ::testing::AssertionFailure() << "\"" << absent << "\" shown; the text:\n" << last;
    }
    return ::testing::AssertionSuccess();
}
