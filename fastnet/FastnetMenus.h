#pragma once
#include "core/PriorityInheritanceMutex.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ConfigManager;
class FastnetSender;

// What the pilot tells the Fastnet displays about its data channels and its
// menus: the channel table (one per process, static), the menu table and the
// two cycle counters that limit the channel-enable and menu sends to three
// maintenance ticks after start-up and after each display announce (Resend).
// Both tables are built in; nothing is read from the settings.
//
// Threads: SendChannelEnable, SendMenus and TakeLabelsForTransmit on the
// maintenance thread (the sender's housekeeping); Resend on the bus thread
// (receive handler); GetChannelFormat on any thread that turns a channel value
// into text (the web thread among them); LoadConfig on the building thread.
// m_channelsMutex guards m_channels and every instance's m_menus and cycle
// counters. The transmit operations copy what they send under it and call
// the sender, and sleep between frames, with it released: no sender call is
// made with it held, so Resend and GetChannelFormat wait only for a copy. It
// inherits priority: the bus thread takes it beside normal threads.
class FastnetMenus {
public:
    struct ChannelInfo {
        uint8_t node = 0;  // node the channel belongs to
        std::string label;
        std::map<uint8_t, uint8_t> formats;  // sending node -> format byte
        int labelSendCount = 3;              // label frames still to send
        bool enabled = false;
    };

    struct MenuInfo {
        std::string name;
        // channel -> (slot byte of its menu-item frame, sent by the pilot)
        std::map<int, std::pair<int, bool>> items;
        bool transmit = false;  // the pilot sends a set-menu frame for it
    };

    struct MenuForTransmit {
        uint8_t node;
        std::string name;
        uint16_t menuId;
        uint8_t parameter;
    };

    struct MenuItemForTransmit {
        uint8_t node;
        uint16_t menuId;
        uint8_t slot;
        uint8_t channel;
        std::string label;
    };

    struct LabelForTransmit {
        uint8_t channel;
        uint8_t node;
        std::string label;
    };

    // Loads the built-in tables (LoadConfig); both cycles start at 0.
    explicit FastnetMenus(ConfigManager* configManager);
    FastnetMenus(const FastnetMenus&) = delete;
    FastnetMenus& operator=(const FastnetMenus&) = delete;

    // Replaces the channel table and this instance's menu table with the
    // built-in data: labelled channels with no label sends pending, the
    // others with 3.
    void LoadConfig();

    // A display announced itself: three more cycles of each kind, and every
    // label that has no sends pending gets three. Pending counts stay.
    void Resend();

    // One cycle each: only the first three calls after construction or a
    // Resend send anything.
    void SendChannelEnable(FastnetSender* sender);
    void SendMenus(FastnetSender* sender);

    // The labels due this tick, in channel order (enabled, label text, at
    // least one send left); each count is decremented as it is taken.
    std::vector<LabelForTransmit> TakeLabelsForTransmit();

    // Format byte of a channel as sent by a node; 0x61 when the table has no
    // format for that channel and node. Never adds entries.
    static uint8_t GetChannelFormat(int channel, unsigned char node);

    // The lists the two transmit operations send, each taken under the lock.
    // Enabled channels by node, each list ascending.
    std::map<uint8_t, std::vector<unsigned char>> GetChannelsForEnableByNode();
    // Menus sent by the pilot, ascending by id.
    std::vector<MenuForTransmit> GetMenusForTransmit();
    // Items sent by the pilot, menu by menu ascending, channels ascending
    // within a menu, whether or not the menu itself is sent.
    std::vector<MenuItemForTransmit> GetMenuItemsForTransmit();

private:
    // These three run with m_channelsMutex held.
    static std::map<uint8_t, std::vector<unsigned char>> ChannelsForEnableByNodeLocked();
    std::vector<MenuForTransmit> MenusForTransmitLocked() const;
    std::vector<MenuItemForTransmit> MenuItemsForTransmitLocked() const;
    // Counts a cycle; true while it is one of the three that send.
    static bool CountCycle(int& cycles);

    [[maybe_unused]] ConfigManager* m_configManager;  // kept; nothing is read through it
    std::map<uint16_t, MenuInfo> m_menus;
    int m_enableCycles = 0;
    int m_menuCycles = 0;

    static PriorityInheritanceMutex m_channelsMutex;
    static std::map<int, ChannelInfo> m_channels;
};
