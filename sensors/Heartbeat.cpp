#include "sensors/Heartbeat.h"

#include "core/Clock.h"
#include "core/DataItem.h"

#include <chrono>

namespace {
constexpr eFieldId cPilotDisplayHeartbeat = static_cast<eFieldId>(0x1A51);
// Lost only when strictly more than this has passed.
constexpr long long cSilenceLimitNs = 10LL * 1000 * 1000 * 1000;
constexpr std::chrono::seconds cCheckPeriod(1);
}  // namespace

Heartbeat::Heartbeat(MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_bus(bus), m_lastHeartbeatNs(Clock::SteadyNs())
{
    if (m_bus) {
        m_bus->Subscribe(cPilotDisplayHeartbeat, this);
    }
}

Heartbeat::~Heartbeat()
{
    Unsubscribe();
    StopThread();
}

bool Heartbeat::StartThread()
{
    return StartThreadWith([this] { HeartbeatThread(); }, "Unable to start the display heartbeat thread");
}

void Heartbeat::StopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        running = false;
    }
    m_wakeUp.notify_all();
    Join();
}

void Heartbeat::Update(const DataItem& item)
{
    for (const auto& element : item.m_elements) {
        if (element && element->m_fieldId == cPilotDisplayHeartbeat) {
            // The time first: a check that reads the old time re-reads it
            // after clearing `alive` (see CheckHeartbeat).
            m_lastHeartbeatNs = Clock::SteadyNs();
            alive = true;
        }
    }
}

void Heartbeat::CheckHeartbeat()
{
    const long long last = m_lastHeartbeatNs.load();
    if (Clock::SteadyNs() - last <= cSilenceLimitNs) {
        return;
    }
    alive = false;
    if (m_lastHeartbeatNs.load() != last) {
        // A heartbeat arrived meanwhile; its `alive` may have come before ours.
        alive = true;
        return;
    }
    if (m_bus) {
        DataItem item(eSenderPilot, static_cast<eSenderInstance>(0), eLinkGeneral, this, eConfigNone);
        item.AddIntegerDataElement(cPilotDisplayHeartbeat, 0, true);
        m_bus->PublishData(std::move(item));
    }
}

void Heartbeat::HeartbeatThread()
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    while (running) {
        const Clock::SteadyTime passStart = Clock::Steady();
        lock.unlock();
        CheckHeartbeat();
        lock.lock();
        // The rest of the period, measured on the Clock seam; a stop ends it at once.
        const auto remaining = passStart + cCheckPeriod - Clock::Steady();
        if (remaining > Clock::SteadyTime::duration::zero()) {
            m_wakeUp.wait_for(lock, remaining, [this] { return !running; });
        }
    }
}
