/*
 * Keeps the baud-rate text of each NMEA 0183 port, read from the configuration's NMEA sections,
 * and hands changed rates to the board request handler. The constructor loads the rates without
 * pushing them and then subscribes to configuration notices. Update reloads them on a matching
 * notice. Readers get either a copy of the whole map or one port's rate read as an integer.
 */
#include "nmea0183/NmeaBaudImplementation.h"

#include "boards/RequestHandler.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "nmea0183/NmeaPortSection.h"

#include <cctype>
#include <charconv>

namespace {
constexpr eConfigId cConfigNmea = static_cast<eConfigId>(7);

// As std::stoi reads base 10 (blanks skipped, an optional sign, digits up to
// the first other character), without throwing.
bool ReadLeadingInt(const std::string& text, int& value)
{
    std::size_t index = 0;
    while (index < text.size() && std::isspace(static_cast<unsigned char>(text[index]))) {
        ++index;
    }
    if (index < text.size() && text[index] == '+') {
        ++index;
        if (index < text.size() && text[index] == '-') {
            return false;
        }
    }
    const char* first = text.data() + index;
    const auto read = std::from_chars(first, text.data() + text.size(), value, 10);
    return read.ec == std::errc();
}
}  // namespace

NmeaBaudImplementation::NmeaBaudImplementation(ConfigManager* configManager, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_configManager(configManager)
{
    LoadConfig(true);
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

NmeaBaudImplementation::~NmeaBaudImplementation()
{
    Unsubscribe();
}

void NmeaBaudImplementation::Update(const DataItem& item)
{
    if (item.m_senderId == eSenderConfigNotice && (item.m_configId == cConfigNmea || item.m_configId == eConfigAll)) {
        LoadConfig(false);
    }
}

void NmeaBaudImplementation::LoadConfig(bool initial)
{
    // Starts from the current map, not an empty one, so a port whose section has gone keeps its
    // last rate.
    std::map<int, std::string> rates = GetBaudRates();
    bool changed = false;
    const ConfigSectionMap sections = m_configManager->GetSectionsForPrefix(Section::cNMEA);
    NmeaPortSection::ForEachPort(sections, [&rates, &changed](int port, const ConfigSection& keys) {
        const auto baud = keys.find(Key::cBaud);
        if (baud == keys.end()) {
            return;
        }
        // Plain text comparison: "4800" and "04800" differ.
        const auto known = rates.find(port);
        // A new port or any text difference marks a change, and the whole map, old entries
        // included, is pushed once.
        if (known == rates.end() || known->second != baud->second) {
            changed = true;
            rates[port] = baud->second;
        }
    });
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        m_baudRates = rates;
    }
    // The initial load only stores the rates; at construction time the link is still empty anyway.
    if (!changed || initial) {
        return;
    }
    std::lock_guard<PriorityInheritanceMutex> link(m_linkMutex);
    if (m_requestHandler) {
        m_requestHandler->UpdateBaudRates(rates);
    }
}

std::map<int, std::string> NmeaBaudImplementation::GetBaudRates()
{
    std::lock_guard<std::mutex> lock(m_mapMutex);
    return m_baudRates;
}

int NmeaBaudImplementation::GetBaudRate(int port)
{
    // The text is copied under the lock and read as a number after it is released. A missing port
    // or unreadable text gives 0. "4800" gives 4800, and "-1" gives -1.
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mapMutex);
        const auto entry = m_baudRates.find(port);
        if (entry == m_baudRates.end()) {
            return 0;
        }
        text = entry->second;
    }
    int rate = 0;
    if (!ReadLeadingInt(text, rate)) {
        EventLogger::Debug("Error parsing NMEA baud rate for port %u", static_cast<unsigned>(port));
        return 0;
    }
    return rate;
}

void NmeaBaudImplementation::SetRequestHandler(RequestHandler* requestHandler)
{
    std::lock_guard<PriorityInheritanceMutex> link(m_linkMutex);
    m_requestHandler = requestHandler;
}
