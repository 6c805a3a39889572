/*
 * Builds the pilot-command item and its two one-field variants; each variant starts from
 * PilotCommand, so sender, link and area always match.
 */
#include "core/PilotCommand.h"

DataItem PilotCommand()
{
    return DataItem(eSenderNetworkNotice, static_cast<eSenderInstance>(0), eLinkPilot, nullptr, eConfigAutopilot);
}

DataItem AdjustDemandCommand(int degrees)
{
    DataItem command = PilotCommand();
    command.AddIntegerDataElement(cFieldAdjustDemand, degrees, true);
    return command;
}

DataItem DemandSetPointCommand(double degrees)
{
    DataItem command = PilotCommand();
    command.AddFloatDataElement(cFieldDemandSetPoint, degrees, true);
    return command;
}
