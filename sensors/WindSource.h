#pragma once
#include "core/Angle.h"
#include "core/Identifiers.h"
#include "core/eErrorType.h"

#include <string>

class ConfigManager;
class DataItem;
class DataStore;
class ErrorHandler;
class IDataItemObserver;
struct CalculatedWindData;
struct MeasuredWindData;
template <typename T>
class MessageQueue;

// One configured wind input: reads the wind that a device's interface has put
// into the data store, from the device's sender address. A plain WindSource
// serves the processor unit's own values; subclasses serve the networks and
// the masthead unit. It also holds the correction chain (angle offset, heel
// correction) that the masthead unit runs on its measured wind.
//
// Settings are read once, in the constructor (the module rebuilds its sources
// on every change).
// Threads: the getters run on the calculation thread under the wind module's
// mutex; CalculateMeasuredWindData on the bus thread (masthead unit), where it
// only reads settings fixed at construction, the data store and the bus.
class WindSource {
public:
    WindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
               MessageQueue<DataItem>* bus, int input, eSenderId sender, eSenderInstance instance);
    virtual ~WindSource();
    WindSource(const WindSource&) = delete;
    WindSource& operator=(const WindSource&) = delete;

    // Computes nothing and returns false; kept for the wind task's call.
    virtual bool CalculateWindData(CalculatedWindData& data);
    // Each getter is true exactly when the value read is finite; a missing
    // value gives false with the value NaN.
    virtual bool GetApparentWindAngle(Angle& angle);
    virtual bool GetApparentWindSpeed(double& knots);
    virtual bool GetTrueWindAngle(Angle& angle);
    virtual bool GetTrueWindSpeed(double& knots);
    // Adds the angle offset, runs the heel correction and publishes the
    // measured and corrected wind under the source's own address.
    virtual void CalculateMeasuredWindData(MeasuredWindData& data);
    void CalculateHeelCorrections(MeasuredWindData& data);

protected:
    unsigned short Address() const { return PackSender(m_sender, m_instance); }
    // The slow-input tiers of the apparent and true wind readings.
    bool ReadAngleTiered(eFieldId field, eErrorType slowAlarm, Angle& angle);
    bool ReadSpeedTiered(eFieldId field, eErrorType slowAlarm, double& knots);

    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    ErrorHandler* m_errorHandler;
    MessageQueue<DataItem>* m_messageQueue;
    eSenderId m_sender;
    eSenderInstance m_instance;
    std::string m_section;
    int m_input;
    bool m_heelAngleCorrectionEnabled;
    bool m_heelSpeedCorrectionEnabled;
    double m_angleOffset;
    // Originator of the published corrections; a source that subscribes sets
    // itself, so it does not hear its own items.
    IDataItemObserver* m_originator = nullptr;
};
