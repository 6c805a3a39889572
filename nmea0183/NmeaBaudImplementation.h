#pragma once
#include "core/IDataItemObserver.h"
#include "core/NmeaBaud.h"
#include "core/PriorityInheritanceMutex.h"

#include <map>
#include <mutex>
#include <string>

class ConfigManager;
class DataItem;
class RequestHandler;

// The baud-rate text of each NMEA 0183 port ("baud" in section "nmea<port>"),
// kept exactly as stored, and the push of changed rates to the boards through
// the board request handler.
//
// The request handler is built after this object and deleted before it, so
// it is reached through a link that the application fills and clears
// (SetRequestHandler). Without a link a changed rate is only stored; a board
// still gets it when it asks.
//
// Threads: LoadConfig on the bus thread (and in the constructor);
// GetBaudRates and GetBaudRate on any thread (the reader thread when a board
// asks); SetRequestHandler on the main thread.
// Locks: m_mapMutex guards m_baudRates only (the map is rebuilt whole and
// swapped in; readers copy or look up under it). m_linkMutex guards
// m_requestHandler and is held for the whole push, so a cleared link is never
// called afterwards. m_linkMutex is taken before the request handler's own
// lock; m_mapMutex is never held with either.
class NmeaBaudImplementation : IDataItemObserver, public NmeaBaud {
public:
    // `configManager` not owned, must outlive this object.
    NmeaBaudImplementation(ConfigManager* configManager, MessageQueue<DataItem>* bus);
    ~NmeaBaudImplementation() override;

    void Update(const DataItem& item) override;
    // Reads the rates; pushes them when a text changed or a port appeared,
    // except on the initial load. Entries are never removed.
    void LoadConfig(bool initial);

    std::map<int, std::string> GetBaudRates() override;
    int GetBaudRate(int port) override;

    // nullptr clears the link; returns once no push is under way.
    void SetRequestHandler(RequestHandler* requestHandler);

private:
    ConfigManager* m_configManager;

    // Plain: only steering threads take it (the bus thread and the reader).
    std::mutex m_mapMutex;
    std::map<int, std::string> m_baudRates;  // under m_mapMutex

    // Inherits priority: the bus thread pushes under it, the main thread links.
    PriorityInheritanceMutex m_linkMutex;
    RequestHandler* m_requestHandler = nullptr;  // under m_linkMutex
};
