/*
 * Keeps the active alarms, each keyed by error code with a severity and acknowledged and cleared
 * flags, and grades each code from the pilot's engage state and mode. A raise of warning or above
 * goes into the five-entry history saved in configuration and is announced to the alarm outputs; a
 * severe one also closes the alarm contact and, when so configured, disengages the pilot. Engage
 * and mode callbacks regrade every active alarm, and an acknowledge opens the contact, frees the
 * announce slot and disengages if a severe alarm was pending. All alarm state is guarded by
 * m_alarmMutex, log lines made under it are written after release, and Engage is called only with
 * it free.
 */
#include "core/ErrorHandler.h"

#include "core/ConfigNames.h"
#include "core/Autopilot.h"
#include "core/ConfigManager.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/IAlarmInterface.h"
#include "core/IContactClosure.h"
#include "core/Identifiers.h"
#include "core/TimeUtility.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <vector>

namespace {
constexpr eFieldId cFieldAlarmContact = static_cast<eFieldId>(0x0992);
// Configuration id whose change notice makes Update reload the alarm settings.
constexpr eConfigId cConfigAlarms = static_cast<eConfigId>(2);
// Source and kind bytes of the display alarm message.
constexpr unsigned char cAlarmSource = 18;
constexpr unsigned char cAlarmKind = 6;
// Most recent entries kept in alarms/history.
constexpr rapidjson::SizeType cHistoryLength = 5;
// Five entries take a few hundred bytes; anything far larger is not a history.
constexpr std::size_t cMaxHistoryBytes = 16384;

bool IsContainer(const rapidjson::Value& value)
{
    return value.IsArray() || value.IsObject();
}

// Entries hold only plain values, one level below the array.
bool HistoryEntriesFlat(const rapidjson::Value& history)
{
    // Plain top-level entries pass as they are; an array or object entry fails if any member is
    // itself an array or object, so [{"enum":3}] passes and [[[1]]] is refused.
    for (const auto& entry : history.GetArray()) {
        if (entry.IsArray()) {
            for (const auto& member : entry.GetArray()) {
                if (IsContainer(member)) {
                    return false;
                }
            }
        } else if (entry.IsObject()) {
            for (const auto& member : entry.GetObject()) {
                if (IsContainer(member.value)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// One-off run alarms: nothing is left to watch once they have been seen.
bool ErasedOnAcknowledge(eErrorType code)
{
    // Codes listed here leave the active set at acknowledge; the not-central and rudder-direction
    // codes of commissioning and sea trial are absent, so they stay, marked acknowledged.
    switch (code) {
    case eErrorCommissioningBoatSpeed:
    case eErrorCommissioningTimedOut:
    case eErrorCommissioningRateRead:
    case eErrorCommissioningUnexpected:
    case eErrorSeaTrialNoRudderLimit:
    case eErrorSeaTrialNoRateOfTurn:
    case eErrorSeaTrialTimedOut:
    case eErrorSeaTrialUnexpected:
    case eErrorTest:
        return true;
    default:
        return false;
    }
}
}  // namespace

// m_alarmMutex held; the lines logged meanwhile are written once it is free.
class ErrorHandler::AlarmLock {
public:
    // Takes m_alarmMutex for the whole alarm update; the destructor releases it through Unlock if
    // the caller has not already done so.
    explicit AlarmLock(ErrorHandler& handler) : m_handler(handler), m_lock(handler.m_alarmMutex) {}
    ~AlarmLock() { Unlock(); }
    AlarmLock(const AlarmLock&) = delete;
    AlarmLock& operator=(const AlarmLock&) = delete;

    // A second call does nothing, so a caller may release early to call Engage and the
    // destructor's call is then a no-op.
    void Unlock()
    {
        if (!m_lock.owns_lock()) {
            return;
        }
        // The queued lines are moved out while the mutex is still held, so lines queued by another
        // thread after the release stay for its own unlock, and the logger runs without the mutex.
        std::vector<LogLine> lines;
        lines.swap(m_handler.m_pendingLog);
        m_lock.unlock();
        for (const LogLine& line : lines) {
            if (line.error) {
                errno = 0;  // the reason, if any, is in the text
                EventLogger::Error("%s", line.text.c_str());
            } else {
                EventLogger::LogEvent("%s", line.text.c_str());
            }
        }
    }

private:
    ErrorHandler& m_handler;
    std::unique_lock<PriorityInheritanceMutex> m_lock;
};

const std::map<eErrorType, std::string> Error::errorStrings = {
    {eErrorPilotControllerDisconnected, "Pilot Controller disconnected"},
    {eErrorRudderMissing, "Missing or invalid Rudder"},
    {eErrorHeadingMissing, "Missing or invalid Heading"},
    {eErrorPositionMissing, "Missing or invalid position input"},
    {eErrorNoVariation, "No variation available - using 0.0"},
    {eErrorBoatSpeedMissing, "Missing or invalid BSPD"},
    {eErrorAwaMissing, "Missing or invalid AWA"},
    {eErrorTwsMissing, "Missing or invalid TWS"},
    {eErrorTwaMissing, "Missing or invalid TWA"},
    {eErrorYawRateMissing, "Missing or invalid Yaw Rate"},
    {eErrorNoPhdHeartbeat, "No PHD Heartbeat Detected"},
    {eErrorRudderSlow, "Slow rudder input (Expect 10Hz)"},
    {eErrorHeadingSlow, "Slow heading input (Expect 10Hz)"},
    {eErrorPositionSlow, "Slow position input (Expect 1Hz)"},
    {eErrorAwaSlow, "Slow AWA input (Expect 10Hz)"},
    {eErrorWindSpeedSlow, "Slow Wind Speed input (Expect 10Hz)"},
    {eErrorTrueWindSlow, "Slow True Wind input (Expect 10Hz)"},
    {eErrorYawRateEstimated, "Missing Yaw Rate data - using estimated value"},
    {eErrorRudderBeyondEndstops, "Rudder beyond endstops"},
    {eErrorDriveTypeNotSet, "Drive type not set"},
    {eErrorRudderOutOfRange, "Rudder out of range"},
    {eErrorRudderFeedbackEndstopRange, "Rudder feedback at endstop outside of valid range (48 -> 4048)"},
    {eErrorRudderNotConfigured, "Rudder not configured"},
    {eErrorRudderRangeTooSmall, "Rudder range of motion too small"},
    {eErrorRudderEndstopRange, "Rudder endstop outside of valid range (10.0 -> 60.0)"},
    {eErrorDriveDirectionWrong, "Rudder drive failure: drive direction wrong"},
    {eErrorDriveRateSlow, "Rudder drive failure: drive rate slow"},
    {eErrorCommissioningNotCompleted, "Dockside commissioning not completed"},
    {eErrorPilotModeNotRecognised, "Pilot mode not recognised"},
    {eErrorPilotControllerNotConfigured, "Pilot Controller not configured"},
    {eErrorRudderEndstopsNotEntered, "Rudder endstops have not been entered"},
    {eErrorRudderNotMonotonic, "Rudder configuration must be strictly ascending/descending"},
    {eErrorCommissioningRudderNotCentral, "Dockside commissioning: rudder not central"},
    {eErrorCommissioningRudderDirection, "Dockside commissioning: Could not determine rudder direction"},
    {eErrorCommissioningBoatSpeed, "Dockside commissioning: Requires BSPD < 0.5kts"},
    {eErrorCommissioningTimedOut, "Dockside commissioning: timed out"},
    {eErrorCommissioningUnexpected, "Dockside commissioning: unexpected error"},
    {eErrorSeaTrialNoRudderLimit, "Sea trial: no rudder limit provided"},
    {eErrorSeaTrialRudderNotCentral, "Sea trial: rudder not central"},
    {eErrorSeaTrialNoRateOfTurn, "Sea trial: no rate of turn data"},
    {eErrorSeaTrialTimedOut, "Sea trial: timed out"},
    {eErrorSeaTrialUnexpected, "Sea trial: unexpected error"},
    {eErrorCannotSteerAwa, "Cannot steer to AWA at this wind angle"},
    {eErrorTest, "Test Error"},
};

// Codes absent from errorStrings give an empty string, which the JSON and the history then carry
// as their error text.
std::string Error::GetStringForError(eErrorType code)
{
    const auto it = errorStrings.find(code);
    return it == errorStrings.end() ? std::string() : it->second;
}

ErrorHandler::ErrorHandler(Autopilot* autopilot, ConfigManager* config, MessageQueue<DataItem>* bus,
                           IContactClosure* contactClosure)
    : IDataItemObserver(bus),
      IPilotStateObserver(autopilot),
      m_severePending(false),
      m_contactClosed(false),
      m_disengageOnSevere(false),
      m_announced(false),
      m_lastAnnounced(eErrorNone),
      m_history("[]"),
      m_config(config),
      m_contactClosure(contactClosure)
{
    {
        // The contact is opened at start, under the mutex as every other write of m_contactClosed
        // is.
        std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
        AlarmContactClosure(false);
    }
    // LoadConfig takes the mutex itself, so it runs after the guard above is gone; the
    // subscription then makes later changes reload through Update.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

ErrorHandler::~ErrorHandler()
{
    // Callbacks are cut off first, so neither the bus nor the pilot state can reach the handler
    // while it is being destroyed.
    Unsubscribe();
    UnregisterPilotStateObserver();
}

void ErrorHandler::AddAlarmInterface(IAlarmInterface* output)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
    // The outputs are a set, so adding one twice stores it once; since outputs are called with the
    // mutex held, a removal waits until any announce or clear in progress has finished.
    m_alarmOutputs.insert(output);
}

void ErrorHandler::RemoveAlarmInterface(IAlarmInterface* output)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
    m_alarmOutputs.erase(output);
}

eErrorSeverity ErrorHandler::GetErrorSeverity(eErrorType code)
{
    // Engage state and mode are read once per call, and the grading depends only on them and the
    // code. For example, eErrorDriveRateSlow gives None when disengaged, Severe when engaged in
    // rudder timing or sea trial, and Warning in any other mode.
    const bool engaged = PilotEngaged();
    const ePilotMode mode = PilotMode();
    // Negative modes are treated like power steer for a missing heading.
    const bool negativeMode = mode < 0;
    switch (code) {
    case eErrorPilotControllerDisconnected:
    case eErrorRudderMissing:
    case eErrorNoPhdHeartbeat:
    case eErrorDriveTypeNotSet:
    case eErrorRudderNotConfigured:
    case eErrorDriveDirectionWrong:
    case eErrorPilotModeNotRecognised:
    case eErrorPilotControllerNotConfigured:
        return engaged ? eSeveritySevere : eSeverityNone;
    case eErrorRudderOutOfRange:
    case eErrorRudderFeedbackEndstopRange:
    case eErrorRudderRangeTooSmall:
    case eErrorRudderEndstopRange:
    case eErrorRudderEndstopsNotEntered:
    case eErrorRudderNotMonotonic:
        return engaged ? eSeverityAlarm : eSeverityNone;
    case eErrorHeadingMissing:
        return engaged && mode != ePilotModePowerSteer && !negativeMode ? eSeveritySevere : eSeverityNone;
    case eErrorBoatSpeedMissing:
    case eErrorAwaMissing:
    case eErrorTwsMissing:
    case eErrorCannotSteerAwa:
        return engaged && mode == ePilotModeApparentWind ? eSeveritySevere : eSeverityNone;
    case eErrorTwaMissing:
        return engaged && (mode == ePilotModeTrueWind || mode == ePilotModeApparentWind) ? eSeveritySevere
                                                                                           : eSeverityNone;
    case eErrorYawRateMissing:
        return engaged && mode != ePilotModePowerSteer && mode != ePilotModeRudderTiming ? eSeveritySevere
                                                                                           : eSeverityNone;
    case eErrorYawRateEstimated:
        return engaged ? eSeverityWarning : eSeverityNone;
    case eErrorRudderBeyondEndstops:
        // Besides the commissioning, sea-trial and test codes, this is the only code graded above
        // None while disengaged: Alarm off, Severe engaged.
        return engaged ? eSeveritySevere : eSeverityAlarm;
    case eErrorDriveRateSlow:
        if (!engaged) {
            return eSeverityNone;
        }
        return mode == ePilotModeRudderTiming || mode == ePilotModeSeaTrial ? eSeveritySevere : eSeverityWarning;
    case eErrorCommissioningNotCompleted:
        return engaged && mode != ePilotModeRudderTiming ? eSeveritySevere : eSeverityNone;
    case eErrorCommissioningRudderNotCentral:
    case eErrorCommissioningRudderDirection:
    case eErrorCommissioningBoatSpeed:
    case eErrorCommissioningTimedOut:
    case eErrorCommissioningRateRead:
    case eErrorCommissioningUnexpected:
    case eErrorSeaTrialNoRudderLimit:
    case eErrorSeaTrialRudderNotCentral:
    case eErrorSeaTrialNoRateOfTurn:
    case eErrorSeaTrialTimedOut:
    case eErrorSeaTrialUnexpected:
        return eSeverityAlarm;
    case eErrorTest:
        return eSeveritySevere;
    // Codes not listed, such as the slow-input and position codes, are stored when raised but
    // never shown.
    default:
        return eSeverityNone;
    }
}

void ErrorHandler::Error(eErrorType code, bool set, eErrorSeverity severity)
{
    AlarmLock lock(*this);
    if (!set) {
        // A clear of a code that is not active is ignored.
        const auto it = m_activeAlarms.find(code);
        if (it == m_activeAlarms.end()) {
            return;
        }
        // An unacknowledged alarm that was shown latches until acknowledged.
        if (it->second.acknowledged || it->second.severity < eSeverityWarning) {
            // The alarm is erased when already acknowledged or never shown. Otherwise it is only
            // marked cleared, stays listed until acknowledged, and then goes at the next clear of
            // that code.
            const eErrorSeverity wasSeverity = it->second.severity;
            m_activeAlarms.erase(it);
            LogLocked(false, "Alarm " + std::to_string(static_cast<unsigned>(code)) + " cleared");
            if (wasSeverity == eSeveritySevere) {
                // Only losing a severe alarm can end the pending state, so only then is it
                // recomputed.
                m_severePending = AnySevereUnacknowledged();
            }
        } else {
            it->second.cleared = true;
        }
        return;
    }

    // eSeverityGrade asks for the graded severity. If the code is already active, it only takes
    // back a clear, keeping severity and acknowledgement, with no log, history or announce.
    if (severity == eSeverityGrade) {
        const auto it = m_activeAlarms.find(code);
        if (it != m_activeAlarms.end()) {
            it->second.cleared = false;
            return;
        }
        severity = GetErrorSeverity(code);
    }
    LogLocked(false, "Alarm " + std::to_string(static_cast<unsigned>(code)) + " raised with severity " +
                         std::to_string(static_cast<int>(severity)));
    if (severity == eSeverityWarning) {
        // A warning shows once per engagement: m_gradedOnce is emptied only on disengage, so a
        // second warning raise of the same code is stored as None.
        if (!m_gradedOnce.insert(code).second) {
            severity = eSeverityNone;
        }
    }
    // Any explicit or new raise replaces the entry, so an acknowledged alarm raised again becomes
    // unacknowledged.
    m_activeAlarms[code] = ActiveAlarm{severity, false, false};
    // Below warning nothing is shown: no history, no announce, no contact.
    if (severity < eSeverityWarning) {
        return;
    }
    UpdateErrorHistory(code);
    AnnounceAlarm(code);
    if (severity < eSeveritySevere) {
        return;
    }
    m_severePending = true;
    AlarmContactClosure(true);
    // The flag is read under the mutex; Engage runs after Unlock because it reaches
    // PilotEngageCallback, which takes the same mutex.
    const bool disengage = m_disengageOnSevere;
    lock.Unlock();
    if (disengage) {
        m_autopilot->Engage(false);
    }
}

void ErrorHandler::UpdateErrorSeverity()
{
    bool disengageDue = false;
    AlarmLock lock(*this);
    // Each active alarm is regraded against the current engage state and mode; unchanged ones are
    // skipped without a log line.
    for (auto& [code, alarm] : m_activeAlarms) {
        eErrorSeverity severity = GetErrorSeverity(code);
        if (severity == alarm.severity) {
            continue;
        }
        LogLocked(false, "Alarm " + std::to_string(static_cast<unsigned>(code)) + " updated to severity " +
                             std::to_string(static_cast<int>(severity)));
        // As in Error, a warning already shown this engagement is kept but demoted to None.
        if (severity == eSeverityWarning && !m_gradedOnce.insert(code).second) {
            alarm.severity = eSeverityNone;
            continue;
        }
        // A drop below warning only records the new grade; the entry, its flags and
        // m_severePending stay as they were.
        if (severity < eSeverityWarning) {
            alarm.severity = severity;
            continue;
        }
        // The history gets an entry only when an alarm goes from unshown to shown, not when a
        // shown one changes grade.
        if (alarm.severity < eSeverityWarning) {
            UpdateErrorHistory(code);
        }
        AnnounceAlarm(code);
        if (severity == eSeveritySevere) {
            m_severePending = true;
            AlarmContactClosure(true);
            disengageDue = true;
            // What the crew acknowledged was the milder alarm. Kept as
            // acknowledged, one still raised would vanish unseen when its
            // input came (an engage before the first heading would then
            // steer nowhere with nothing raised); so it latches as a new
            // raise does, and its acknowledgement disengages. One already
            // cleared goes at its next clear, as acknowledged before.
            if (!alarm.cleared) {
                alarm.acknowledged = false;
            }
        }
        alarm.severity = severity;
    }
    // The disengage happens at most once per pass, however many alarms turned severe.
    const bool disengage = disengageDue && m_disengageOnSevere;
    lock.Unlock();
    if (disengage) {
        m_autopilot->Engage(false);
    }
}

void ErrorHandler::AcknowledgeAlarms(bool sendClear)
{
    // Logged directly, since no mutex is held yet.
    EventLogger::LogEvent("Alarms Acknowledged");
    bool severePending;
    {
        // What is acknowledged is decided in this one hold: an alarm raised
        // after it (while the pilot disengages, say) is new, and stays shown,
        // unacknowledged and with its contact closed.
        std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
        // This snapshot is taken before the flags change, because it decides the disengage after
        // release.
        severePending = m_severePending;
        AlarmContactClosure(false);
        // Freeing the announce slot lets the next raise be announced to the outputs.
        m_announced = false;
        m_lastAnnounced = eErrorNone;
        for (auto it = m_activeAlarms.begin(); it != m_activeAlarms.end();) {
            if (ErasedOnAcknowledge(it->first)) {
                it = m_activeAlarms.erase(it);
            } else {
                it->second.acknowledged = true;
                ++it;
            }
        }
        // A pending severe alarm stays pending until the pilot is off: the drive
        // law inhibits on it, and a control step between here and the disengage
        // would otherwise steer engaged and uninhibited.
        if (sendClear) {
            for (IAlarmInterface* output : m_alarmOutputs) {
                output->SendAlarmClear();
            }
        }
    }
    // Engage calls back into the handler, so the lock must be free here.
    if (severePending) {
        m_autopilot->Engage(false);
        std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
        // Every alarm acknowledged above is off the list now; left set, the flag
        // would disengage the pilot at some later acknowledge. A severe alarm
        // raised while the pilot dropped out is new and keeps it.
        m_severePending = AnySevereUnacknowledged();
    }
}

ErrorHandler::AnnouncedAlarm ErrorHandler::GetAnnouncedAlarm()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
    // Copy of the announce state: whether an alarm is out, and which code was announced first
    // since the last acknowledge.
    return AnnouncedAlarm{m_announced, m_lastAnnounced};
}

std::string ErrorHandler::GetErrorJSON()
{
    // The map is copied under the mutex and the JSON is built from the copy, so text lookup and
    // writing run unlocked. Entries come in code order, each with enum, error, severity and ack.
    std::map<eErrorType, ActiveAlarm> active;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
        active = m_activeAlarms;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& [code, alarm] : active) {
        const std::string text = Error::GetStringForError(code);
        writer.StartObject();
        writer.Key("enum");
        writer.Int(code);
        writer.Key("error");
        writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
        writer.Key("severity");
        writer.Int(alarm.severity);
        writer.Key("ack");
        writer.Bool(alarm.acknowledged);
        writer.EndObject();
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void ErrorHandler::LoadConfig()
{
    // Configuration is read before the mutex is taken; an empty history starts as an empty array.
    const bool disengage = m_config->GetBoolValue(Section::cAlarms, Key::cDisengage);
    std::string history = m_config->GetStringValue(Section::cAlarms, Key::cHistory);
    if (history.empty()) {
        history = "[]";
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
    m_disengageOnSevere = disengage;
    m_history = std::move(history);
}

void ErrorHandler::Update(const DataItem& item)
{
    // Only configuration notices matter; the alarms section's id or eConfigAll triggers a reload,
    // and any other id is ignored.
    if (item.m_senderId != eSenderConfigNotice) {
        return;
    }
    if (item.m_configId == cConfigAlarms || item.m_configId == eConfigAll) {
        LoadConfig();
    }
}

void ErrorHandler::PilotEngageCallback()
{
    // On disengage, every warning may show again next engagement and the pending severe state
    // ends; on engage both are kept. The regrade then runs in either case, so most codes fall to
    // None once disengaged.
    if (!PilotEngaged()) {
        std::lock_guard<PriorityInheritanceMutex> lock(m_alarmMutex);
        m_gradedOnce.clear();
        m_severePending = false;
    }
    UpdateErrorSeverity();
}

void ErrorHandler::PilotModeChangeCallback()
{
    UpdateErrorSeverity();
}

void ErrorHandler::UpdateErrorHistory(eErrorType code)
{
    // The stored text may come from a restored file: bounded before parsing,
    // parsed without recursion, and refused when nested deeper than a history
    // is, since writing it back walks the tree recursively.
    if (m_history.size() > cMaxHistoryBytes) {
        // Called with the mutex held from Error and UpdateErrorSeverity, so failures are queued
        // through LogLocked. On any failure the history is left unchanged and no entry is added.
        LogLocked(true, "Alarm History not in JSON format");
        return;
    }
    rapidjson::Document history;
    history.Parse<rapidjson::kParseIterativeFlag>(m_history.c_str(), m_history.size());
    if (history.HasParseError()) {
        LogLocked(true, "Alarm History not in JSON format");
        return;
    }
    if (!history.IsArray() || !HistoryEntriesFlat(history)) {
        LogLocked(true, "Unexpected JSON format in Alarm History");
        return;
    }
    auto& allocator = history.GetAllocator();
    // Oldest entries go from the front until four remain, so with the new one there are at most
    // five: a history of five loses one, a history of seven loses three.
    while (history.Size() > cHistoryLength - 1) {
        history.Erase(history.Begin());
    }
    const std::string text = Error::GetStringForError(code);
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("enum", static_cast<int>(code), allocator);
    entry.AddMember("timestamp", static_cast<int64_t>(TimeUtility::CurrentTimestampMilliseconds()), allocator);
    entry.AddMember("error", rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                    allocator);
    history.PushBack(entry, allocator);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    history.Accept(writer);
    // The new text replaces m_history before the database write is queued, so the next raise
    // builds on it.
    m_history.assign(buffer.GetString(), buffer.GetSize());
    m_config->QueueDatabaseUpdate(Section::cAlarms, Key::cHistory, m_history, eConfigNone);
}

void ErrorHandler::AlarmContactClosure(bool closed)
{
    // Callers hold the mutex; with no contact closure the state is only recorded.
    m_contactClosed = closed;
    if (m_contactClosure != nullptr) {
        m_contactClosure->SendContactClosure(cFieldAlarmContact, closed);
    }
}

void ErrorHandler::AnnounceAlarm(eErrorType code)
{
    // Outputs show one alarm at a time: only the first since the last acknowledge.
    if (m_announced) {
        return;
    }
    // Every registered output receives the same set message while the mutex is held.
    for (IAlarmInterface* output : m_alarmOutputs) {
        output->SendAlarmSet(cAlarmSource, cAlarmKind, code);
    }
    m_announced = true;
    m_lastAnnounced = code;
}

void ErrorHandler::LogLocked(bool error, std::string text)
{
    // Lines wait here until AlarmLock::Unlock writes them after release.
    m_pendingLog.push_back(LogLine{error, std::move(text)});
}

bool ErrorHandler::AnySevereUnacknowledged() const
{
    // The caller holds the mutex; an acknowledged or non-severe alarm does not count.
    for (const auto& [code, alarm] : m_activeAlarms) {
        if (alarm.severity == eSeveritySevere && !alarm.acknowledged) {
            return true;
        }
    }
    return false;
}
