#pragma once
// A private network namespace with lo as the boards' internal interface, so
// the board-protocol sockets join the group on lo and nothing leaves the
// namespace. Afterwards the interface override and the per-packet sender
// factory are reset.
#include "boards/NetworkUtils.h"
#include "core/MulticastSenderFactory.h"
#include "support/NetworkNamespace.h"

class LoopbackInternalNetworkTest : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        NetworkUtils::SetInternalInterfaceOverride("lo");
        SetUpOnLoopback();
    }
    void TearDown() override
    {
        MulticastSenderFactory::Set(nullptr);
        NetworkUtils::SetInternalInterfaceOverride("");
    }
    // What a fixture adds once inside the namespace, lo already internal.
    virtual void SetUpOnLoopback() {}
};
