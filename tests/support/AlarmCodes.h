#pragma once
// The alarms an ErrorHandler lists, and the order in which alarms were raised
// as the event log shows it.
#include "core/ErrorHandler.h"

#include <rapidjson/document.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

// The alarms a late input raises: drive unit missing or not configured,
// rudder, heading or yaw rate missing, rudder or heading slow. A loaded
// machine can raise them with nothing wrong in the pilot.
inline const std::set<int> cLateInputAlarms = {
    eErrorPilotControllerDisconnected, eErrorPilotControllerNotConfigured,
    eErrorRudderMissing,               eErrorHeadingMissing,
    eErrorYawRateMissing,              eErrorRudderSlow,
    eErrorHeadingSlow,
};

// Codes of the severe alarms not yet acknowledged in an alarm list as the
// web route "alarms=request" gives it: each holds the drive at 0.
inline std::set<int> SevereUnacknowledgedCodes(const std::string& alarmJson)
{
    std::set<int> codes;
    rapidjson::Document doc;
    doc.Parse(alarmJson.c_str());
    if (!doc.IsArray()) {
        return codes;
    }
    for (const auto& alarm : doc.GetArray()) {
        if (alarm.IsObject() && alarm.HasMember("enum") && alarm["enum"].IsInt() && alarm.HasMember("severity") &&
            alarm["severity"].IsInt() && alarm["severity"].GetInt() == eSeveritySevere && alarm.HasMember("ack") &&
            alarm["ack"].IsBool() && !alarm["ack"].GetBool()) {
            codes.insert(alarm["enum"].GetInt());
        }
    }
    return codes;
}

inline std::set<int> ActiveAlarmCodes(ErrorHandler& errors)
{
    std::set<int> codes;
    rapidjson::Document doc;
    doc.Parse(errors.GetErrorJSON().c_str());
    if (doc.IsArray()) {
        for (const auto& alarm : doc.GetArray()) {
            codes.insert(alarm["enum"].GetInt());
        }
    }
    return codes;
}

// Codes of the "Alarm N raised" lines in captured log text, in order.
inline std::vector<int> RaisedAlarmCodes(const std::string& log)
{
    std::vector<int> codes;
    std::istringstream lines(log);
    std::string line;
    const std::string marker = "Alarm ";
    while (std::getline(lines, line)) {
        const auto at = line.find(marker);
        if (at != std::string::npos && line.find(" raised", at) != std::string::npos) {
            codes.push_back(std::stoi(line.substr(at + marker.size())));
        }
    }
    return codes;
}
