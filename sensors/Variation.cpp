/*
 * Keeps the magnetic variation used for bearing conversions, computed from a GeographicLib model
 * that is loaded on its own thread. LoadConfig records the wanted name and directory under the
 * mutex and wakes the loader. LoaderThread builds the model outside the mutex, retrying each
 * second while that fails. CalculateVariation evaluates the model only when it matches the wanted
 * settings, and stores the result in a shared atomic that the conversions read.
 */
#include "sensors/Variation.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/SystemPaths.h"
#include "core/SystemUtility.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/MagneticModel.hpp>

#include <cmath>
#include <ctime>
#include <exception>

namespace {
const std::string cDefaultMagModel = "wmm2020";
const std::string cDefaultMagModelDirectory = "autopilot/config/MagModel";
constexpr std::size_t cMaxModelNameLength = 64;

time_t StartOfUtcYear(int year)
{
    struct tm date {};
    date.tm_year = year - 1900;
    date.tm_mday = 1;
    // timegm reads the fields as UTC. With month 0, day 1 and zero time, this is the first second
    // of the given year.
    return timegm(&date);
}

bool ValidPosition(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}
}  // namespace

// Static, so every instance shares one value. It starts at 0, which leaves bearings unchanged
// until the first evaluation.
std::atomic<double> Variation::m_variation{0.0};

Variation::Variation(ConfigManager* configManager, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_modelName(cDefaultMagModel), m_configManager(configManager)
{
    LoadConfig();
    if (m_messageQueue != nullptr) {
        m_messageQueue->Subscribe(eSenderConfigNotice, this);
    }
}

Variation::~Variation()
{
    Unsubscribe();
    StopThread();
}

void Variation::Update(const DataItem& item)
{
    // The model is reloaded with everything else only: a change of the
    // settings area alone does not reach it.
    if (item.m_senderId == eSenderConfigNotice && item.m_configId == eConfigAll) {
        LoadConfig();
    }
}

void Variation::LoadConfig()
{
    std::string name = m_configManager->GetStringValue(Section::cSettings, Key::cMagneticModel);
    if (name.empty()) {
        name = cDefaultMagModel;
    }
    const std::string home = SystemPaths::HomeDirectory();
    // Without a home directory the directory stays empty, which BuildModel reports as no model
    // found.
    const std::string directory = home.empty() ? std::string() : home + "/" + cDefaultMagModelDirectory;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        m_modelName = name;
        m_modelDirectory = directory;
        // The flag is set under the mutex, so the loader's wait predicate sees it even when the
        // notify comes before the wait.
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

std::string Variation::BuildModel(const std::string& name, const std::string& directory,
                                  std::shared_ptr<const GeographicLib::MagneticModel>& model)
{
    // The setting is joined into a path: any other text is a missing model,
    // and no file is looked at for it.
    if (!IsSafeModelName(name) || directory.empty() ||
        !SystemUtility::IsFileExists(directory + "/" + name + ".wmm.cof")) {
        return "No Magnetic Model Found";
    }
    try {
        // The constructor reads the coefficient files and throws on failure. The exception text
        // becomes the returned message, and model stays unset.
        model = std::make_shared<const GeographicLib::MagneticModel>(name, directory,
                                                                     GeographicLib::Geocentric::WGS84());
    } catch (const std::exception& e) {
        return std::string("MagneticVariation: Caught exception: ") + e.what();
    }
    return std::string();
}

bool Variation::LoadModel()
{
    std::string name;
    std::string directory;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        name = m_modelName;
        directory = m_modelDirectory;
        // Already built for the current settings: no files are read, and any failure episode ends.
        if (m_model && name == m_builtName && directory == m_builtDirectory) {
            m_failing = false;
            return true;
        }
    }
    // Another setting begins another episode.
    if (m_failing && (name != m_failingName || directory != m_failingDirectory)) {
        m_failing = false;
    }
    std::shared_ptr<const GeographicLib::MagneticModel> model;
    const std::string failure = BuildModel(name, directory, model);
    if (!failure.empty()) {
        if (!m_failing) {
            EventLogger::Error("%s", failure.c_str());
        }
        m_failing = true;
        m_failingName = name;
        m_failingDirectory = directory;
        return false;
    }
    m_failing = false;
    // The model and the names it was built from change together under one lock, so a reader never
    // pairs new settings with an old model.
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    m_model = std::move(model);
    m_builtName = name;
    m_builtDirectory = directory;
    return true;
}

bool Variation::StartThread()
{
    return StartThreadWith([this] { LoaderThread(); }, "Unable to start the magnetic model thread");
}

void Variation::StopThread()
{
    {
        // Under the mutex, so the thread cannot miss the flag between its test and its wait.
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        running = false;
    }
    m_wake.notify_all();
    Join();
}

void Variation::LoaderThread()
{
    SetThreadName("OVP/MagModel");
    std::unique_lock<PriorityInheritanceMutex> lock(m_mutex);
    while (running) {
        // Cleared before loading, so a LoadConfig that arrives during LoadModel sets it again and
        // the wait returns at once for another pass.
        m_wakeRequested = false;
        lock.unlock();
        const bool loaded = LoadModel();
        lock.lock();
        const auto woken = [this] { return m_wakeRequested || !running; };
        if (loaded) {
            m_wake.wait(lock, woken);
        } else {
            // After a failure, the next attempt comes within one second, or sooner on a new
            // setting or a stop.
            m_wake.wait_for(lock, std::chrono::seconds(1), woken);
        }
    }
}

// Calculation thread: evaluates the loaded model, reads no file.
void Variation::CalculateVariation(double latitude, double longitude, double& variation)
{
    std::shared_ptr<const GeographicLib::MagneticModel> model;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        if (m_modelName == m_builtName && m_modelDirectory == m_builtDirectory) {
            // The shared_ptr copy keeps the model alive while it is evaluated outside the mutex,
            // even if the loader replaces it meanwhile.
            model = m_model;
        }
    }
    if (model) {
        // A NaN or out-of-range position (a bad fix, an unreadable stored
        // position) would give a NaN declination without an exception, and
        // every bearing conversion after it would be NaN.
        if (!ValidPosition(latitude, longitude)) {
            EventLogger::Error("MagneticVariation: Caught exception: position out of range (%f, %f)", latitude,
                               longitude);
        } else {
            try {
                const double declination =
                    EvaluateDeclination(*model, DecimalYear(Clock::System()), latitude, longitude);
                if (std::isfinite(declination)) {
                    m_variation = declination;
                } else {
                    EventLogger::Error("MagneticVariation: Caught exception: declination not finite");
                }
            } catch (const std::exception& e) {
                EventLogger::Error("MagneticVariation: Caught exception: %s", e.what());
            }
        }
    }
    // On every failure path the caller gets the last good variation, or 0 before the first.
    variation = m_variation;
}

double Variation::EvaluateDeclination(const GeographicLib::MagneticModel& model, double decimalYear,
                                      double latitude, double longitude)
{
    double east = 0.0, north = 0.0, up = 0.0;
    model(decimalYear, latitude, longitude, 0.0, east, north, up);
    double horizontal = 0.0, total = 0.0, declination = 0.0, inclination = 0.0;
    GeographicLib::MagneticModel::FieldComponents(east, north, up, horizontal, total, declination, inclination);
    return declination;
}

Angle Variation::ConvertTrueToMagnetic(const Angle& bearing)
{
    // An easterly variation is subtracted: 100 true with a variation of 5 gives 95 magnetic.
    return bearing - m_variation.load();
}

Angle Variation::ConvertMagneticToTrue(const Angle& bearing)
{
    return bearing + m_variation.load();
}

double Variation::DecimalYear(Clock::SystemTime time)
{
    const time_t seconds = Clock::SystemTime::clock::to_time_t(time);
    struct tm date {};
    gmtime_r(&seconds, &date);
    const int year = date.tm_year + 1900;
    const double yearStart = static_cast<double>(StartOfUtcYear(year));
    const double yearEnd = static_cast<double>(StartOfUtcYear(year + 1));
    const double now = std::chrono::duration<double>(time.time_since_epoch()).count();
    // The year plus the elapsed fraction of that UTC year, using the year's own length, so leap
    // years count; halfway through a 365-day year adds 0.5.
    return year + (now - yearStart) / (yearEnd - yearStart);
}

bool Variation::IsSafeModelName(const std::string& name)
{
    if (name.empty() || name.size() > cMaxModelNameLength) {
        return false;
    }
    // Only letters, digits, '_' and '-' pass, so the name cannot add a path separator or ".." to
    // the joined file path.
    for (const char c : name) {
        // ASCII only, whatever the locale.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}
