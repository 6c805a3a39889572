/*
 * Builder methods only record settings and payload steps; Bytes() replays them on a fresh buffer
 * each time, so one builder can produce the same datagram again. The header is built first, then
 * the payload in call order. The requested claims are written over the finished header, replacing
 * the counts the writer kept, and only then are the check bytes added.
 */
#pragma once
// Crafts board-protocol datagrams for tests, built with the packet writer:
//   BoardPacketBuilder('A').From(30, 0).Type('D').Field(0x0500, 12345, 2).Bytes()
// Defaults: from the pilot interface board (30/0), to the pilot (31/0),
// version 2, type 'D'. Claims (field count, payload length, sequence number)
// can be overridden to craft lying headers; check bytes are computed last,
// over the bytes as sent, when the version has them.
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolHeader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BoardPacketBuilder {
public:
    explicit BoardPacketBuilder(uint8_t linkLetter = 'A') : m_link(linkLetter) {}

    BoardPacketBuilder& From(unsigned sender, unsigned instance)
    {
        m_sender = sender;
        m_instance = instance;
        return *this;
    }
    BoardPacketBuilder& To(unsigned recipient, unsigned instance)
    {
        m_recipient = recipient;
        m_recipientInstance = instance;
        return *this;
    }
    BoardPacketBuilder& Type(uint8_t type)
    {
        m_type = type;
        return *this;
    }
    BoardPacketBuilder& Version(uint8_t version)
    {
        m_version = version;
        return *this;
    }
    // The flag lets a test force sequence 0; without it the header keeps whatever sequence the
    // writer put there.
    BoardPacketBuilder& Sequence(uint8_t sequence)
    {
        m_sequence = sequence;
        m_sequenceSet = true;
        return *this;
    }
    BoardPacketBuilder& Field(unsigned identifier, int32_t value, uint8_t decimals = 0)
    {
        // The 32-bit value is held in the step's 64-bit slot and cast back to int32_t in Bytes().
        m_steps.push_back({Step::Int, identifier, value, decimals, {}});
        return *this;
    }
    BoardPacketBuilder& WideField(unsigned identifier, int64_t value, uint8_t decimals = 0)
    {
        m_steps.push_back({Step::Long, identifier, value, decimals, {}});
        return *this;
    }
    BoardPacketBuilder& Text(const std::string& text)
    {
        m_steps.push_back({Step::Text, 0, 0, 0, std::vector<uint8_t>(text.begin(), text.end())});
        return *this;
    }
    // Payload bytes exactly as given (raw data, or fields the writer would not write).
    BoardPacketBuilder& Payload(const std::vector<uint8_t>& bytes)
    {
        m_steps.push_back({Step::Raw, 0, 0, 0, bytes});
        return *this;
    }
    // Bytes() stores the claim in one header byte, so counts above 255 wrap: 300 is written as 44.
    BoardPacketBuilder& ClaimFields(unsigned count)
    {
        m_claimedFields = static_cast<int>(count);
        return *this;
    }
    // Bytes() writes the claim low byte first: 0x0102 becomes bytes 0x02 then 0x01. Lengths above
    // 65535 lose their high bits.
    BoardPacketBuilder& ClaimPayloadLength(unsigned length)
    {
        m_claimedLength = static_cast<int>(length);
        return *this;
    }

    std::vector<uint8_t> Bytes() const
    {
        auto packet = std::make_unique<OVProtocolBuffer>();
        OVProtocolCompiler::BuildHeader(*packet, m_link, static_cast<eSenderId>(m_sender),
                                        static_cast<eSenderInstance>(m_instance), m_version,
                                        static_cast<eMessageType>(m_type), eBitFieldNone);
        OVProtocolCompiler::SetRecipient(*packet, static_cast<eSenderId>(m_recipient),
                                         static_cast<eSenderInstance>(m_recipientInstance));
        // Steps are replayed in the order the builder methods were called, so the payload's field
        // order is the call order.
        for (const Step& step : m_steps) {
            const auto field = static_cast<eFieldId>(step.identifier);
            switch (step.kind) {
            case Step::Int:
                OVProtocolCompiler::AddField(*packet, field, static_cast<int32_t>(step.value), step.decimals);
                break;
            case Step::Long:
                OVProtocolCompiler::AddField(*packet, field, step.value, step.decimals);
                break;
            case Step::Text:
                OVProtocolCompiler::AddTextField(*packet, std::string(step.bytes.begin(), step.bytes.end()));
                break;
            case Step::Raw:
                OVProtocolCompiler::AddRawData(*packet, step.bytes.data(), step.bytes.size());
                break;
            }
        }
        // The overrides are patched in after every step has been added, so the writer's own counts
        // are replaced rather than recomputed from the payload.
        uint8_t* header = packet->m_bytes;
        if (m_sequenceSet) {
            header[OVProtocolHeader::cSequenceOffset] = m_sequence;
        }
        if (m_claimedFields >= 0) {
            header[OVProtocolHeader::cFieldCountOffset] = static_cast<uint8_t>(m_claimedFields);
        }
        if (m_claimedLength >= 0) {
            header[OVProtocolHeader::cPayloadLengthOffset] = static_cast<uint8_t>(m_claimedLength);
            header[OVProtocolHeader::cPayloadLengthOffset + 1] = static_cast<uint8_t>(m_claimedLength >> 8);
        }
        // The check bytes are computed after the patching, so they cover the lying header and a
        // receiver sees valid check bytes over false claims. Versions below cFirstCheckedVersion
        // get none.
        if (m_version >= OVProtocolHeader::cFirstCheckedVersion) {
            OVProtocolCompiler::AddChecksum(*packet);
        }
        // Only the m_byteCount bytes written are copied out; the buffer itself goes with the
        // unique_ptr.
        return std::vector<uint8_t>(packet->m_bytes, packet->m_bytes + packet->m_byteCount);
    }

private:
    // One recorded payload append: Int and Long use value and decimals, Text and Raw use bytes.
    struct Step {
        enum Kind { Int, Long, Text, Raw } kind;
        unsigned identifier;
        int64_t value;
        uint8_t decimals;
        std::vector<uint8_t> bytes;
    };

    uint8_t m_link;
    unsigned m_sender = 30;
    unsigned m_instance = 0;
    unsigned m_recipient = 31;
    unsigned m_recipientInstance = 0;
    uint8_t m_type = 'D';
    uint8_t m_version = 2;
    uint8_t m_sequence = 0;
    bool m_sequenceSet = false;
    // -1 means no claim was made, and Bytes() leaves the writer's value for that header field.
    int m_claimedFields = -1;
    int m_claimedLength = -1;
    std::vector<Step> m_steps;
};
