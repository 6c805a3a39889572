#include "core/EventLogger.h"
#include "core/OVPilot.h"
#include "core/Version.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace {
void sig_handler(int signal)
{
    EventLogger::Debug("Received signal %d\n", signal);
    if ((signal == SIGHUP || signal == SIGINT) && pPilot) {
        pPilot->running = false;
    }
}
}  // namespace

int main()
{
    struct sigaction action {};
    action.sa_handler = sig_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    EventLogger::LogEvent(" ");
    EventLogger::LogEvent("************************************************");
    EventLogger::LogEvent("** Starting Orvane Autopilot V %s", VERSION);
    EventLogger::LogEvent("************************************************");

    pPilot = new OVPilot();
    while (pPilot->running) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    pPilot->Join();
    EventLogger::LogEvent("Exit Orvane Autopilot!\n");
    delete pPilot;
    return 0;
}
