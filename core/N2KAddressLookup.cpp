/*
 * Keeps one lookup function in an atomic. Find answers nothing for identifier 0 or when no
 * function is installed.
 */
#include "core/N2KAddressLookup.h"

#include <atomic>

namespace {
std::atomic<N2KAddressLookup::Function> installedLookup{nullptr};
}  // namespace

void N2KAddressLookup::Set(Function lookup)
{
    installedLookup.store(lookup);
}

std::optional<uint8_t> N2KAddressLookup::Find(uint64_t uniqueId)
{
    if (uniqueId == 0) {
        return std::nullopt;
    }
    const Function lookup = installedLookup.load();
    return lookup ? lookup(uniqueId) : std::nullopt;
}
