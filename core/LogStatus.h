#pragma once
#include <string>

// State of the data log, published as an integer on field 0x1A20. It lives in
// core because the value display texts name it too.
enum eLogStatus {
    eLogInactive = 0,
    eLogNoDevice = 1,
    eLogPermissionDenied = 2,
    eLogLogging = 3,
    eLogLoggingToUSB = 4,
};

// Display text of a status; any value outside the enumeration reads "Inactive".
std::string LogStatusText(int status);
