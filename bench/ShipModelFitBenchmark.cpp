// The lift-factor search of the ship-model fit, as a completed sea trial runs
// it inside one 10 ms tick of the calculation thread: 40 Newton steps, three
// passes over the samples each. Sizes: the largest trial (states 1 to 7 each
// at their 60 s limit, 42,000 sample pairs) and a typical one (about 6,000).
#include "control/SeaTrial.h"
#include "control/ShipModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr double cPlantF = 2.0;
constexpr double cPlantRlf = 0.5;
constexpr double cRudderRateDegPerS = 3.0;
constexpr double cTurnRudderDeg = 10.0;

struct Samples {
    std::vector<double> rudder;
    std::vector<double> rateOfTurn;
};

// A trial's shape over `count` ticks: rudder still, over to the turn angle,
// back to the centre; the rate of turn from the first-order model with a
// small ripple, so the fit has noise to work through.
Samples MakeTrial(std::size_t count)
{
    Samples s;
    s.rudder.reserve(count);
    s.rateOfTurn.reserve(count);
    double rudder = 0.0;
    double rate = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double progress = static_cast<double>(k) / static_cast<double>(count);
        const double target = progress < 0.1 ? 0.0 : progress < 0.55 ? cTurnRudderDeg : 0.0;
        const double move = std::clamp(target - rudder, -cRudderRateDegPerS * 0.01, cRudderRateDegPerS * 0.01);
        rudder += move;
        rate += 0.01 * cPlantRlf * (rudder - cPlantF * rate);
        s.rudder.push_back(rudder);
        s.rateOfTurn.push_back(rate + 0.02 * std::sin(static_cast<double>(k) * 0.05));
    }
    return s;
}

void BM_LiftFactorSearch(benchmark::State& state)
{
    const Samples samples = MakeTrial(static_cast<std::size_t>(state.range(0)));
    const int count = static_cast<int>(samples.rudder.size());
    double rlf = 0.0;
    for (auto _ : state) {
        rlf = 0.01;
        const double cost = ShipModel::OptimiseLiftFactor(rlf, cPlantF, 0.01 * 6.055454452393343e-06, 40,
                                                          samples.rudder, samples.rateOfTurn, count);
        benchmark::DoNotOptimize(cost);
        benchmark::DoNotOptimize(rlf);
    }
    state.counters["rlf"] = rlf;
    state.counters["samples"] = count;
}
BENCHMARK(BM_LiftFactorSearch)
    ->Arg(static_cast<int64_t>(SeaTrial::cMaximumSamples))
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond);
}  // namespace
