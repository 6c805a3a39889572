#pragma once
#include "core/DeviceManager.h"
#include "core/PriorityInheritanceMutex.h"

#include <map>
#include <mutex>
#include <string>

class ConfigManager;

// Where each unit on the internal network is found. Boards have fixed
// addresses by their sender and instance; displays announce themselves and are
// remembered here, or reloaded from the section "display" that the board
// registry writes.
//
// Threads: any (registrations on the reader thread, look-ups on the
// maintenance and web threads). m_mutex guards m_displays only and no other
// lock is taken under it; the configuration is read with it released, so a
// registration made meanwhile wins over the stored entry. It inherits
// priority: the reader thread takes it beside the web and maintenance threads.
class DeviceManagerImplementation : public DeviceManager {
public:
    explicit DeviceManagerImplementation(ConfigManager* config);
    ~DeviceManagerImplementation() override = default;

    std::string GetDeviceAddress(unsigned short unit) override;
    std::string GetDisplaySerial(unsigned short unit) override;
    std::string GetDisplayAddress(unsigned short unit) override;
    void RegisterDisplay(unsigned short unit, EthernetDeviceDetails details) override;

    // Looks the unit up in the section "display" (serial -> "address,time"):
    // the sender comes from the serial's model fragment, the instance from
    // the address's last number. A last number that is not a number ends the
    // search. Reads the configuration only.
    bool LoadDisplayFromDatabase(unsigned short unit, EthernetDeviceDetails& details);

private:
    // The unit's entry, loaded from the configuration when not yet known;
    // false when it is known nowhere.
    bool FindDisplay(unsigned short unit, EthernetDeviceDetails& details);

    ConfigManager* m_config;
    PriorityInheritanceMutex m_mutex;
    std::map<unsigned short, EthernetDeviceDetails> m_displays;
};
