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

// Empty unless a text of `size` bytes is longer than what is shown of it.
std::string CutMark(std::size_t size)
{
    return size > OutsideLog::cShownChars ? "...(cut, " + std::to_string(size) + " bytes)" : std::string();
}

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
    return shown + CutMark(outsideText.size());
}

std::string OutsideLog::Quote(std::string_view outsideText)
{
    static const char cHexDigits[] = "0123456789ABCDEF";
    std::string shown = "\"";
    for (const char c : outsideText.substr(0, cShownChars)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += cHexDigits[byte >> 4];
            shown += cHexDigits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    shown += '"';
    return shown + CutMark(outsideText.size());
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
