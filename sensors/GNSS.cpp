/*
 * Reads the active GNSS input's position, fix time, integrity, satellite count, speed and course
 * over ground from the data store, and formats degrees as text. GNSS owns its inputs through
 * m_sources. LoadConfig rebuilds them and reloads the last known position from the settings, all
 * under the module mutex. GetPosition runs under that same mutex: it keeps each good fix as the
 * new default position and publishes it on the pilot link, at fields offset by the input index.
 * NMEA 2000 inputs first look up their device address and report nothing found when that fails.
 */
#include "sensors/GNSS.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/EventLogger.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>

namespace {
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr eConfigId cGNSSArea = static_cast<eConfigId>(13);
constexpr int cMaxAgeMs = 5000;

constexpr eFieldId cLatitude = eFieldId(0x100);
constexpr eFieldId cLongitude = eFieldId(0x101);
constexpr eFieldId cSpeedOverGround = eFieldId(0x103);
constexpr eFieldId cCourseOverGround = eFieldId(0x104);
constexpr eFieldId cFixTime = eFieldId(0x106);
constexpr eFieldId cIntegrity = eFieldId(0x145);
constexpr eFieldId cSatellites = eFieldId(0x146);
// Published per active input i: base + 16 * i.
constexpr unsigned cPublishedLatitude = 0x2011;
constexpr unsigned cPublishedLongitude = 0x2012;
constexpr unsigned cPublishedFixTime = 0x2016;
// For example, input 2 gives an offset of 0x20, so latitude goes to 0x2031, longitude to 0x2032
// and fix time to 0x2036.
constexpr unsigned cPublishedInputStep = 0x10;

// A whole number read from the store; a value published unset (NaN) is no
// number, and its integer reading would be the smallest int.
bool RetrieveWholeNumber(DataStore* store, eFieldId field, unsigned short address, int& value)
{
    std::shared_ptr<DataElement> element;
    // A missing element, one older than 5000 ms and a NaN value all fail and leave value
    // untouched, so the caller's fallback applies.
    if (!store->RetrieveDataElement(field, address, element, cMaxAgeMs) || !element ||
        !std::isfinite(element->GetFloatData())) {
        return false;
    }
    value = element->GetIntegerData();
    return true;
}

bool IsPosition(double latitude, double longitude)
{
    // The bounds are inclusive: 90 and 180 pass, while 90.0001 fails.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

// Degrees stay doubles throughout: no integer conversion that a corrupt
// value could overflow.
std::string DegreesAndMinutes(double value, double wholeDegrees, double minutes, bool latitude,
                              int minuteDecimals, int minuteWidth)
{
    if (!std::isfinite(value)) {
        return "n/a";
    }
    // The sign of wholeDegrees is dropped here; the hemisphere letter, taken from value's sign,
    // carries it.
    double degrees = std::fabs(wholeDegrees);
    // Minutes as they will print; 59.9999996 would print as 60.000.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", minuteDecimals, std::fabs(minutes));
    // Reading the printed text back gives the minutes exactly as they will be shown after
    // rounding.
    double shownMinutes = std::strtod(text, nullptr);
    if (shownMinutes >= 60.0) {
        // Carry into the degrees: 12 degrees with minutes that round to 60.000 prints as 13
        // degrees 00.000.
        degrees += 1.0;
        shownMinutes -= 60.0;
    }
    std::ostringstream out;
    // Latitude degrees are zero-padded to two digits and longitude to three (5 prints as "05" or
    // "005"). The degree sign is written as the HTML entity.
    out << std::fixed << std::setfill('0') << std::setprecision(0) << std::setw(latitude ? 2 : 3) << degrees
        << "&deg;" << std::setprecision(minuteDecimals) << std::setw(minuteWidth) << shownMinutes;
    if (latitude) {
        // -0.0 does not compare less than zero, so it prints with N (or E, below), like any zero
        // or positive value.
        out << (value < 0 ? 'S' : 'N');
    } else {
        out << (value < 0 ? 'W' : 'E');
    }
    return out.str();
}
}  // namespace

GNSSSource::GNSSSource(DataStore* dataStore, SourceDescriptor input) : m_dataStore(dataStore), m_input(std::move(input))
{
}

GNSSSource::~GNSSSource() = default;

bool GNSSSource::GetPosition(LatLongDistributionData& data)
{
    return ReadPosition(data);
}

bool GNSSSource::GetSOGCOG(double& sog, Angle& cog)
{
    return ReadSOGCOG(sog, cog);
}

bool GNSSSource::ReadPosition(LatLongDistributionData& data)
{
    const unsigned short address = m_input.Address();
    if (!m_dataStore->RetrieveFloatData(cLatitude, address, data.latitude, cMaxAgeMs)) {
        // Each missing field gets its own not-found value: NaN, a fix time of 0, and -1 for
        // integrity and satellites. These are the same values NothingFound writes.
        data.latitude = cNaN;
    }
    if (!m_dataStore->RetrieveFloatData(cLongitude, address, data.longitude, cMaxAgeMs)) {
        data.longitude = cNaN;
    }
    if (!RetrieveWholeNumber(m_dataStore, cFixTime, address, data.fixTime)) {
        data.fixTime = 0;
    }
    if (!RetrieveWholeNumber(m_dataStore, cIntegrity, address, data.integrity)) {
        data.integrity = -1;
    }
    if (!RetrieveWholeNumber(m_dataStore, cSatellites, address, data.satellites)) {
        data.satellites = -1;
    }
    // A finite pair outside the globe is a corrupt fix, not a position.
    return IsPosition(data.latitude, data.longitude);
}

bool GNSSSource::ReadSOGCOG(double& sog, Angle& cog)
{
    const unsigned short address = m_input.Address();
    // A miss sets sog to NaN, but the result reflects only the course read, so true can come with
    // a NaN speed.
    if (!m_dataStore->RetrieveFloatData(cSpeedOverGround, address, sog, cMaxAgeMs)) {
        sog = cNaN;
    }
    // A miss leaves the course unset.
    return m_dataStore->RetrieveAngleData(cCourseOverGround, address, cog, cMaxAgeMs);
}

void GNSSSource::NothingFound(LatLongDistributionData& data)
{
    data.latitude = cNaN;
    data.longitude = cNaN;
    data.fixTime = 0;
    data.integrity = -1;
    data.satellites = -1;
}

bool N2KGNSSSource::GetPosition(LatLongDistributionData& data)
{
    // When the device address lookup fails, the store is not read and every field gets its
    // not-found value.
    if (!m_input.LookUpDeviceAddress()) {
        NothingFound(data);
        return false;
    }
    return ReadPosition(data);
}

bool N2KGNSSSource::GetSOGCOG(double& sog, Angle& cog)
{
    if (!m_input.LookUpDeviceAddress()) {
        sog = cNaN;
        // Unlike a miss in ReadSOGCOG, this path resets cog to a default-constructed Angle.
        cog = Angle();
        return false;
    }
    return ReadSOGCOG(sog, cog);
}

GNSS::GNSS(ConfigManager* config, DataStore* dataStore, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus),
      m_configManager(config),
      m_dataStore(dataStore),
      m_sources(SourceSettings{Section::cGNSS, Key::cGNSSInputs, GNSSConstants::cGNSSSource, 0, cGNSSArea})
{
    LoadConfig();
    // With no bus the module never subscribes, and GetPosition still reads positions but publishes
    // nothing.
    if (m_messageQueue != nullptr) {
        m_messageQueue->Subscribe(eSenderConfigNotice, this);
    }
}

GNSS::~GNSS()
{
    Unsubscribe();
}

void GNSS::Update(const DataItem& item)
{
    if (m_sources.Settings().IsReloadNotice(item)) {
        LoadConfig();
    }
}

void GNSS::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for GNSS module");
    // The second callable runs last, still under the mutex, so a read never sees the new inputs
    // with the old default position.
    m_sources.Rebuild(
        m_configManager, [this](const SourceDescriptor& input) { return BuildSource(input); },
        [this] {
            // Forgets the last fix until the next good one.
            m_defaultLatitude =
                m_configManager->GetDoubleValue(Section::cLastKnownPosition, Key::cLatitude, cFixedDefaultLatitude);
            m_defaultLongitude = m_configManager->GetDoubleValue(Section::cLastKnownPosition, Key::cLongitude,
                                                                 cFixedDefaultLongitude);
        });
}

std::unique_ptr<GNSSSource> GNSS::BuildSource(const SourceDescriptor& input)
{
    // Fastnet, NMEA 0183 and Processor inputs share the plain reader; only NMEA 2000 needs the
    // device lookup. Other gives no source, so GetPosition returns false.
    switch (input.Network()) {
    case SourceNetwork::Fastnet:
    case SourceNetwork::Nmea0183:
    case SourceNetwork::Processor:
        return std::make_unique<GNSSSource>(m_dataStore, input);
    case SourceNetwork::Nmea2000:
        return std::make_unique<N2KGNSSSource>(m_dataStore, input);
    case SourceNetwork::Other:
        break;
    }
    return nullptr;
}

// Calculation thread, once a second.
bool GNSS::GetPosition(LatLongDistributionData& data)
{
    return m_sources.WithActive([&](GNSSSource* source) {
        if (source == nullptr || !source->GetPosition(data)) {
            return false;
        }
        // Only a fix that passed the globe check replaces the default position.
        m_defaultLatitude = data.latitude;
        m_defaultLongitude = data.longitude;

        if (m_messageQueue == nullptr) {
            return true;
        }
        // The offset uses the reading source's own input index, so the published fields follow
        // whichever input is active.
        const unsigned offset = cPublishedInputStep * static_cast<unsigned>(source->Input().input);
        DataItem item(cPilotSenderAddress, eLinkPilot, this, eConfigNone);
        item.AddFloatDataElement(static_cast<eFieldId>(cPublishedLatitude + offset), data.latitude, true);
        item.AddFloatDataElement(static_cast<eFieldId>(cPublishedLongitude + offset), data.longitude, true);
        item.AddIntegerDataElement(static_cast<eFieldId>(cPublishedFixTime + offset), data.fixTime, true);
        m_messageQueue->PublishData(std::move(item));
        return true;
    });
}

void GNSS::GetDefaultPosition(double& latitude, double& longitude)
{
    // Under the module mutex, so the pair is never half written.
    m_sources.WithActive([&](GNSSSource*) {
        // The source is ignored; the call exists only for the lock, and it still copies the pair
        // when the active input has no source.
        latitude = m_defaultLatitude;
        longitude = m_defaultLongitude;
    });
}

void GNSS::GetSOGCOG(double& sog, Angle& cog)
{
    // The result is dropped: when the active input has no source, sog and cog keep whatever the
    // caller passed in.
    m_sources.ReadActive([&](GNSSSource& source) { return source.GetSOGCOG(sog, cog); });
}

std::string GNSS::ToString(double degrees, bool latitude)
{
    // trunc keeps the sign: -37.5 gives whole -37 and minutes -30, which prints as 37 degrees
    // 30.000 S.
    const double whole = std::trunc(degrees);
    return DegreesAndMinutes(degrees, whole, (degrees - whole) * 60.0, latitude, 3, 8);
}

std::string GNSS::ToNMEAString(double value, bool latitude)
{
    // The value is NMEA ddmm.mm: 3730.50 gives whole 37 and minutes 30.50, and -3730.50 gives -37
    // and -30.50, printed as S.
    const double whole = std::trunc(value / 100.0);
    return DegreesAndMinutes(value, whole, value - whole * 100.0, latitude, 2, 6);
}
