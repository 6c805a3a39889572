#include "core/OutsideLog.h"

#include "core/Clock.h"
#include "core/PriorityInheritanceMutex.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {
struct KindBudget {
    double lines = OutsideLog::cBurstLines;
    Clock::SteadyTime refilled{};
    unsigned long heldBack = 0;
};

// The board reader logs outside text too (the CAN receive bound's drop
// lines, unknown links): a normal holder off the CPU must not keep it waiting.
PriorityInheritanceMutex kindsMutex;
// Keyed by the format's address: each call site's literal is one kind.
std::unordered_map<const char*, KindBudget> kinds;
KindBudget overflowKind;

void Refill(KindBudget& budget, Clock::SteadyTime now)
{
    if (budget.refilled == Clock::SteadyTime{} || now < budget.refilled) {
        // First use, or a clock that was set back: start from here.
        budget.refilled = now;
        return;
    }
    const double interval = std::chrono::duration<double>(OutsideLog::cLineInterval).count();
    const double elapsed = std::chrono::duration<double>(now - budget.refilled).count();
    budget.lines = std::min<double>(OutsideLog::cBurstLines, budget.lines + elapsed / interval);
    budget.refilled = now;
}
}  // namespace

std::string OutsideLog::Cut(std::string_view outsideText)
{
    std::string shown(outsideText.substr(0, cShownChars));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    if (outsideText.size() > cShownChars) {
        shown += "...(cut, " + std::to_string(outsideText.size()) + " bytes)";
    }
    return shown;
}

bool OutsideLog::Admit(const char* kind)
{
    const Clock::SteadyTime now = Clock::Steady();
    unsigned long heldBack = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(kindsMutex);
        auto found = kinds.find(kind);
        if (found == kinds.end() && kinds.size() < cMaxKinds) {
            found = kinds.emplace(kind, KindBudget{}).first;
        }
        KindBudget& budget = found == kinds.end() ? overflowKind : found->second;
        Refill(budget, now);
        if (budget.lines < 1.0) {
            ++budget.heldBack;
            return false;
        }
        budget.lines -= 1.0;
        heldBack = budget.heldBack;
        budget.heldBack = 0;
    }
    if (heldBack != 0) {
        EventLogger::LogEvent("%lu lines like \"%s\" held back", heldBack, Cut(kind ? kind : "").c_str());
    }
    return true;
}

void OutsideLog::Reset()
{
    std::lock_guard<PriorityInheritanceMutex> lock(kindsMutex);
    kinds.clear();
    overflowKind = KindBudget{};
}
