#pragma once
#include "nmea2000/stack/N2kMsg.h"
#include "nmea2000/stack/NMEA2000.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What is known of every other node on the bus, by source address: its NAME,
// product and configuration information, transmit and receive PGN lists, and
// when it was last heard. Attached to the stack for every PGN, it fills its
// gaps with ISO requests sent through the stack, at most one per received
// message: a node's claim (while its NAME is unknown, at most 20, counted
// again after 60 s of silence), then product information, configuration
// information and PGN lists (at most 4 tries each, 1000 ms apart).
//
// A record is found only at the address its node last claimed. A node whose
// address another NAME takes has no address until it claims again: its record
// is set aside (no lookup finds it, no request goes to it) and moves to the
// address of its next claim. No request goes to the stack's own address; a
// refused request is tried again on a later message.
//
// Texts and lists come from any node on the bus: each text is stored
// terminated within a buffer sized from its checked length, each PGN list in
// a fixed array, so a record never holds more than one message carried.
//
// Threads: filled on the bus thread inside ParseMessages. The lookups and the
// records' getters change nothing, so the owner can serve readers on other
// threads (web page, saving of devices, address lookup) under the one lock it
// also holds around ParseMessages; nothing here locks.
class tN2kDeviceList : public tNMEA2000::tMsgHandler {
public:
    // A list holds at most the 74 PGNs of one 126464, then the terminating 0.
    static constexpr int MaxPGNsInList = 74;

    class tInternalDevice : public tNMEA2000::tDevice {
    public:
        tInternalDevice(uint64_t Name, unsigned char Source) : tDevice(Name, Source) {}

        // Null until received.
        const char* GetInstallationDescription1() const override;
        const char* GetInstallationDescription2() const override;
        const char* GetManufacturerInformation() const;
        const unsigned long* GetTransmitPGNs() const override;
        const unsigned long* GetReceivePGNs() const override;
        bool IsProductInformationReceived() const { return m_productInformationReceived; }
        bool IsConfigurationInformationReceived() const { return m_configurationReceived; }

    private:
        friend class tN2kDeviceList;
        struct tRequests {
            uint32_t time = 0;
            uint8_t count = 0;
        };
        struct tPGNList {
            unsigned long PGNs[MaxPGNsInList + 1] = {};
            bool received = false;
        };

        bool m_productInformationReceived = false;
        // Installation description 1, 2 and manufacturer information, each
        // terminated; grows only, sized from checked lengths.
        std::unique_ptr<char[]> m_configuration;
        size_t m_configurationSize = 0;
        size_t m_description2At = 0;
        size_t m_manufacturerAt = 0;
        bool m_configurationReceived = false;
        tPGNList m_transmitPGNs;
        tPGNList m_receivePGNs;
        uint8_t m_claimRequests = 0;
        tRequests m_productRequests;
        tRequests m_configurationRequests;
        tRequests m_pgnListRequests;
    };

    explicit tN2kDeviceList(tNMEA2000* stack);
    ~tN2kDeviceList() override;

    void HandleMsg(const tN2kMsg& N2kMsg) override;

    // Null for 254, 255 and an empty slot.
    const tInternalDevice* LocalFindDeviceBySource(uint8_t Source) const;
    // The first record in address order with that NAME; null for NAME 0,
    // which marks a record whose claim has not been heard.
    const tInternalDevice* LocalFindDeviceByName(uint64_t NAME) const;

    // ISO requests (priority 6) sent as device 0; true when sent.
    bool RequestIsoAddressClaim(uint8_t Destination);  // 255 asks every node
    bool RequestProductInformation(uint8_t Destination);
    bool RequestConfigurationInformation(uint8_t Destination);
    bool RequestSupportedPGNList(uint8_t Destination);

private:
    static constexpr int SlotCount = 254;
    // Displaced records kept for their next claim; beyond these the oldest goes.
    static constexpr size_t MaxDisplaced = 16;

    bool SendIsoRequest(uint8_t Destination, unsigned long PGN);
    int FindSlotByName(uint64_t NAME) const;
    // Removes the record with that NAME from its slot or from the displaced ones.
    std::unique_ptr<tInternalDevice> TakeByName(uint64_t NAME);
    void SetAside(std::unique_ptr<tInternalDevice> device);
    bool IsOwnAddress(uint8_t address) const;
    void PutInSlot(std::unique_ptr<tInternalDevice> device, uint8_t slot);
    void HandleClaim(uint64_t NAME, uint8_t Source);
    void HandleProductInformation(const tN2kMsg& N2kMsg, tInternalDevice& device);
    void HandleConfigurationInformation(const tN2kMsg& N2kMsg, tInternalDevice& device);
    void HandlePGNList(const tN2kMsg& N2kMsg, tInternalDevice& device);
    void RunRequestStep(tInternalDevice& sender);

    std::unique_ptr<tInternalDevice> m_slots[SlotCount];
    // One more than the highest address ever filled.
    uint8_t m_slotsInUse = 0;
    bool m_pendingRequests = true;
    std::vector<std::unique_ptr<tInternalDevice>> m_displaced;
    // The claim request to all after a displacement, until the stack sends it.
    bool m_globalClaimRequestDue = false;
};
