#pragma once
// What the tiller tests share: the steering-control rig with a calibrated
// rudder (drive limits -29.75 and +29.75), a recorder of the board packets,
// helpers that set up tiller inputs and hand the manager what the boards
// publish, as the bus would.
#include "ControlRig.h"
#include "control/Rudder.h"
#include "control/TillerManager.h"
#include "control/TillerSettings.h"
#include "core/DataItem.h"
#include "core/IPilotStateObserver.h"
#include "core/OVProtocolCompiler.h"
#include "support/RecordingSenderFactory.h"

#include <memory>
#include <string>

struct TillerRig : ControlRig {
    static constexpr double cStbdLimit = 29.75;
    static constexpr double cPortLimit = -29.75;
    static constexpr double cAsserted = 1.0;  // volts
    static constexpr double cReleased = 3.3;
    static constexpr const char* cInterfaceBoard = "Pilot Interface Board";
    // The analogue section of the interface board's tiller channel.
    static constexpr const char* cInterfaceBoardChannel = "Pilot Interface Board:0:ch4";

    TillerRig()
    {
        SetValidCalibration();
        rudder = std::make_unique<Rudder>(&config, &store, &errors, &bus);
        OVProtocolCompiler::ResetSequenceForTesting(1);
    }

    TillerManager& Make()
    {
        tillers = std::make_unique<TillerManager>(&autopilot, &config, &store, &bus, rudder.get());
        return *tillers;
    }

    // Input `input`: its source, its kind (0 follow-up, 1 non-follow-up), its
    // activation line ("" for none) and the instance it announces.
    void SetInput(int input, const std::string& source, int type = 0, const std::string& controlSignal = "",
                  int activeInstance = 0)
    {
        const std::string section = Tiller::InputSection(input);
        config.Set(Section::cSettings, Key::cTillerInputs, std::to_string(input > Inputs() ? input : Inputs()));
        config.Set(section, Key::cSource, source);
        config.Set(section, Key::cTillerControlType, std::to_string(type));
        config.Set(section, Key::cControlSignalSource, controlSignal);
        config.Set(section, Key::cTillerActiveInstance, std::to_string(activeInstance));
    }
    int Inputs() { return config.GetIntValue(Section::cSettings, Key::cTillerInputs, 0); }
    void SetRange(const std::string& section, const std::string& minimum, const std::string& maximum)
    {
        config.Set(section, Key::cMinimumValue, minimum);
        config.Set(section, Key::cMaximumValue, maximum);
    }

    // One float reading as a board publishes it.
    void Deliver(eSenderId sender, int instance, unsigned field, double value)
    {
        DataItem item(sender, static_cast<eSenderInstance>(instance), eLinkPilot, nullptr, eConfigNone);
        item.AddFloatDataElement(static_cast<eFieldId>(field), value, true);
        bus.Deliver(item);
    }
    // The interface board's lever (channel 4 value) and line (channel 4 voltage).
    void Lever(double value) { Deliver(eSenderInterfaceBoard, 0, 0x1804, value); }
    void Line(double volts) { Deliver(eSenderInterfaceBoard, 0, 0x1834, volts); }
    // A demand from the displays: 0x1A1C moves by whole degrees, 0x1A1D sets.
    void AdjustDemand(int degrees)
    {
        DataItem item(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x1A1C), degrees, true);
        bus.Deliver(item);
    }
    void SetDemand(double degrees)
    {
        DataItem item(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
        item.AddFloatDataElement(static_cast<eFieldId>(0x1A1D), degrees, true);
        bus.Deliver(item);
    }

    // Reads the pilot state.
    IPilotStateObserver pilot{&autopilot};
    RecordingSenderFactory senders;
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<TillerManager> tillers;
};
