#pragma once
#include "core/Identifiers.h"

#include <string>

class ConfigManager;
class DataStore;

// The boat-speed input: reads "Boat Speed (kts)" (0x0202) of a device's
// address, no older than 1500 ms. A plain SpeedSource serves Fastnet logs and
// the processor unit; subclasses serve the other kinds of log.
//
// Settings are read once, in the constructor (the module rebuilds its source
// on every change). Threads: GetBoatSpeed on the calculation thread, under
// the boat-speed module's mutex.
class SpeedSource {
public:
    SpeedSource(ConfigManager* config, DataStore* dataStore, int input, eSenderId sender, eSenderInstance instance);
    virtual ~SpeedSource();
    SpeedSource(const SpeedSource&) = delete;
    SpeedSource& operator=(const SpeedSource&) = delete;

    // True exactly when the value is finite; a missing value gives false and NaN.
    virtual bool GetBoatSpeed(double& knots);

protected:
    unsigned short Address() const { return PackSender(m_sender, m_instance); }

    ConfigManager* m_configManager;
    DataStore* m_dataStore;
    std::string m_section;
    eSenderId m_sender;
    eSenderInstance m_instance;
    int m_input;
};
