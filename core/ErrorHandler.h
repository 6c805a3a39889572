#pragma once
#include "core/IDataItemObserver.h"
#include "core/IPilotStateObserver.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/eErrorType.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class Autopilot;
class ConfigManager;
class DataItem;
class IAlarmInterface;
class IContactClosure;

// The alarm handler. Components raise and clear numbered alarms through
// Error(); the handler grades each from the pilot state, keeps the active
// alarms (latched until acknowledged), appends to the short history kept in
// the settings (alarms/history), tells the alarm outputs of the first alarm
// after each acknowledge, closes the alarm contact for severe alarms and, when
// alarms/disengage is set, disengages the pilot. An alarm still raised that a
// pilot-state change regrades to severe is unacknowledged again, as a new
// raise is: an acknowledgement of it while it was milder does not hold.
//
// Threads: Error from any thread (steering scheduler, bus, web);
// AcknowledgeAlarms from the bus and web threads; the pilot-state callbacks on
// whichever thread changed the state; LoadConfig on the bus thread.
// m_alarmMutex guards every member but the collaborator pointers. It is never
// held while calling Autopilot::Engage (the engage callbacks come back here and
// take it); it is held while calling the alarm outputs, the contact closure and
// the settings queue, none of which may call back into the handler, and each
// of which takes only brief locks of its own (the contact closure records the
// switching for a thread of its own, so calls stay in order). Event-log
// lines are not written while it is held (AlarmLock): a steering thread
// waiting for it must not wait for another thread's disk write.
class ErrorHandler : private IDataItemObserver, private IPilotStateObserver {
public:
    // contactClosure may be null while no board link exists; the contact
    // state is then only kept here.
    ErrorHandler(Autopilot* autopilot, ConfigManager* config, MessageQueue<DataItem>* bus,
                 IContactClosure* contactClosure = nullptr);
    ~ErrorHandler() override;

    // Raises (set) or clears an alarm. eSeverityGrade grades it from the pilot
    // state; a repeated graded raise of an active alarm changes nothing.
    void Error(eErrorType code, bool set, eErrorSeverity severity = eSeverityGrade);
    eErrorSeverity GetErrorSeverity(eErrorType code);
    void AcknowledgeAlarms(bool sendClear);
    // Whether a severe alarm is pending. Any thread, without the alarm lock:
    // the drive law asks on every 10 ms step.
    bool SevereAlarmPending() const { return m_severePending.load(); }
    // Active alarms, ascending by code: [{"enum","error","severity","ack"}...].
    std::string GetErrorJSON();

    // The alarm the outputs were told of: showing from the first alarm of
    // severity 1 or more after an acknowledge until the next acknowledge,
    // with the code announced last. Read whole under the alarm lock.
    struct AnnouncedAlarm {
        bool showing;
        eErrorType code;
    };
    AnnouncedAlarm GetAnnouncedAlarm();
    void LoadConfig();

    // Alarm outputs register while the components are built and leave before
    // they are destroyed; after RemoveAlarmInterface returns it is not called.
    void AddAlarmInterface(IAlarmInterface* output);
    void RemoveAlarmInterface(IAlarmInterface* output);

private:
    struct ActiveAlarm {
        eErrorSeverity severity;
        bool acknowledged;
        // Cleared since it was raised: listed only until acknowledged.
        bool cleared;
    };
    struct LogLine {
        bool error;
        std::string text;
    };
    class AlarmLock;

    void Update(const DataItem& item) override;
    void PilotEngageCallback() override;
    void PilotModeChangeCallback() override;

    // The rest run with m_alarmMutex held.
    void UpdateErrorSeverity();
    void UpdateErrorHistory(eErrorType code);
    void AlarmContactClosure(bool closed);
    void AnnounceAlarm(eErrorType code);
    bool AnySevereUnacknowledged() const;
    // Kept until the lock is released (AlarmLock), then logged.
    void LogLocked(bool error, std::string text);

    PriorityInheritanceMutex m_alarmMutex;
    // Written under m_alarmMutex; atomic so that SevereAlarmPending needs no lock.
    std::atomic<bool> m_severePending;
    bool m_contactClosed;
    bool m_disengageOnSevere;
    bool m_announced;
    eErrorType m_lastAnnounced;
    std::string m_history;
    std::unordered_set<IAlarmInterface*> m_alarmOutputs;
    std::map<eErrorType, ActiveAlarm> m_activeAlarms;
    // Codes already graded as warnings in this engaged period: a warning shows once.
    std::unordered_set<int> m_gradedOnce;
    std::vector<LogLine> m_pendingLog;

    ConfigManager* m_config;
    IContactClosure* m_contactClosure;
};
