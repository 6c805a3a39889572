#pragma once
#include "core/Identifiers.h"

class IDataItemObserver;

// The bus as components see it. Items are delivered one at a time, in
// publication order, on the bus thread: to the subscribers of the item's
// sender, then of its link, then of its fields; never to the originator.
template <typename T>
class MessageQueue {
public:
    // Any thread, the bus thread included; never blocks beyond a short lock.
    virtual void PublishData(T&& item) = 0;
    // Take effect before the next item is delivered.
    virtual void Subscribe(eSenderId sender, IDataItemObserver* observer) = 0;
    virtual void Subscribe(eFieldId field, IDataItemObserver* observer) = 0;
    virtual void Subscribe(eLinkId link, IDataItemObserver* observer) = 0;
    // After it returns no Update of the observer begins (and, from another
    // thread, none is still running).
    virtual void Unsubscribe(IDataItemObserver* observer) = 0;

protected:
    ~MessageQueue() = default;
};
