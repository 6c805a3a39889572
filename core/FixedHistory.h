#pragma once
#include <array>
#include <cstddef>

// The latest N values, oldest first, in a fixed ring: once full, each push
// replaces the oldest. No allocation, so it may sit on the 10 ms path.
// Not thread-safe: the owner guards it.
template <std::size_t N>
class FixedHistory {
public:
    void Push(double value)
    {
        if (m_count < N) {
            m_values[(m_first + m_count) % N] = value;
            ++m_count;
            return;
        }
        m_values[m_first] = value;
        m_first = (m_first + 1) % N;
    }
    void Clear() { m_count = 0; }
    std::size_t Size() const { return m_count; }
    // 0 is the oldest held value.
    double At(std::size_t index) const { return m_values[(m_first + index) % N]; }

private:
    std::array<double, N> m_values{};
    std::size_t m_first = 0;
    std::size_t m_count = 0;
};
