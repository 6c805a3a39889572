/*
 * Keeps time windows of samples per field and packed sender and answers their means. Float filters
 * average arithmetically; angle filters average unit vectors, then fold the result into 0..360 or
 * -180..180. One mutex guards the table and is held for each whole public operation. Filters prune
 * samples older than their window against Clock::Steady on every feed and read. LoadConfig
 * rebuilds the table from the built-in filters plus the damping section, at construction and again
 * on each config notice for area 4 or all areas.
 */
#include "core/DampingManagerImplementation.h"

#include "core/ConfigNames.h"
#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/DataElement.h"
#include "core/EventLogger.h"
#include "core/StringUtility.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <typeinfo>
#include <vector>

namespace {
constexpr double cDampingManagerRadiansPerDegree = 0.017453292519943295;
constexpr double cDampingManagerDegreesPerRadian = 57.29577951308232;

constexpr eSenderId cConfigNoticeSender = eSenderConfigNotice;
constexpr eConfigId cDampingArea = static_cast<eConfigId>(4);

// An angle holding exactly these degrees (no wrapping) and no Cartesian cache.
Angle UnwrappedAngle(double degrees)
{
    Angle angle(0.0);
    angle += degrees;
    return angle;
}

// Seconds from the settings to whole milliseconds, truncated toward zero. A
// value beyond the 32-bit range saturates instead of overflowing the cast.
std::chrono::milliseconds SecondsSettingToWindow(double seconds, double defaultSeconds)
{
    // A NaN would fail both range checks and make the cast undefined, so it takes the default
    // instead; infinities saturate through the checks below.
    if (std::isnan(seconds)) {
        seconds = defaultSeconds;
    }
    const double ms = std::trunc(seconds * 1000.0);
    // Example: 2.5 s gives 2500 ms; 1e7 s gives 1e10 ms, which saturates to 2147483647 ms.
    if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::chrono::milliseconds(std::numeric_limits<int32_t>::max());
    }
    if (ms <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::chrono::milliseconds(std::numeric_limits<int32_t>::min());
    }
    return std::chrono::milliseconds(static_cast<int32_t>(ms));
}

// Leading number with automatic base (0x hex, leading 0 octal), leading blanks
// allowed, trailing text ignored. False when there is no number or it is out
// of [low, high].
bool ParseLeadingNumber(const std::string& text, long long low, long long high, long long& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so a stale ERANGE left by an earlier call would
    // otherwise reject a good number.
    errno = 0;
    // Base 0 reads "0x1F" as 31 and "010" as 8; "12abc" reads 12.
    const long long parsed = std::strtoll(start, &end, 0);
    if (end == start || errno == ERANGE || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}
}  // namespace

// ---------------------------------------------------------------- filters

DampingFilter::DampingFilter(eFieldId field, std::chrono::milliseconds window)
    : m_dampingTime(window), m_field(field)
{
}

DampingFilter::TimePoint DampingFilter::GetTime()
{
    if (m_samples.empty()) {
        // The earliest possible time point stands for the absence of any sample.
        return TimePoint::min();
    }
    return m_samples.back().stamp;
}

void DampingFilter::AddSample(double value, TimePoint stamp)
{
    m_samples.push_back(Sample{value, stamp});
}

void DampingFilter::Prune()
{
    // Compared as elapsed time in ns so that a window from the settings near
    // the limits of its type cannot overflow the time arithmetic.
    constexpr long long cNsPerMs = 1000000;
    const long long windowMs = m_dampingTime.count();
    // A window too large to express in ns keeps every sample; one too negative drops them all.
    if (windowMs > std::numeric_limits<long long>::max() / cNsPerMs) {
        return;
    }
    if (windowMs < std::numeric_limits<long long>::min() / cNsPerMs) {
        m_samples.clear();
        return;
    }
    // Example: a 5000 ms window is 5e9 ns, so a sample 5.0000001 s old is dropped and one exactly
    // 5 s old stays. Element stamps are compared with Clock::Steady, so they must share its time
    // base.
    const long long windowNs = windowMs * cNsPerMs;
    const TimePoint now = Clock::Steady();
    // Stops at the first sample young enough; samples behind it are not examined.
    while (!m_samples.empty() &&
           std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_samples.front().stamp).count() > windowNs) {
        m_samples.pop_front();
    }
}

std::string DampingFilter::RenderDamped(double value, bool asAngle)
{
    if (!std::isfinite(value)) {
        // An empty filter yields NaN, which renders as "n/a" instead of a number.
        return "n/a";
    }
    if (asAngle) {
        // The angle is rebuilt unwrapped, so a -90 from a 180-range filter displays as -90.
        return AngleDataElement(m_field, UnwrappedAngle(value), GetTime(), true).ToString();
    }
    return FloatDataElement(m_field, value, GetTime(), true).ToString();
}

void AngleDampingFilter::Damp(DataElement* element)
{
    if (element == nullptr) {
        return;
    }
    try {
        // A reference dynamic_cast throws bad_cast on a non-angle element, which is logged at
        // debug level; no sample is added and Prune is skipped.
        const auto& angleElement = dynamic_cast<const AngleDataElement&>(*element);
        const double degrees = angleElement.GetAngleData().Degrees();
        if (std::isfinite(degrees)) {
            // Example: a reading of -30 is stored as 330, so every stored sample lies in 0..360.
            AddSample(Angle(degrees).Degrees(), element->m_timestamp);
        }
        // Runs even when a non-finite reading was skipped, so stale samples still age out.
        Prune();
    } catch (const std::bad_cast&) {
        EventLogger::Debug("Bad cast in angle damping filter");
    } catch (const std::exception&) {
        EventLogger::Error("Unexpected argument to damping filter");
    }
}

std::string AngleDampingFilter::GetDampedString()
{
    return RenderDamped(GetDampedAngle().Degrees(), true);
}

Angle AngleDampingFilter::DirectionCosineMethod()
{
    Prune();
    if (m_samples.empty()) {
        return Angle();
    }
    double y = 0.0;
    double x = 0.0;
    for (const Sample& sample : m_samples) {
        y += std::sin(sample.value * cDampingManagerRadiansPerDegree);
        x += std::cos(sample.value * cDampingManagerRadiansPerDegree);
    }
    // Example: samples 350 and 10 give sines summing to 0 and a positive cosine sum, so the mean
    // is 0 rather than the arithmetic 180.
    return Angle(std::atan2(y, x) * cDampingManagerDegreesPerRadian);
}

Angle AngleDampingFilter::MitsutaMethod()
{
    Prune();
    if (m_samples.empty()) {
        return Angle();
    }
    double previous = m_samples.front().value;
    double unwrapped = previous;
    double sum = 0.0;
    for (const Sample& sample : m_samples) {
        // Each step is taken the short way round. Example: 350 then 10 steps -340, corrected to
        // +20, so the unwrapped value is 370 and the mean is (350+370)/2 = 360.
        double step = sample.value - previous;
        if (step < -180.0) {
            step += 360.0;
        } else if (step > 180.0) {
            step -= 360.0;
        }
        unwrapped += step;
        sum += unwrapped;
        previous = sample.value;
    }
    return Angle(sum / static_cast<double>(m_samples.size()));
}

Angle Angle360DampingFilter::GetDampedAngle()
{
    // A mean a hair below 0 wraps to 360.0 in the first pass; the second pass
    // makes that 0.
    return Angle(DirectionCosineMethod().Degrees());
}

double Angle360DampingFilter::GetDampedFloat()
{
    return GetDampedAngle().Degrees();
}

Angle Angle180DampingFilter::GetDampedAngle()
{
    double degrees = DirectionCosineMethod().Degrees();
    // Normalises into 0..360 first; a NaN fails every comparison and passes through unchanged.
    if (degrees < 0.0) {
        degrees += 360.0;
    } else if (degrees > 360.0) {
        degrees -= 360.0;
    } else if (degrees == 360.0) {
        degrees = 0.0;
    }
    // Example: 270 becomes -90, while 180 stays 180, which keeps the range at -180 < degrees <=
    // 180.
    if (degrees > 180.0) {
        degrees -= 360.0;
    }
    return UnwrappedAngle(degrees);
}

double Angle180DampingFilter::GetDampedFloat()
{
    return GetDampedAngle().Degrees();
}

void FloatDampingFilter::Damp(DataElement* element)
{
    if (element == nullptr) {
        return;
    }
    // Any element kind is read as a float; non-finite readings are not sampled.
    const double value = element->GetFloatData();
    if (std::isfinite(value)) {
        AddSample(value, element->m_timestamp);
    }
    Prune();
}

Angle FloatDampingFilter::GetDampedAngle()
{
    // Lets a float filter answer an angle query, holding its arithmetic mean as an angle.
    return Angle(GetDampedFloat());
}

double FloatDampingFilter::GetDampedFloat()
{
    Prune();
    if (m_samples.empty()) {
        // NaN marks the empty window; the Retrieve methods turn it into a false result through
        // isfinite.
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sum = 0.0;
    for (const Sample& sample : m_samples) {
        sum += sample.value;
    }
    return sum / static_cast<double>(m_samples.size());
}

std::string FloatDampingFilter::GetDampedString()
{
    return RenderDamped(GetDampedFloat(), false);
}

// ---------------------------------------------------------------- service

DampingManagerImplementation::DampingManagerImplementation(ConfigManager* config, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_configManager(config)
{
    // The table is loaded before subscribing, so it exists before any notice can trigger a reload.
    LoadConfig();
    if (m_messageQueue != nullptr) {
        m_messageQueue->Subscribe(cConfigNoticeSender, this);
    }
}

DampingManagerImplementation::~DampingManagerImplementation()
{
    // Runs in the destructor body, before any member is destroyed.
    Unsubscribe();
}

void DampingManagerImplementation::Update(const DataItem& item)
{
    // Other senders and other areas are ignored.
    if (item.m_senderId == cConfigNoticeSender &&
        (item.m_configId == cDampingArea || item.m_configId == eConfigAll)) {
        LoadConfig();
    }
}

void DampingManagerImplementation::AddAngle360DampingFilter(eFieldId field, unsigned short sender,
                                                            std::chrono::milliseconds window)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // Assignment replaces any existing filter, discarding its kind and samples.
    m_filters[FilterKey(field, sender)] = std::make_unique<Angle360DampingFilter>(field, window);
}

void DampingManagerImplementation::AddFloatDampingFilter(eFieldId field, unsigned short sender,
                                                         std::chrono::milliseconds window)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_filters[FilterKey(field, sender)] = std::make_unique<FloatDampingFilter>(field, window);
}

void DampingManagerImplementation::ClearFilter(eFieldId field, unsigned short sender)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    const auto filter = m_filters.find(FilterKey(field, sender));
    if (filter != m_filters.end()) {
        filter->second->ClearSamples();
    }
}

void DampingManagerImplementation::DampData(unsigned short sender, DataElement* element)
{
    if (element == nullptr) {
        return;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // The key takes the element's own field, so one element feeds at most one filter.
    const auto filter = m_filters.find(FilterKey(element->m_fieldId, sender));
    if (filter != m_filters.end()) {
        filter->second->Damp(element);
    }
}

void DampingManagerImplementation::DeleteFilterByField(eFieldId field)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // Keys sort by field and then by unsigned sender, so (field, 0) is where this field's range
    // starts; erasing continues until the field changes.
    auto filter = m_filters.lower_bound(FilterKey(field, 0));
    while (filter != m_filters.end() && filter->first.first == field) {
        filter = m_filters.erase(filter);
    }
}

bool DampingManagerImplementation::RetrieveDampedAngle(eFieldId field, unsigned short sender, Angle& value)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    const auto filter = m_filters.find(FilterKey(field, sender));
    if (filter == m_filters.end()) {
        return false;
    }
    // Any filter kind answers both queries; a float filter turns its mean into an angle.
    value = filter->second->GetDampedAngle();
    return std::isfinite(value.Degrees());
}

bool DampingManagerImplementation::RetrieveDampedFloat(eFieldId field, unsigned short sender, double& value)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    const auto filter = m_filters.find(FilterKey(field, sender));
    if (filter == m_filters.end()) {
        return false;
    }
    value = filter->second->GetDampedFloat();
    return std::isfinite(value);
}

void DampingManagerImplementation::WithFilters(const std::function<void(FilterTable&)>& visit)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    visit(m_filters);
}

void DampingManagerImplementation::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Damping module");

    // The fallbacks used without a config store, 10,000,000 ms, equal the 10000 s default used
    // with one.
    std::chrono::milliseconds twdWindow(10000000);
    std::chrono::milliseconds speedWindow(10000000);
    ConfigSection entries;
    if (m_configManager != nullptr) {
        constexpr double cDefaultSeconds = 10000.0;
        // GetDoubleValue returns the default for absent or unreadable text; the second default
        // only replaces a NaN that was parsed from text such as "nan".
        twdWindow = SecondsSettingToWindow(
            m_configManager->GetDoubleValue(Section::cWind, Key::cWindDamping, cDefaultSeconds), cDefaultSeconds);
        speedWindow = SecondsSettingToWindow(
            m_configManager->GetDoubleValue(Section::cWind, Key::cSpeedDamping, cDefaultSeconds), cDefaultSeconds);
        // All settings are read before locking, so m_mutex is never held across a call into the
        // config store.
        entries = m_configManager->GetSection(Section::cDamping);
    }

    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // Every reload drops all filters, including those added through the Add methods, together with
    // their samples.
    m_filters.clear();

    using std::chrono::milliseconds;
    const auto add = [this](unsigned field, unsigned short sender, std::unique_ptr<DampingFilter> filter) {
        m_filters[FilterKey(static_cast<eFieldId>(field), sender)] = std::move(filter);
    };
    const auto F = [](unsigned field) { return static_cast<eFieldId>(field); };
    add(0x1500, cPilotSenderAddress, std::make_unique<Angle360DampingFilter>(F(0x1500), milliseconds(5000)));
    add(0x1302, cPilotSenderAddress, std::make_unique<Angle180DampingFilter>(F(0x1302), milliseconds(5000)));
    add(0x1322, cPilotSenderAddress, std::make_unique<Angle180DampingFilter>(F(0x1322), milliseconds(5000)));
    add(0x1327, cPilotSenderAddress, std::make_unique<Angle360DampingFilter>(F(0x1327), twdWindow));
    add(0x1320, cPilotSenderAddress, std::make_unique<FloatDampingFilter>(F(0x1320), speedWindow));
    add(0x1202, cPilotSenderAddress, std::make_unique<FloatDampingFilter>(F(0x1202), speedWindow));
    add(0x0711, cPilotSenderAddress, std::make_unique<FloatDampingFilter>(F(0x0711), milliseconds(10000)));
    add(0x1836, 0x1E00, std::make_unique<FloatDampingFilter>(F(0x1836), milliseconds(5000)));

    // Entries are applied after the built-in filters and in key order, so they can change a
    // built-in window or remove a built-in filter.
    for (const auto& entry : entries) {
        ApplyConfigEntry(entry.first, entry.second);
    }
}

// Key "field:sender[:kind]", value the window in ms. Called with m_mutex held.
void DampingManagerImplementation::ApplyConfigEntry(const std::string& key, const std::string& value)
{
    // Example: key "0x0800:0x0100:1" with value "2000" adds a -180..180 angle filter with a 2 s
    // window; a third part of "0" gives a 0..360 filter, and no third part gives a float filter.
    const std::vector<std::string> parts = string_split(key, ':');
    if (parts.size() < 2) {
        return;
    }
    long long field = 0;
    long long sender = 0;
    long long windowMs = 0;
    if (!ParseLeadingNumber(parts[0], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                            field) ||
        !ParseLeadingNumber(parts[1], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                            sender) ||
        !ParseLeadingNumber(value, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                            windowMs)) {
        // A bad field, sender or window leaves the table unchanged for this entry.
        EventLogger::Error("Invalid damping configuration");
        return;
    }
    // Both numbers are cut to 16 bits: "-1" becomes 0xFFFF and 0x10005 becomes 5, so distinct keys
    // can meet, and the one applied later wins.
    const auto fieldId = static_cast<eFieldId>(static_cast<uint16_t>(field & 0xFFFF));
    const auto packedSender = static_cast<unsigned short>(sender & 0xFFFF);
    const std::chrono::milliseconds window(windowMs);
    const FilterKey filterKey(fieldId, packedSender);

    const auto existing = m_filters.find(filterKey);
    if (existing != m_filters.end()) {
        // An existing filter keeps its kind and samples; only the window moves.
        if (windowMs > 0) {
            existing->second->SetDampingTime(window);
        } else {
            m_filters.erase(existing);
        }
        return;
    }
    // A non-positive window for a key with no filter adds nothing.
    if (windowMs <= 0) {
        return;
    }
    if (parts.size() == 2) {
        m_filters[filterKey] = std::make_unique<FloatDampingFilter>(fieldId, window);
    } else if (parts[2] == "0") {
        m_filters[filterKey] = std::make_unique<Angle360DampingFilter>(fieldId, window);
    } else {
        m_filters[filterKey] = std::make_unique<Angle180DampingFilter>(fieldId, window);
    }
}
