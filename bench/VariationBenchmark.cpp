// The magnetic variation on the calculation thread: one evaluation of the
// kept model (every position-task run), and one build of the model from its
// files (at start and after the model setting changes).
#include "core/ConfigNames.h"
#include "sensors/Variation.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/MagModelFiles.h"

#include <GeographicLib/MagneticModel.hpp>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {
// The models live under a temporary HOME, never the real one.
void InstallModelsOnce()
{
    static const bool ready = [] {
        if (UseTemporaryHome().empty()) {
            return false;
        }
        InstallMagModels();
        return true;
    }();
    if (!ready) {
        std::abort();
    }
}

void BM_Variation_Evaluate(benchmark::State& state)
{
    InstallModelsOnce();
    FakeConfigManager config;
    Variation variation(&config, nullptr);
    double result = 0.0;
    variation.LoadModel();
    for (auto _ : state) {
        variation.CalculateVariation(50.8, -1.3, result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Variation_Evaluate);

void BM_Variation_BuildModel(benchmark::State& state)
{
    InstallModelsOnce();
    const std::string directory = MagModelDirectory();
    for (auto _ : state) {
        GeographicLib::MagneticModel model("wmm2025", directory);
        benchmark::DoNotOptimize(&model);
    }
}
BENCHMARK(BM_Variation_BuildModel);

// A change of the model setting: reload, build the other model (as the
// variation's own thread does) and evaluate it.
void BM_Variation_ReloadBuildAndEvaluate(benchmark::State& state)
{
    InstallModelsOnce();
    FakeConfigManager config;
    Variation variation(&config, nullptr);
    double result = 0.0;
    bool newer = false;
    for (auto _ : state) {
        newer = !newer;
        config.Set(Section::cSettings, Key::cMagneticModel, newer ? "wmm2025" : "wmm2020");
        variation.LoadConfig();
        variation.LoadModel();
        variation.CalculateVariation(50.8, -1.3, result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Variation_ReloadBuildAndEvaluate);
}  // namespace
