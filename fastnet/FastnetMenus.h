#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// What the pilot tells the Fastnet displays about its data channels.
//
// The channel table is one per process (static) and built in. It is read by
// any thread that turns a Fastnet channel value into text; every access goes
// through m_channelsMutex.
class FastnetMenus {
public:
    struct ChannelInfo {
        uint8_t node = 0;  // node the channel belongs to
        std::string label;
        std::map<uint8_t, uint8_t> formats;  // sending node -> format byte
        int labelSendCount = 3;              // label frames still to send
        bool enabled = false;
    };

    // Format byte of a channel as sent by a node; 0x61 when the table has no
    // format for that channel and node. Never adds entries.
    static uint8_t GetChannelFormat(int channel, unsigned char node);

    // Replaces the channel table with the built-in channels (labelled
    // channels start with no label sends pending, the others with 3).
    static void LoadChannelTable();

private:
    static std::mutex m_channelsMutex;
    static std::map<int, ChannelInfo> m_channels;
};
