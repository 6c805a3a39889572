#pragma once
#include "core/Clock.h"
#include "core/IPilotStateObserver.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/ePilotMode.h"

#include <cstdint>
#include <mutex>

// Where a run that the pilot makes by itself in a mode of its own stands (the
// sea trial in -1, dockside commissioning in -2), and what engaging and
// disengaging do to it: engaged in the run's mode, the run starts over;
// disengaged in it while the run is under way, it fails.
//
// The owner's mutex guards the four fields; the owner reads and writes them
// directly under it, and the members below take it themselves, so the owner
// must not hold it when it calls them. They call nothing out, so the owner
// reports an abort (log, alarms, mode change) once they have returned.
template <typename State>
class PilotModeRun {
public:
    // The states an engage or disengage deals with.
    struct States {
        State idle;
        State start;
        State complete;
        State error;
    };
    struct EngageChange {
        bool engaged;  // the pilot, in any mode
        bool aborted;  // a disengage in the run's mode failed the run
    };

    PilotModeRun(PriorityInheritanceMutex& guard, ePilotMode mode, const States& states)
        : state(states.idle), entryTime(Clock::Steady()), m_guard(guard), m_mode(mode), m_states(states)
    {
    }

    // Whether the pilot is engaged in the run's mode now: for an owner built
    // while it is (a run replaced mid-way). The flag is read under the guard,
    // as the callback reads it, so the later reading always wins.
    void RecordEngaged(const IPilotStateObserver& pilot)
    {
        const ePilotMode mode = pilot.PilotMode();
        std::lock_guard<PriorityInheritanceMutex> lock(m_guard);
        engaged = pilot.PilotEngaged() && mode == m_mode;
    }

    // The owner's engage callback.
    EngageChange PilotEngageChanged(const IPilotStateObserver& pilot)
    {
        const ePilotMode mode = pilot.PilotMode();
        const Clock::SteadyTime now = Clock::Steady();
        std::lock_guard<PriorityInheritanceMutex> lock(m_guard);
        const bool pilotEngaged = pilot.PilotEngaged();
        // Every mode change disengages first, so this holds until the next callback.
        engaged = pilotEngaged && mode == m_mode;
        if (mode != m_mode) {
            return {pilotEngaged, false};
        }
        if (pilotEngaged) {
            // Every engagement starts from the beginning, also after a completed run.
            state = m_states.start;
            entryTime = now;
            ++generation;
            return {true, false};
        }
        if (state == m_states.idle || state == m_states.complete) {
            return {false, false};
        }
        state = m_states.error;
        ++generation;
        return {false, true};
    }

    // Writes the state if no other writer came since `seen` was read, and the
    // entry time when one is given.
    bool StoreIfUnchanged(uint64_t seen, State next, const Clock::SteadyTime* entered)
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_guard);
        if (generation != seen) {
            return false;
        }
        state = next;
        if (entered != nullptr) {
            entryTime = *entered;
        }
        ++generation;
        return true;
    }

    // Under the owner's mutex.
    State state;
    Clock::SteadyTime entryTime;
    // Counts every state write, so a tick can tell whether it still owns the state.
    uint64_t generation = 0;
    // Engaged in the run's mode, as the callback last recorded it.
    bool engaged = false;

private:
    PriorityInheritanceMutex& m_guard;
    const ePilotMode m_mode;
    const States m_states;
};
