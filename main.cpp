#include "core/EventLogger.h"
#include "app/CommandLine.h"
#include "app/OVPilot.h"
#include "app/StandardDescriptors.h"
#include "core/Version.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <iostream>
#include <pthread.h>

int main(int argc, char** argv)
{
    PrepareStandardDescriptors();
    if (const auto status = AnswerCommandLine(argc, argv, std::cout, std::cerr)) {
        return *status;
    }

    // Built now so the signal handler's level check never has to build it.
    EventLogger::GetInstance();

    // No SA_RESTART: a stop signal cuts the one-second sleep short.
    struct sigaction action {};
    action.sa_handler = sig_handler;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    if (sigaddset(&action.sa_mask, SIGUSR1) != 0) {
        EventLogger::ReportOnStandardError("Failed to add SIGUSR1 to signal set");
    }
    // Before any thread exists, so every thread inherits the block; the data
    // logger waits for SIGUSR1 synchronously.
    const int blockResult = pthread_sigmask(SIG_BLOCK, &action.sa_mask, nullptr);
    if (blockResult != 0) {
        errno = blockResult;
        EventLogger::ReportOnStandardError("Failed to block SIGUSR1");
    }
    if (sigaction(SIGINT, &action, nullptr) != 0) {
        EventLogger::ReportOnStandardError("Failed to install signal handler for SIGINT");
    }
    if (sigaction(SIGHUP, &action, nullptr) != 0) {
        EventLogger::ReportOnStandardError("Failed to install signal handler for SIGHUP");
    }
    // What kill, service managers and container runtimes send: queued
    // settings must be written and the drive left at rest as on SIGINT.
    if (sigaction(SIGTERM, &action, nullptr) != 0) {
        EventLogger::ReportOnStandardError("Failed to install signal handler for SIGTERM");
    }

    // Blocked in every thread main starts, so a stop signal reaches main and
    // cuts its one-second sleep short; main takes them once the pilot is set.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // From the first line on, no thread waits on standard output.
    EventLogger::GetInstance()->StartWriter();

    EventLogger::LogEvent(" ");
    EventLogger::LogEvent("************************************************");
    EventLogger::LogEvent("** Starting Orvane Autopilot V %s", VERSION);
    EventLogger::LogEvent("************************************************");

    OVPilot* pilot = new OVPilot();
    SetPilot(pilot);
    // A stop signal that came during the construction is handled here.
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

    // Tested before the first sleep: after an early stop nothing is waited for.
    while (pilot->running) {
        struct timespec oneSecond {1, 0};
        nanosleep(&oneSecond, nullptr);
    }
    // `running` is already clear; this also wakes the maintenance thread from
    // its wait for the next pass, then joins it.
    pilot->StopThread();

    EventLogger::LogEvent("Exit Orvane Autopilot!\n");
    // Withdrawn first so a late signal never reaches a deleted object.
    SetPilot(nullptr);
    delete pilot;
    return 0;
}
