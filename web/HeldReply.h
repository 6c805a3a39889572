#pragma once
#include <cstddef>
#include <string>

// One reply's bytes, counted in the web worker's total for as long as any
// connection or the shared pages hold it. Worker thread only.
class HeldReply {
public:
    HeldReply(std::string text, std::size_t& heldBytes) : m_text(std::move(text)), m_heldBytes(heldBytes)
    {
        m_heldBytes += m_text.capacity();
    }
    ~HeldReply() { m_heldBytes -= m_text.capacity(); }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    const std::string& Text() const { return m_text; }

private:
    const std::string m_text;
    std::size_t& m_heldBytes;
};
