#pragma once
#include <string>

class DeviceManager;
class RequestHandler;
struct OVProtocolBuffer;

// Registration of the displays on the internal network: a service message
// "RE~<serial>,<address>" (framed by one byte each side) enters the display's
// address and serial in the display registry, and is acknowledged with "{RE}"
// on bit field 3. Anything malformed is dropped without reply or log line.
//
// Only what the datagram holds is read: the payload is the bytes from 16 up to
// the byte count (check bytes already removed), whatever the header claims,
// because the reader reuses its buffer and older bytes lie beyond.
//
// The address is kept only as a dotted quad inside 172.16.0.0/16, the
// internal network (it is persisted, handed out as the display's address and
// becomes the destination of firmware updates); the serial only as 1 to 64
// visible ASCII characters other than ',' and '=' (it becomes a settings key).
//
// Threads: the reader thread only, through the owning RequestHandler; no
// state of its own.
class DisplayHandler {
public:
    // Neither owned; `requests` sends the acknowledgement.
    DisplayHandler(DeviceManager* devices, RequestHandler* requests);

    // Registrations (payload bytes 1 and 2 "RE") go on; the rest is ignored.
    void HandleServiceMessage(const OVProtocolBuffer& packet);
    void HandleRegistration(const OVProtocolBuffer& packet);

    // The rules for what the registry accepts.
    static bool IsInternalAddress(const std::string& address);
    static bool IsValidSerial(const std::string& serial);

private:
    DeviceManager* m_devices;
    RequestHandler* m_requests;
};
