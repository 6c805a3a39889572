/*
 * Records each sender call so a test can inspect it afterwards. Send keeps its frames whole in
 * their own list. Every other method formats its arguments into one text line and passes it to
 * Record, which stamps the line with a time. One mutex guards all three lists, and the readers
 * return copies, so a test can read while other threads are still calling. Clear empties all three
 * lists at once.
 */
#pragma once
// A Fastnet sender that records every call instead of sending: the frames
// given to Send, and each other call as one line of text with its arguments
// ("ChannelEnable 1: 1E 1F", "Ack 32 7", "BearingMode 255 1", ...) with the
// steady-clock time it came. Any thread may call and read.
#include "fastnet/FastnetSender.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class RecordingFastnetSender final : public FastnetSender {
public:
    using Frame = std::vector<unsigned char>;

    void Send(Frame frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(std::move(frame));
    }
    void SendAck(uint8_t node, uint8_t sequence) override { Record("Ack " + Num(node) + " " + Num(sequence)); }
    void SendChannelEnable(uint8_t node, std::vector<unsigned char> channels) override
    {
        std::string line = "ChannelEnable " + Num(node) + ":";
        for (const unsigned char channel : channels) {
            // Room for a space, two hex digits and the terminator; an unsigned char never needs
            // more than two digits, so 0x1E gives " 1E".
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", channel);
            line += hex;
        }
        Record(line);
    }
    void SendChannelLabels(std::vector<FastnetMenus::LabelForTransmit> const& labels) override
    {
        std::string line = "ChannelLabels";
        for (const auto& label : labels) {
            // Each label becomes channel/node/text with the numbers in decimal, so channel 3 on
            // node 2 labelled HDG adds " 3/2/HDG".
            line += " " + Num(label.channel) + "/" + Num(label.node) + "/" + label.label;
        }
        Record(line);
    }
    void SendHeading(HeadingDistributionData const&) override { Record("Heading"); }
    void SendPilotData(PilotStatusData const&) override { Record("PilotData"); }
    void SendSensorData(SensorDistributionData const&) override { Record("SensorData"); }
    void SendSystemBearingMode(uint8_t node, eBearingMode mode) override
    {
        Record("BearingMode " + Num(node) + " " + Num(mode));
    }
    void SendSystemTime(TimeDistributionData const&) override { Record("SystemTime"); }
    void SendWindData(WindDistributionData const&) override { Record("WindData"); }

    std::vector<Frame> Frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    // Every call but Send, in order.
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // When each of Calls() came.
    std::vector<std::chrono::steady_clock::time_point> CallTimes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callTimes;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
        m_calls.clear();
        m_callTimes.clear();
    }

private:
    // Takes int, so uint8_t and enum arguments print as decimal numbers rather than as characters.
    static std::string Num(int value) { return std::to_string(value); }
    void Record(std::string line)
    {
        // The line and its time are appended under one lock, so Calls() and CallTimes() stay equal
        // in length and entry i of each belongs to the same call.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(line));
        m_callTimes.push_back(std::chrono::steady_clock::now());
    }

    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::vector<std::string> m_calls;
    std::vector<std::chrono::steady_clock::time_point> m_callTimes;
};
