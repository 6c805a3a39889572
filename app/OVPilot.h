#pragma once
#include "core/Clock.h"
#include "core/IServiceStop.h"
#include "core/IThread.h"
#include "core/MaintenancePass.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class Autopilot;
class BoardManagerImplementation;
class DeviceManagerImplementation;
class FastnetDistribution;
class FastnetHandler;
class FastnetLoggerImplementation;
class FastnetMenus;
class FastnetSenderImplementation;
class FirmwareUpdateManager;
class ConfigManagerImplementation;
class CalcEngine;
class DriveManager;
class DriveUnit;
class HardwareVersion;
class InterfaceBoardUtils;
class MulticastReader;
class NmeaBaudImplementation;
class NmeaDistribution;
class NmeaHandler;
class NmeaLoggerImplementation;
class NmeaSenderImplementation;
class N2kDistribution;
class N2kLogger;
class N2kSender;
class NMEA2000_Impl;
class NetworkDistribution;
class NetlinkReader;
class OVProtocolHandler;
class OVProtocolSender;
class PilotController;
class RequestHandler;
class Rudder;
class ShipModel;
class TillerManager;
class DampingManagerImplementation;
class DataItem;
class DataLogger;
class DataStoreImplementation;
class ErrorHandler;
class TimeSyncImplementation;
class WebListener;
class WebRequestHandler;
class WebSocket;
template <typename T>
class MessageQueueImplementation;

// The application object. Its constructor builds every component in a fixed
// order and its destructor stops and deletes them; its own thread is the
// maintenance thread, and clearing `running` stops the service.
// Built and destroyed on the main thread; `running` is also cleared from the
// signal handler, and RequestStop comes from the web thread. Only main joins
// the maintenance thread (StopThread, the destructor); others wait for its end
// with WaitUntilStopped. m_stopMutex guards m_maintenanceActive.
//
// It alone owns the components; they hold plain pointers to each other, valid
// until the destructor deletes them.
class OVPilot : public IThread, public IServiceStop {
public:
    OVPilot();
    // Stops the maintenance thread if it still runs, then the workers, then
    // deletes the components, the bus last.
    ~OVPilot() override;

    // Starts the maintenance thread (SystemMaintenanceThread).
    bool StartThread() override;
    // RequestStop, then Join. Main's thread only.
    void StopThread() override;
    // Clears `running` and cuts the maintenance thread's wait for its next
    // pass short. Any thread, repeatable.
    void RequestStop() override;
    // Until the maintenance thread's body has ended; at once when it never ran.
    void WaitUntilStopped() override;

    // As root: take on user and group 1000 with that account's groups, or
    // abort. Otherwise nothing changes. Uses no member, so tests call it alone.
    static void DropPrivileges();
    // Fills core's value-text hooks with the coordinate and Fastnet channel
    // formatters of the folders above it; the constructor does it first.
    static void InstallValueTexts();

private:
    // The service-stop tests reach the store, the pilot state, the route table
    // and the maintenance state through it.
    friend class OVPilotTestAccess;

    void SystemMaintenanceThread();
    // The maintenance thread's wait: until the deadline, or until StopThread
    // asks it to end sooner (once per request, so the exit drain keeps its spacing).
    void WaitForMaintenance(Clock::SteadyTime deadline);

    // Declared in creation order; the destructor deletes them explicitly in
    // its own order rather than relying on this one.
    // Bound before anything else (the single-instance guard); the web server
    // takes it over.
    std::unique_ptr<WebListener> m_webListener;
    std::unique_ptr<MessageQueueImplementation<DataItem>> m_messageQueue;
    std::unique_ptr<NetlinkReader> m_netlinkReader;
    std::unique_ptr<ConfigManagerImplementation> m_configManager;
    std::unique_ptr<DeviceManagerImplementation> m_deviceManager;
    std::unique_ptr<BoardManagerImplementation> m_boardManager;
    std::unique_ptr<DampingManagerImplementation> m_dampingManager;
    std::unique_ptr<DataStoreImplementation> m_dataStore;
    std::unique_ptr<TimeSyncImplementation> m_timeSync;
    std::unique_ptr<DataLogger> m_dataLogger;
    std::unique_ptr<Autopilot> m_autopilot;
    // The alarm contact closure: built before the alarm handler, deleted after it.
    std::unique_ptr<InterfaceBoardUtils> m_interfaceBoardUtils;
    std::unique_ptr<ErrorHandler> m_errorHandler;
    std::unique_ptr<DriveUnit> m_driveUnit;
    std::unique_ptr<Rudder> m_rudder;
    std::unique_ptr<DriveManager> m_driveManager;
    std::unique_ptr<ShipModel> m_shipModel;
    std::unique_ptr<PilotController> m_pilotController;
    std::unique_ptr<TillerManager> m_tillerManager;
    std::unique_ptr<CalcEngine> m_calcEngine;
    // Listens for the boards' hardware versions; lives with the calculation engine.
    std::unique_ptr<HardwareVersion> m_hardwareVersion;
    // The Fastnet traffic log; the Fastnet sender and handler hold it.
    std::unique_ptr<FastnetLoggerImplementation> m_fastnetLogger;
    // The channel and menu tables: deleted after the bus, as the destructor says.
    std::unique_ptr<FastnetMenus> m_fastnetMenus;
    // The only way out to the Fastnet bus; an alarm output of the alarm handler.
    std::unique_ptr<FastnetSenderImplementation> m_fastnetSender;
    // Instrument data and remote control from displays; the periodic data frames.
    std::unique_ptr<FastnetHandler> m_fastnetHandler;
    std::unique_ptr<FastnetDistribution> m_fastnetDistribution;
    // NMEA 0183: baud rates, traffic log, sender, receive handler, output thread.
    std::unique_ptr<NmeaBaudImplementation> m_nmeaBaud;
    std::unique_ptr<NmeaLoggerImplementation> m_nmeaLogger;
    std::unique_ptr<NmeaSenderImplementation> m_nmeaSender;
    std::unique_ptr<NmeaHandler> m_nmeaHandler;
    std::unique_ptr<NmeaDistribution> m_nmeaDistribution;
    // NMEA 2000: traffic log, stack binding, rudder sender, output thread.
    std::unique_ptr<N2kLogger> m_n2kLogger;
    std::unique_ptr<NMEA2000_Impl> m_n2kBinding;
    std::unique_ptr<N2kSender> m_n2kSender;
    std::unique_ptr<N2kDistribution> m_n2kDistribution;
    std::unique_ptr<OVProtocolSender> m_protocolSender;
    std::unique_ptr<NetworkDistribution> m_networkDistribution;
    std::unique_ptr<FirmwareUpdateManager> m_firmwareUpdateManager;
    std::unique_ptr<WebRequestHandler> m_webRequestHandler;
    std::unique_ptr<WebSocket> m_webSocket;
    std::unique_ptr<RequestHandler> m_requestHandler;
    std::unique_ptr<OVProtocolHandler> m_protocolHandler;
    std::unique_ptr<MulticastReader> m_multicastReader;
    // The maintenance pass's calls into the board components.
    std::unique_ptr<MaintenanceHooks> m_hooks;

    // What the maintenance pass drives: filled in by the constructor as the
    // components are built, unchanged while the maintenance thread runs.
    MaintenanceCollaborators m_maintenance;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;  // guarded by m_wakeMutex

    std::mutex m_stopMutex;
    std::condition_variable m_maintenanceEnded;
    // From StartThread until the maintenance thread's body returns.
    bool m_maintenanceActive = false;
};

// Set by main once the constructor returns (through SetPilot); read by the
// signal handler.
extern std::atomic<OVPilot*> pPilot;

// Handler of SIGINT, SIGHUP and SIGTERM: clears the pilot's `running` flag. One that
// arrives before pPilot is set is kept and applied by SetPilot.
void sig_handler(int signal);

// Publishes the pilot to the signal handler (nullptr withdraws it before the
// object is deleted). A stop signal that came during construction stops it at once.
void SetPilot(OVPilot* pilot);
