// libFuzzer target: whole decoded queries through HandleWebRequest, every
// route reachable, with the outside world faked: HOME unset once the
// configuration store has opened its database (backups and restores fail), a
// system-path root without etc/network (no network file, so no reboot), a
// command runner that records, closed board senders, and a stop seam that
// counts. Nothing may throw out of the handler, and the only commands run are
// the clock's own fixed ones.
#include "core/CommandRunner.h"
#include "core/EventLogger.h"
#include "core/IServiceStop.h"
#include "core/SystemPaths.h"
#include "core/SystemUtility.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchHome.h"
#include "tests/support/WebRouteRig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// Only the clock's commands, with a settable number of seconds.
class CheckedCommands final : public CommandRunner {
public:
    int Run(const std::vector<std::string>& argv) override
    {
        const bool date = argv.size() == 4 && argv[0] == "sudo" && argv[1] == "date" && argv[2] == "-u" &&
                          argv[3].rfind("--set=@", 0) == 0;
        const bool hardwareClock =
            argv == std::vector<std::string>{"sudo", "hwclock", "--systohc"};
        FUZZ_CHECK(date || hardwareClock);
        if (date) {
            const unsigned long long seconds = std::strtoull(argv[3].c_str() + 7, nullptr, 10);
            FUZZ_CHECK(seconds >= SystemUtility::cEarliestSettableSeconds &&
                       seconds < SystemUtility::cLatestSettableSeconds);
        }
        return 0;
    }
};

class CountingStop final : public IServiceStop {
public:
    void RequestStop() override { ++requested; }
    void WaitUntilStopped() override { FUZZ_CHECK(requested > 0); }
    long requested = 0;
};

struct Rig {
    Rig() { CommandRunner::Set(&commands); }

    CheckedCommands commands;
    CountingStop service;
    WebRouteRig routes{&service, RecordingBus::Keep::Nothing};
};

std::string systemRoot;

Rig& TheRig()
{
    static Rig* rig = [] {
        Rig* built = new Rig();
        // The database is open from here on; everything else under HOME fails.
        unsetenv("HOME");
        return built;
    }();
    return *rig;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    UseScratchHomeAndQuietOutput();
    // The system paths' root lies in the scratch home, removed with it.
    const char* home = std::getenv("HOME");
    systemRoot = std::string(home ? home : "/tmp") + "/system-root";
    std::error_code ignored;
    std::filesystem::create_directories(systemRoot, ignored);
    SystemPaths::SetRoot(systemRoot);
    // An input may start a firmware update, which runs on a task of its own
    // and logs; the rig goes at exit, waiting for it, before the event log
    // (made first, so gone last) does.
    EventLogger::GetInstance();
    TheRig();
    std::atexit([] { delete &TheRig(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Rig& rig = TheRig();
    const std::string query(reinterpret_cast<const char*>(data), size);
    std::string reply;
    try {
        rig.routes.handler.HandleWebRequest(query, reply);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "exception out of the handler: %s\n", failure.what());
        std::abort();
    }
    // No route may make the network folder under the test root.
    FUZZ_CHECK(!std::filesystem::exists(systemRoot + "/etc"));
    // Finished updates are forgotten, as the maintenance pass does.
    rig.routes.firmware.Maintenance();
    return 0;
}
