#pragma once
#include "core/MulticastSenderFactory.h"

// The real per-packet senders: one multicast socket per packet. Open throws
// the sender's set-up failure; MulticastSenderFactory::Create catches it,
// logs it and hands out a closed sender instead.
class MulticastSocketFactory final : public MulticastSenderFactory {
public:
    std::unique_ptr<MulticastSenderInterface> Open(uint16_t port) override;

    // Makes these sockets the per-packet senders of the process. The
    // application object calls it once, before any component sends.
    static void Install();
};
