#include "boards/InternalLink.h"

#include "boards/NetworkUtils.h"

#include <atomic>
#include <mutex>

namespace {
// The generation in the high half, the address in the low half: one load
// gives both.
std::atomic<uint64_t> current{0};
std::mutex changing;

void Store(uint32_t address)
{
    const uint64_t old = current.load();
    if (static_cast<uint32_t>(old) == address) {
        return;
    }
    const uint64_t generation = (old >> 32) + 1;
    current.store((generation << 32) | address);
}
}  // namespace

InternalLink::State InternalLink::Current()
{
    const uint64_t value = current.load();
    return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

void InternalLink::Refresh()
{
    std::lock_guard<std::mutex> lock(changing);
    Store(NetworkUtils::GetInternalInterface());
}

void InternalLink::Set(uint32_t address)
{
    std::lock_guard<std::mutex> lock(changing);
    Store(address);
}
