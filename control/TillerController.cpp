/*
 * Keeps the manager and input number; the destructor unsubscribes from the bus.
 */
#include "control/TillerController.h"

TillerController::TillerController(MessageQueue<DataItem>* bus, TillerManager* manager, int input)
    : IDataItemObserver(bus), m_manager(manager), m_input(input)
{
}

TillerController::~TillerController()
{
    Unsubscribe();
}
