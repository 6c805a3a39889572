#include "core/IDataItemObserver.h"

IDataItemObserver::~IDataItemObserver()
{
    // Usually a second, harmless call: derived classes unsubscribe first thing
    // in their own destructors, while their members still exist.
    Unsubscribe();
}

void IDataItemObserver::Unsubscribe()
{
    if (m_messageQueue != nullptr) {
        m_messageQueue->Unsubscribe(this);
    }
}
