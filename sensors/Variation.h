#pragma once
#include "core/Angle.h"
#include "core/Clock.h"
#include "core/IDataItemObserver.h"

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
// Threads: LoadConfig and Update run on the bus thread (LoadConfig also in
// the constructor); CalculateVariation on the calculation thread; the
// conversions and m_variation on any thread.
// Locks: m_settingsMutex guards m_modelName and m_modelDirectory only; it is
// never held while a file is read. The built model and the (name, directory)
// it was built from belong to the calculation thread alone.
//
// The model is built once per (name, directory), not on every call: building
// reads both model files. A failed build is not remembered, so the next call
// tries again (and logs again).
class Variation : IDataItemObserver {
public:
    Variation(ConfigManager* configManager, MessageQueue<DataItem>* bus);
    ~Variation() override;

    void Update(const DataItem& item) override;
    void LoadConfig();

    // Evaluates the model at the position and the current UT date, stores the
    // declination in m_variation when it is finite, and gives back
    // m_variation (the last good value after any failure, 0.0 before the
    // first success).
    void CalculateVariation(double latitude, double longitude, double& variation);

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
    bool BuildModel(const std::string& name, const std::string& directory);

    std::mutex m_settingsMutex;
    std::string m_modelName;
    std::string m_modelDirectory;
    ConfigManager* m_configManager;

    // Calculation thread only.
    std::unique_ptr<GeographicLib::MagneticModel> m_model;
    std::string m_builtName;
    std::string m_builtDirectory;
};
