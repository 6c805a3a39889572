#pragma once
#include "sensors/SourceDescriptor.h"
#include "sensors/SourceSettings.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

class ConfigManager;

// The configured inputs of one sensor module (heading, rate of turn,
// position, wind, boat speed, tillers): the input index -> source map, the
// active input, and the module mutex that guards both.
//
// A module owns one, rebuilds it from its LoadConfig and reads through it:
//
//   m_sources.Rebuild(config, [&](const SourceDescriptor& input) -> std::unique_ptr<XSource> {
//       switch (input.Network()) { ... return nullptr for an input without a source; }
//   });
//   bool ok = m_sources.ReadActive([&](XSource& source) { return source.GetX(value); });
//
// Threads: Rebuild on the bus thread (reload notices) and on the thread that
// builds the module; reads on the calculation thread. The mutex is held for
// a whole rebuild and a whole read, so a read never sees a half-built map,
// and a source is only ever used by one thread at a time. A source may
// therefore keep plain members (its looked-up NMEA 2000 instance, history).
//
// Held across: the source constructors and destructors, the source reads
// (data-store reads, alarm calls, bus publishing). None of those may call back
// into the module. A source that subscribes to the bus itself must not take
// the module mutex in its Update: a rebuild off the bus thread destroys it
// under the mutex, and unsubscribing waits for a running Update.
template <typename Source>
class ConfiguredSources {
public:
    explicit ConfiguredSources(SourceSettings settings) : m_settings(std::move(settings)) {}
    ConfiguredSources(const ConfiguredSources&) = delete;
    ConfiguredSources& operator=(const ConfiguredSources&) = delete;

    const SourceSettings& Settings() const { return m_settings; }

    // Under the mutex: destroys every source; reads "default" and the input
    // count; for each input reads its section into a descriptor and stores
    // what build(descriptor) returns (null: the input has no source). The
    // input whose section "default" names becomes the active input; when none
    // does, the active input stays as it was (the first input at the start),
    // even if it no longer exists, or is the first input for modules whose
    // settings say rebuildSelectsFirstInput. alsoUnderLock() runs last, still
    // under the mutex, for module settings read together with the inputs.
    template <typename Build, typename AlsoUnderLock>
    void Rebuild(ConfigManager* config, Build&& build, AlsoUnderLock&& alsoUnderLock)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sources.clear();
        if (m_settings.rebuildSelectsFirstInput) {
            m_activeInput = m_settings.firstInput;
        }
        const std::string defaultText = m_settings.ReadDefault(config);
        const int count = m_settings.ReadInputCount(config);
        for (int input = m_settings.firstInput; input < m_settings.firstInput + count; ++input) {
            const std::string section = m_settings.InputSection(input);
            if (SourceSettings::NamesSection(defaultText, section)) {
                m_activeInput = input;
            }
            std::unique_ptr<Source> source = build(SourceDescriptor::Read(config, section, input));
            if (source) {
                m_sources[input] = std::move(source);
            }
        }
        alsoUnderLock();
    }
    template <typename Build>
    void Rebuild(ConfigManager* config, Build&& build)
    {
        Rebuild(config, std::forward<Build>(build), [] {});
    }

    // Under the mutex: read(Source&) on the active input's source and its
    // result; false when the active input has no source.
    template <typename Read>
    bool ReadActive(Read&& read)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Source* source = ActiveLocked();
        return source != nullptr && read(*source);
    }

    // Under the mutex: use(Source*) with the active input's source, null when
    // it has none; for modules that keep state of their own beside the
    // sources under the same mutex.
    template <typename Use>
    auto WithActive(Use&& use) -> decltype(use(static_cast<Source*>(nullptr)))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return use(ActiveLocked());
    }

    // Under the mutex: visit(int input, Source&) for every input that has a
    // source, in input order.
    template <typename Visit>
    void ForEachSource(Visit&& visit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_sources) {
            visit(entry.first, *entry.second);
        }
    }

    int ActiveInput()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_activeInput;
    }

private:
    Source* ActiveLocked()
    {
        const auto found = m_sources.find(m_activeInput);
        return found == m_sources.end() ? nullptr : found->second.get();
    }

    const SourceSettings m_settings;
    std::mutex m_mutex;
    std::map<int, std::unique_ptr<Source>> m_sources;
    int m_activeInput = m_settings.firstInput;
};
