#pragma once
// The alarms an ErrorHandler lists, and the order in which alarms were raised
// as the event log shows it.
#include "core/ErrorHandler.h"

#include <rapidjson/document.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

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
