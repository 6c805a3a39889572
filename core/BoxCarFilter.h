#pragma once
#include <cstddef>
#include <vector>

// A fixed-length moving average. The first value pushed fills the whole
// window, so the mean is defined from the first sample on; later values
// replace the oldest slot in turn. The sum is taken in double whatever T is:
// ten shorts near the top of their range overflow a short. A window of
// length 0 ignores pushes and averages to 0.
//
// Not thread-safe: one owner thread. Once filled, Push writes in place and
// never allocates.
template <typename T>
class BoxCarFilter {
public:
    explicit BoxCarFilter(std::size_t length) : m_length(length) { m_values.reserve(length); }

    void Push(T value)
    {
        if (m_length == 0) {
            return;
        }
        if (!m_filled) {
            m_values.assign(m_length, value);
            m_filled = true;
            return;
        }
        m_writeIndex = (m_writeIndex + 1) % m_length;
        m_values[m_writeIndex] = value;
    }

    // Converted to T as static_cast does (toward zero for integer types).
    T Mean() const
    {
        if (m_length == 0) {
            return T(0);
        }
        double sum = 0.0;
        for (const T& value : m_values) {
            sum += static_cast<double>(value);
        }
        return static_cast<T>(sum / static_cast<double>(m_length));
    }

    std::size_t Length() const { return m_length; }
    bool Filled() const { return m_filled; }

private:
    std::size_t m_length;
    bool m_filled = false;
    std::size_t m_writeIndex = 0;
    std::vector<T> m_values;
};
