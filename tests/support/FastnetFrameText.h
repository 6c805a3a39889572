#pragma once
// Fastnet frames as a test reads them: hexadecimal text that can be compared
// with a pattern, and a one-line summary of the frames the channel and menu
// housekeeping sends.
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using FastnetFrame = std::vector<unsigned char>;

// Hexadecimal text of the characters, to complete a pattern.
inline std::string FastnetHexOf(const std::string& text)
{
    std::string hex;
    char pair[4];
    for (const char c : text) {
        std::snprintf(pair, sizeof pair, " %02X", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

// The frame as "FF 12 02 ..." text. Where the pattern has "ss" (the sequence
// byte) the text has it too; where it has "cs" the text has "cs" when the five
// header bytes sum to 0 (mod 256), and the byte otherwise.
inline std::string FastnetHex(const FastnetFrame& frame, const std::string& pattern = std::string())
{
    std::istringstream tokens(pattern);
    std::vector<std::string> expected;
    for (std::string token; tokens >> token;) {
        expected.push_back(token);
    }
    int headerSum = 0;
    for (std::size_t i = 0; i < frame.size() && i < 5; ++i) {
        headerSum += frame[i];
    }
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::string want = i < expected.size() ? expected[i] : std::string();
        std::snprintf(pair, sizeof pair, "%02X", frame[i]);
        if (want == "ss" || (want == "cs" && frame.size() >= 5 && headerSum % 256 == 0)) {
            text += want;
        } else {
            text += pair;
        }
        if (i + 1 < frame.size()) {
            text += ' ';
        }
    }
    return text;
}

// The pattern with single spaces, as FastnetHex writes it.
inline std::string FastnetPattern(const std::string& pattern)
{
    std::istringstream tokens(pattern);
    std::string text;
    for (std::string token; tokens >> token;) {
        text += text.empty() ? token : " " + token;
    }
    return text;
}

// One line per frame of the housekeeping:
//   "enable <source>: <channels>"                       channel enable
//   "menu <source> <id> <parameter> <name>"             set menu
//   "item <source> <menu id> <slot> <channel> <label>"  set menu item
//   "label <channel> <node> <label>"                    channel label
//   "bearing <destination> <value>"                     bearing mode
// Numbers in hex but the slot and parameter; texts without their padding.
// Any other frame is given as its hex text.
inline std::string DescribeFastnetFrame(const FastnetFrame& frame)
{
    const auto text = [&frame](std::size_t from) {
        std::string s(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end());
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    char line[64];
    if (frame.size() >= 6 && frame[3] == 0xFC && (frame.size() - 6) % 3 == 0 &&
        (frame.size() == 6 || frame[7] == 0)) {
        std::string channels;
        for (std::size_t i = 6; i + 2 < frame.size(); i += 3) {
            std::snprintf(line, sizeof line, " %02X", frame[i]);
            channels += line;
        }
        std::snprintf(line, sizeof line, "enable %X:", frame[1]);
        return line + channels;
    }
    if (frame.size() == 21 && frame[3] == 0xFC && frame[7] == 0xC3) {
        std::snprintf(line, sizeof line, "menu %X %X %d ", frame[1], frame[8] << 8 | frame[9], frame[10]);
        return line + text(11);
    }
    if (frame.size() == 25 && frame[3] == 0xFC && frame[7] == 0xC1) {
        std::snprintf(line, sizeof line, "item %X %X %d %02X ", frame[1], frame[8] << 8 | frame[9], frame[12],
                      frame[11]);
        return line + text(15);
    }
    if (frame.size() == 17 && frame[3] == 0x02) {
        std::snprintf(line, sizeof line, "label %02X %X ", frame[5], frame[6]);
        return line + text(7);
    }
    if (frame.size() == 11 && frame[3] == 0xD4 && frame[6] == 0x49) {
        std::snprintf(line, sizeof line, "bearing %X %d", frame[0], frame[8] << 8 | frame[9]);
        return line;
    }
    return FastnetHex(frame);
}

inline std::vector<std::string> DescribeFastnetFrames(const std::vector<FastnetFrame>& frames)
{
    std::vector<std::string> lines;
    for (const FastnetFrame& frame : frames) {
        lines.push_back(DescribeFastnetFrame(frame));
    }
    return lines;
}
