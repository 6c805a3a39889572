#pragma once
#include "core/MessageQueue.h"
#include "core/ePilotMode.h"
#include "web/IWebRequestHandler.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class Autopilot;
class ConfigManagerImplementation;
class DataItem;
class DataStoreImplementation;
class DeviceManager;
class DiagnosticLogger;
class ErrorHandler;
class FirmwareUpdateManager;
class IServiceStop;
class NMEA2000_Impl;
class NmeaLoggerImplementation;
class ShipModel;

// The web client's commands: one decoded query string in, an action and a
// reply body out. The query is split into keys and values; the first key (in
// byte order) that names a route runs that route, which returns true with a
// body (200) or false (404). Parameter errors answer texts beginning "Error: ".
// The field queries ("fieldidjson", then "fieldid") come before every route.
// Only their JSON replies echo request text, with '<', '>' and '&' escaped.
//
// Threads: HandleWebRequest on the web server thread, one request at a time;
// every route runs there, none starts a thread. Routes call into the pilot
// state, alarms, configuration store, bus and board services, which carry
// their own locks; this class holds none of them, except that the device page
// holds the NMEA 2000 binding's lock while it copies the rows' data (the page's
// text is built after releasing it). m_requestMutex guards only
// the count of requests under way, so that destruction waits for a request
// that is still running (a restore, say) before the store can go.
//
// None of the pointers is owned; all outlive the handler. The stop seam stands
// in for the application object, which this folder cannot name.
class WebRequestHandler : public IWebRequestHandler {
public:
    using Parameters = std::map<std::string, std::string>;

    WebRequestHandler(IServiceStop* service, Autopilot* autopilot, ConfigManagerImplementation* config,
                      DataStoreImplementation* dataStore, DeviceManager* devices, ErrorHandler* errors,
                      DiagnosticLogger* fastnetLogger, FirmwareUpdateManager* firmware, MessageQueue<DataItem>* bus,
                      NMEA2000_Impl* n2kBinding, NmeaLoggerImplementation* nmeaLogger, ShipModel* shipModel);
    // Waits for a request under way to finish.
    ~WebRequestHandler() override;
    WebRequestHandler(const WebRequestHandler&) = delete;
    WebRequestHandler& operator=(const WebRequestHandler&) = delete;

    bool HandleWebRequest(std::string query, std::string& reply) override;
    // The diagnostic page a query asks for ("fieldid=all", ...), but not the
    // NMEA page with "clear"; empty for every other query.
    std::string SharedReplyKey(const std::string& query) override;
    // True for every route but "version" and "alarms" other than "ack", and
    // for the NMEA page with "clear"; false for the other field queries and
    // for a query that names no route.
    bool Acts(const std::string& query) override;
    // After HandleWebRequest(query): as Acts, but not for a query its route
    // refused as it stands (a value it cannot take, a file it cannot
    // restore), nor for the NMEA page's "clear" of an empty log; the NMEA
    // page is named shrunk when "clear" emptied the log. For a query not
    // handled last, what Acts foresees.
    WebRequestEffect EffectOf(const std::string& query) override;

    // Every "key=value" of the query, keys being runs of letters, digits, '_',
    // '+' and '%' directly before '=', values running to the next '&'. A later
    // value of a key replaces an earlier one; text that forms no pair is
    // skipped. Linear in the length of the query.
    static Parameters ParseQueryString(const std::string& query);

private:
    using Route = std::function<bool(Parameters&, std::string&)>;
    using Routes = std::map<std::string, Route>;

    // The route a query without field keys runs: that of its first key (in
    // byte order) that names one; end() when none does.
    Routes::const_iterator RouteFor(const Parameters& parameters) const;
    bool ActsOn(const Parameters& parameters) const;
    // A refusal of the query as it stands: `text` is the reply, and the query
    // has changed nothing.
    bool Refuse(std::string& reply, const char* text);

    // Field queries and diagnostic pages. Every JSON reply writes '<', '>'
    // and '&' as \u003c, \u003e and \u0026: replies echo request text and
    // are served as text/html.
    bool HandleFieldJsonRequest(Parameters& parameters, std::string& reply);
    bool HandleFieldRequest(Parameters& parameters, std::string& reply);
    bool HandleSingleFieldRequest(Parameters& parameters, std::string& reply);
    // Appends the display text of the field (strtol base 0, 16 bits) from the
    // sender address, "OFF" when none is 5000 ms fresh; nothing for field 0.
    bool GetFieldData(std::string fieldText, unsigned short sender, std::string& out);
    // Appends the NMEA 2000 device page: one row per listed device, copied
    // under the binding's lock and written after releasing it.
    bool GetHTMLCanDeviceList(std::string& reply);
    bool GetHTMLNMEASentenceList(std::string& reply);

    bool HandlePilotEngageRequest(Parameters& parameters, std::string& reply);
    bool HandleAdjustDemandRequest(Parameters& parameters, std::string& reply);
    bool HandleRudderDemandRequest(Parameters& parameters, std::string& reply);
    bool HandleSetDemandRequest(Parameters& parameters, std::string& reply);
    bool HandleRudderTimingRequest(Parameters& parameters, std::string& reply);
    bool HandleSeaTrialRequest(Parameters& parameters, std::string& reply);
    bool HandleIPAddressUpdate(Parameters& parameters, std::string& reply);
    bool HandlePilotAlarmRequest(Parameters& parameters, std::string& reply);
    bool HandleAlarmTest(Parameters& parameters, std::string& reply);
    bool HandleSoftwareUpdateRequest(Parameters& parameters, std::string& reply);
    bool HandleFirmwareUpdate(Parameters& parameters, std::string& reply);
    bool HandleDatabaseUpdated(Parameters& parameters, std::string& reply);
    bool HandleDatabaseBackup(Parameters& parameters, std::string& reply);
    bool HandleDatabaseRestore(Parameters& parameters, std::string& reply);
    bool HandleFactoryResetRequest(Parameters& parameters, std::string& reply);
    bool HandleSetDateTime(Parameters& parameters, std::string& reply);
    bool HandleVersionRequest(Parameters& parameters, std::string& reply);
    bool HandleBMICalibrationRequest(Parameters& parameters, std::string& reply);

    // One pilot-command item (core/PilotCommand.h) with a demand field.
    void PublishIntegerDemand(int value);
    void PublishFloatDemand(double value);
    // Mode change, then engage, read back afterwards: an engage callback (a
    // severe alarm) may have disengaged again.
    std::string StartPilotRun(ePilotMode mode, const char* modeFailed, const char* started,
                              const char* engageFailed);

    Routes m_routes;
    IServiceStop* m_service;
    Autopilot* m_autopilot;
    ConfigManagerImplementation* m_config;
    // For the field queries and diagnostic pages.
    DataStoreImplementation* m_dataStore;
    [[maybe_unused]] DeviceManager* m_devices;
    ErrorHandler* m_errors;
    DiagnosticLogger* m_fastnetLogger;
    FirmwareUpdateManager* m_firmware;
    MessageQueue<DataItem>* m_bus;
    // Only for the device page; the device list and received PGNs it reads
    // belong to the binding's class and are guarded by NMEA2000_Impl::Lock().
    NMEA2000_Impl* m_n2kBinding;
    NmeaLoggerImplementation* m_nmeaLogger;
    ShipModel* m_shipModel;

    // Web server thread only: the query handled last and what it did.
    std::string m_handledQuery;
    WebRequestEffect m_effect;

    std::mutex m_requestMutex;
    std::condition_variable m_requestFinished;
    int m_requestsUnderWay = 0;  // guarded by m_requestMutex
};
