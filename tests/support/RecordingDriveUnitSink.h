#pragma once
// Stands in for the board request handler: keeps every drive-unit map it is
// handed, in order. Any thread.
#include "control/IDriveUnitSink.h"

#include <mutex>
#include <vector>

class RecordingDriveUnitSink : public IDriveUnitSink {
public:
    void UpdateDriveUnit(const DriveUnitConfigurationMap& driveUnits) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_updates.push_back(driveUnits);
    }
    std::vector<DriveUnitConfigurationMap> Updates() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_updates;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<DriveUnitConfigurationMap> m_updates;
};
