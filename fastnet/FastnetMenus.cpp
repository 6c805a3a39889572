/*
 * Holds the built-in channel and menu tables the pilot advertises to Fastnet displays and turns
 * them into the lists that the sender's maintenance tick transmits. LoadConfig fills the
 * process-wide channel map and this instance's menu map. SendChannelEnable and SendMenus each
 * count a cycle under m_channelsMutex, copy what is due, and then call the sender with the lock
 * released. Resend, on a display announce, restarts both cycle counts and refills exhausted label
 * counts, and TakeLabelsForTransmit hands out due labels while decrementing their counts.
 */
#include "fastnet/FastnetMenus.h"

#include "fastnet/FastnetCompiler.h"
#include "fastnet/FastnetSender.h"

#include <chrono>
#include <thread>

namespace {
// One row of the channel table; LoadConfig keys the channel map by channel, so a later row with
// the same channel would replace an earlier one.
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


// One menu entry; LoadConfig stores it as channel -> (slot, transmit), so a channel listed twice
// in one menu keeps its last entry.
struct BuiltInMenuItem {
    int channel;
    int slot;
    bool transmit;
};

// A menu by its 16-bit id; transmit decides whether MenusForTransmitLocked produces a set-menu
// frame for it, which in the table below holds only for 0x1B1.
struct BuiltInMenu {
    uint16_t id;
    const char* name;
    bool transmit;
    std::vector<BuiltInMenuItem> items;
};

// Items the pilot does not send have slot 0.
BuiltInMenuItem Listed(int channel)
{
    return {channel, 0, false};
}
BuiltInMenuItem Sent(int channel, int slot)
{
    return {channel, slot, true};
}

// The display menus, by id; items in any order (the table orders them).
const std::vector<BuiltInMenu>& BuiltInMenus()
{
    // Built once, on the first call, as a function-local static, and shared by every FastnetMenus
    // instance that loads it.
    static const std::vector<BuiltInMenu> menus = {
        {0x102, "Speed", false, {Listed(0x41), Listed(0x64), Listed(0x7F)}},
        {0x103, "Log", false, {Listed(0xCD), Listed(0xCF)}},
        {0x104, "Depth", false,
         {Listed(0xC1), Listed(0xC2), Listed(0xC3), Sent(0xC6, 4), Sent(0xC7, 5), Sent(0xC8, 6)}},
        {0x105, "Navigate", false,
         {Listed(0x49), Listed(0x81), Listed(0x83), Listed(0x84), Listed(0xD3), Sent(0x48, 6)}},
        {0x106, "Wind", false,
         {Listed(0x4D), Listed(0x4F), Listed(0x51), Listed(0x55), Listed(0x56), Listed(0x59), Listed(0x6D),
          Sent(0x57, 6), Sent(0x5A, 10)}},
        {0x107, "Perform", false, {Listed(0x34), Listed(0x35), Listed(0x9A), Sent(0x3C, 20), Sent(0x9E, 20)}},
        {0x108, "Waypoint", false,
         {Listed(0xE0), Listed(0xE1), Listed(0xE3), Listed(0xE4), Listed(0xE5), Listed(0xE6), Listed(0xE7),
          Listed(0xE8), Listed(0xE9), Listed(0xEA), Listed(0xEB), Listed(0xEC), Listed(0xED), Listed(0xEE)}},
        {0x109, "Motor", false, {Listed(0x8D)}},
        {0x10A, "Temp", false, {Listed(0x1C), Listed(0x1D), Listed(0x1E), Listed(0x1F)}},
        {0x10B, "Time", false, {Listed(0x75), Sent(0xDC, 6), Sent(0xDD, 6)}},
        {0x10C, "Misc", false,
         {Listed(0x0B), Listed(0x10), Listed(0x38), Listed(0x39), Listed(0x3A), Listed(0x3B), Listed(0x86),
          Listed(0x87)}},
        {0x112, "Parameter", false, {Listed(0x36), Listed(0x37), Sent(0xFD, 20)}},
        {0x113, "External", false,
         {Listed(0xEF), Listed(0xF0), Listed(0xF1), Listed(0xF2), Listed(0xF3), Listed(0xF4), Listed(0xF5),
          Listed(0xF6), Listed(0xF7), Listed(0xF8)}},
        {0x1B1, "OVP", true, {Sent(0xD4, 1), Sent(0xD5, 3), Sent(0xD6, 2), Sent(0xFE, 0)}},
    };
    return menus;
}

// Each announce earns the displays this many cycles of enables and menus.
constexpr int cCycles = 3;
// Set-menu frames: always from node 5, with parameter byte 20.
constexpr uint8_t cMenuNode = 5;
constexpr uint8_t cMenuParameter = 20;
// A menu item whose channel has no node or label of its own.
constexpr uint8_t cDefaultItemNode = 5;
// Displays take menu items and labels one at a time.
constexpr std::chrono::milliseconds cFramePacing{10};

// Unknown channels and nodes are shown as signed tenths.
constexpr uint8_t cDefaultChannelFormat = 0x61;
}  // namespace

// Static: every instance shares one channel map and one mutex, so LoadConfig on any instance
// clears and rebuilds the channels for all, and GetChannelFormat needs no instance.
PriorityInheritanceMutex FastnetMenus::m_channelsMutex;
std::map<int, FastnetMenus::ChannelInfo> FastnetMenus::m_channels;

uint8_t FastnetMenus::GetChannelFormat(int channel, unsigned char node)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
    const auto info = m_channels.find(channel);
    if (info == m_channels.end()) {
        return cDefaultChannelFormat;
    }
    // Each built-in channel has a format only for its own node, so channel 0x49 asked for with
    // node 5 gives 0x08, and with any other node gives the 0x61 default.
    const auto format = info->second.formats.find(node);
    return format == info->second.formats.end() ? cDefaultChannelFormat : format->second;
}

FastnetMenus::FastnetMenus(ConfigManager* configManager) : m_configManager(configManager)
{
    LoadConfig();
}

void FastnetMenus::LoadConfig()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
    // Cleared first so that a reload leaves no entries from an earlier load.
    m_channels.clear();
    for (const auto& row : cBuiltInChannels) {
        ChannelInfo info;
        info.node = row.node;
        info.label = row.label;
        info.formats = {{row.node, row.format}};
        // Labelled channels wait for a display to announce itself.
        info.labelSendCount = info.label.empty() ? 3 : 0;
        // Every built-in channel is enabled, so each one appears in the channel-enable list of its
        // node.
        info.enabled = true;
        m_channels[row.channel] = info;
    }
    m_menus.clear();
    for (const BuiltInMenu& row : BuiltInMenus()) {
        MenuInfo menu;
        menu.name = row.name;
        menu.transmit = row.transmit;
        for (const BuiltInMenuItem& item : row.items) {
            // Slot and transmit flag are stored per channel; the map orders items by channel
            // whatever their order in the built-in list.
            menu.items[item.channel] = {item.slot, item.transmit};
        }
        m_menus[row.id] = menu;
    }
}

void FastnetMenus::Resend()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
    // Zero counts mean the next three SendChannelEnable and SendMenus calls send again, even if
    // the earlier three had already run out.
    m_enableCycles = 0;
    m_menuCycles = 0;
    for (auto& [channel, info] : m_channels) {
        // Only exhausted counts are refilled: a channel still holding 2 pending sends keeps 2
        // rather than rising to 3.
        if (info.labelSendCount == 0) {
            info.labelSendCount = cCycles;
        }
    }
}

bool FastnetMenus::CountCycle(int& cycles)
{
    // Held at one past the last sending cycle, so the count never overflows.
    if (cycles <= cCycles) {
        // Starting from 0, calls one to three give 1, 2 and 3 and return true; the fourth gives 4
        // and returns false, and later calls leave it at 4.
        ++cycles;
    }
    return cycles <= cCycles;
}

void FastnetMenus::SendChannelEnable(FastnetSender* sender)
{
    std::map<uint8_t, std::vector<unsigned char>> byNode;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
        // The cycle is counted under the lock, so a concurrent Resend lands either before this
        // tick is counted or after it, restarting the count.
        if (!CountCycle(m_enableCycles)) {
            return;
        }
        byNode = ChannelsForEnableByNodeLocked();
    }
    // Sends happen after the lock is released, one call per node in ascending node order, each
    // channel list ascending because m_channels is ordered.
    for (auto& [node, channels] : byNode) {
        sender->SendChannelEnable(node, std::move(channels));
    }
}

void FastnetMenus::SendMenus(FastnetSender* sender)
{
    std::vector<MenuForTransmit> menus;
    std::vector<MenuItemForTransmit> items;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
        if (!CountCycle(m_menuCycles)) {
            return;
        }
        menus = MenusForTransmitLocked();
        items = MenuItemsForTransmitLocked();
    }
    for (const MenuForTransmit& menu : menus) {
        sender->Send(FastnetCompiler::BuildSetMenu(menu.node, menu.name, menu.menuId, menu.parameter));
    }
    for (const MenuItemForTransmit& item : items) {
        sender->Send(FastnetCompiler::BuildSetMenuItem(item.node, item.menuId, item.slot, item.channel, item.label));
        // Pacing runs outside the lock, so a tick with n items keeps this thread busy for about n
        // times 10 ms without blocking Resend or GetChannelFormat.
        std::this_thread::sleep_for(cFramePacing);
    }
}

std::vector<FastnetMenus::LabelForTransmit> FastnetMenus::TakeLabelsForTransmit()
{
    std::vector<LabelForTransmit> labels;
    std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
    for (auto& [channel, info] : m_channels) {
        // Unlabelled channels are skipped whatever their count, and a count of 0 stops a labelled
        // channel until Resend refills it.
        if (info.enabled && info.labelSendCount >= 1 && !info.label.empty()) {
            labels.push_back({static_cast<uint8_t>(channel), info.node, info.label});
            // Counted as taken, not as sent: the sender is called later with this list, and the
            // counts are not restored.
            --info.labelSendCount;
        }
    }
    return labels;
}

std::map<uint8_t, std::vector<unsigned char>> FastnetMenus::GetChannelsForEnableByNode()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
    return ChannelsForEnableByNodeLocked();
}

std::vector<FastnetMenus::MenuForTransmit> FastnetMenus::GetMenusForTransmit()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
    return MenusForTransmitLocked();
}

std::vector<FastnetMenus::MenuItemForTransmit> FastnetMenus::GetMenuItemsForTransmit()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_channelsMutex);
    return MenuItemsForTransmitLocked();
}

std::map<uint8_t, std::vector<unsigned char>> FastnetMenus::ChannelsForEnableByNodeLocked()
{
    std::map<uint8_t, std::vector<unsigned char>> byNode;
    for (const auto& [channel, info] : m_channels) {
        if (info.enabled) {
            // Grouping uses the channel's owning node, not the nodes in its format map.
            byNode[info.node].push_back(static_cast<unsigned char>(channel));
        }
    }
    return byNode;
}

std::vector<FastnetMenus::MenuForTransmit> FastnetMenus::MenusForTransmitLocked() const
{
    std::vector<MenuForTransmit> menus;
    for (const auto& [id, menu] : m_menus) {
        if (menu.transmit) {
            // Every set-menu frame gets node 5 and parameter 20, whatever the menu.
            menus.push_back({cMenuNode, menu.name, id, cMenuParameter});
        }
    }
    return menus;
}

std::vector<FastnetMenus::MenuItemForTransmit> FastnetMenus::MenuItemsForTransmitLocked() const
{
    std::vector<MenuItemForTransmit> items;
    for (const auto& [id, menu] : m_menus) {
        for (const auto& [channel, entry] : menu.items) {
            const auto& [slot, transmit] = entry;
            if (!transmit) {
                continue;
            }
            // The defaults apply to a channel missing from the table, or one with node 0 or no
            // label: node 5 and a label of "CH" plus the channel in decimal, so channel 0x64 would
            // be labelled CH100.
            uint8_t node = cDefaultItemNode;
            std::string label = "CH" + std::to_string(channel);
            const auto info = m_channels.find(channel);
            if (info != m_channels.end()) {
                if (info->second.node != 0) {
                    node = info->second.node;
                }
                if (!info->second.label.empty()) {
                    label = info->second.label;
                }
            }
            items.push_back({node, id, static_cast<uint8_t>(slot), static_cast<uint8_t>(channel), label});
        }
    }
    return items;
}
