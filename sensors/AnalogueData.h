#pragma once
#include "core/IDataItemObserver.h"
#include "core/Identifiers.h"
#include "sensors/Analogue.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

class ConfigManager;
class DataItem;

// The analogue module: turns the raw converter counts that the boards publish
// (0x801..0x807 against the reference 0x811, from the analogue board 10, the
// pilot interface board 30 and the drive unit 24) into voltages 0x1831..0x1835
// and values 0x1801..0x1805, plus the pilot interface board's supply voltage
// 0x1836 and current 0x1837, published on link 0xE102 under the board's own
// sender and instance. Channels are converted as the "boards" section and
// each board's ":ch<n>" sections say.
//
// Threads: after construction everything runs on the bus thread: Update, and
// the LoadConfig of a change notice (areas 8, 15, 23, 31). m_mutex is held by
// LoadConfig for a whole rebuild; Update reads m_converters without it, which
// is sound because the only later writer is that same thread.
class AnalogueData : IDataItemObserver {
public:
    // Loads the settings, then subscribes to senders 10, 30, 24 and 151.
    AnalogueData(ConfigManager* config, MessageQueue<DataItem>* bus);
    ~AnalogueData() override;

    void Update(const DataItem& item) override;
    void LoadConfig();
    // Adds channel's voltage and value to `out`, or nothing when the channel
    // has no converter or a result is not finite.
    void ProcessAnalogueData(unsigned short packedSender, int channel, int raw, int reference, DataItem& out);

    // 0x801..0x807 -> 1..7; otherwise 0.
    static int GetChannelFromField(eFieldId field);
    // 1..5 -> 0x1831..0x1835; otherwise 0.
    static eFieldId GetRawVoltageFieldFromChannel(int channel);
    // 1..5 -> 0x1801..0x1805, and channels 6 and 7 of the pilot interface
    // board (0x1E00) -> 0x1836 and 0x1837; otherwise 0.
    static eFieldId GetCalculatedFieldFromChannel(int channel, unsigned short packedSender);
    // How many analogue channels (numbered from 1) a board has; 0 for a sender
    // that is not an analogue-capable board.
    static int GetChannelCount(eSenderId sender, eSenderInstance instance);

private:
    // Reads one enabled channel's converter from its section; null for a
    // "function" that names no converter.
    std::unique_ptr<Analogue> BuildConverter(const std::string& section, bool interfaceBoard);

    ConfigManager* m_config;
    std::mutex m_mutex;
    // (sender << 8 | instance, channel 1..7) -> converter
    std::map<std::pair<unsigned short, int>, std::unique_ptr<Analogue>> m_converters;
};
