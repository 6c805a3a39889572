#include "control/TillerSource.h"

#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/OutsideLog.h"
#include "core/StringUtility.h"
#include "sensors/AnalogueData.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {
constexpr unsigned cValueFieldBase = 0x1800;    // "Analogue Val Ch n" = base + n
constexpr unsigned cVoltageFieldBase = 0x1830;  // "Analogue Voltage Ch n" = base + n
constexpr int cInterfaceBoardChannel = 4;
// What a text too short to name instance and channel leaves as its sender.
constexpr eSenderId cUnusableSender = static_cast<eSenderId>(20);

// A whole decimal number within [minimum, maximum].
bool ParseDecimal(const std::string& text, long minimum, long maximum, long& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtol(begin, &end, 10);
    return end != begin && *end == '\0' && errno == 0 && value >= minimum && value <= maximum;
}

eFieldId FieldOfChannel(TillerSource::Role role, int channel)
{
    const unsigned base = role == TillerSource::Role::Input ? cValueFieldBase : cVoltageFieldBase;
    return static_cast<eFieldId>(base + static_cast<unsigned>(channel));
}

void LogInvalid(TillerSource::Role role, const std::string& text)
{
    // The number parse may have left errno set; the line is about the text.
    errno = 0;
    if (role == TillerSource::Role::Input) {
        OutsideLog::Error("Invalid Tiller Input %s", OutsideLog::Cut(text).c_str());
    } else {
        OutsideLog::Error("Invalid Tiller Control Signal %s", OutsideLog::Cut(text).c_str());
    }
}
}  // namespace

TillerSource TillerSource::Parse(const std::string& text, Role role)
{
    TillerSource source;
    source.sender = Sender::GetSenderIdFromString(text);
    if (source.sender == eSenderInterfaceBoard) {
        source.channel = cInterfaceBoardChannel;
        source.field = FieldOfChannel(role, source.channel);
        return source;
    }
    if (source.sender != eSenderAnalogueBoard) {
        return source;
    }
    const std::vector<std::string> parts = string_split(text, ':');
    if (parts.size() < 3) {
        LogInvalid(role, text);
        source.sender = cUnusableSender;
        return source;
    }
    long instance = 0;
    long channel = 0;
    // A channel the board does not have is never published, and an instance
    // beyond one byte would silently name another board.
    if (!ParseDecimal(parts[1], 0, 0xFF, instance) ||
        !ParseDecimal(parts[2], 1,
                      AnalogueData::GetChannelCount(eSenderAnalogueBoard, static_cast<eSenderInstance>(instance)),
                      channel)) {
        LogInvalid(role, text);
        return source;
    }
    source.instance = static_cast<eSenderInstance>(instance);
    source.channel = static_cast<int>(channel);
    source.field = FieldOfChannel(role, source.channel);
    return source;
}
