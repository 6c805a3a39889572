/*
 * Turns a packed unit number (sender in the high byte, instance in the low byte) into a network
 * address and, for displays, a serial. Board addresses come straight from NetworkUtils. Display
 * details come from an in-memory map that RegisterDisplay fills. When the map has no entry, the
 * display section of the configuration is scanned and any hit is cached. FindDisplay is the one
 * path for display look-ups: it checks the map under the mutex, drops the lock for the
 * configuration read, then locks again to insert without overwriting.
 */
#include "boards/DeviceManagerImplementation.h"

#include "boards/NetworkUtils.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/FieldLookup.h"
#include "core/StringUtility.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {
// The leading decimal integer of the text; false when there is none or it does
// not fit an int.
bool LeadingInt(const std::string& text, int& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno only when it fails, so errno is cleared first; a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    // Example: "17" gives 17, and "23abc" gives 23. "x" leaves end at begin. A long beyond int's
    // range is refused where long is wider than int.
    if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// Displays get their addresses by registration, boards by their sender.
bool IsDisplay(unsigned short unit)
{
    // Only the high byte, the sender, decides; the instance in the low byte plays no part.
    switch (unit >> 8) {
    case 6:   // OVP2 ANA
    case 7:   // OVP2 Q7X0
    case 8:   // OVP2 MFD
    case 17:  // KRB2 Board
    case 22:  // QXD
    case 32:  // Pilot Head Display
        return true;
    default:
        return false;
    }
}
}  // namespace

DeviceManagerImplementation::DeviceManagerImplementation(ConfigManager* config) : m_config(config) {}

std::string DeviceManagerImplementation::GetDeviceAddress(unsigned short unit)
{
    // An unknown display yields an empty string rather than a derived address.
    if (IsDisplay(unit)) {
        return GetDisplayAddress(unit);
    }
    return NetworkUtils::GetBoardIPAddress(unit);
}

std::string DeviceManagerImplementation::GetDisplaySerial(unsigned short unit)
{
    EthernetDeviceDetails details;
    return FindDisplay(unit, details) ? details.serial : std::string();
}

std::string DeviceManagerImplementation::GetDisplayAddress(unsigned short unit)
{
    EthernetDeviceDetails details;
    return FindDisplay(unit, details) ? details.address : std::string();
}

void DeviceManagerImplementation::RegisterDisplay(unsigned short unit, EthernetDeviceDetails details)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // operator[] overwrites, so the latest registration replaces any earlier or loaded entry.
    m_displays[unit] = std::move(details);
}

bool DeviceManagerImplementation::FindDisplay(unsigned short unit, EthernetDeviceDetails& details)
{
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        const auto known = m_displays.find(unit);
        if (known != m_displays.end()) {
            details = known->second;
            return true;
        }
    }
    EthernetDeviceDetails loaded;
    if (!LoadDisplayFromDatabase(unit, loaded)) {
        return false;
    }
    // A registration that arrived during the load is newer than the stored
    // entry, so the load fills only a gap.
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // emplace keeps an entry that RegisterDisplay stored while the lock was released, and the
    // loaded one is then dropped. Either way, details is copied from whatever the map now holds.
    details = m_displays.emplace(unit, std::move(loaded)).first->second;
    return true;
}

bool DeviceManagerImplementation::LoadDisplayFromDatabase(unsigned short unit, EthernetDeviceDetails& details)
{
    // Entries with fewer than two comma pieces, or whose address does not split into four dot
    // parts, are skipped and the scan goes on.
    for (const auto& entry : m_config->GetSection(Section::cDisplay)) {
        const std::vector<std::string> pieces = string_split(entry.second, ',');
        if (pieces.size() < 2) {
            continue;
        }
        const std::string& address = pieces[0];
        const std::vector<std::string> octets = string_split(address, '.');
        if (octets.size() != 4) {
            continue;
        }
        // Example: an entry at a.b.c.23 matches when PackSender of the serial's sender and
        // instance 23 equals unit.
        const eSenderId sender = Sender::GetSenderIdFromString(string_tolower(entry.first));
        int instance = 0;
        if (!LeadingInt(octets[3], instance)) {
            return false;
        }
        if (PackSender(sender, static_cast<eSenderInstance>(instance)) == unit) {
            details.address = address;
            // The serial is the configuration key as stored, not the lowercased form used to find
            // the sender.
            details.serial = entry.first;
            return true;
        }
    }
    return false;
}
