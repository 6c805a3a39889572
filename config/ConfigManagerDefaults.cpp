#include "config/ConfigManagerImplementation.h"

#include "core/ConfigNames.h"
#include "core/NmeaSentenceTypes.h"
#include "core/StringUtility.h"
#include "core/SystemUtility.h"
#include "core/Version.h"

#include <cstdio>
#include <string>

// Start-up steps of the store: records queued here with area 0 are written by
// the constructor's drain that follows, so neither step sees its own writes or
// the other's; every check reads the map as loaded from the database.

namespace {
const char* const cNmeaPorts[] = {"NMEA1", "NMEA2", "NMEA3"};
const char* const cDefaultRxFilter = "GLL,HDG,MWV,ROT,VHW,VTG,ZDA";
const char* const cDefaultTxFilter = "RSA";

struct BoardTemperatureFile {
    const char* boardName;
    const char* temperatureFile;
};
// First match wins.
const BoardTemperatureFile cBoardTemperatureFiles[] = {
    {"DE3815TYBE", "/sys/class/hwmon/hwmon0/temp2_input"},
    {"NUC5CPYB", "/sys/class/hwmon/hwmon1/temp2_input"},
    {"NP-FP5V/R-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
    {"BP-FP5-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
};

std::string FormatDeadband(double deadband)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", deadband);
    return text;
}
}  // namespace

void ConfigManagerImplementation::UpdateDefaultValues()
{
    QueueDatabaseUpdate(Section::cSettings, Key::cVersion, VERSION, eConfigNone);
    QueueDatabaseUpdate(Section::cSettings, Key::cUpdateDate, RELEASE_DATE, eConfigNone);

    QueueDatabaseUpdate(Section::cNMEA, Key::cChannels, "1;2;3", eConfigNone);
    QueueDatabaseUpdate("NMEA1", "Name", "OVP Port 1", eConfigNone);
    QueueDatabaseUpdate("NMEA2", "Name", "OVP Port 2", eConfigNone);
    QueueDatabaseUpdate("NMEA3", "Name", "OVP Port 3", eConfigNone);

    std::string sentenceNames;
    for (const sentenceType_t& row : NmeaSentenceTypes::Handled()) {
        if (row.type == NON) {
            continue;
        }
        QueueDatabaseUpdate(Section::cNMEA, row.name, row.description, eConfigNone);
        if (!sentenceNames.empty()) {
            sentenceNames += ",";
        }
        sentenceNames += row.name;
    }
    if (!sentenceNames.empty()) {
        QueueDatabaseUpdate(Section::cNMEA, Key::cSentences, sentenceNames, eConfigNone);
    }

    // Filters the user has set are kept.
    for (const char* port : cNmeaPorts) {
        if (GetStringValue(port, Key::cRxFilter).empty()) {
            QueueDatabaseUpdate(port, Key::cRxFilter, cDefaultRxFilter, eConfigNone);
        }
        if (GetStringValue(port, Key::cTxFilter).empty()) {
            QueueDatabaseUpdate(port, Key::cTxFilter, cDefaultTxFilter, eConfigNone);
        }
    }

    const std::string boardName = SystemUtility::ReadBaseboardName();
    for (const BoardTemperatureFile& board : cBoardTemperatureFiles) {
        if (boardName.find(board.boardName) != std::string::npos) {
            QueueDatabaseUpdate(Section::cSettings, Key::cTemperatureFile, board.temperatureFile, eConfigNone);
            break;
        }
    }
}

void ConfigManagerImplementation::MoveDeadband(const std::string& fromSection)
{
    if (!_keyExists(fromSection, Key::cDeadband)) {
        return;
    }
    const double deadband = GetDoubleValue(fromSection, Key::cDeadband, 1.0);
    QueueDatabaseUpdate(Section::cRudder, Key::cDeadband, FormatDeadband(deadband), eConfigNone);
    _deleteKey(fromSection, Key::cDeadband);
}

void ConfigManagerImplementation::MoveSection(const std::string& fromSection, const std::string& toSection,
                                              const std::set<std::string>& keysThatStay)
{
    // Sections come from database rows, so an absent one has no keys.
    const ConfigSection keys = GetSection(fromSection);
    if (keys.empty()) {
        return;
    }
    for (const auto& [key, value] : keys) {
        if (keysThatStay.count(key) == 0) {
            QueueDatabaseUpdate(toSection, key, value, eConfigNone);
        }
    }
    if (keysThatStay.empty()) {
        DeleteSection(fromSection);
        return;
    }
    for (const auto& [key, value] : keys) {
        if (keysThatStay.count(key) == 0) {
            DeleteKey(fromSection, key);
        }
    }
}

void ConfigManagerImplementation::ApplyDatabasePatches()
{
    MoveDeadband(Section::cRudderSettings);
    MoveSection(Section::cGNSS, "GNSSSource0", {});
    // The bearing mode belongs in "heading" (it is moved there just below);
    // moving it on with the heading sources would lose it at the next start.
    MoveSection(Section::cHeading, "HeadingSource0", {Key::cSystemBearingMode});

    if (_keyExists(Section::cSettings, Key::cSystemBearingMode)) {
        std::string bearingMode = GetStringValue(Section::cSettings, Key::cSystemBearingMode);
        QueueDatabaseUpdate(Section::cHeading, Key::cSystemBearingMode, string_tolower(bearingMode), eConfigNone);
        _deleteKey(Section::cSettings, Key::cSystemBearingMode);
    }

    MoveDeadband(Section::cCommissioning);
    MoveSection(Section::cRateOfTurn, "RoTSource0", {});
    // The damping settings stay with the wind section.
    MoveSection(Section::cWind, "WindSource0", {Key::cWindDamping, Key::cSpeedDamping});
    MoveSection(Section::cTillerControl, "TillerSource1", {});
}
