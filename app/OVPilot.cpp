#include "app/OVPilot.h"

#include "boards/BoardManagerImplementation.h"
#include "boards/DeviceManagerImplementation.h"
#include "boards/FirmwareUpdateManager.h"
#include "boards/HardwareVersion.h"
#include "boards/InterfaceBoardUtils.h"
#include "boards/InternalLink.h"
#include "boards/MulticastReader.h"
#include "boards/MulticastSocketFactory.h"
#include "boards/NetlinkReader.h"
#include "boards/NetworkDistribution.h"
#include "boards/OVProtocolHandler.h"
#include "boards/OVProtocolSender.h"
#include "boards/RequestHandler.h"
#include "control/CalcEngine.h"
#include "control/DriveManager.h"
#include "control/DriveUnit.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "control/TillerManager.h"
#include "core/MulticastSenderInterface.h"

#include "config/ConfigManagerImplementation.h"
#include "config/DataLogger.h"
#include "core/Autopilot.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/MaintenancePass.h"
#include "core/MessageQueueImplementation.h"
#include "core/ProcessPrivileges.h"
#include "core/ThreadScheduling.h"
#include "core/TimeSyncImplementation.h"
#include "core/ValueTextHooks.h"
#include "fastnet/FastnetDistribution.h"
#include "fastnet/FastnetHandler.h"
#include "fastnet/FastnetLoggerImplementation.h"
#include "fastnet/FastnetMenus.h"
#include "fastnet/FastnetSenderImplementation.h"
#include "fastnet/FastnetUtils.h"
#include "nmea0183/NmeaBaudImplementation.h"
#include "nmea0183/NmeaDistribution.h"
#include "nmea0183/NmeaHandler.h"
#include "nmea0183/NmeaLoggerImplementation.h"
#include "nmea0183/NmeaSenderImplementation.h"
#include "nmea2000/N2kDistribution.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/N2kSender.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "sensors/GNSS.h"
#include "web/WebListener.h"
#include "web/WebRequestHandler.h"
#include "web/WebSocket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

std::atomic<OVPilot*> pPilot{nullptr};

namespace {
// A stop signal seen while no pilot was published; both atomics are lock-free,
// so the signal handler may touch them.
std::atomic<bool> stopPending{false};

constexpr const char* cMaintenanceThreadName = "OVP/Maintenance";
constexpr const char* cStars = "************************************************";
constexpr uid_t cServiceUser = 1000;
constexpr gid_t cServiceGroup = 1000;
// The system's limit on supplementary groups.
constexpr int cMaxGroups = 65536;

std::string FastnetChannelText(int channel, unsigned char node, int raw)
{
    return FastnetUtils::FormatStringFromInt(raw, FastnetMenus::GetChannelFormat(channel, node));
}

// The maintenance pass's calls into the board and Fastnet components that exist.
class ApplicationHooks : public MaintenanceHooks {
public:
    OVProtocolHandler* protocolHandler = nullptr;
    FirmwareUpdateManager* firmware = nullptr;
    InterfaceBoardUtils* interfaceBoard = nullptr;
    ConfigManager* config = nullptr;
    DataStore* dataStore = nullptr;
    NMEA2000_Impl* n2kBinding = nullptr;
    FastnetSenderImplementation* fastnetSender = nullptr;

    int TakeSentMessageCount() override { return static_cast<int>(MulticastSenderInterface::GetSentMessageCount()); }
    void FastnetMaintenance() override
    {
        if (fastnetSender) {
            fastnetSender->Maintenance();
        }
    }
    void FirmwareMaintenance() override
    {
        if (firmware) {
            firmware->Maintenance();
        }
    }
    void ProtocolMaintenance() override
    {
        // Besides the link monitor's events: the senders follow the internal
        // interface within a second even when an event was missed.
        InternalLink::Refresh();
        if (protocolHandler) {
            protocolHandler->Maintenance();
        }
    }
    void PersistN2KDevices() override
    {
        if (n2kBinding) {
            n2kBinding->PersistN2KDevices();
        }
    }
    void SendTimestamp(TimeSync* timeSync) override
    {
        if (interfaceBoard) {
            InterfaceBoardUtils::SendTimestamp(timeSync);
        }
    }
    void SendStatus(int uptimeSeconds) override
    {
        if (interfaceBoard) {
            interfaceBoard->SendStatus(uptimeSeconds, config, dataStore);
        }
    }
};

// A socket that cannot be made at boot (the board network down) must not end
// the service: the Error names the call, and the component stays unbuilt.
template <typename Build>
void BuildSocketComponent(const char* what, Build build)
{
    try {
        build();
    } catch (const std::system_error& failure) {
        errno = 0;  // the text already carries the system's reason
        EventLogger::Error("%s not started: %s", what, failure.what());
    }
}

// Stop phase: a worker ends before any collaborator it uses is deleted.
void StopWorker(IThread* worker)
{
    if (worker) {
        worker->StopThread();
    }
}
}  // namespace

void sig_handler(int signal)
{
    // Below the fixed log level: writes nothing and takes no lock.
    EventLogger::Debug("Received signal %d\n", signal);
    if (signal != SIGHUP && signal != SIGINT && signal != SIGTERM) {
        return;
    }
    // Recorded first, then the pointer read: whichever order this and SetPilot
    // run in, the stop reaches the pilot.
    stopPending = true;
    OVPilot* pilot = pPilot.load();
    if (pilot) {
        pilot->running = false;
        stopPending = false;
    }
}

void SetPilot(OVPilot* pilot)
{
    pPilot.store(pilot);
    if (pilot && stopPending.exchange(false)) {
        pilot->running = false;
    }
}

OVPilot::OVPilot()
{
    // The one place that fixes the build order. Each component receives only
    // collaborators built before it; components of the other folders take
    // their numbered places as they come. The destructor's two lists mirror it.
    MessageQueue<DataItem>* bus = nullptr;

    // The web port first: binding it is the single-instance guard, and a
    // second instance must stop before it drives the boards or writes the
    // settings. Nothing is built; main finds `running` clear and exits with 0.
    m_webListener = std::make_unique<WebListener>();
    if (!m_webListener->IsListening()) {
        errno = 0;
        EventLogger::Error("Autopilot already running - terminating");
        // Started as root, this instance may have made the day's log file:
        // the running service's user must go on appending to it.
        if (ProcessPrivileges::Get().GetUid() == 0) {
            EventLogger::GetInstance()->HandOverLogDirectory(cServiceUser, cServiceGroup);
        }
        return;
    }

    // 0. Value texts, before any component can show a value; the event log's
    //    writer, before the first steering thread logs.
    InstallValueTexts();
    EventLogger::GetInstance()->StartWriter();

    // Board packets leave through real multicast sockets.
    MulticastSocketFactory::Install();
    auto hooks = std::make_unique<ApplicationHooks>();
    ApplicationHooks* boardHooks = hooks.get();
    m_hooks = std::move(hooks);
    m_maintenance.hooks = m_hooks.get();

    // 1. Data bus, delivering at once: components publish from their constructors.
    m_messageQueue = std::make_unique<MessageQueueImplementation<DataItem>>();
    m_messageQueue->UseSteeringClass();
    m_messageQueue->StartThread();
    bus = m_messageQueue.get();
    m_maintenance.bus = bus;

    // 2. Link monitor, started at once.
    BuildSocketComponent("Link monitor", [&] {
        m_netlinkReader = std::make_unique<NetlinkReader>(bus);
        m_netlinkReader->StartThread();
    });

    // 3. Only the signal set-up, the banner and steps 1-2 run with the start-up
    //    user's rights; the steering threads started later keep their class.
    ThreadScheduling::KeepRealTimeAfterPrivilegeDrop();
    DropPrivileges();

    // 4. Configuration store.
    m_configManager = std::make_unique<ConfigManagerImplementation>(bus);
    ConfigManagerImplementation* config = m_configManager.get();
    // A backup cut short by a kill leaves its partial file behind for good.
    config->RemoveUnfinishedBackups();
    m_maintenance.config = config;
    m_maintenance.processQueue = [config] { return config->ProcessQueue(); };

    // 5. Device registry.
    m_deviceManager = std::make_unique<DeviceManagerImplementation>(config);
    // 6. Board registry, saved every 30 maintenance passes.
    m_boardManager = std::make_unique<BoardManagerImplementation>(config, m_deviceManager.get(), bus);
    m_maintenance.boards = m_boardManager.get();

    // 7. Damping.
    m_dampingManager = std::make_unique<DampingManagerImplementation>(config, bus);

    // 8. Data store.
    m_dataStore = std::make_unique<DataStoreImplementation>(m_boardManager.get(), m_dampingManager.get(),
                                                            m_deviceManager.get(), bus);

    // 9. Time base.
    m_timeSync = std::make_unique<TimeSyncImplementation>(config, bus);
    TimeSyncImplementation* timeSync = m_timeSync.get();
    m_maintenance.timeSync = timeSync;
    m_maintenance.checkSystemTimeSync = [timeSync] { timeSync->CheckSystemTimeSync(); };

    // 10. Data logger, started at once.
    m_dataLogger = std::make_unique<DataLogger>(config, m_dataStore.get(), bus, timeSync);
    m_dataLogger->StartThread();

    // 11. Pilot state.
    m_autopilot = std::make_unique<Autopilot>(config, bus);

    // 12. Alarm handler, switching the alarm contact through the interface board.
    m_interfaceBoardUtils = std::make_unique<InterfaceBoardUtils>();
    boardHooks->interfaceBoard = m_interfaceBoardUtils.get();
    boardHooks->config = config;
    boardHooks->dataStore = m_dataStore.get();
    m_errorHandler = std::make_unique<ErrorHandler>(m_autopilot.get(), config, bus, m_interfaceBoardUtils.get());

    ErrorHandler* errors = m_errorHandler.get();
    Autopilot* autopilot = m_autopilot.get();
    DataStore* dataStore = m_dataStore.get();

    // 13-19. Steering control.
    m_driveUnit = std::make_unique<DriveUnit>(config, bus);
    m_rudder = std::make_unique<Rudder>(config, dataStore, errors, bus);
    m_driveManager = std::make_unique<DriveManager>(autopilot, config, dataStore, m_driveUnit.get(), errors, bus,
                                                    m_rudder.get());
    m_shipModel = std::make_unique<ShipModel>(autopilot, config, dataStore, errors, bus, m_rudder.get());
    m_pilotController = std::make_unique<PilotController>(autopilot, config, m_dampingManager.get(), dataStore, errors,
                                                          bus, m_rudder.get(), m_shipModel.get());
    m_tillerManager = std::make_unique<TillerManager>(autopilot, config, dataStore, bus, m_rudder.get());
    // 19. Calculation engine (not started), with the hardware-version listener.
    m_calcEngine = std::make_unique<CalcEngine>(autopilot, config, dataStore, m_driveManager.get(), m_driveUnit.get(),
                                                errors, bus, m_pilotController.get(), m_rudder.get(),
                                                m_shipModel.get(), m_tillerManager.get(), timeSync);
    m_hardwareVersion = std::make_unique<HardwareVersion>(bus, config);
    // 20-24. Fastnet: logger, menus, sender, handler, output thread (started).
    m_fastnetLogger = std::make_unique<FastnetLoggerImplementation>(bus);
    m_fastnetMenus = std::make_unique<FastnetMenus>(config);
    m_fastnetSender = std::make_unique<FastnetSenderImplementation>(config, errors, m_fastnetLogger.get(),
                                                                    m_fastnetMenus.get(), bus);
    boardHooks->fastnetSender = m_fastnetSender.get();
    // 23. Fastnet receive handler.
    m_fastnetHandler = std::make_unique<FastnetHandler>(autopilot, dataStore, errors, m_fastnetLogger.get(),
                                                        m_fastnetMenus.get(), m_fastnetSender.get(), bus);
    // 24. Fastnet output thread, started.
    m_fastnetDistribution = std::make_unique<FastnetDistribution>(autopilot, dataStore, m_fastnetSender.get());
    m_fastnetDistribution->StartThread();
    // 25-28. NMEA 2000: logger, stack, sender, output thread (started).
    m_n2kLogger = std::make_unique<N2kLogger>(bus);
    m_n2kBinding = std::make_unique<NMEA2000_Impl>(config, bus, m_n2kLogger.get(), timeSync);
    boardHooks->n2kBinding = m_n2kBinding.get();
    m_n2kSender = std::make_unique<N2kSender>(config, bus, m_n2kLogger.get(), m_n2kBinding.get());
    m_n2kDistribution =
        std::make_unique<N2kDistribution>(autopilot, dataStore, m_n2kSender.get(), m_rudder.get());
    m_n2kDistribution->StartThread();
    // 29-33. NMEA 0183: baud rates, logger, sender, handler, output thread (started).
    // 29. NMEA 0183 baud rates.
    m_nmeaBaud = std::make_unique<NmeaBaudImplementation>(config, bus);
    // 30. NMEA 0183 traffic log.
    m_nmeaLogger = std::make_unique<NmeaLoggerImplementation>(bus);
    // 31. NMEA 0183 sender.
    m_nmeaSender =
        std::make_unique<NmeaSenderImplementation>(config, bus, m_nmeaBaud.get(), m_nmeaLogger.get());
    // 32. NMEA 0183 receive handler.
    m_nmeaHandler = std::make_unique<NmeaHandler>(config, bus, m_nmeaLogger.get());
    // 33. NMEA 0183 output thread, started.
    m_nmeaDistribution = std::make_unique<NmeaDistribution>(autopilot, dataStore, m_nmeaSender.get());
    m_nmeaDistribution->StartThread();
    // 34-35. Board-protocol sender; board output thread (started).
    m_protocolSender = std::make_unique<OVProtocolSender>();
    m_networkDistribution =
        std::make_unique<NetworkDistribution>(autopilot, m_protocolSender.get(), dataStore, m_tillerManager.get());
    m_networkDistribution->UseSteeringClass();
    m_networkDistribution->StartThread();
    // 36.    Firmware updater; finished updates are reaped by the maintenance pass.
    m_firmwareUpdateManager = std::make_unique<FirmwareUpdateManager>(config, m_deviceManager.get(), bus, autopilot);
    boardHooks->firmware = m_firmwareUpdateManager.get();
    // 37.    Web request handler, with the Fastnet and NMEA 0183 traffic logs
    //        and the NMEA 2000 binding for the device page.
    m_webRequestHandler = std::make_unique<WebRequestHandler>(
        this, autopilot, config, m_dataStore.get(), m_deviceManager.get(), errors, m_fastnetLogger.get(),
        m_firmwareUpdateManager.get(), bus, m_n2kBinding.get(), m_nmeaLogger.get(), m_shipModel.get());
    // 38.    Web server on the listener bound first thing. When its thread
    //        cannot start: no completion banner and no maintenance thread.
    m_webSocket = std::make_unique<WebSocket>(m_webRequestHandler.get(), std::move(m_webListener));
    if (!m_webSocket->StartThread()) {
        errno = 0;
        EventLogger::Error("Autopilot already running - terminating");
        return;
    }
    // 39. Board request handler; the drive unit hands it every load of its
    //     settings, and the baud rates their changes (linked once it exists).
    m_requestHandler = std::make_unique<RequestHandler>(m_deviceManager.get(), m_driveUnit.get(), m_nmeaBaud.get());
    m_driveUnit->SetDriveUnitSink(m_requestHandler.get());
    m_nmeaBaud->SetRequestHandler(m_requestHandler.get());
    // 40. Board-protocol reader.
    m_protocolHandler = std::make_unique<OVProtocolHandler>(bus, m_requestHandler.get());
    boardHooks->protocolHandler = m_protocolHandler.get();
    // 41. Multicast reader, started.
    BuildSocketComponent("Multicast reader", [&] {
        m_multicastReader = std::make_unique<MulticastReader>(m_protocolHandler.get(), bus);
        m_multicastReader->UseSteeringClass();
        m_multicastReader->StartThread();
    });
    // 42. Calculation engine's thread.
    m_calcEngine->UseSteeringClass();
    m_calcEngine->StartThread();
    // The last steering thread is under way.
    ThreadScheduling::Get().ReleaseKeptCapability();

    // 43. Completion banner.
    EventLogger::LogEvent(" ");
    EventLogger::LogEvent("%s", cStars);
    EventLogger::LogEvent("** Startup Completed OK");
    EventLogger::LogEvent("%s", cStars);
    EventLogger::LogEvent(" ");

    // 44. The maintenance thread starts last; main sees the result through `running`.
    if (!StartThread()) {
        // main ends the service when this thread is not running; the refusal's
        // own line does not say so.
        errno = 0;
        EventLogger::Error("No System Maintenance thread - terminating");
    }
}

OVPilot::~OVPilot()
{
    // The maintenance pass uses every component: it ends before any is stopped
    // or deleted (main has normally joined it already).
    StopThread();

    // Stop phase, every worker but the bus, in this order:
    StopWorker(m_calcEngine.get());
    StopWorker(m_multicastReader.get());
    StopWorker(m_webSocket.get());
    StopWorker(m_networkDistribution.get());
    // An orderly stop (a stop signal, a restore, a factory reset) leaves the
    // drive unit at rest: the last drive packet says 0, not engaged. The pilot
    // state itself is left alone: a disengage here would run the steering
    // components' reactions (a commissioning run changes the stored mode).
    if (m_networkDistribution) {
        m_networkDistribution->SendDriveAtRest();
    }
    StopWorker(m_nmeaDistribution.get());
    StopWorker(m_n2kDistribution.get());
    StopWorker(m_fastnetDistribution.get());
    StopWorker(m_dataLogger.get());
    StopWorker(m_netlinkReader.get());

    // Delete phase. The bus keeps delivering until it goes, last; each observer
    // unsubscribes first thing in its own destructor, so none is called once
    // its destruction has begun.
    m_multicastReader.reset();
    m_protocolHandler.reset();
    if (m_driveUnit) {
        m_driveUnit->SetDriveUnitSink(nullptr);
    }
    if (m_nmeaBaud) {
        m_nmeaBaud->SetRequestHandler(nullptr);
    }
    m_requestHandler.reset();
    // The web server, stopped above; the web request handler, which waits
    // for a request under way; then the firmware updater, which ends its
    // running updates first.
    m_webSocket.reset();
    m_webListener.reset();
    m_webRequestHandler.reset();
    m_firmwareUpdateManager.reset();
    m_networkDistribution.reset();
    // the NMEA 0183 output thread, handler, sender, log and baud rates; the
    // NMEA 2000 output thread, sender, stack (the saving of devices has ended
    // with the maintenance thread) and log; the Fastnet output thread, handler,
    // sender and log; then the steering control from the calculation engine
    // down to the drive unit. The Fastnet sender leaves the alarm handler first
    // thing when deleted.
    m_nmeaDistribution.reset();
    m_nmeaHandler.reset();
    m_nmeaSender.reset();
    m_nmeaLogger.reset();
    m_nmeaBaud.reset();
    m_n2kDistribution.reset();
    m_n2kSender.reset();
    if (m_hooks) {
        static_cast<ApplicationHooks*>(m_hooks.get())->n2kBinding = nullptr;
    }
    m_n2kBinding.reset();
    m_n2kLogger.reset();
    m_fastnetDistribution.reset();
    m_fastnetHandler.reset();
    m_fastnetSender.reset();
    m_fastnetLogger.reset();
    m_calcEngine.reset();
    m_hardwareVersion.reset();
    m_tillerManager.reset();
    m_pilotController.reset();
    m_shipModel.reset();
    m_driveManager.reset();
    m_rudder.reset();
    m_driveUnit.reset();
    m_errorHandler.reset();
    m_interfaceBoardUtils.reset();
    m_autopilot.reset();
    m_timeSync.reset();
    m_dataLogger.reset();
    m_dataStore.reset();
    m_dampingManager.reset();
    m_boardManager.reset();
    m_configManager.reset();
    m_netlinkReader.reset();
    m_messageQueue.reset();
    m_hooks.reset();

    // After the bus: Fastnet menus, device registry, board-protocol sender.
    m_fastnetMenus.reset();
    m_deviceManager.reset();
    m_protocolSender.reset();

    // No steering thread is left: what they queued is written now.
    EventLogger::GetInstance()->StopWriter();
}

bool OVPilot::StartThread()
{
    if (!running) {
        // An earlier thread is reaped first, so that its end cannot clear
        // the mark of the new one.
        Join();
        {
            // A wake left over from an earlier stop would cut the first wait short.
            std::lock_guard<std::mutex> lock(m_wakeMutex);
            m_wakeRequested = false;
        }
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_maintenanceActive = true;
    }
    const bool started =
        StartThreadWith([this] { SystemMaintenanceThread(); }, "Unable to start System Maintenance thread");
    if (!started) {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_maintenanceActive = false;
        m_maintenanceEnded.notify_all();
    }
    return started;
}

void OVPilot::StopThread()
{
    RequestStop();
    Join();
}

void OVPilot::RequestStop()
{
    // Cleared before the wake: a woken wait must find the flag clear, or the
    // next pass would sleep its full second.
    running = false;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

void OVPilot::WaitUntilStopped()
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    m_maintenanceEnded.wait(lock, [this] { return !m_maintenanceActive; });
}

void OVPilot::WaitForMaintenance(Clock::SteadyTime deadline)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    while (!m_wakeRequested) {
        const auto remaining = deadline - Clock::Steady();
        if (remaining <= Clock::SteadyTime::duration::zero()) {
            return;
        }
        m_wake.wait_for(lock, remaining);
    }
    m_wakeRequested = false;
}

void OVPilot::SystemMaintenanceThread()
{
    SetThreadName(cMaintenanceThreadName);
    EventLogger::Debug("#%s Thread Started", cMaintenanceThreadName);
    // Components not built are skipped.
    MaintenancePass pass{m_maintenance, [this](Clock::SteadyTime deadline) { WaitForMaintenance(deadline); }};
    pass.Run(running);
    EventLogger::Debug("$%s Thread Exit", cMaintenanceThreadName);
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_maintenanceActive = false;
    m_maintenanceEnded.notify_all();
}

void OVPilot::InstallValueTexts()
{
    ValueTextHooks::SetCoordinateTexts(&GNSS::ToString, &GNSS::ToNMEAString);
    ValueTextHooks::SetChannelText(&FastnetChannelText);
}

void OVPilot::DropPrivileges()
{
    ProcessPrivileges& system = ProcessPrivileges::Get();
    if (system.GetUid() != 0) {
        return;
    }

    std::string userName;
    gid_t primaryGroup = 0;
    if (!system.GetAccount(cServiceUser, userName, primaryGroup)) {
        EventLogger::Error("Could not find group membership for user, aborting");
        system.Abort();
        return;
    }

    std::vector<gid_t> groups(cMaxGroups);
    int groupCount = cMaxGroups;
    system.GetGroupList(userName.c_str(), primaryGroup, groups.data(), &groupCount);
    if (groupCount < 0) {
        groupCount = 0;
    } else if (groupCount > cMaxGroups) {
        groupCount = cMaxGroups;
    }

    // The event log's folders made before the drop: the service's user must be
    // able to open each new day's file in them.
    EventLogger::GetInstance()->HandOverLogDirectory(cServiceUser, cServiceGroup);

    // Groups first: once the user id is 1000 they can no longer be changed.
    if (system.SetGroups(static_cast<size_t>(groupCount), groups.data()) != 0) {
        EventLogger::Error("Unable to set group membership for user, aborting");
        system.Abort();
        return;
    }
    if (system.SetRegid(cServiceGroup, cServiceGroup) != 0) {
        EventLogger::Error("Unable to drop group root privilege, aborting");
        system.Abort();
        return;
    }
    if (system.SetReuid(cServiceUser, cServiceUser) != 0) {
        EventLogger::Error("Unable to drop user root privilege, aborting");
        system.Abort();
        return;
    }
}
