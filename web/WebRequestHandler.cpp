/*
 * Answers the web server's decoded query strings. ParseQueryString turns a query into a
 * key-to-value map. HandleWebRequest sends fieldidjson and fieldid keys to the field and
 * diagnostic pages, and any other key named in m_routes to that route's handler, which writes the
 * reply body. While a request runs, m_effect records whether it acted and which page it shrank: it
 * starts from ActsOn and is narrowed by the handlers, directly or through Refuse, and EffectOf
 * returns it for the query last handled. SharedReplyKey names the read-only diagnostic pages, and
 * the destructor waits until no request is under way.
 */
#include "web/WebRequestHandler.h"

#include "boards/FirmwareUpdateManager.h"
#include "boards/InterfaceBoardUtils.h"
#include "boards/NetworkUtils.h"
#include "config/ConfigManagerImplementation.h"
#include "control/SeaTrial.h"
#include "control/ShipModel.h"
#include "core/Autopilot.h"
#include "core/DataElement.h"
#include "core/DataStoreImplementation.h"
#include "core/DataItem.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/IServiceStop.h"
#include "core/PilotCommand.h"
#include "core/OutsideLog.h"
#include "core/StringUtility.h"
#include "core/SystemUtility.h"
#include "core/Version.h"
#include "config/DiagnosticLogger.h"
#include "core/TimeUtility.h"
#include "nmea0183/NmeaLoggerImplementation.h"
#include "nmea2000/N2kHandler.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "nmea2000/stack/N2kDeviceList.h"
#include "nmea2000/stack/N2kMsg.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace {
// The keys a query may carry; parameter names are found as exact map keys.
const std::string cAdjustDemand = "adjustdemand";
const std::string cAlarms = "alarms";
const std::string cBMICalibration = "bmicalibration";
const std::string cDatabaseUpdated = "databaseupdated";
const std::string cFieldId = "fieldid";
const std::string cFieldIdJson = "fieldidjson";
const std::string cSenderId = "senderid";
const std::string cSenderInstance = "senderinstance";
const std::string cDiagnosticsAll = "all";
const std::string cDiagnosticsCan = "candevices";
const std::string cDiagnosticsNMEA = "nmea";
const std::string cDiagnosticsStatistics = "statistics";
const std::string cDiagnosticsFastnet = "fastnet";
const std::string cClear = "clear";
const std::string cFirmwareUpdate = "firmwareupdate";
const std::string cIPAddress = "ipaddress";
const std::string cPilotEngage = "pilotengage";
const std::string cSetDemand = "setdemand";
const std::string cRudderTiming = "ruddertiming";
const std::string cRudderDemand = "demandrudder";
const std::string cSeaTrial = "seatrial";
const std::string cSetDateTime = "datetime";
const std::string cSoftwareUpdate = "softwareupdate";
const std::string cVersion = "version";
const std::string cDatabaseBackup = "dbbackup";
const std::string cDatabaseRestore = "dbrestore";
const std::string cFactoryReset = "dbreset";
const std::string cTestAlarm = "alarmtest";
const std::string cAck = "ack";
const std::string cName = "name";
const std::string cRequest = "request";

// Field values older than this read "OFF".
constexpr int cFieldMaxAgeMs = 5000;
// A device heard longer ago than this shows its row in red.
constexpr uint32_t cDeviceStaleMs = 5000;
// One day in milliseconds, used to bring a time of day back into the range 0 to one day.
constexpr int64_t cMillisecondsPerDay = 86400000;

// Seconds since 1970 as the clock route accepts them: up to 20 decimal
// digits, nothing else (strtoull alone would take blanks, signs and trailing
// text, and read "abc" as 0).
constexpr std::size_t cMaxSecondsDigits = 20;

// Letters, digits, '_', '+' and '%' form a key; any other byte ends a run, and ParseQueryString
// steps over it.
bool IsKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '%';
}

// The route's own value; empty when the key is absent. Never inserts.
std::string ValueOf(const WebRequestHandler::Parameters& parameters, const std::string& key)
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? std::string() : found->second;
}

bool Present(const WebRequestHandler::Parameters& parameters, const std::string& key)
{
    // A key given with an empty value still counts: "fieldid=nmea&clear=" clears the log, but
    // "fieldid=nmea&clear" does not, since no '=' follows "clear".
    return parameters.find(key) != parameters.end();
}

// Compact JSON made safe inside an HTML reply: '<', '>' and '&' only occur
// within strings in the writer's output, where their \u escapes read back as
// the same characters.
std::string JsonForPage(const char* json, std::size_t length)
{
    std::string out;
    out.reserve(length + 16);
    for (std::size_t i = 0; i < length; ++i) {
        switch (json[i]) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += json[i];
        }
    }
    return out;
}

// The shared-reply name of a diagnostic page.
std::string PageKey(const std::string& page)
{
    // For example, "nmea" gives "fieldid=nmea". SharedReplyKey passes the constant, not the
    // requested text, so every spelling that matched gets the same key.
    return cFieldId + "=" + page;
}

// The whole text as a finite float, as strtof reads it; no leading blanks.
bool ParseWholeFloat(const std::string& text, float& value)
{
    // Leading blanks are refused here because strtof would skip them; the end test refuses
    // trailing text, and isfinite refuses "nan", "inf" and overflow. "12.5" passes, while " 12.5",
    // "12.5x" and "1e40" fail.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}
}  // namespace

WebRequestHandler::WebRequestHandler(IServiceStop* service, Autopilot* autopilot,
                                     ConfigManagerImplementation* config, DataStoreImplementation* dataStore,
                                     DeviceManager* devices, ErrorHandler* errors, DiagnosticLogger* fastnetLogger,
                                     FirmwareUpdateManager* firmware, MessageQueue<DataItem>* bus,
                                     NMEA2000_Impl* n2kBinding, NmeaLoggerImplementation* nmeaLogger,
                                     ShipModel* shipModel)
    : m_service(service),
      m_autopilot(autopilot),
      m_config(config),
      m_dataStore(dataStore),
      m_devices(devices),
      m_errors(errors),
      m_fastnetLogger(fastnetLogger),
      m_firmware(firmware),
      m_bus(bus),
      m_n2kBinding(n2kBinding),
      m_nmeaLogger(nmeaLogger),
      m_shipModel(shipModel)
{
    // bind wraps a member function in a Route that captures this, so the table's entries call back
    // into this object and must not outlive it.
    const auto bind = [this](bool (WebRequestHandler::*handler)(Parameters&, std::string&)) {
        return Route([this, handler](Parameters& parameters, std::string& reply) {
            return (this->*handler)(parameters, reply);
        });
    };
    // Each route key maps to one handler; a query naming several route keys reaches only the one
    // RouteFor finds first.
    m_routes = {
        {cPilotEngage, bind(&WebRequestHandler::HandlePilotEngageRequest)},
        {cAdjustDemand, bind(&WebRequestHandler::HandleAdjustDemandRequest)},
        {cRudderDemand, bind(&WebRequestHandler::HandleRudderDemandRequest)},
        {cSetDemand, bind(&WebRequestHandler::HandleSetDemandRequest)},
        {cRudderTiming, bind(&WebRequestHandler::HandleRudderTimingRequest)},
        {cSeaTrial, bind(&WebRequestHandler::HandleSeaTrialRequest)},
        {cIPAddress, bind(&WebRequestHandler::HandleIPAddressUpdate)},
        {cAlarms, bind(&WebRequestHandler::HandlePilotAlarmRequest)},
        {cTestAlarm, bind(&WebRequestHandler::HandleAlarmTest)},
        {cSoftwareUpdate, bind(&WebRequestHandler::HandleSoftwareUpdateRequest)},
        {cFirmwareUpdate, bind(&WebRequestHandler::HandleFirmwareUpdate)},
        {cDatabaseUpdated, bind(&WebRequestHandler::HandleDatabaseUpdated)},
        {cDatabaseBackup, bind(&WebRequestHandler::HandleDatabaseBackup)},
        {cDatabaseRestore, bind(&WebRequestHandler::HandleDatabaseRestore)},
        {cFactoryReset, bind(&WebRequestHandler::HandleFactoryResetRequest)},
        {cSetDateTime, bind(&WebRequestHandler::HandleSetDateTime)},
        {cVersion, bind(&WebRequestHandler::HandleVersionRequest)},
        {cBMICalibration, bind(&WebRequestHandler::HandleBMICalibrationRequest)},
    };
}

// Blocks until every HandleWebRequest under way has left its UnderWay guard, so no handler still
// runs while the members it uses are destroyed.
WebRequestHandler::~WebRequestHandler()
{
    std::unique_lock<std::mutex> lock(m_requestMutex);
    m_requestFinished.wait(lock, [this] { return m_requestsUnderWay == 0; });
}

bool WebRequestHandler::HandleWebRequest(std::string query, std::string& reply)
{
    // Counted for the destructor; released on every way out, exceptions included.
    struct UnderWay {
        explicit UnderWay(WebRequestHandler& handler) : m_handler(handler)
        {
            std::lock_guard<std::mutex> lock(m_handler.m_requestMutex);
            ++m_handler.m_requestsUnderWay;
        }
        ~UnderWay()
        {
            std::lock_guard<std::mutex> lock(m_handler.m_requestMutex);
            if (--m_handler.m_requestsUnderWay == 0) {
                m_handler.m_requestFinished.notify_all();
            }
        }
        WebRequestHandler& m_handler;
    } underWay(*this);

    // Until the effect is set, EffectOf gives what Acts foresees.
    m_handledQuery.clear();
    // m_effect is reset only after parsing. If parsing throws, m_handledQuery is already empty,
    // and EffectOf falls back to Acts instead of returning the last request's effect.
    Parameters parameters = ParseQueryString(query);
    m_effect = WebRequestEffect{};
    m_effect.acted = ActsOn(parameters);
    // Set only once m_effect holds this query's foreseen effect, so EffectOf(query) asked right
    // after returns whatever the handler then left there.
    m_handledQuery = query;
    // fieldidjson is tested before fieldid, so a query carrying both is answered as a JSON
    // request; both keys take precedence over any route key.
    if (Present(parameters, cFieldIdJson)) {
        return HandleFieldJsonRequest(parameters, reply);
    }
    if (Present(parameters, cFieldId)) {
        return HandleFieldRequest(parameters, reply);
    }
    const auto route = RouteFor(parameters);
    // No matching route, or a handler returning false, gives the 404 reply.
    return route != m_routes.end() && route->second(parameters, reply);
}

WebRequestHandler::Routes::const_iterator WebRequestHandler::RouteFor(const Parameters& parameters) const
{
    // The first parameter, in the map's iteration order, that names a route wins; other route keys
    // in the same query are ignored.
    for (const auto& parameter : parameters) {
        const auto route = m_routes.find(parameter.first);
        if (route != m_routes.end()) {
            return route;
        }
    }
    return m_routes.end();
}

bool WebRequestHandler::Acts(const std::string& query)
{
    // Parses the query afresh on each call; EffectOf relies on it for any query other than the one
    // last handled.
    return ActsOn(ParseQueryString(query));
}

WebRequestEffect WebRequestHandler::EffectOf(const std::string& query)
{
    // Only the query just handled has a measured effect. An earlier query, asked about after
    // another request has run, gets the prediction instead.
    if (query == m_handledQuery) {
        return m_effect;
    }
    WebRequestEffect foreseen;
    foreseen.acted = Acts(query);
    return foreseen;
}

bool WebRequestHandler::Refuse(std::string& reply, const char* text)
{
    // A refusal changes nothing, so it clears acted. The refusal text still goes out with 200, and
    // shared pages built before it are not dropped.
    reply = text;
    m_effect.acted = false;
    return true;
}

bool WebRequestHandler::ActsOn(const Parameters& parameters) const
{
    // Dispatched as HandleWebRequest does. Every route acts but the two that
    // only report: a route added later counts as acting until named here.
    if (Present(parameters, cFieldIdJson)) {
        return false;
    }
    if (Present(parameters, cFieldId)) {
        // For example, "fieldid=nmea&clear=1" acts, while "fieldid=nmea" and "fieldid=all&clear=1"
        // do not.
        return string_compare_insensitive(ValueOf(parameters, cFieldId), cDiagnosticsNMEA) &&
               Present(parameters, cClear);
    }
    const auto route = RouteFor(parameters);
    // version only reports, and a query naming no route acts on nothing.
    if (route == m_routes.end() || route->first == cVersion) {
        return false;
    }
    if (route->first == cAlarms) {
        // Only alarms=ack acts. alarms=request just reads, and any other value does nothing, so it
        // counts as not acting.
        return string_compare_insensitive(ValueOf(parameters, cAlarms), cAck);
    }
    return true;
}

std::string WebRequestHandler::SharedReplyKey(const std::string& query)
{
    // Only the diagnostic pages: they read and depend on their name alone.
    // The field sets echo their request, and the NMEA page's "clear" acts.
    const Parameters parameters = ParseQueryString(query);
    // A fieldidjson key rules out sharing even beside a fieldid, because HandleWebRequest answers
    // it first.
    if (Present(parameters, cFieldIdJson) || !Present(parameters, cFieldId)) {
        return std::string();
    }
    const std::string page = ValueOf(parameters, cFieldId);
    // The reply key is built from the matched constant, so requests for the same page in different
    // spellings can share one reply.
    for (const std::string* name : {&cDiagnosticsAll, &cDiagnosticsCan, &cDiagnosticsStatistics, &cDiagnosticsFastnet}) {
        if (string_compare_insensitive(page, *name)) {
            return PageKey(*name);
        }
    }
    // The NMEA page is shared only when it does not clear. Any other fieldid value is a single
    // field whose JSON echoes its id, so it gets the empty key.
    if (string_compare_insensitive(page, cDiagnosticsNMEA) && !Present(parameters, cClear)) {
        return PageKey(cDiagnosticsNMEA);
    }
    return std::string();
}

WebRequestHandler::Parameters WebRequestHandler::ParseQueryString(const std::string& query)
{
    // One pass: a run of key characters counts only when '=' follows it
    // directly; its value runs to the next '&'. A search for "key=value"
    // starting inside a run could only find the same run's end, so every
    // character is looked at once.
    Parameters parameters;
    const std::size_t length = query.size();
    std::size_t at = 0;
    while (at < length) {
        if (!IsKeyCharacter(query[at])) {
            ++at;
            continue;
        }
        const std::size_t keyStart = at;
        while (at < length && IsKeyCharacter(query[at])) {
            ++at;
        }
        // In "a&b=1", run "a" ends at '&' rather than '=', so it is dropped and scanning resumes
        // at that '&'; "b" then gets "1".
        if (at == length || query[at] != '=') {
            continue;
        }
        const std::size_t valueStart = at + 1;
        std::size_t valueEnd = query.find('&', valueStart);
        if (valueEnd == std::string::npos) {
            valueEnd = length;
        }
        // A key given twice keeps its last value: "x=1&x=2" gives x = "2".
        parameters[query.substr(keyStart, at - keyStart)] = query.substr(valueStart, valueEnd - valueStart);
        // Scanning resumes at the '&' or the end, which the next turn steps over, so a value may
        // hold '=' or any byte except '&'.
        at = valueEnd;
    }
    return parameters;
}

bool WebRequestHandler::GetFieldData(std::string fieldText, unsigned short sender, std::string& out)
{
    // Base 0 reads decimal, 0x hexadecimal or leading-0 octal. Text that is no number, or a value
    // whose low 16 bits are 0 such as "65536", adds nothing to out and still returns true.
    const auto field = static_cast<unsigned short>(std::strtol(fieldText.c_str(), nullptr, 0));
    if (field == 0) {
        return true;
    }
    std::shared_ptr<DataElement> element;
    unsigned short storedSender = sender;
    // The store may answer for a different sender than the one asked, and storedSender receives
    // it. A failed lookup or a null element reads "OFF".
    if (m_dataStore->RetrieveDataElementAndSender(static_cast<eFieldId>(field), sender, element, storedSender,
                                                  cFieldMaxAgeMs) &&
        element) {
        // A Fastnet channel's text depends on the node that sent it, which a
        // wildcard request does not name.
        out += element->ToString(storedSender);
    } else {
        out += "OFF";
    }
    return true;
}

bool WebRequestHandler::HandleFieldRequest(Parameters& parameters, std::string& reply)
{
    const std::string page = ValueOf(parameters, cFieldId);
    if (string_compare_insensitive(page, cDiagnosticsAll)) {
        reply = m_dataStore->GetHTMLString(static_cast<eSenderId>(0));
        return true;
    }
    if (string_compare_insensitive(page, cDiagnosticsCan)) {
        // Without the NMEA 2000 binding this page answers 404.
        if (m_n2kBinding == nullptr) {
            return false;
        }
        return GetHTMLCanDeviceList(reply);
    }
    if (string_compare_insensitive(page, cDiagnosticsNMEA)) {
        // Without a logger the page answers 404, and a "clear" counts as not acting, since nothing
        // was cleared.
        if (m_nmeaLogger == nullptr) {
            m_effect.acted = false;
            return false;
        }
        // Clearing an empty log changes nothing; one that held sentences
        // leaves the page short.
        if (Present(parameters, cClear)) {
            if (m_nmeaLogger->ClearHeldSentences()) {
                m_effect.shrunkPage = PageKey(cDiagnosticsNMEA);
            } else {
                m_effect.acted = false;
            }
        }
        // The page is built after any clear, so a cleared log's reply already shows it empty.
        return GetHTMLNMEASentenceList(reply);
    }
    if (string_compare_insensitive(page, cDiagnosticsStatistics)) {
        reply = m_dataStore->GetStatisticsString();
        return true;
    }
    if (string_compare_insensitive(page, cDiagnosticsFastnet)) {
        // Without this logger the page answers 404.
        if (m_fastnetLogger == nullptr) {
            return false;
        }
        reply = m_fastnetLogger->GetHTMLString();
        return true;
    }
    // Any other fieldid value is taken as the id of one field.
    return HandleSingleFieldRequest(parameters, reply);
}

bool WebRequestHandler::HandleSingleFieldRequest(Parameters& parameters, std::string& reply)
{
    const std::string fieldText = ValueOf(parameters, cFieldId);
    const unsigned sender = Sender::GetSenderIdFromString(ValueOf(parameters, cSenderId));
    const std::string instanceText = ValueOf(parameters, cSenderInstance);
    // The instance is cut to its low byte, so "300" becomes 44, and text that is no number gives
    // 0.
    const unsigned instance = static_cast<unsigned char>(std::strtol(instanceText.c_str(), nullptr, 10));
    std::string text;
    // The sender goes in the high byte and the instance in the low one: sender 3 with instance 2
    // gives 3 << 8 | 2 = 770.
    GetFieldData(fieldText, static_cast<unsigned short>((sender & 0xFFu) << 8 | instance), text);

    // The reply is {"<field id>":"<text>"}. The writer escapes quotes and control characters, and
    // JsonForPage then escapes '<', '>' and '&'.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key(fieldText.c_str(), static_cast<rapidjson::SizeType>(fieldText.size()));
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    writer.EndObject();
    reply = JsonForPage(buffer.GetString(), buffer.GetSize());
    return true;
}

bool WebRequestHandler::HandleFieldJsonRequest(Parameters& parameters, std::string& reply)
{
    const std::string request = ValueOf(parameters, cFieldIdJson);
    rapidjson::Document document;
    // Iterative: the same grammar without recursion, so deep nesting cannot
    // exhaust the web thread's stack. The text ends at its first NUL.
    document.Parse<rapidjson::kParseIterativeFlag>(request.c_str());
    // Malformed JSON is answered with 200 and an error text, not a 404.
    if (document.HasParseError()) {
        reply = "Error: Request not in JSON format";
        return true;
    }
    // The library does not throw on a wrong type (it asserts or reads
    // garbage), so every type is tested before it is read.
    const char* const cUnexpected = "Error: Unexpected JSON format";
    try {
        if (!document.IsObject()) {
            reply = cUnexpected;
            return true;
        }
        auto& allocator = document.GetAllocator();
        // The expected shape is {sender:[{instance:[{"id":...,"da":...}]}]}. Each entry's "da",
        // when present, is overwritten in place with the field's text, and the whole document is
        // written back, so the reply echoes the request with its answers filled in.
        for (auto& senderMember : document.GetObject()) {
            if (!senderMember.value.IsArray()) {
                reply = cUnexpected;
                return true;
            }
            const std::string senderName(senderMember.name.GetString(), senderMember.name.GetStringLength());
            // As on the single-field path, the sender is cut to one byte and becomes the address's
            // high byte.
            const unsigned sender = Sender::GetSenderIdFromString(senderName) & 0xFFu;
            for (auto& instances : senderMember.value.GetArray()) {
                if (!instances.IsObject()) {
                    reply = cUnexpected;
                    return true;
                }
                for (auto& instanceMember : instances.GetObject()) {
                    if (!instanceMember.value.IsArray()) {
                        reply = cUnexpected;
                        return true;
                    }
                    const unsigned instance =
                        static_cast<unsigned char>(std::strtol(instanceMember.name.GetString(), nullptr, 10));
                    const auto address = static_cast<unsigned short>(sender << 8 | instance);
                    for (auto& entry : instanceMember.value.GetArray()) {
                        if (!entry.IsObject()) {
                            reply = cUnexpected;
                            return true;
                        }
                        const auto id = entry.FindMember("id");
                        // An entry whose "id" is missing or is not a string, a number included,
                        // rejects the whole request.
                        if (id == entry.MemberEnd() || !id->value.IsString()) {
                            reply = cUnexpected;
                            return true;
                        }
                        std::string text;
                        GetFieldData(std::string(id->value.GetString(), id->value.GetStringLength()), address, text);
                        const auto answer = entry.FindMember("da");
                        // An entry without "da" is still looked up, but its text is dropped.
                        if (answer != entry.MemberEnd()) {
                            // The allocator overload copies the text into the document, so the
                            // local string may end before the document is written.
                            answer->value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                                                    allocator);
                        }
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // Anything thrown while filling in answers becomes the format error instead of reaching
        // the server loop.
        reply = cUnexpected;
        return true;
    }

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // A number beyond a double (2e308) parses as infinity, which JSON cannot
    // write: the writer stops there, and the text so far is no reply.
    if (!document.Accept(writer)) {
        reply = "Error: Request not in JSON format";
        return true;
    }
    reply = JsonForPage(buffer.GetString(), buffer.GetSize());
    return true;
}

bool WebRequestHandler::GetHTMLCanDeviceList(std::string& reply)
{
    // What one row shows, copied out of the device list.
    struct DeviceRow {
        std::string model;
        std::string serial;
        std::string software;
        unsigned long uniqueNumber = 0;
        int address = 0;
        uint32_t lastMessageTime = 0;
        std::vector<unsigned long> pgns;
    };
    std::vector<DeviceRow> rows;
    // Room for the 254 sources the loop visits, 0 through 253, so pushes never reallocate while
    // the lock is held.
    rows.reserve(254);
    uint32_t now = 0;
    // The bus thread waits for this lock inside ParseMessages: only copies
    // are made under it, the page is written afterwards.
    {
        std::lock_guard<PriorityInheritanceMutex> lock(NMEA2000_Impl::Lock());
        // now is read under the same lock as the devices' stamps, so every row's age is measured
        // from one moment.
        now = N2kMillis();
        const tN2kDeviceList* list = NMEA2000_Impl::m_pN2kDeviceList;
        // A null device list leaves the table empty.
        for (int source = 0; list != nullptr && source <= 253; ++source) {
            const auto* device = list->LocalFindDeviceBySource(static_cast<uint8_t>(source));
            if (device == nullptr) {
                continue;
            }
            DeviceRow row;
            row.model = device->GetModelID();
            row.serial = device->GetModelSerialCode();
            row.software = device->GetSwCode();
            row.uniqueNumber = device->GetUniqueNumber();
            row.address = source;
            row.lastMessageTime = device->GetLastMessageTime();
            // A device that has only claimed its address, or sent only
            // network-management PGNs, has no entry: its PGN cell stays empty.
            const auto received = NMEA2000_Impl::m_receivedPGNs.find(static_cast<uint8_t>(source));
            if (received != NMEA2000_Impl::m_receivedPGNs.end()) {
                row.pgns.assign(received->second.begin(), received->second.end());
            }
            rows.push_back(std::move(row));
        }
    }
    // The wall-clock time of day, paired with each row's age on the bus clock, gives the time each
    // device was last heard.
    const int64_t sinceMidnight = TimeUtility::CurrentTimestampSinceMidnightMilliseconds();
    const auto& pgnTypes = PGNTypeMap();

    reply += "<HTML><HEAD></HEAD><BODY>         <font size=\"10\" face=\"Courier New\"><table width=\"100%\">";
    reply += " <th bgcolor=#bcbfc4>Device</th>         <th bgcolor=#bcbfc4>PGN's</th>         "
             "<th bgcolor=#bcbfc4>Unique ID</th>         <th bgcolor=#bcbfc4>Serial Number</th>         "
             "<th bgcolor=#bcbfc4>Version</th>         <th bgcolor=#bcbfc4>Can Address</th>         "
             "<th bgcolor=#bcbfc4>Last Update Time (UT)</th>";
    int shown = 0;
    for (const DeviceRow& row : rows) {
        ++shown;
        // The first, third, fifth and later odd rows get the grey background.
        reply += shown % 2 == 1 ? "<tr bgcolor=#e6e6e6><td align=\"left\">" : "<tr><td align=\"left\">";
        // 32-bit stamps: the age is right across the counter's wrap.
        const uint32_t age = now - row.lastMessageTime;
        // A device never heard from (stamp 0) is never red. Across the wrap, now 100 and a stamp
        // of 4294967040 give age 356, which is not stale.
        const char* const cell = row.lastMessageTime != 0 && age > cDeviceStaleMs ? "<td bgcolor=\"red\">" : "<td>";
        // Texts from devices on the bus.
        reply += HtmlEscape(row.model);
        reply += "</td>";
        reply += cell;
        for (const unsigned long pgn : row.pgns) {
            const auto type = pgnTypes.find(pgn);
            // A mapped PGN with its flag set shows its name plainly. A mapped PGN with the flag
            // cleared, or one not in the map, is shown in italics with the star the page's note
            // explains.
            if (type == pgnTypes.end()) {
                reply += "<i>PGN" + std::to_string(pgn) + " (Unknown PGN) *</i></br>";
            } else if (type->second.first) {
                reply += "PGN" + std::to_string(pgn) + " (" + type->second.second + ")</br>";
            } else {
                reply += "<i>PGN" + std::to_string(pgn) + " " + type->second.second + " *</i></br>";
            }
        }
        reply += "</td>";
        reply += cell + std::to_string(row.uniqueNumber) + "</td>";
        reply += cell + HtmlEscape(row.serial) + "</td>";
        reply += cell + HtmlEscape(row.software) + "</td>";
        reply += cell + std::to_string(row.address) + "</td>";
        reply += cell;
        if (row.lastMessageTime == 0) {
            reply += "n/a";
        } else {
            // Heard before midnight, or more than a day ago: the difference
            // is negative and is brought back into the day.
            int64_t timeOfDay = (sinceMidnight - static_cast<int64_t>(age)) % cMillisecondsPerDay;
            // For example, 1000 ms after midnight with an age of 3000 ms gives -2000, which
            // becomes 86398000, shown as 23:59:58.000.
            if (timeOfDay < 0) {
                timeOfDay += cMillisecondsPerDay;
            }
            reply += TimeUtility::GetTimeString_ms(timeOfDay);
        }
        reply += "</td></tr>";
    }
    reply += "</table></font><br><i>Note: PGN's marked with an * are not processed by the OVPilot</i>             "
             "</BODY></HTML>";
    return true;
}

bool WebRequestHandler::GetHTMLNMEASentenceList(std::string& reply)
{
    // m_nmeaLogger must not be null here; HandleFieldRequest tests it before calling.
    reply += m_nmeaLogger->GetHTMLString();
    return true;
}

bool WebRequestHandler::HandlePilotEngageRequest(Parameters& parameters, std::string& reply)
{
    int value = 0;
    try {
        // stoi skips leading blanks and stops at trailing text, so " 1x" engages. Only text that
        // does not begin with a number, or one out of int range, is refused.
        value = std::stoi(ValueOf(parameters, cPilotEngage));
    } catch (const std::exception&) {
        return Refuse(reply, "Error: Bad Engage Request");
    }
    try {
        // A throw from Engage still answers 200, with an error text, and the effect stays acted.
        m_autopilot->Engage(value != 0);
    } catch (const std::exception&) {
        reply = "Error: Bad Engage Request";
    }
    return true;
}

bool WebRequestHandler::HandleAdjustDemandRequest(Parameters& parameters, std::string& reply)
{
    long long wide = 0;
    try {
        // stoul takes "-5" as 2^64 - 5; read back as signed that is -5 again.
        wide = static_cast<long long>(std::stoul(ValueOf(parameters, cAdjustDemand), nullptr, 0));
    } catch (const std::exception&) {
        return Refuse(reply, "Error: Bad Demand Adjust Request");
    }
    // INT_MIN is the controller's "no step" value.
    if (wide <= INT_MIN || wide > INT_MAX) {
        return Refuse(reply, "Error: Bad Demand Adjust Request");
    }
    try {
        const int step = static_cast<int>(wide);
        OutsideLog::LogEvent("Demand Adjust (%d) from Webserver", step);
        PublishIntegerDemand(step);
    } catch (const std::exception&) {
        reply = "Error: Bad Demand Adjust Request";
    }
    return true;
}

bool WebRequestHandler::HandleRudderDemandRequest(Parameters& parameters, std::string& reply)
{
    float demand = 0.0f;
    try {
        // stof skips leading blanks and stops at trailing text, so "5deg" gives 5. A value beyond
        // a float throws out_of_range and is refused; "nan" and "inf" parse, and are caught by the
        // next test.
        demand = std::stof(ValueOf(parameters, cRudderDemand));
    } catch (const std::exception&) {
        return Refuse(reply, "Error: Bad Rudder Demand Reuquest");
    }
    // The controller drops NaN and infinity without a word; say so here.
    if (!std::isfinite(demand)) {
        return Refuse(reply, "Error: Bad Rudder Demand Reuquest");
    }
    try {
        OutsideLog::LogEvent("Demand set (%.2f) from Webserver", static_cast<double>(demand));
        PublishFloatDemand(demand);
    } catch (const std::exception&) {
        reply = "Error: Bad Rudder Demand Reuquest";
    }
    return true;
}

bool WebRequestHandler::HandleSetDemandRequest(Parameters& parameters, std::string& reply)
{
    // A malformed number must not become 0: in Compass that turns the boat to 000.
    float demand = 0.0f;
    // Stricter than the rudder route: the whole text must be the number.
    if (!ParseWholeFloat(ValueOf(parameters, cSetDemand), demand)) {
        return Refuse(reply, "Error: Bad Set Demand Request");
    }
    PublishFloatDemand(demand);
    return true;
}

bool WebRequestHandler::HandleRudderTimingRequest(Parameters& /*parameters*/, std::string& reply)
{
    OutsideLog::LogEvent("Webserver rudder timing request");
    // The text StartPilotRun chose is the reply, and every outcome counts as acting, a refused
    // mode change included.
    reply = StartPilotRun(ePilotModeRudderTiming, "Rudder timing failed to change pilot mode",
                          "Rudder Timing started successfully", "Rudder timing failed to engage");
    return true;
}

bool WebRequestHandler::HandleSeaTrialRequest(Parameters& parameters, std::string& reply)
{
    OutsideLog::LogEvent("Webserver sea trial request");
    const std::string text = ValueOf(parameters, cSeaTrial);
    char* end = nullptr;
    const float limit = std::strtof(text.c_str(), &end);
    // The empty text is consumed whole and means 0; "nan", "inf" and values
    // beyond a float are consumed whole too, but are no rudder limit.
    if (end != text.c_str() + text.size() || !std::isfinite(limit)) {
        return Refuse(reply, "Sea trial failed: no rudder limit");
    }
    // The limit reaches the sea trial before the mode change, so it is reset even when the mode
    // change then fails.
    m_shipModel->GetSeaTrial()->Reset(limit);
    reply = StartPilotRun(ePilotModeSeaTrial, "Sea trial failed to change pilot mode", "Sea trial started successfully",
                          "Sea trial failed to engage");
    return true;
}

bool WebRequestHandler::HandleIPAddressUpdate(Parameters& parameters, std::string& reply)
{
    const std::string kind = ValueOf(parameters, cIPAddress);
    bool updated = false;
    // dhcp needs no other key. static needs address and netmask; gateway may be absent and is then
    // passed as empty.
    if (string_compare_insensitive(kind, "dhcp")) {
        updated = NetworkUtils::SetNetworkInterfaces(true, "", "", "");
    } else if (string_compare_insensitive(kind, "static") && Present(parameters, "address") &&
               Present(parameters, "netmask")) {
        // The texts go nowhere else: SetNetworkInterfaces checks them strictly.
        updated = NetworkUtils::SetNetworkInterfaces(false, ValueOf(parameters, "address"),
                                                     ValueOf(parameters, "netmask"), ValueOf(parameters, "gateway"));
    } else {
        // Neither form matched, so nothing was sent to the network settings.
        return Refuse(reply, "Network Update Failed");
    }
    // A failed update is reported in the text and still counts as acting.
    reply = updated ? "Network Updated Successfully" : "Network Update Failed";
    return true;
}

bool WebRequestHandler::HandlePilotAlarmRequest(Parameters& parameters, std::string& reply)
{
    const std::string value = ValueOf(parameters, cAlarms);
    // alarms=request answers with the error JSON, ack answers with an empty body, and any other
    // value also gives an empty body.
    if (string_compare_insensitive(value, cRequest)) {
        reply = m_errors->GetErrorJSON();
    } else if (string_compare_insensitive(value, cAck)) {
        m_errors->AcknowledgeAlarms(true);
    }
    return true;
}

bool WebRequestHandler::HandleAlarmTest(Parameters& parameters, std::string& /*reply*/)
{
    const std::string value = ValueOf(parameters, cTestAlarm);
    // Only a value beginning with '1' raises the test alarm, so "10" raises it too. Any other
    // value, the empty one included, acknowledges the alarms.
    if (!value.empty() && value[0] == '1') {
        m_errors->Error(eErrorTest, true, eSeveritySevere);
    } else {
        m_errors->AcknowledgeAlarms(true);
    }
    return true;
}

bool WebRequestHandler::HandleSoftwareUpdateRequest(Parameters& /*parameters*/, std::string& reply)
{
    // The pilot is disengaged before the stop is requested; the reply does not wait for the stop.
    m_autopilot->Engage(false);
    m_service->RequestStop();
    reply = "Ok";
    return true;
}

bool WebRequestHandler::HandleFirmwareUpdate(Parameters& parameters, std::string& reply)
{
    try {
        const std::string senderText = ValueOf(parameters, "sender");
        char* end = nullptr;
        // The whole text must be a number in a base strtol's base 0 accepts. An empty text passes
        // as 0, and "12x" gives an empty 200 reply with no effect.
        const long sender = std::strtol(senderText.c_str(), &end, 0);
        if (end != senderText.c_str() + senderText.size()) {
            m_effect.acted = false;
            return true;
        }
        // Cut to 16 bits, so -1 becomes 65535.
        const auto board = static_cast<unsigned short>(static_cast<unsigned long>(sender) & 0xFFFFu);
        // Any mode other than start aborts the update.
        if (string_compare_insensitive(ValueOf(parameters, "mode"), "start")) {
            m_firmware->StartFirmwareUpdate(board);
        } else {
            m_firmware->AbortFirmwareUpdate(board);
        }
    } catch (const std::exception&) {
        reply = "Error: Bad Firmware Request";
    }
    return true;
}

bool WebRequestHandler::HandleDatabaseUpdated(Parameters& parameters, std::string& /*reply*/)
{
    const std::string area = ValueOf(parameters, cDatabaseUpdated);
    // An empty or absent area answers 404 with no effect.
    if (area.empty()) {
        m_effect.acted = false;
        return false;
    }
    m_config->ConfigUpdated(FieldLookup::GetConfigIdFromString(area));
    return true;
}

bool WebRequestHandler::HandleDatabaseBackup(Parameters& parameters, std::string& reply)
{
    std::string reason;
    if (!m_config->BackupDatabase(ValueOf(parameters, cName), &reason)) {
        // The store cuts the name in its reason; the reply names nothing.
        errno = 0;
        OutsideLog::Error("Configuration backup from the web failed: %s", reason.c_str());
        // Nothing is replaced when a backup fails.
        return Refuse(reply, "Error: Configuration Backup Failed");
    }
    reply = "Configuration Backed-up Successfully";
    return true;
}

bool WebRequestHandler::HandleDatabaseRestore(Parameters& parameters, std::string& reply)
{
    // On this thread, so the service stops only after the restore, and only
    // when it took.
    if (!m_config->RestoreDatabase(ValueOf(parameters, cName))) {
        // Nothing is changed when a restore fails.
        return Refuse(reply, "Error: Configuration Restore Failed");
    }
    m_service->RequestStop();
    reply = "Processor will restart";
    return true;
}

bool WebRequestHandler::HandleFactoryResetRequest(Parameters& /*parameters*/, std::string& reply)
{
    if (!m_config->FactoryReset()) {
        return Refuse(reply, "Error: Factory Reset Failed");
    }
    m_service->RequestStop();
    reply = "Reset request received. Processor will restart\n";
    return true;
}

bool WebRequestHandler::HandleSetDateTime(Parameters& parameters, std::string& reply)
{
    try {
        const std::string text = ValueOf(parameters, cSetDateTime);
        // "123" passes, while "", "+5", " 5" and any text of 21 or more digits are refused before
        // strtoull sees them.
        bool digits = !text.empty() && text.size() <= cMaxSecondsDigits;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
        }
        if (!digits) {
            return Refuse(reply, "Failed to set system time");
        }
        errno = 0;
        // Twenty digits can exceed 18446744073709551615, which strtoull reports as ERANGE. errno
        // was cleared just before, so only this call's range error counts.
        const unsigned long long seconds = std::strtoull(text.c_str(), nullptr, 10);
        // The clock is set or left as it was.
        if (errno == ERANGE || !SystemUtility::SetSystemDateTime(static_cast<uint64_t>(seconds))) {
            return Refuse(reply, "Failed to set system time");
        }
        // The reply leaves only once the service has written its settings and
        // its maintenance thread has ended.
        m_service->RequestStop();
        m_service->WaitUntilStopped();
        reply = "Ok";
    } catch (const std::exception&) {
        reply = "Failed to set system time";
    }
    return true;
}

bool WebRequestHandler::HandleVersionRequest(Parameters& /*parameters*/, std::string& reply)
{
    // The reply is "Version " followed by the build's VERSION text; this is one of the two routes
    // ActsOn treats as reading only.
    reply = std::string("Version ") + VERSION;
    return true;
}

bool WebRequestHandler::HandleBMICalibrationRequest(Parameters& /*parameters*/, std::string& reply)
{
    InterfaceBoardUtils::SendBMICalibrationMessage();
    OutsideLog::LogEvent("BMI calibration request sent to pilot interface board");
    reply = "Calibration request sent";
    return true;
}

void WebRequestHandler::PublishIntegerDemand(int value)
{
    m_bus->PublishData(AdjustDemandCommand(value));
}

void WebRequestHandler::PublishFloatDemand(double value)
{
    m_bus->PublishData(DemandSetPointCommand(value));
}

std::string WebRequestHandler::StartPilotRun(ePilotMode mode, const char* modeFailed, const char* started,
                                             const char* engageFailed)
{
    // If the mode change is refused, modeFailed is returned without engaging. Otherwise the
    // engaged state is read back after Engage(true), so an engage that did not take gives
    // engageFailed.
    if (!m_autopilot->ChangeMode(mode)) {
        return modeFailed;
    }
    m_autopilot->Engage(true);
    return m_autopilot->GetEngaged() ? started : engageFailed;
}
