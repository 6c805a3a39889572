/*
 * Runs the maintenance thread's passes. Each pass samples a status item, drains the configuration
 * queue, calls the hooks' housekeeping, checks the clock on a UT day change, publishes the item,
 * and waits until one second after its own start. m_hooks falls back to the built-in no-op hooks
 * when none are given. Every wait goes through the injected waitUntil, so tests can drive time.
 * Finish runs once after the loop.
 */
#include "core/MaintenancePass.h"

#include "core/BoardManager.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/SystemUtility.h"
#include "core/TimeSync.h"
#include "core/TimeUtility.h"

#include <thread>
#include <utility>

namespace {
constexpr eFieldId cSystemTime = static_cast<eFieldId>(0x1145);
constexpr eFieldId cCpuTemperature = static_cast<eFieldId>(0x0730);
constexpr eFieldId cMessagesSent = static_cast<eFieldId>(0x5101);
constexpr eFieldId cMessagesReceived = static_cast<eFieldId>(0x5100);
constexpr eFieldId cUptime = static_cast<eFieldId>(0x5120);

constexpr int cStatusEveryPasses = 2;
constexpr int cPersistBoardsEveryPasses = 30;
}  // namespace

MaintenancePass::MaintenancePass(MaintenanceCollaborators collaborators, WaitUntil waitUntil)
    : m_collaborators(std::move(collaborators)),
      m_hooks(m_collaborators.hooks ? m_collaborators.hooks : &m_noHooks), m_waitUntil(std::move(waitUntil)),
      m_startTime(Clock::Steady())
{
}

void MaintenancePass::Run(const std::atomic<bool>& running)
{
    while (running) {
        RunPass();
    }
    Finish();
}

void MaintenancePass::RunPass()
{
    const Clock::SteadyTime passStart = Clock::Steady();
    const Clock::SteadyTime deadline = passStart + std::chrono::seconds(1);
    // Truncated to whole seconds: a pass 2.9 s after construction reports 2.
    const int uptimeSeconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(passStart - m_startTime).count());

    // Sampled now, published last.
    DataItem status(eSenderPilot, static_cast<eSenderInstance>(0), eLinkPilot, nullptr, eConfigNone);
    status.AddFloatDataElement(cSystemTime, TimeUtility::CurrentTimestampDecimalSeconds(), true);
    status.AddFloatDataElement(cCpuTemperature, SystemUtility::ReadCPUCoreTemperature(m_collaborators.config), true);
    // A count since the last pass: never stale in the data store.
    status.AddIntegerDataElement(cMessagesSent, m_hooks->TakeSentMessageCount(), false);
    // Integer division turns the last minute's count into a per-second figure, e.g. 1200 packets
    // read 20.
    status.AddIntegerDataElement(cMessagesReceived, m_hooks->PacketsReceivedLastMinute() / 60, true);
    status.AddIntegerDataElement(cUptime, uptimeSeconds, true);

    // A failed write stays queued for the next pass.
    if (m_collaborators.processQueue) {
        m_collaborators.processQueue();
    }
    m_hooks->FastnetMaintenance();
    m_hooks->FirmwareMaintenance();
    m_hooks->PersistN2KDevices();
    m_hooks->ProtocolMaintenance();
    m_hooks->SendTimestamp(m_collaborators.timeSync);
    // Pass 0 does both; after that, status goes out on every 2nd pass and boards are persisted on
    // every 30th.
    if (m_passCount % cStatusEveryPasses == 0) {
        m_hooks->SendStatus(uptimeSeconds);
    }
    if (m_passCount % cPersistBoardsEveryPasses == 0 && m_collaborators.boards) {
        m_collaborators.boards->PersistBoards();
    }

    const int64_t offsetMs = m_collaborators.timeSync ? m_collaborators.timeSync->GetSystemTimeOffset() : 0;
    const int utDay = TimeUtility::CurrentUTDay(offsetMs);
    // Any change of day triggers one clock check, the first pass included.
    if (utDay != m_lastUtDay) {
        m_lastUtDay = utDay;
        if (m_collaborators.checkSystemTimeSync) {
            m_collaborators.checkSystemTimeSync();
        }
    }

    if (m_collaborators.bus) {
        m_collaborators.bus->PublishData(std::move(status));
    }

    if (Clock::Steady() < deadline) {
        m_waitUntil(deadline);
    }
    ++m_passCount;
}

void MaintenancePass::Finish()
{
    EventLogger::LogEvent("Shutting down Orvane Pilot");
    if (!m_collaborators.processQueue) {
        return;
    }
    // At most 10 attempts 100 ms apart, so about 0.9 s of waiting before the queued changes are
    // given up.
    for (int attempt = 1; attempt <= cExitDrainAttempts; ++attempt) {
        if (m_collaborators.processQueue()) {
            return;
        }
        if (attempt < cExitDrainAttempts) {
            m_waitUntil(Clock::Steady() + cExitDrainSpacing);
        }
    }
    EventLogger::LogEvent("Configuration changes still queued at shutdown are lost");
}

void MaintenancePass::SleepUntil(Clock::SteadyTime deadline)
{
    // When the deadline has already passed, nothing is slept and no negative duration reaches
    // sleep_for.
    const auto remaining = deadline - Clock::Steady();
    if (remaining > Clock::SteadyTime::duration::zero()) {
        std::this_thread::sleep_for(remaining);
    }
}
