/*
 * Keeps values in a map from (field, sender) to value and age, filled by Put. Every float and
 * angle read goes through Find, which fails on a missing entry or on one older than the limit.
 * Damped reads use cDampedFallbackMs as that limit. Integer, metadata and data-element reads
 * always fail.
 */
#pragma once
// A data store for tests: values by (field, packed sender) with an age in ms,
// set by the test; damped reads see the same values with the store's 5000 ms
// fallback limit. Counts the list reads. Any thread.
#include "core/Angle.h"
#include "core/DataStore.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

class FakeDataStore : public DataStore {
public:
    void Put(int field, double value, int ageMs = 0, unsigned short sender = 0x1F00)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[{field, sender}] = {value, ageMs};
    }

    bool RetrieveAngleData(eFieldId field, unsigned short sender, Angle& value, int maxAgeMs) override
    {
        double degrees;
        if (!Find(field, sender, degrees, maxAgeMs)) {
            return false;
        }
        value = Angle(degrees);
        return true;
    }
    bool RetrieveAngleDataDamped(eFieldId field, unsigned short sender, Angle& value) override
    {
        if (!RetrieveAngleData(field, sender, value, cDampedFallbackMs)) {
            // A failed damped angle read resets the output, unlike the float reads, which leave it
            // untouched.
            value = Angle();
            return false;
        }
        return true;
    }
    bool RetrieveDataElement(eFieldId, unsigned short, std::shared_ptr<DataElement>&, int) override { return false; }
    bool RetrieveIntData(eFieldId, unsigned short, int&, int) override { return false; }
    bool RetrieveFloatData(eFieldId field, unsigned short sender, double& value, int maxAgeMs) override
    {
        return Find(field, sender, value, maxAgeMs);
    }
    bool RetrieveFloatDataDamped(eFieldId field, unsigned short sender, double& value) override
    {
        return Find(field, sender, value, cDampedFallbackMs);
    }
    bool RetrieveMetaData(eFieldId, unsigned short, std::string&, int) override { return false; }
    void RetrieveFloatDataList(const std::vector<DataStoreRead>& reads, int maxAgeMs, double* values) override
    {
        // Counts calls, not entries.
        ++listReads;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            // Each entry picks its own limit: 5000 ms when damped, else the list's maxAgeMs.
            const int age = reads[i].damped ? cDampedFallbackMs : maxAgeMs;
            if (!Find(reads[i].field, reads[i].sender, values[i], age)) {
                // NaN marks an entry not found; values needs one slot per read.
                values[i] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }

    std::atomic<int> listReads{0};

private:
    static constexpr int cDampedFallbackMs = 5000;

    bool Find(eFieldId field, unsigned short sender, double& value, int maxAgeMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_values.find({static_cast<int>(field), sender});
        // A limit below 1 turns the age check off: an entry stored with age 6000 is found with
        // limit 0 but not with the damped 5000.
        if (it == m_values.end() || (maxAgeMs >= 1 && it->second.second > maxAgeMs)) {
            return false;
        }
        value = it->second.first;
        return true;
    }

    std::mutex m_mutex;
    std::map<std::pair<int, unsigned short>, std::pair<double, int>> m_values;
};
