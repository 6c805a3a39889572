#pragma once
#include "core/DataItem.h"
#include "core/MessageQueue.h"

#include <atomic>
#include <memory>
#include <vector>

class Autopilot;
class ConfigManager;
class DataStore;
class ErrorHandler;
class Rudder;
class SeaTrial;

// The fitted ship model (F, Rlf, Tau) and the sea-trial speed; owns the sea trial.
// Values are written on the engine thread (trial completion) and read on any
// thread (the controller's engage callback): atomics.
class ShipModel {
public:
    ShipModel(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, ErrorHandler* errors,
              MessageQueue<DataItem>* bus, Rudder* rudder);
    ~ShipModel();

    double GetF() const { return m_f.load(); }
    double GetRlf() const { return m_rlf.load(); }
    double GetTau() const { return m_tau.load(); }
    double GetSeaTrialSpeed() const { return m_seaTrialSpeed.load(); }  // knots
    SeaTrial* GetSeaTrial() const { return m_seaTrial.get(); }

    // (CalculateShipModel, OptimiseLiftFactor, CalculateSquareDifferenceOfRateOfTurn: sea-trial engineer)

private:
    std::atomic<double> m_f{0.0};
    std::atomic<double> m_rlf{0.01};
    std::atomic<double> m_tau{0.0};
    std::atomic<double> m_seaTrialSpeed{0.0};
    ConfigManager* m_config;
    DataStore* m_dataStore;
    MessageQueue<DataItem>* m_bus;
    std::unique_ptr<SeaTrial> m_seaTrial;
};
