#pragma once
#include "core/Angle.h"
#include "core/DampingManager.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/Identifiers.h"
#include "core/PriorityInheritanceMutex.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class ConfigManager;
class DataElement;

// A time window of samples of one field. Not thread-safe: the damping
// service's mutex guards every filter. Reads prune stale samples first, so
// they change the filter.
class DampingFilter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    DampingFilter(eFieldId field, std::chrono::milliseconds window);
    virtual ~DampingFilter() = default;
    DampingFilter(const DampingFilter&) = delete;
    DampingFilter& operator=(const DampingFilter&) = delete;

    virtual void Damp(DataElement* element) = 0;
    virtual Angle GetDampedAngle() = 0;
    virtual double GetDampedFloat() = 0;
    // "n/a" when there is no damped value, else the display text of the field.
    virtual std::string GetDampedString() = 0;
    // Stamp of the newest sample; the earliest time point when there is none.
    virtual TimePoint GetTime();

    void SetDampingTime(std::chrono::milliseconds window) { m_dampingTime = window; }
    std::chrono::milliseconds GetDampingTime() const { return m_dampingTime; }
    eFieldId GetField() const { return m_field; }
    void ClearSamples() { m_samples.clear(); }
    std::size_t GetSampleCount() const { return m_samples.size(); }

protected:
    struct Sample {
        double value;
        TimePoint stamp;
    };
    void AddSample(double value, TimePoint stamp);
    // Drops stale samples from the front (stamp + window < now); a sample
    // exactly as old as the window stays.
    void Prune();
    std::string RenderDamped(double value, bool asAngle);

    std::chrono::milliseconds m_dampingTime;
    eFieldId m_field;
    std::list<Sample> m_samples;
};

class AngleDampingFilter : public DampingFilter {
public:
    using DampingFilter::DampingFilter;
    // Only angle elements give samples, wrapped once into 0..360.
    void Damp(DataElement* element) override;
    std::string GetDampedString() override;

    // Mean of the unit vectors; unset when there are no samples.
    Angle DirectionCosineMethod();
    // Mean of the samples unwrapped step by step from the oldest.
    Angle MitsutaMethod();
};

// Direction mean in 0 <= degrees < 360.
class Angle360DampingFilter : public AngleDampingFilter {
public:
    using AngleDampingFilter::AngleDampingFilter;
    Angle GetDampedAngle() override;
    double GetDampedFloat() override;
};

// Direction mean in -180 < degrees <= 180.
class Angle180DampingFilter : public AngleDampingFilter {
public:
    using AngleDampingFilter::AngleDampingFilter;
    Angle GetDampedAngle() override;
    double GetDampedFloat() override;
};

// Arithmetic mean of any element read as a float.
class FloatDampingFilter : public DampingFilter {
public:
    using DampingFilter::DampingFilter;
    void Damp(DataElement* element) override;
    Angle GetDampedAngle() override;
    double GetDampedFloat() override;
    std::string GetDampedString() override;
};

// The damping service: built-in filters for heading, wind and speed plus the
// "damping" settings section, rebuilt on change notices for areas 4 and 31.
//
// Threads: Update and reloads on the bus thread (the first load on the
// constructing thread); reads on any thread. m_mutex guards the table and
// every filter's samples and is held for the whole of each operation. Lock
// order: the data store's mutex, then this one (only the data logger nests
// them); this service never calls the data store.
class DampingManagerImplementation : public IDataItemObserver, public DampingManager {
public:
    // Ordered by field, then packed sender.
    using FilterKey = std::pair<eFieldId, unsigned short>;
    using FilterTable = std::map<FilterKey, std::unique_ptr<DampingFilter>>;

    DampingManagerImplementation(ConfigManager* config, MessageQueue<DataItem>* bus);
    ~DampingManagerImplementation() override;

    void Update(const DataItem& item) override;

    void AddAngle360DampingFilter(eFieldId field, unsigned short sender, std::chrono::milliseconds window) override;
    void AddFloatDampingFilter(eFieldId field, unsigned short sender, std::chrono::milliseconds window) override;
    void ClearFilter(eFieldId field, unsigned short sender) override;
    void DampData(unsigned short sender, DataElement* element) override;
    void DeleteFilterByField(eFieldId field) override;
    bool RetrieveDampedAngle(eFieldId field, unsigned short sender, Angle& value) override;
    bool RetrieveDampedFloat(eFieldId field, unsigned short sender, double& value) override;

    void LoadConfig();

    // Runs `visit` on the filter table with the mutex held (diagnostics pages,
    // tests). `visit` must not call back into this service.
    void WithFilters(const std::function<void(FilterTable&)>& visit);

private:
    void ApplyConfigEntry(const std::string& key, const std::string& value);

    PriorityInheritanceMutex m_mutex;
    ConfigManager* m_configManager;
    FilterTable m_filters;
};
