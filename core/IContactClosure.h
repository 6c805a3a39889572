#pragma once
#include "core/Identifiers.h"

// Switches a contact on an interface board (the alarm handler's alarm relay).
// Returns at once; delivery and its failures are the board side's concern.
// Any thread; the alarm handler calls it with its own lock held.
class IContactClosure {
public:
    virtual ~IContactClosure() = default;
    virtual void SendContactClosure(eFieldId field, bool closed) = 0;
};
