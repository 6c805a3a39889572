#pragma once
#include "core/Identifiers.h"

struct OVProtocolBuffer;

// What the board-protocol reader hands on to the board request handler: the
// boards' requests and service messages, and the senders of status packets
// (the handler later pushes new settings to every board that has spoken).
//
// Threads: called on the reader thread "OVPX/Reader", under the reader's
// mutex; an implementation must not call back into the reader.
class IBoardRequestHandler {
public:
    virtual ~IBoardRequestHandler() = default;

    // A whole packet of type 'R' or 'S', check bytes already taken off.
    virtual void HandleRequestMessage(const OVProtocolBuffer& packet) = 0;
    virtual void HandleServiceMessage(const OVProtocolBuffer& packet) = 0;
    // A status packet ('W') came from this sender and instance.
    virtual void RecordStatusSender(eSenderId sender, eSenderInstance instance) = 0;
};
