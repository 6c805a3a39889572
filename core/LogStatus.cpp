/*
 * Maps a log status integer to its display text, giving "Inactive" for eLogInactive and for any
 * unknown value.
 */
#include "core/LogStatus.h"

std::string LogStatusText(int status)
{
    switch (status) {
    case eLogNoDevice:
        return "No Device Detected";
    case eLogPermissionDenied:
        return "Permission Denied";
    case eLogLogging:
        return "Logging";
    case eLogLoggingToUSB:
        return "Logging to USB";
    default:
        return "Inactive";
    }
}
