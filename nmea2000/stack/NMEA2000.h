#pragma once
#include "nmea2000/stack/N2kMsg.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class tN2kGroupFunctionHandler;

// The NMEA 2000 protocol stack. The lower half (NMEA2000.cpp) cuts messages
// into 29-bit CAN frames, single frame or fast packet, and reassembles received
// frames into messages; the upper half (NMEA2000Node.cpp) is the node: the
// local device's NAME and address claim, commanded address, answers to ISO
// requests, product and configuration information, and the dispatch of every
// completed message to the attached handlers.
//
// The stack owns no CAN device: a driver derives from it and fills the three
// pure slots. It has no thread and no timer either: the open sequence, claim
// periods, retries and buffer time-outs advance only inside SendMsg and
// ParseMessages, on time read from the Clock seam.
//
// Threads: none inside and nothing is locked here. SendMsg runs on the sender's
// thread and, from within ParseMessages, on the bus thread; the owner
// serialises every public entry with one lock. A handler called from
// ParseMessages may call SendMsg on the same thread (answers, requests): that
// re-entry is part of the design. ParseMessages entered again from a handler
// returns at once.
//
// Memory: the send ring and the reassembly buffers are made by the first Open;
// afterwards nothing allocates except a device's fast-packet sequence table on
// its first fast-packet send.
class tNMEA2000 {
public:
    // 0 listens only: nothing sent, system messages not handled. 1 and 2 take
    // part as a node (claim, system messages). 3 and 4 send without claiming.
    enum tN2kMode : int {
        N2kModeListenOnly = 0,
        N2kModeNode = 1,
        N2kModeListenAndNode = 2,
        N2kModeSend = 3,
        N2kModeListenAndSend = 4,
    };

    struct tProductInformation {
        uint16_t N2kVersion;
        uint16_t ProductCode;
        // Texts of at most 32 characters, zero-terminated.
        char ModelID[33];
        char SwCode[33];
        char ModelVersion[33];
        char ModelSerialCode[33];
        uint8_t CertificationLevel;
        uint8_t LoadEquivalency;
    };

    // What is known of another node on the bus: its NAME and address, when it
    // was first and last heard, and its product information (all zero until
    // received; texts end at their first 0x00). The device list's records
    // derive from it and add configuration information and PGN lists, which
    // the base does not know (null).
    class tDevice {
    public:
        tDevice(uint64_t Name, unsigned char Source);
        virtual ~tDevice() = default;
        tDevice(const tDevice&) = delete;
        tDevice& operator=(const tDevice&) = delete;

        virtual uint16_t GetN2kVersion() const { return m_productInformation.N2kVersion; }
        virtual uint16_t GetProductCode() const { return m_productInformation.ProductCode; }
        virtual const char* GetModelID() const { return m_productInformation.ModelID; }
        virtual const char* GetSwCode() const { return m_productInformation.SwCode; }
        virtual const char* GetModelVersion() const { return m_productInformation.ModelVersion; }
        virtual const char* GetModelSerialCode() const { return m_productInformation.ModelSerialCode; }
        virtual unsigned char GetCertificationLevel() const { return m_productInformation.CertificationLevel; }
        virtual unsigned char GetLoadEquivalency() const { return m_productInformation.LoadEquivalency; }
        virtual const char* GetInstallationDescription1() const { return nullptr; }
        virtual const char* GetInstallationDescription2() const { return nullptr; }
        // Zero-terminated.
        virtual const unsigned long* GetTransmitPGNs() const { return nullptr; }
        virtual const unsigned long* GetReceivePGNs() const { return nullptr; }

        // 0 while the node's claim has not been heard.
        uint64_t GetName() const { return m_name; }
        unsigned long GetUniqueNumber() const { return static_cast<unsigned long>(m_name & 0x1fffff); }
        unsigned char GetSource() const { return m_source; }
        // 32-bit N2kMillis stamps; the last message time is 0 until one is heard.
        uint32_t GetCreateTime() const { return m_createTime; }
        uint32_t GetLastMessageTime() const { return m_lastMessageTime; }

    protected:
        uint64_t m_name;
        unsigned char m_source;
        uint32_t m_createTime;
        uint32_t m_lastMessageTime = 0;
        tProductInformation m_productInformation{};
    };

    // A receiver of completed messages: PGN 0 gets every message. Built with a
    // stack, it attaches itself; it detaches itself when destroyed.
    class tMsgHandler {
    public:
        explicit tMsgHandler(unsigned long PGN = 0, tNMEA2000* stack = nullptr);
        virtual void HandleMsg(const tN2kMsg& N2kMsg) = 0;
        virtual ~tMsgHandler();
        tMsgHandler(const tMsgHandler&) = delete;
        tMsgHandler& operator=(const tMsgHandler&) = delete;

        unsigned long GetPGN() const { return m_pgn; }
        tNMEA2000* GetNMEA2000() const { return m_stack; }

    private:
        friend class tNMEA2000;
        tMsgHandler* m_next = nullptr;
        tNMEA2000* m_stack = nullptr;
        unsigned long m_pgn;
    };

    // Driver slots.
    virtual bool CANSendFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool wait_sent) = 0;
    virtual bool CANOpen() = 0;
    virtual bool CANGetFrame(unsigned long& id, unsigned char& len, unsigned char* buf) = 0;
    // Makes the send ring (Open, state 0).
    virtual void InitCANFrameBuffers();
    // Both take effect only before the buffers exist.
    virtual void SetN2kCANSendFrameBufSize(uint16_t size);
    virtual void SetN2kCANReceiveFrameBufSize(uint16_t size);

    tNMEA2000();
    virtual ~tNMEA2000();
    tNMEA2000(const tNMEA2000&) = delete;
    tNMEA2000& operator=(const tNMEA2000&) = delete;

    // ---- Frame layer ----

    // Advances the open sequence; true once open (state 3).
    bool Open();
    // With DeviceIndex < 0 the message's own source is used.
    bool SendMsg(const tN2kMsg& N2kMsg, int DeviceIndex = 0);
    // Drains the send ring, sends pending node information, then takes at most
    // 20 received frames and handles each message they complete.
    void ParseMessages();
    // Frees every reassembly buffer whose fast packet is not complete. The
    // driver calls it when received frames were lost: a message begun before
    // the loss could otherwise be completed by the frames of another message
    // after it (same source, PGN and sequence number), a message nobody sent.
    void AbandonFastPackets();
    // The same for the fast packets of one PGN from one source only.
    void AbandonFastPackets(unsigned char source, unsigned long pgn);

    static void CanIdToN2k(unsigned long id, unsigned char& prio, unsigned long& pgn, unsigned char& src,
                           unsigned char& dst);
    // 0 when the PGN cannot be sent (a PDU1 PGN whose low byte is not 0).
    static unsigned long N2ktoCanID(unsigned char priority, unsigned long PGN, unsigned long Source,
                                    unsigned char Destination);

    bool CheckKnownMessage(unsigned long PGN, bool& SystemMessage, bool& FastPacket) const;
    bool IsFastPacketPGN(unsigned long PGN) const;
    static bool IsProprietaryMessage(unsigned long PGN);

    // Zero-terminated PGN lists, kept by pointer (the caller's array must
    // outlive the stack). Setting a first list switches the default list of
    // that kind off; the Extend lists come on top.
    void SetSingleFrameMessages(const unsigned long* PGNs);
    void SetFastPacketMessages(const unsigned long* PGNs);
    void ExtendSingleFrameMessages(const unsigned long* PGNs);
    void ExtendFastPacketMessages(const unsigned long* PGNs);

    // ---- Node ----

    void SetMode(tN2kMode mode, unsigned char firstAddress);
    // Each field whose argument is not its keep value (0xFFFFFFFF, 255, 65535)
    // is set; the unique number keeps its low 21 bits.
    void SetDeviceInformation(unsigned long UniqueNumber, unsigned char DeviceFunction, unsigned char DeviceClass,
                              uint16_t ManufacturerCode, unsigned char IndustryGroup, int DeviceIndex = 0);
    void SetDeviceInformationInstances(unsigned char DeviceInstanceLower = 0xff,
                                       unsigned char DeviceInstanceUpper = 0xff,
                                       unsigned char SystemInstance = 0xff, int DeviceIndex = 0);
    void SetProductInformation(const char* ModelSerialCode, uint16_t ProductCode, const char* ModelID,
                               const char* SwCode, const char* ModelVersion, unsigned char LoadEquivalency = 0xff,
                               uint16_t N2kVersion = 0xffff, unsigned char CertificationLevel = 0xff,
                               int DeviceIndex = 0);
    void SetInstallationDescription1(const char* text);
    void SetInstallationDescription2(const char* text);
    void GetInstallationDescription1(char* buf, size_t size) const;
    void GetInstallationDescription2(char* buf, size_t size) const;
    void GetManufacturerInformation(char* buf, size_t size) const;
    // Extra PGNs of a device's lists (zero-terminated, kept by pointer). The
    // extra transmit PGNs are the data the owner sends periodically: the last
    // copy of each sent is kept, and an ISO request for one is answered with
    // it while it is younger than LastSentAnswerMs.
    void ExtendTransmitMessages(const unsigned long* PGNs, int DeviceIndex = 0);
    void ExtendReceiveMessages(const unsigned long* PGNs, int DeviceIndex = 0);

    // The product information in use; for an unknown device index 0 or "".
    uint16_t GetN2kVersion(int DeviceIndex = 0) const;
    uint16_t GetProductCode(int DeviceIndex = 0) const;
    const char* GetModelID(int DeviceIndex = 0) const;
    const char* GetSwCode(int DeviceIndex = 0) const;
    const char* GetModelVersion(int DeviceIndex = 0) const;
    const char* GetModelSerialCode(int DeviceIndex = 0) const;
    unsigned char GetCertificationLevel(int DeviceIndex = 0) const;
    unsigned char GetLoadEquivalency(int DeviceIndex = 0) const;

    // The device's current bus address (254: it found none) and its NAME.
    unsigned char GetN2kSource(int DeviceIndex = 0) const;
    uint64_t GetDeviceName(int DeviceIndex = 0) const;
    int GetDeviceCount() const { return static_cast<int>(m_devices.size()); }

    void AttachMsgHandler(tMsgHandler* handler);
    void DetachMsgHandler(tMsgHandler* handler);

    // With a delay the claim goes out from ParseMessages once it has passed.
    bool SendIsoAddressClaim(unsigned char Destination = 0xff, int DeviceIndex = 0, unsigned long delay = 0);
    bool SendProductInformation(int DeviceIndex = 0);
    bool SendConfigurationInformation(int DeviceIndex = 0);
    bool SendTxPGNList(unsigned char Destination, int DeviceIndex = 0);
    bool SendRxPGNList(unsigned char Destination, int DeviceIndex = 0);

    // The device sends the PGN: the standard transmit list or its extra list.
    bool IsTxPGN(unsigned long PGN, int DeviceIndex = 0) const;

    // Group functions (126208) are answered by a chain of handlers, one per
    // PGN and a generic one (PGN 0) last; the defaults are added at Open. The
    // stack owns every handler in its chain. Add inserts before the first
    // generic handler; Remove only unlinks; RemoveGroupFunctionHandlers
    // unlinks and deletes them all (the owner's teardown, and the stack's).
    void AddGroupFunctionHandler(tN2kGroupFunctionHandler* handler);
    void RemoveGroupFunctionHandler(tN2kGroupFunctionHandler* handler);
    void RemoveGroupFunctionHandlers();

    static constexpr int MaxInstallationDescriptionLength = 70;
    // An older copy is no longer what the node sends: not answered with.
    static constexpr uint64_t LastSentAnswerMs = 1000;

private:
    // One reassembly buffer.
    struct tN2kCANMsg {
        tN2kMsg N2kMsg;
        bool Ready = false;
        bool FreeMessage = true;
        bool SystemMessage = false;
        bool KnownMessage = false;
        uint8_t LastFrame = 0;
        uint8_t CopiedLen = 0;
    };
    struct tCANSendFrame {
        unsigned long id;
        uint8_t len;
        uint8_t buf[8];
        bool wait_sent;
    };
    // Moments are 64-bit N2kMillis64 values; a moment has passed once reached.
    static constexpr uint64_t NoMoment = ~uint64_t(0);
    static bool HasPassed(uint64_t moment);
    // The last copy sent of one extra transmit PGN; NoMoment: none yet.
    struct tLastSent {
        tN2kMsg Msg;
        uint64_t Time = ~uint64_t(0);
    };
    struct tLocalDevice {
        uint8_t N2kSource = 254;
        uint64_t Name = 0;
        const tProductInformation* ProductInformation = nullptr;
        tProductInformation LocalProductInformation{};
        uint64_t PendingIsoAddressClaim = NoMoment;
        uint64_t PendingProductInformation = NoMoment;
        uint64_t PendingConfigurationInformation = NoMoment;
        bool HasPendingInformation = false;
        uint64_t AddressClaimEndTime = NoMoment;
        const unsigned long* TransmitMessages = nullptr;
        const unsigned long* ReceiveMessages = nullptr;
        // One entry per extra transmit PGN, in list order; made when the list is set.
        std::unique_ptr<tLastSent[]> LastSent;
        int LastSentCount = 0;
        // Fast-packet sequence counters: PGN in bits 0-23, counter from bit 24.
        std::unique_ptr<uint64_t[]> PendingTPMessages;
        int PendingTPMessagesCount = 0;
        uint8_t LastAddressToTry = 251;
    };

    // Frame layer.
    bool SendMsgFrames(const tN2kMsg& N2kMsg, int DeviceIndex);
    void KeepLastSent(const tN2kMsg& N2kMsg, int DeviceIndex);
    // The device's recent copy of a PGN it sends periodically; null if none.
    const tN2kMsg* RecentLastSent(unsigned long PGN, int DeviceIndex) const;
    bool SendFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool wait_sent);
    bool SendFrames();
    bool QueueFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool wait_sent);
    uint8_t GetSequenceCounter(unsigned long PGN, int DeviceIndex);
    // The message the frame completes, or null.
    tN2kCANMsg* SetN2kCANBufMsg(unsigned long canId, unsigned char len, const unsigned char* buf);
    void FreeMessage(tN2kCANMsg& msg);
    bool IsInList(const unsigned long* list, unsigned long PGN) const;

    // Node.
    bool IsNodeMode() const;
    bool IsValidDevice(int DeviceIndex) const;
    int FindSourceDeviceIndex(unsigned char source) const;
    bool IsAddressClaimInProgress(tLocalDevice& device);
    void StartAddressClaim(int DeviceIndex);
    void StartAddressClaims();
    void GetNextAddress(int DeviceIndex);
    bool IsAddressUsedByOtherDevice(unsigned char address, int DeviceIndex) const;
    void UpdatePendingFlag(tLocalDevice& device);
    void SendPendingInformation();
    // Whether the node and its handlers may see a message from its source.
    static bool IsFromPermittedSource(const tN2kMsg& N2kMsg);
    void RunMessageHandlers(const tN2kMsg& N2kMsg);
    void HandleSystemMessage(const tN2kMsg& N2kMsg);
    void HandleIsoRequest(const tN2kMsg& N2kMsg);
    void RespondIsoRequest(const tN2kMsg& N2kMsg, unsigned long RequestedPGN, int DeviceIndex);
    void HandleIsoAddressClaim(const tN2kMsg& N2kMsg);
    void HandleCommandedAddress(const tN2kMsg& N2kMsg);
    bool SendIsoAcknowledgement(unsigned char Destination, unsigned long PGN, int DeviceIndex);
    bool HasConfigurationInformation() const;
    bool SendPGNList(unsigned char Destination, bool transmitList, int DeviceIndex);
    // Group functions (126208): the chain is registered at Open and walked for
    // each received 126208; both are filled by the group-function handlers.
    void RegisterGroupFunctionHandlers();
    void HandleGroupFunction(const tN2kMsg& N2kMsg);

    // Open sequence.
    int m_openState = 0;
    uint64_t m_openNextMoment;

    // Send ring: one slot always stays free.
    uint16_t m_sendFrameBufSize = 40;
    uint16_t m_receiveFrameBufSize = 0;
    std::unique_ptr<tCANSendFrame[]> m_sendFrames;
    uint16_t m_sendFrameCount = 0;
    uint16_t m_sendFrameWrite = 0;
    uint16_t m_sendFrameRead = 0;

    // Reassembly buffers, for fast packets only.
    std::unique_ptr<tN2kCANMsg[]> m_canMessages;
    uint8_t m_canMessageCount = 0;
    // A single frame is complete on arrival and handled at once: one record
    // serves them all.
    tN2kCANMsg m_singleFrameMessage;

    const unsigned long* m_singleFrameMessages[2] = {nullptr, nullptr};
    const unsigned long* m_fastPacketMessages[2] = {nullptr, nullptr};

    bool m_parsing = false;

    tN2kMode m_mode = N2kModeListenOnly;
    std::vector<tLocalDevice> m_devices;
    char m_installationDescription1[MaxInstallationDescriptionLength + 1] = {};
    char m_installationDescription2[MaxInstallationDescriptionLength + 1] = {};
    char m_manufacturerInformation[MaxInstallationDescriptionLength + 1] = {};
    tMsgHandler* m_msgHandlers = nullptr;
    tN2kGroupFunctionHandler* m_groupFunctionHandlers = nullptr;
};

using tN2kMode = tNMEA2000::tN2kMode;
