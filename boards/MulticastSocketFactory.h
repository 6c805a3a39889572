#pragma once
#include "core/MulticastSenderFactory.h"

// The real senders, kept or made for one packet: each follows the internal
// interface (LinkFollowingSender), so a kept one moves with the link and one
// whose socket failed tries again.
class MulticastSocketFactory final : public MulticastSenderFactory {
public:
    std::unique_ptr<MulticastSenderInterface> Open(uint16_t port) override;

    // Makes these sockets the per-packet senders of the process. The
    // application object calls it once, before any component sends.
    static void Install();
};
