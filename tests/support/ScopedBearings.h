#pragma once
// The process-wide bearing settings (system bearing mode and variation) a
// test changes, put back when it ends.
#include "sensors/Heading.h"
#include "sensors/Variation.h"

class ScopedBearings {
public:
    ScopedBearings(int mode, double variation)
        : m_mode(Heading::systemBearingMode.load()), m_variation(Variation::m_variation.load())
    {
        Heading::systemBearingMode = mode;
        Variation::m_variation = variation;
    }
    ~ScopedBearings()
    {
        Heading::systemBearingMode = m_mode;
        Variation::m_variation = m_variation;
    }
    ScopedBearings(const ScopedBearings&) = delete;
    ScopedBearings& operator=(const ScopedBearings&) = delete;

private:
    int m_mode;
    double m_variation;
};
