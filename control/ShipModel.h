#pragma once
#include "core/DataItem.h"
#include "core/MessageQueue.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class Autopilot;
class ConfigManager;
class DataStore;
class ErrorHandler;
class Rudder;
class SeaTrial;

// The fitted ship model and the sea-trial speed; owns the sea trial. The model
// is first order in yaw: dr/dt = Rlf x (rudder - F x r), r the rate of turn in
// degrees per second, the rudder in degrees; Tau is kept as F x Rlf. Settings:
// "model" modelf / modelrlf / modeltau and "commissioning" seatrialspeed, read
// once at construction and written when a trial completes.
//
// Threads: the constructor on the start-up thread; CalculateShipModel on the
// calculation thread, inside the trial's tick; the getters on any thread (the
// steering controller reads them on the calculation thread and in its engage
// callback). Each value is an atomic of its own: a reader during a fit may see
// some values old and some new, never a torn one.
class ShipModel {
public:
    // Builds the trial, reads the four settings and publishes the sea-trial
    // speed (0x1A49). None of the pointers is owned.
    ShipModel(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, ErrorHandler* errors,
              MessageQueue<DataItem>* bus, Rudder* rudder);
    ~ShipModel();
    ShipModel(const ShipModel&) = delete;
    ShipModel& operator=(const ShipModel&) = delete;

    double GetF() const { return m_f.load(); }
    double GetRlf() const { return m_rlf.load(); }
    double GetTau() const { return m_tau.load(); }
    double GetSeaTrialSpeed() const { return m_seaTrialSpeed.load(); }  // knots
    SeaTrial* GetSeaTrial() const { return m_seaTrial.get(); }

    struct Fit {
        double f;
        double rlf;
        double tau;
        double seaTrialSpeed;  // knots, NaN when the boat speed is missing
    };
    // Fits the model to one trial: F is the ratio of stable rudder to stable
    // rate of turn, Rlf is searched from 0.01 over the parallel samples (one
    // pair per 10 ms), the speed is the boat speed of now. Nothing when there
    // are fewer than two sample pairs, the ratio or the fit is not finite, or
    // the lift factor is not above 0 (a boat that turns away from its rudder
    // cannot be steered by it): an Error line says which. Stores nothing.
    std::optional<Fit> FitShipModel(double ratio, const std::vector<double>& rudder,
                                    const std::vector<double>& rateOfTurn) const;
    // Replaces the model in memory, queues its four settings and publishes
    // the sea-trial speed.
    void StoreShipModel(const Fit& fit);
    // Both of the above; false (the model as it was) when there is no fit.
    // Runs on the calculation thread within one tick.
    bool CalculateShipModel(double ratio, std::vector<double> rudder, std::vector<double> rateOfTurn);
    // Newton search for the lift factor, updated in place; the cost at the
    // last point evaluated (0 when maxIterations < 1). Stops at a cost or step
    // that is not finite, keeping the last finite lift factor.
    static double OptimiseLiftFactor(double& liftFactor, double ratio, double step, int maxIterations,
                                     const std::vector<double>& rudder, const std::vector<double>& rateOfTurn,
                                     int count);
    // Mean square difference between the recorded rates of turn and the model
    // dr/dt = a x rudder - b x r run over the first `count` samples in 10 ms
    // Euler steps from the first recorded rate; 0 for no sample.
    static double CalculateSquareDifferenceOfRateOfTurn(int count, const std::vector<double>& rudder,
                                                        const std::vector<double>& rateOfTurn, double a, double b);

private:
    struct CostsAround {
        double centre;
        double plus;
        double minus;
    };
    // The costs at x, x + h and x - h (b = ratio times a), in one pass.
    static CostsAround CalculateCostsAround(int count, const std::vector<double>& rudder,
                                            const std::vector<double>& rateOfTurn, double x, double h, double ratio);
    void PublishSeaTrialSpeed(double knots);

    std::atomic<double> m_f{0.0};
    std::atomic<double> m_rlf{0.01};
    std::atomic<double> m_tau{0.0};
    std::atomic<double> m_seaTrialSpeed{0.0};
    ConfigManager* m_config;
    DataStore* m_dataStore;
    MessageQueue<DataItem>* m_bus;
    std::unique_ptr<SeaTrial> m_seaTrial;
};
