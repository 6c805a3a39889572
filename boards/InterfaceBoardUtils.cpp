/*
 * Builds pilot packets for the interface board and sends each through a sender made for it: the
 * time stamp, the status text pairs, the calibration command and contact-closure switchings. A
 * switching goes from SendContactClosure into m_waiting under m_mutex. The starter thread swaps
 * that list out, and Start builds each packet and a repetition thread that first joins the
 * previous repetition of the same output, found in m_latest. m_running rises when a switching is
 * queued and falls when its repetition ends or Start gives up on it. The destructor raises
 * m_stopping; the starter then starts what is still queued and joins the newest repetition of each
 * output.
 */
#include "boards/InterfaceBoardUtils.h"

#include "boards/MulticastSender.h"
#include "boards/NetworkUtils.h"
#include "boards/OVProtocolHandler.h"
#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataStore.h"
#include "core/EventLogger.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolCompiler.h"
#include "core/TimeSync.h"
#include "core/TimeUtility.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {
constexpr auto cPilotInstance = static_cast<eSenderInstance>(0);
constexpr auto cBoardInstance = static_cast<eSenderInstance>(0);
constexpr int64_t cMsPerDay = 86400000;
// Outputs the board has; more are allowed, at the cost of an allocation.
constexpr std::size_t cReservedOutputs = 8;

constexpr eFieldId cFieldTimeOfDay = static_cast<eFieldId>(0xFE03);
constexpr eFieldId cFieldUtcMs = static_cast<eFieldId>(0xFE02);

constexpr eFieldId cFieldEnclosureTemperature = static_cast<eFieldId>(0x0731);
constexpr eFieldId cFieldUptime = static_cast<eFieldId>(0x5120);
constexpr eFieldId cFieldAddress = static_cast<eFieldId>(0xFE05);
constexpr eFieldId cFieldAddressLast = static_cast<eFieldId>(0xFE06);
// The display shows one pair per call; 0xFE06 starts the cycle again, so the
// first entry is never shown and a cycle is five pairs.
constexpr eFieldId cStatusRotation[] = {eFieldNone,    cFieldEnclosureTemperature, cFieldUptime,
                                        cFieldAddress, cFieldAddress,              cFieldAddressLast};
constexpr unsigned cStatusRotationLength = sizeof cStatusRotation / sizeof cStatusRotation[0];
constexpr int cUptimeShownFromS = 20;

// Every packet here comes from the pilot at instance 0 with the current header version and is
// addressed to the interface board; only the message type, bit field and recipient instance vary.
void StartPacket(OVProtocolBuffer& packet, eMessageType type, eBitField bitField, eSenderInstance recipientInstance)
{
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, cPilotInstance,
                                    OVProtocolHeader::cCurrentVersion, type, bitField);
    OVProtocolCompiler::SetRecipient(packet, eSenderInterfaceBoard, recipientInstance);
}

void SendText(MulticastSenderInterface& sender, const std::string& text)
{
    OVProtocolBuffer packet;
    StartPacket(packet, eMessageInformation, eBitFieldNone, cBoardInstance);
    OVProtocolCompiler::AddStringData(packet, text);
    // When the checksum cannot be added, the text is dropped without a log line.
    if (OVProtocolCompiler::AddChecksum(packet)) {
        sender.Send(packet);
    }
}

std::string TemperatureText(double celsius)
{
    char text[48];
    // Six characters wide with one decimal, so 21.34 gives "  21.3" and the text "     21.3 C".
    std::snprintf(text, sizeof text, "%6.1f", celsius);
    return std::string("   ") + text + " C";
}

std::string UptimeText(int uptimeSeconds)
{
    // Whole days, then the rest of the day: 90061 s gives "1d " followed by the time string for
    // 3661 s.
    return std::to_string(uptimeSeconds / 86400) + "d " + TimeUtility::GetTimeString(uptimeSeconds % 86400);
}
}  // namespace

struct InterfaceBoardUtils::Repetition {
    std::thread thread;
    // Shared with the acknowledgement table. Set by the acknowledgement, by
    // the repetition itself when it ends, or by a newer switching to stop it.
    std::shared_ptr<std::atomic<bool>> done;
};

InterfaceBoardUtils::InterfaceBoardUtils()
{
    // Room for every output switched at once, so that a caller on a steering
    // thread does not allocate.
    m_waiting.reserve(cReservedOutputs);
    try {
        m_starter = std::thread([this] { RunStarter(); });
        // Reached only once the thread runs, so a refused start leaves this false and
        // SendContactClosure drops every switching with a log line.
        m_started = true;
    } catch (const std::system_error& failure) {
        // Out of threads at start-up: the service goes on without the contact.
        errno = failure.code().value();
        EventLogger::Error("Unable to start Contact Closure thread");
    }
}

InterfaceBoardUtils::~InterfaceBoardUtils()
{
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        // Set under the mutex so the starter cannot test its predicate, miss the flag and then
        // sleep for good.
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_starter.joinable()) {
        m_starter.join();
    }
}

void InterfaceBoardUtils::SendContactClosure(eFieldId output, bool on) noexcept
{
    const Switching switching{static_cast<uint16_t>(output), on};
    try {
        if (!m_started) {
            errno = 0;  // the reason was logged when the starter was refused
            EventLogger::ErrorNoWait("Contact closure %04X not switched: no thread to start it",
                                     static_cast<unsigned>(output));
            return;
        }
        {
            std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
            // A switching still waiting for the same output takes the new state and adds no count:
            // off then on before the starter wakes leaves one entry, on, and m_running up by one.
            auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(),
                                        [&](const Switching& each) { return each.output == switching.output; });
            if (waiting != m_waiting.end()) {
                waiting->on = on;
                return;
            }
            m_waiting.push_back(switching);
            // Each queued entry holds one count until its repetition thread ends or Start gives up
            // on it.
            m_running.fetch_add(1);
        }
        m_wake.notify_one();
    } catch (const std::exception& failure) {
        errno = 0;  // the text carries the reason; a stale errno would add another
        // Under the alarm lock, perhaps on a steering thread: through the queue.
        EventLogger::ErrorNoWait("Contact closure %04X not switched: %s", static_cast<unsigned>(output),
                                 failure.what());
    }
}

void InterfaceBoardUtils::RunStarter()
{
    // Swapped with m_waiting rather than copied: each swap hands m_waiting back an emptied buffer
    // that kept its capacity, so a switching queued later does not allocate.
    std::vector<Switching> taken;
    taken.reserve(cReservedOutputs);
    for (;;) {
        {
            PriorityInheritanceCondition::Lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_waiting.empty() || m_stopping; });
            // Empty here means stopping; switchings queued before the stop were still started by
            // the earlier passes.
            if (m_waiting.empty()) {
                break;
            }
            taken.swap(m_waiting);
        }
        for (const Switching& switching : taken) {
            Start(switching);
        }
        taken.clear();
    }
    for (auto& entry : m_latest) {
        // A slot can hold null when the thread for an output's first switching could not be made.
        if (entry.second && entry.second->thread.joinable()) {
            entry.second->thread.join();
        }
    }
    m_latest.clear();
}

void InterfaceBoardUtils::Start(Switching switching) noexcept
{
    const auto output = static_cast<eFieldId>(switching.output);
    try {
        // A new sender for each switching; it moves into the repetition thread and is released
        // when that thread ends.
        std::unique_ptr<MulticastSenderInterface> sender = MulticastSenderFactory::Create(Multicast::cServicePort);
        if (!sender->IsOpen()) {
            EventLogger::Error("Contact closure %04X not switched: no sender", static_cast<unsigned>(output));
            m_running.fetch_sub(1);
            return;
        }
        auto packet = std::make_unique<OVProtocolBuffer>();
        StartPacket(*packet, eMessageData, eBitFieldNone, cBoardInstance);
        OVProtocolCompiler::AddField(*packet, output, static_cast<int32_t>(switching.on ? 1 : 0), 0);
        if (!OVProtocolCompiler::AddChecksum(*packet)) {
            m_running.fetch_sub(1);
            return;
        }
        auto current = std::make_shared<Repetition>();
        current->done = std::make_shared<std::atomic<bool>>(false);

        // Made before the thread starts, so nothing can throw once it runs.
        std::shared_ptr<Repetition>& slot = m_latest[switching.output];
        std::shared_ptr<Repetition> previous = slot;
        current->thread = std::thread(
            [previous, done = current->done, sender = std::move(sender), packet = std::move(packet),
             running = &m_running]() mutable {
                try {
                    // The earlier switching of this output has been told
                    // to stop; none of its copies may follow ours.
                    if (previous) {
                        // Waits for the earlier thread to return; the starter sets that thread's
                        // done flag just after making this one, which ends its repetition.
                        previous->thread.join();
                        // Drops the last owner of the earlier Repetition, since m_latest now holds
                        // the new one; its thread is already joined, so destroying it does not
                        // terminate the process.
                        previous.reset();
                    }
                    // Already set when a newer switching of the same output was started while this
                    // thread was still joining; then nothing is sent.
                    if (!done->load()) {
                        // Registered before the first copy leaves, so an acknowledgement of that
                        // copy finds its flag.
                        OVProtocolHandler::RegisterAck(packet->m_bytes[OVProtocolHeader::cSequenceOffset], done);
                        MulticastSender::SendUntilAck(sender.get(), *packet, cRepeatInterval, cRepeatTimeout, done);
                    }
                } catch (const std::exception& failure) {
                    errno = 0;  // the text carries the reason; a stale errno would add another
                    EventLogger::Error("Contact closure repetition failed: %s", failure.what());
                } catch (...) {
                    EventLogger::Error("Contact closure repetition failed");
                }
                // The sender is released before the count drops, so a count of zero leaves no
                // repetition holding one.
                sender.reset();
                running->fetch_sub(1);
            });
        // From here on nothing throws.
        if (previous) {
            // Only once the new thread exists: when making it throws, the earlier repetition goes
            // on and the slot keeps it.
            previous->done->store(true);
        }
        slot = std::move(current);
    } catch (const std::exception& failure) {
        errno = 0;  // the text carries the reason; a stale errno would add another
        EventLogger::Error("Contact closure %04X not switched: %s", static_cast<unsigned>(output), failure.what());
        // Failures before the thread exists release the count here; after that, only the thread
        // releases it.
        m_running.fetch_sub(1);
    } catch (...) {
        EventLogger::Error("Contact closure %04X not switched", static_cast<unsigned>(output));
        m_running.fetch_sub(1);
    }
}

void InterfaceBoardUtils::SendTimestamp(TimeSync* timeSync)
{
    // Whole milliseconds throughout: going through seconds as a double loses
    // a millisecond to rounding for a good share of instants.
    const int64_t offsetMs = timeSync ? timeSync->GetSystemTimeOffset() : 0;
    const int64_t utcMs = TimeUtility::CurrentTimestampMilliseconds() + offsetMs;
    // The remainder keeps the sign of utcMs, so -1 ms gives -1, and the correction makes it
    // 86399999.
    int64_t timeOfDayMs = utcMs % cMsPerDay;
    if (timeOfDayMs < 0) {
        timeOfDayMs += cMsPerDay;
    }
    OVProtocolBuffer packet;
    // Addressed to any instance, unlike the other messages here, and sent on the board traffic
    // port rather than the service port.
    StartPacket(packet, eMessageData, eBitFieldNone, eInstanceAny);
    OVProtocolCompiler::AddField(packet, cFieldTimeOfDay, timeOfDayMs, 0);
    OVProtocolCompiler::AddField(packet, cFieldUtcMs, utcMs, 0);
    if (OVProtocolCompiler::AddChecksum(packet)) {
        MulticastSenderFactory::Create(Multicast::cBoardTrafficPort)->Send(packet);
    }
}

void InterfaceBoardUtils::SendStatus(int uptimeSeconds, ConfigManager* config, DataStore* dataStore)
{
    // Position 5 is the last address entry, which sets the position back to 0, so the next call
    // takes 1 again and the modulo never wraps.
    m_statusPosition = (m_statusPosition + 1) % cStatusRotationLength;
    const eFieldId field = cStatusRotation[m_statusPosition];

    std::string label;
    std::string value;
    if (field == cFieldEnclosureTemperature) {
        double celsius = 0.0;
        if (dataStore) {
            dataStore->RetrieveFloatData(field, 0, celsius, 0);
        }
        label = "Enclosure Temp";
        value = TemperatureText(celsius);
    } else if (field == cFieldUptime) {
        // In the first 20 s the uptime slot shows the serial number instead.
        if (uptimeSeconds >= cUptimeShownFromS) {
            label = "OVPilot Uptime";
            value = UptimeText(uptimeSeconds);
        } else {
            label = "Serial Number";
            value = config ? config->GetStringValue(Section::cSettings, Key::cSerialNumber) : std::string();
            if (value.empty()) {
                value = "Error NOT SET";
            }
        }
    } else if (field == cFieldAddress || field == cFieldAddressLast) {
        label = "IP Address";
        value = NetworkUtils::GetExternalIPAddress();
        if (value.empty()) {
            value = " Not Set";
        }
        if (field == cFieldAddressLast) {
            m_statusPosition = 0;
        }
    } else {
        return;
    }

    std::unique_ptr<MulticastSenderInterface> sender = MulticastSenderFactory::Create(Multicast::cServicePort);
    SendText(*sender, "1;" + label);
    SendText(*sender, "2;" + value);
}

void InterfaceBoardUtils::SendBMICalibrationMessage()
{
    OVProtocolBuffer packet;
    StartPacket(packet, eMessageCommand, eBitFieldCalibration, cBoardInstance);
    OVProtocolCompiler::AddStringData(packet, "Calibrate");
    if (OVProtocolCompiler::AddChecksum(packet)) {
        MulticastSenderFactory::Create(Multicast::cServicePort)->Send(packet);
    }
}
