#include "boards/MulticastSocketFactory.h"

#include "boards/LinkFollowingSender.h"

std::unique_ptr<MulticastSenderInterface> MulticastSocketFactory::Open(uint16_t port)
{
    return std::make_unique<LinkFollowingSender>(port);
}

void MulticastSocketFactory::Install()
{
    // Lives to the end of the process, as the senders it makes may.
    static MulticastSocketFactory factory;
    MulticastSenderFactory::Set(&factory);
}
