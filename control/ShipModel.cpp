#include "control/ShipModel.h"

#include "control/ControlIds.h"
#include "control/SeaTrial.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataStore.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {
constexpr double cInitialRlf = 0.01;
constexpr double cSampleIntervalS = 0.01;
// Square root and cube root of the double-precision machine epsilon.
constexpr double cSqrtEpsilon = 1.4901161193847656e-08;
constexpr double cCbrtEpsilon = 6.055454452393343e-06;
constexpr int cMaxNewtonIterations = 40;
constexpr int cShipModelBoatSpeedMaxAgeMs = 5000;

// Stored values are the "%f" text of the number ("nan" included).
std::string FixedText(double value)
{
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

// Never beyond either vector, whatever count says.
std::size_t UsableCount(int count, const std::vector<double>& rudder, const std::vector<double>& rateOfTurn)
{
    return std::min({static_cast<std::size_t>(std::max(count, 0)), rudder.size(), rateOfTurn.size()});
}
}  // namespace

ShipModel::ShipModel(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, ErrorHandler* errors,
                     MessageQueue<DataItem>* bus, Rudder* rudder)
    : m_config(config), m_dataStore(dataStore), m_bus(bus)
{
    m_seaTrial = std::make_unique<SeaTrial>(autopilot, dataStore, errors, bus, rudder, this);
    m_seaTrialSpeed = m_config->GetDoubleValue(Section::cCommissioning, Key::cSeaTrialSpeed, 0.0);
    m_f = m_config->GetDoubleValue(Section::cModel, Key::cModelF, 0.0);
    m_rlf = m_config->GetDoubleValue(Section::cModel, Key::cModelRLF, cInitialRlf);
    m_tau = m_config->GetDoubleValue(Section::cModel, Key::cModelTau, 0.0);
    PublishSeaTrialSpeed(m_seaTrialSpeed.load());
}

ShipModel::~ShipModel() = default;

void ShipModel::PublishSeaTrialSpeed(double knots)
{
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddFloatDataElement(Control::cFieldSeaTrialSpeed, knots, false);
    m_bus->PublishData(std::move(item));
}

std::optional<ShipModel::Fit> ShipModel::FitShipModel(double ratio, const std::vector<double>& rudder,
                                                      const std::vector<double>& rateOfTurn) const
{
    const std::size_t samples = std::min(rudder.size(), rateOfTurn.size());
    if (samples < 2) {
        EventLogger::Error("Ship Model: %u samples - model not changed", static_cast<unsigned>(samples));
        return std::nullopt;
    }
    // A stable rate of turn of 0 gives no ratio; the search would only spin on NaN.
    if (!std::isfinite(ratio)) {
        EventLogger::Error("Ship Model: ratio %f - model not changed", ratio);
        return std::nullopt;
    }
    Fit fit{ratio, cInitialRlf, NAN, NAN};

    // A missing speed is stored and published as NaN; the controller then leaves its output unscaled.
    m_dataStore->RetrieveFloatData(Control::cFieldBoatSpeed, cPilotSenderAddress, fit.seaTrialSpeed,
                                   cShipModelBoatSpeedMaxAgeMs);

    const int count = static_cast<int>(std::min<std::size_t>(samples, INT_MAX));
    OptimiseLiftFactor(fit.rlf, fit.f, cInitialRlf * cCbrtEpsilon, cMaxNewtonIterations, rudder, rateOfTurn, count);
    fit.tau = fit.f * fit.rlf;
    // A lift factor of 0 or below (seen from a start already turning) is a
    // boat that never follows, or turns away from, its rudder.
    if (!std::isfinite(fit.rlf) || !(fit.rlf > 0.0) || !std::isfinite(fit.tau)) {
        EventLogger::Error("Ship Model: F = %f, Rlf = %f, Tau = %f - model not changed", fit.f, fit.rlf, fit.tau);
        return std::nullopt;
    }
    return fit;
}

void ShipModel::StoreShipModel(const Fit& fit)
{
    m_seaTrialSpeed = fit.seaTrialSpeed;
    m_f = fit.f;
    m_rlf = fit.rlf;
    m_tau = fit.tau;
    m_config->QueueDatabaseUpdate(Section::cCommissioning, Key::cSeaTrialSpeed, FixedText(fit.seaTrialSpeed),
                                  eConfigNone);
    m_config->QueueDatabaseUpdate(Section::cModel, Key::cModelF, FixedText(fit.f), eConfigNone);
    m_config->QueueDatabaseUpdate(Section::cModel, Key::cModelRLF, FixedText(fit.rlf), eConfigNone);
    m_config->QueueDatabaseUpdate(Section::cModel, Key::cModelTau, FixedText(fit.tau), eConfigNone);
    PublishSeaTrialSpeed(fit.seaTrialSpeed);
    EventLogger::LogEvent("Ship Model: F = %4.2f, Rlf = %4.2f, Tau = %4.2f", fit.f, fit.rlf, fit.tau);
}

bool ShipModel::CalculateShipModel(double ratio, std::vector<double> rudder, std::vector<double> rateOfTurn)
{
    const std::optional<Fit> fit = FitShipModel(ratio, rudder, rateOfTurn);
    if (!fit) {
        return false;
    }
    StoreShipModel(*fit);
    return true;
}

double ShipModel::OptimiseLiftFactor(double& liftFactor, double ratio, double step, int maxIterations,
                                     const std::vector<double>& rudder, const std::vector<double>& rateOfTurn,
                                     int count)
{
    const double tolerance = step * cSqrtEpsilon;
    if (maxIterations < 1) {
        return 0.0;
    }
    const double h = step;
    double x = liftFactor;
    for (int iteration = 0;;) {
        const CostsAround costs = CalculateCostsAround(count, rudder, rateOfTurn, x, h, ratio);
        const double f0 = costs.centre;
        const double fPlus = costs.plus;
        const double fMinus = costs.minus;
        if (!std::isfinite(f0) || !std::isfinite(fPlus) || !std::isfinite(fMinus)) {
            return f0;
        }
        double newtonStep = 0.0;
        if (h != 0.0) {
            const double secondDifference = (fPlus - 2.0 * f0 + fMinus) / (h * h);
            if (secondDifference != 0.0) {
                newtonStep = -((fPlus - fMinus) / (2.0 * h)) / secondDifference;
            }
        }
        if (!std::isfinite(newtonStep) || !std::isfinite(x + newtonStep)) {
            return f0;
        }
        // The tolerance lies below the rounding noise of a step, so in practice every iteration runs.
        if (tolerance > std::fabs(newtonStep)) {
            return f0;
        }
        x += newtonStep;
        liftFactor = x;
        if (++iteration >= maxIterations) {
            return f0;
        }
    }
}

// Calculation thread, within one tick: one pass over the samples, no allocation.
double ShipModel::CalculateSquareDifferenceOfRateOfTurn(int count, const std::vector<double>& rudder,
                                                        const std::vector<double>& rateOfTurn, double a, double b)
{
    const std::size_t n = UsableCount(count, rudder, rateOfTurn);
    if (n < 1) {
        return 0.0;
    }
    double simulated = rateOfTurn[0];
    double sum = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        simulated = simulated + cSampleIntervalS * (a * rudder[k] - b * simulated);
        const double difference = simulated - rateOfTurn[k + 1];
        sum += difference * difference;
    }
    // Divided by n although n - 1 squares were added.
    return sum / static_cast<double>(n);
}

// Calculation thread, within one tick. The three simulations of a Newton step
// in one pass: each follows exactly the arithmetic of
// CalculateSquareDifferenceOfRateOfTurn, so the costs are the same to the
// last bit, but the three dependency chains overlap instead of running one
// after the other (the search must fit in the tick).
ShipModel::CostsAround ShipModel::CalculateCostsAround(int count, const std::vector<double>& rudder,
                                                       const std::vector<double>& rateOfTurn, double x, double h,
                                                       double ratio)
{
    const std::size_t n = UsableCount(count, rudder, rateOfTurn);
    if (n < 1) {
        return {0.0, 0.0, 0.0};
    }
    const double aCentre = x;
    const double bCentre = ratio * x;
    const double aPlus = x + h;
    const double bPlus = ratio * (x + h);
    const double aMinus = x - h;
    const double bMinus = ratio * (x - h);
    double sCentre = rateOfTurn[0];
    double sPlus = sCentre;
    double sMinus = sCentre;
    double sumCentre = 0.0;
    double sumPlus = 0.0;
    double sumMinus = 0.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double r = rudder[k];
        const double measured = rateOfTurn[k + 1];
        sCentre = sCentre + cSampleIntervalS * (aCentre * r - bCentre * sCentre);
        sPlus = sPlus + cSampleIntervalS * (aPlus * r - bPlus * sPlus);
        sMinus = sMinus + cSampleIntervalS * (aMinus * r - bMinus * sMinus);
        const double dCentre = sCentre - measured;
        const double dPlus = sPlus - measured;
        const double dMinus = sMinus - measured;
        sumCentre += dCentre * dCentre;
        sumPlus += dPlus * dPlus;
        sumMinus += dMinus * dMinus;
    }
    const double divisor = static_cast<double>(n);
    return {sumCentre / divisor, sumPlus / divisor, sumMinus / divisor};
}
