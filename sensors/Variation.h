#pragma once
#include "core/Angle.h"
#include "core/Clock.h"
#include "core/IDataItemObserver.h"
#include "core/IThread.h"
#include "core/PriorityInheritanceCondition.h"
#include "core/PriorityInheritanceMutex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class ConfigManager;
class DataItem;
namespace GeographicLib {
class MagneticModel;
}

// The system's magnetic variation (declination, east positive) from a
// geomagnetic model on disk, and the true/magnetic conversions that use it.
//
// The model files are read on the variation's own thread (a normal one, named
// "OVP/MagModel"), never on the calculation thread: CalculateVariation
// evaluates the model built for the current setting, and while there is none
// it keeps the last good value and wakes the loader. A missing or unreadable
// model is retried once a second with one Error line per episode (the first
// failure after a success, a start or a change of setting).
//
// Threads: LoadConfig and Update on the bus thread (LoadConfig also in the
// constructor); CalculateVariation on the calculation thread; LoadModel on the
// variation's thread (or a test's); the conversions and m_variation on any
// thread. m_mutex guards the wanted (name, directory), the built model's handle
// and the (name, directory) it was built from; it is never held while a file
// is read or the model evaluated. m_failing belongs to the loading thread.
class Variation : IDataItemObserver, public IThread {
public:
    Variation(ConfigManager* configManager, MessageQueue<DataItem>* bus);
    ~Variation() override;

    void Update(const DataItem& item) override;
    // Takes the setting; reads no file.
    void LoadConfig();

    // Evaluates the model at the position and the current UT date, stores the
    // declination in m_variation when it is finite, and gives back
    // m_variation (the last good value after any failure, 0.0 before the
    // first success). Reads no file.
    void CalculateVariation(double latitude, double longitude, double& variation);

    // One pass of the loader: builds the model of the current setting unless
    // it is built already. True when a model for the setting is there.
    bool LoadModel();

    // The loader thread: LoadModel when woken, and once a second while it fails.
    bool StartThread() override;
    void StopThread() override;

    static Angle ConvertTrueToMagnetic(const Angle& bearing);
    static Angle ConvertMagneticToTrue(const Angle& bearing);

    // Declination of the model at a decimal year and a position, height 0 m;
    // NaN for a position the model cannot place. May throw std::exception.
    static double EvaluateDeclination(const GeographicLib::MagneticModel& model, double decimalYear,
                                      double latitude, double longitude);
    // Year plus the elapsed fraction of that UT year (2024-07-02T00:00Z gives
    // 2024 + 183/366).
    static double DecimalYear(Clock::SystemTime time);
    // 1 to 64 letters, digits, '_' or '-': the only names joined into a path.
    static bool IsSafeModelName(const std::string& name);

    // Degrees, east positive; written by CalculateVariation only.
    static std::atomic<double> m_variation;

private:
    void LoaderThread();
    // Error text when the model cannot be built; empty on success.
    static std::string BuildModel(const std::string& name, const std::string& directory,
                                  std::shared_ptr<const GeographicLib::MagneticModel>& model);

    PriorityInheritanceMutex m_mutex;
    PriorityInheritanceCondition m_wake;
    bool m_wakeRequested = false;
    std::string m_modelName;
    std::string m_modelDirectory;
    std::shared_ptr<const GeographicLib::MagneticModel> m_model;
    std::string m_builtName;
    std::string m_builtDirectory;
    ConfigManager* m_configManager;

    // Loading thread only: an episode of failures is under way.
    bool m_failing = false;
    std::string m_failingName;
    std::string m_failingDirectory;
};
