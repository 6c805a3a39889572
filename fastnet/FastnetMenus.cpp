#include "fastnet/FastnetMenus.h"

namespace {
struct BuiltInChannel {
    uint8_t node;
    uint8_t format;
    int channel;
    const char* label;
};

// Channels the pilot puts on Fastnet: owning node, format byte, channel,
// label ("" for none).
constexpr BuiltInChannel cBuiltInChannels[] = {
    {1, 0x04, 0xCD, ""},
    {1, 0x31, 0x36, ""},
    {1, 0x31, 0x37, ""},
    {1, 0x31, 0x41, ""},
    {1, 0x31, 0xFD, "DPTH REL"},
    {1, 0x51, 0x1E, ""},
    {1, 0x51, 0x1F, ""},
    {1, 0x61, 0xC1, ""},
    {1, 0x61, 0xC2, ""},
    {1, 0x61, 0xC3, ""},
    {1, 0x61, 0xC6, "AFT DPTH M"},
    {1, 0x61, 0xC7, "AFT DPTHFT"},
    {1, 0x61, 0xC8, "AFT DPTHFM"},
    {1, 0x61, 0xCF, ""},
    {5, 0x05, 0xD4, "MOB TIME"},
    {5, 0x05, 0xDC, "LOC TIME"},
    {5, 0x05, 0xDD, "UTC TIME"},
    {5, 0x08, 0x49, ""},
    {5, 0x08, 0x69, ""},
    {5, 0x08, 0x6D, ""},
    {5, 0x08, 0xD5, "MOB BRG"},
    {5, 0x13, 0x51, ""},
    {5, 0x13, 0x59, ""},
    {5, 0x13, 0x5A, "MEAS W/A %"},
    {5, 0x31, 0xD6, "MOB RANGE"},
    {5, 0x31, 0xFE, "IP ADDR"},
    {5, 0x51, 0x1C, ""},
    {5, 0x51, 0x1D, ""},
    {5, 0x51, 0x82, ""},
    {5, 0x51, 0x8D, ""},
    {5, 0x57, 0x7F, ""},
    {5, 0x61, 0x34, ""},
    {5, 0x61, 0x3C, "ROLL RATE"},
    {5, 0x61, 0x48, "MAG.VAR %"},
    {5, 0x61, 0x4D, ""},
    {5, 0x61, 0x4F, ""},
    {5, 0x61, 0x55, ""},
    {5, 0x61, 0x56, ""},
    {5, 0x61, 0x57, "MEAS W/SKT"},
    {5, 0x61, 0x86, ""},
    {5, 0x61, 0x87, ""},
    {5, 0x61, 0x9C, ""},
    {5, 0x61, 0x9E, "PTCH RATE"},
    {5, 0x61, 0xEB, ""},
    {5, 0x64, 0xE9, ""},
    {5, 0x64, 0xEA, ""},
    {9, 0x61, 0x10, ""},
    {9, 0x61, 0x38, ""},
    {9, 0x61, 0x39, ""},
    {9, 0x61, 0x3A, ""},
    {9, 0x61, 0x3B, ""},
    {9, 0x61, 0xEF, ""},
    {9, 0x61, 0xF0, ""},
    {9, 0x61, 0xF1, ""},
    {9, 0x61, 0xF2, ""},
    {9, 0x61, 0xF3, ""},
    {9, 0x61, 0xF4, ""},
    {9, 0x61, 0xF5, ""},
    {9, 0x61, 0xF6, ""},
    {9, 0x61, 0xF7, ""},
    {9, 0x61, 0xF8, ""},
};

// Unknown channels and nodes are shown as signed tenths.
constexpr uint8_t cDefaultChannelFormat = 0x61;
}  // namespace

std::mutex FastnetMenus::m_channelsMutex;
std::map<int, FastnetMenus::ChannelInfo> FastnetMenus::m_channels;

uint8_t FastnetMenus::GetChannelFormat(int channel, unsigned char node)
{
    std::lock_guard<std::mutex> lock(m_channelsMutex);
    const auto info = m_channels.find(channel);
    if (info == m_channels.end()) {
        return cDefaultChannelFormat;
    }
    const auto format = info->second.formats.find(node);
    return format == info->second.formats.end() ? cDefaultChannelFormat : format->second;
}

void FastnetMenus::LoadChannelTable()
{
    std::lock_guard<std::mutex> lock(m_channelsMutex);
    m_channels.clear();
    for (const auto& row : cBuiltInChannels) {
        ChannelInfo info;
        info.node = row.node;
        info.label = row.label;
        info.formats = {{row.node, row.format}};
        // Labelled channels wait for a display to announce itself.
        info.labelSendCount = info.label.empty() ? 3 : 0;
        info.enabled = true;
        m_channels[row.channel] = info;
    }
}
