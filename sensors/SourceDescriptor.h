#pragma once
#include "core/Identifiers.h"

#include <cstdint>
#include <string>

class ConfigManager;

// The network a configured input's device is on, as its sender says.
enum class SourceNetwork {
    Fastnet,    // sender 11; instance from "Node"
    Nmea0183,   // sender 12; instance from "Instance"
    Nmea2000,   // sender 13; instance looked up from "UniqueId" at every read
    Processor,  // sender 15, the processor unit's own sensors; instance 0
    Other,      // any other sender, 0 (no device recognised) included
};

// One configured input of a sensor module: which device delivers the value
// and how to address it in the data store, read from the input's section
// ("Source", "Node", "Instance", "UniqueId").
//
// The module decides what to build from it: most build a plain source for
// Fastnet, NMEA 0183 and the processor, an N2K subclass for NMEA 2000 and
// nothing for Other; a module with senders of its own (the pilot interface
// board, the pulse inputs, the tiller boards) reads `sender` and `sourceText`.
//
// A plain value: a source keeps its own copy and uses it on the reading
// thread under its module's mutex.
struct SourceDescriptor {
    // Reads the input's section. "Source" names the device through the shared
    // sender-name parser; then, by network:
    //   Fastnet    "Node": its low 8 bits, 0 meaning any node (0xFF)
    //   NMEA 0183  "Instance": its low 8 bits
    //   NMEA 2000  "UniqueId" (0 when absent or not a number); instance 0xFF
    //              until the first look-up
    //   Processor and Other: instance 0
    static SourceDescriptor Read(ConfigManager* config, const std::string& section, int input);

    SourceNetwork Network() const;

    // The packed data-store address, sender << 8 | instance.
    unsigned short Address() const { return PackSender(sender, instance); }

    // NMEA 2000 sources, before every read: takes the device's current bus
    // address as the instance. False when the device is not on the bus or no
    // device is configured; the read must then find nothing, for address 0
    // belongs to some other device.
    bool LookUpDeviceAddress();

    int input = 0;
    std::string section;
    std::string sourceText;  // "Source" as stored
    eSenderId sender = eSenderNone;
    eSenderInstance instance = static_cast<eSenderInstance>(0);
    uint64_t uniqueId = 0;  // NMEA 2000 only
};
