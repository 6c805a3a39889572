#pragma once
// Runs a body that must not deadlock. When it has not finished within the
// limit the failure is reported and the program ends at once: a deadlocked
// thread can be neither joined nor unwound, so waiting on would hang the test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

inline void FinishWithin(std::chrono::seconds limit, const char* what, const std::function<void()>& body)
{
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread runner([&] {
        body();
        finished.set_value();
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not finish within %lld s (deadlock)\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(nullptr);
        std::quick_exit(1);
    }
    runner.join();
}
