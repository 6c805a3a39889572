/*
 * Keeps the installed factory in an atomic pointer that starts at a private closed factory, and
 * routes every Create through it. Create turns a null result or any exception from Open into one
 * logged error and a closed sender, so callers always get an object to call. Set swaps the pointer
 * and falls back to the closed factory for nullptr.
 */
#include "core/MulticastSenderFactory.h"

#include "core/EventLogger.h"

#include <atomic>
#include <cerrno>
#include <exception>

// Shared by all senders; it starts at zero and is reset only by the exchange in
// GetSentMessageCount.
std::atomic<uint32_t> MulticastSenderInterface::m_sentCount{0};

namespace {
// Never calls CountSend, so a closed sender leaves the shared count unchanged.
class ClosedSender final : public MulticastSenderInterface {
public:
    void Send(const OVProtocolBuffer& /*packet*/) override {}
    bool IsOpen() const override { return false; }
};

class ClosedFactory final : public MulticastSenderFactory {
public:
    std::unique_ptr<MulticastSenderInterface> Open(uint16_t /*port*/) override { return Closed(); }
};

// A namespace-scope object, so the default pointer below is valid from static initialisation on.
ClosedFactory closedFactory;
// The acquire load in Create pairs with the release store in Set, so a thread that sees a new
// factory also sees it fully built.
std::atomic<MulticastSenderFactory*> installedMulticastSenderFactory{&closedFactory};
}  // namespace

std::unique_ptr<MulticastSenderInterface> MulticastSenderFactory::Create(uint16_t port) noexcept
{
    try {
        std::unique_ptr<MulticastSenderInterface> sender = installedMulticastSenderFactory.load(std::memory_order_acquire)->Open(port);
        if (sender) {
            return sender;
        }
        // A null result from Open counts as a failure, like an exception but with no reason to
        // report.
        EventLogger::ErrorNoWait("Unable to open multicast sender for port %u", static_cast<unsigned>(port));
    } catch (const std::exception& failure) {
        // The text already names the call and the system's reason; a stale
        // errno would append a second reason.
        errno = 0;
        EventLogger::ErrorNoWait("Unable to open multicast sender for port %u: %s", static_cast<unsigned>(port),
                                 failure.what());
    } catch (...) {
        EventLogger::ErrorNoWait("Unable to open multicast sender for port %u", static_cast<unsigned>(port));
    }
    return Closed();
}

void MulticastSenderFactory::Set(MulticastSenderFactory* factory)
{
    // nullptr falls back to the closed factory, so Create never loads a null pointer.
    installedMulticastSenderFactory.store(factory ? factory : &closedFactory, std::memory_order_release);
}

std::unique_ptr<MulticastSenderInterface> MulticastSenderFactory::Closed()
{
    return std::make_unique<ClosedSender>();
}
