/*
 * Runs one board's firmware update. The file is picked through a per-sender table and the
 * settings, checked and opened. A UDP socket is then opened on the internal interface. Run loops,
 * sending the state machine's command and feeding it the board's answers until the machine reports
 * completion or the abort flag is set. UpdateBoard wraps Run so that an exception ends the update
 * through the machine's Abort. The file descriptor is kept in FirmwareUpdateInfo, which closes it;
 * SocketHolder closes the socket whenever Run returns.
 */
#include "boards/FirmwareUpdate.h"

#include "boards/FirmwareUpdateInfo.h"
#include "boards/FirmwareUpdateStateMachine.h"
#include "boards/NetworkUtils.h"
#include "boards/UpdateStates.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/StringUtility.h"
#include "core/SystemPaths.h"

#include <arpa/inet.h>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr int cWaitMs = 250;
constexpr std::size_t cReceiveSize = 8192;
constexpr std::size_t cMaxNameLength = 64;

struct UpdateFileRow {
    eSenderId sender;
    const std::string* key;
    const char* code;
};

// Maps each sender to the setting that names its file and to the two-letter code that replaces the
// stem's "BD" or "DS". The look-up takes the first matching row.
const UpdateFileRow cUpdateFiles[] = {
    {static_cast<eSenderId>(1), &Key::cBoardUpdateFile, "SB"},
    {static_cast<eSenderId>(2), &Key::cBoardUpdateFile, "DB"},
    {static_cast<eSenderId>(5), &Key::cBoardUpdateFile, "WB"},
    {static_cast<eSenderId>(6), &Key::cDisplayUpdateFile, "AN"},
    {static_cast<eSenderId>(7), &Key::cDisplayUpdateFile, "Q9"},
    {static_cast<eSenderId>(8), &Key::cDisplayUpdateFile, "MF"},
    {eSenderAnalogueBoard, &Key::cBoardUpdateFile, "AB"},
    {eSenderMainInterfaceBoard, &Key::cBoardUpdateFile, "IF"},
    {eSenderInterfaceBoard, &Key::cBoardUpdateFile, "IF"},
    {eSenderKrb2Board, &Key::cBoardUpdateFile, "KZ"},
    {eSenderDriveUnit, &Key::cBoardUpdateFile, "PC"},
    {eSenderPilotHead, &Key::cDisplayUpdateFile, "PH"},
};

// The name comes from a setting the web client edits: only a plain file name
// may reach the path, never a separator or "..".
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name.size() > cMaxNameLength) {
        return false;
    }
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        // Only ASCII letters, digits, '_' and '-' pass, so '.', '/' and spaces are all refused.
        if (!letter && !digit && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

// The board's address as a unicast IPv4 destination. An unregistered display
// has no address; "" or a broadcast or multicast text must not become a
// destination, nor 0.0.0.0, which is the pilot itself.
bool ParseUnicastAddress(const std::string& text, in_addr& address)
{
    // inet_pton returns 1 only for a complete dotted quad; an empty or partial text fails here.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    const uint32_t host = ntohl(address.s_addr);
    const uint32_t first = host >> 24;
    return first != 0 && first < 224;
}

// Owns the socket descriptor, so every early return from Run closes it.
class SocketHolder {
public:
    SocketHolder() = default;
    ~SocketHolder()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;
    int fd = -1;
};

void Run(FirmwareUpdateInfo& info, FirmwareUpdateStateMachine& machine, ConfigManager* config,
         MessageQueue<DataItem>* bus, const std::atomic<bool>& abort)
{
    EventLogger::LogEvent("Begin firmware update for board %s with IP %s", info.name.c_str(), info.address.c_str());
    FirmwareStatus::PublishProgress(info, bus, FirmwareStatus::cProgressStarted);

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(FirmwareUpdate::cBootLoaderPort);
    // The address is checked before the file is opened or a socket made, so an unreachable board
    // costs neither.
    if (!ParseUnicastAddress(info.address, destination.sin_addr)) {
        EventLogger::Error("Firmware Update: No usable address \"%s\" for board %s", info.address.c_str(),
                           info.name.c_str());
        return;
    }
    if (!FirmwareUpdate::OpenFirmwareUpdateFile(info, config)) {
        return;
    }

    SocketHolder socketHolder;
    socketHolder.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketHolder.fd < 0) {
        EventLogger::Error("Firmware Update: Failed to open socket");
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the system pick a free source port on the internal interface.
    local.sin_addr.s_addr = NetworkUtils::GetInternalInterface();
    local.sin_port = 0;
    if (bind(socketHolder.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        EventLogger::Error("Firmware Update: Failed to bind socket");
        return;
    }

    // Progress 0 and "Loading" are published only once the socket is bound.
    DataItem ready(info.senderId, info.instance, eLinkGeneral, nullptr, eConfigNone);
    ready.AddIntegerDataElement(FirmwareStatus::cProgressField, 0, true);
    ready.AddMetaDataElement(FirmwareStatus::cStatusField, "Loading", true);
    bus->PublishData(std::move(ready));

    unsigned char received[cReceiveSize];
    // Each pass checks the flag, sends, waits up to cWaitMs and reads at most one datagram. This
    // bounds how long an abort waits.
    while (!machine.Completed()) {
        if (abort.load()) {
            return;
        }
        // What is sent on each pass, if anything, is up to the current state.
        machine.SendCommand(info, bus, socketHolder.fd, destination);

        pollfd wait{socketHolder.fd, POLLIN, 0};
        const int ready = poll(&wait, 1, cWaitMs);
        // A failed poll, EINTR included, is logged and the pass repeats; the abort check at the
        // top still runs.
        if (ready < 0) {
            EventLogger::Error("Firmware Update Select Failure");
            continue;
        }
        if (ready == 0 || (wait.revents & POLLIN) == 0) {
            continue;
        }
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        // MSG_DONTWAIT keeps the read from blocking even though poll reported the socket readable.
        // A failed read just starts the next pass.
        const ssize_t got = recvfrom(socketHolder.fd, received, sizeof received, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (got < 0) {
            continue;
        }
        // Only the board may answer: anyone else who reaches the socket could
        // acknowledge pieces the board never had and have it restart into a
        // half-written image. Its source port is not known, so not compared.
        if (sourceLength < sizeof source || source.sin_family != AF_INET ||
            source.sin_addr.s_addr != destination.sin_addr.s_addr) {
            continue;
        }
        // A flag set while waiting ends the update before the answer is used.
        if (abort.load()) {
            return;
        }
        // got is at most cReceiveSize, the size of received.
        machine.HandleResponse(info, bus, received, static_cast<unsigned long>(got));
    }
}
}  // namespace

bool FirmwareUpdate::OpenFirmwareUpdateFile(FirmwareUpdateInfo& info, ConfigManager* config)
{
    const UpdateFileRow* row = nullptr;
    // Senders listed twice would take their first row.
    for (const UpdateFileRow& candidate : cUpdateFiles) {
        if (candidate.sender == info.senderId) {
            row = &candidate;
            break;
        }
    }
    if (!row) {
        EventLogger::Error("Firmware Update: Unexpected Board Type");
        return false;
    }
    const ConfigSection settings = config->GetSection(Section::cSettings);
    // The key is lowercased to match the settings section.
    const auto found = settings.find(string_tolower(*row->key));
    // A missing setting and an empty one both end here.
    const std::string stem = found == settings.end() ? std::string() : found->second;
    if (stem.empty()) {
        EventLogger::Error("Firmware Update: No Update File Found");
        return false;
    }
    const std::vector<std::string> parts = string_split(stem, '.');
    const std::string first = parts.empty() ? std::string() : parts.front();
    // compare on a shorter stem compares only what is there, so "B" alone fails.
    if (first.compare(0, 2, "BD") != 0 && first.compare(0, 2, "DS") != 0) {
        EventLogger::Error("Unexpected format in Firmware stem %s", stem.c_str());
        return false;
    }
    // Example: a stem "BD123.cry" on a row with code "SB" gives the name "SB123", opened as
    // HOME/autopilot/uploads/SB123.cry.
    const std::string name = row->code + first.substr(2);
    const std::string home = SystemPaths::HomeDirectory();
    // The check comes after the code is joined, because the rest of the name is taken from the
    // setting.
    if (!IsPlainName(name) || home.empty()) {
        EventLogger::Error("Firmware Update: Unable to open file %s.cry", name.c_str());
        return false;
    }
    const std::string path = home + "/autopilot/uploads/" + name + ".cry";
    // Not through a link, and not blocking on a FIFO placed there.
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        // An empty file is refused too: the progress divides by the size,
        // and the board would be told to restart with nothing loaded.
        if (file >= 0) {
            close(file);
        }
        EventLogger::Error("Firmware Update: Unable to open file %s.cry", name.c_str());
        return false;
    }
    const int flags = fcntl(file, F_GETFL);
    if (flags >= 0) {
        // O_NONBLOCK was needed only while opening, so it is cleared and later reads block as
        // usual. If F_GETFL fails, the flag is left set.
        fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    }
    info.file = file;
    // The size is kept for the progress calculation.
    info.fileSize = static_cast<int64_t>(status.st_size);
    info.endOfFile = false;
    return true;
}

void FirmwareUpdate::UpdateBoard(ConfigManager* config, MessageQueue<DataItem>* bus, unsigned short board,
                                 std::string address, int number, std::shared_ptr<std::atomic<bool>> abort)
{
    try {
        // info and machine are built inside the outer try, so a failure while constructing them is
        // caught as well.
        FirmwareUpdateInfo info(board, std::move(address), number);
        FirmwareUpdateStateMachine machine;
        try {
            Run(info, machine, config, bus, *abort);
        } catch (const std::exception& failure) {
            EventLogger::Error("Firmware Update: %s", failure.what());
            // Abort is skipped when the machine has already completed, or when the flag was set,
            // since the abort already ended the update.
            if (!machine.Completed() && !abort->load()) {
                machine.Abort(info, bus);
            }
        } catch (...) {
            if (!machine.Completed() && !abort->load()) {
                machine.Abort(info, bus);
            }
        }
    } catch (...) {
        // Nothing is left to report through: the task simply ends.
    }
}
