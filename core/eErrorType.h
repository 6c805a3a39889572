#pragma once
#include <map>
#include <string>

// Alarm codes, 1 to 99. The numbers are shown to the user and sent to the
// displays, so they are fixed; codes without a name here still work (empty text).
enum eErrorType : int {
    eErrorNone = 0,
    eErrorPilotControllerDisconnected = 1,
    eErrorRudderMissing = 2,
    eErrorHeadingMissing = 3,
    eErrorPositionMissing = 4,
    eErrorNoVariation = 5,
    eErrorBoatSpeedMissing = 6,
    eErrorAwaMissing = 8,
    eErrorTwsMissing = 9,
    eErrorTwaMissing = 10,
    eErrorYawRateMissing = 11,
    eErrorNoPhdHeartbeat = 15,
    eErrorRudderSlow = 18,
    eErrorHeadingSlow = 19,
    eErrorPositionSlow = 20,
    eErrorAwaSlow = 24,
    eErrorWindSpeedSlow = 25,
    eErrorTrueWindSlow = 26,
    eErrorYawRateEstimated = 27,
    eErrorRudderBeyondEndstops = 32,
    eErrorDriveTypeNotSet = 33,
    eErrorRudderOutOfRange = 34,
    eErrorRudderFeedbackEndstopRange = 35,
    eErrorRudderNotConfigured = 36,
    eErrorRudderRangeTooSmall = 37,
    eErrorRudderEndstopRange = 38,
    eErrorDriveDirectionWrong = 39,
    eErrorDriveRateSlow = 40,
    eErrorCommissioningNotCompleted = 41,
    eErrorPilotModeNotRecognised = 42,
    eErrorPilotControllerNotConfigured = 43,
    eErrorRudderEndstopsNotEntered = 44,
    eErrorRudderNotMonotonic = 45,
    eErrorCommissioningRudderNotCentral = 49,
    eErrorCommissioningRudderDirection = 50,
    eErrorCommissioningBoatSpeed = 51,
    eErrorCommissioningTimedOut = 52,
    eErrorCommissioningRateRead = 54,  // raised by commissioning; has no text
    eErrorCommissioningUnexpected = 56,
    eErrorSeaTrialNoRudderLimit = 64,
    eErrorSeaTrialRudderNotCentral = 65,
    eErrorSeaTrialNoRateOfTurn = 66,
    eErrorSeaTrialTimedOut = 67,
    eErrorSeaTrialUnexpected = 72,
    eErrorCannotSteerAwa = 81,
    eErrorTest = 99,
};

// How loud an alarm is. 0 keeps it listed without announcing it.
enum eErrorSeverity : int {
    eSeverityGrade = -1,  // ask the alarm handler to grade it from the pilot state
    eSeverityNone = 0,
    eSeverityWarning = 1,
    eSeverityAlarm = 2,
    eSeveritySevere = 3,
};

class Error {
public:
    // The text of a code; empty for a code without one.
    static std::string GetStringForError(eErrorType code);

    static const std::map<eErrorType, std::string> errorStrings;
};
