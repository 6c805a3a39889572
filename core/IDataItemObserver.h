#pragma once
#include "core/MessageQueue.h"

class DataItem;

// Base of every bus subscriber. Derived classes subscribe in their constructors
// and must call Unsubscribe() first thing in their own destructors: the base
// destructor runs after the derived part is gone, too late to stop a delivery.
class IDataItemObserver {
public:
    explicit IDataItemObserver(MessageQueue<DataItem>* bus) : m_messageQueue(bus) {}
    virtual ~IDataItemObserver();
    IDataItemObserver(const IDataItemObserver&) = delete;
    IDataItemObserver& operator=(const IDataItemObserver&) = delete;

    // Called on the bus thread; `item` must not be kept after returning.
    virtual void Update(const DataItem& item) = 0;

protected:
    void Unsubscribe();
    MessageQueue<DataItem>* m_messageQueue;
};
