#pragma once
// A data store that answers from another store but first runs a hook, once,
// at the next read of any kind: lets a test act while the code under test is
// in the middle of a read (and holds whatever locks it holds there). Set the
// hook before the read; the hook runs on the reading thread.
#include "core/DataStore.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class HookedDataStore : public DataStore {
public:
    explicit HookedDataStore(DataStore& real) : m_real(real) {}

    void RunAtNextRead(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }

    bool RetrieveAngleData(eFieldId field, unsigned short sender, Angle& value, int maxAgeMs) override
    {
        Hook();
        return m_real.RetrieveAngleData(field, sender, value, maxAgeMs);
    }
    bool RetrieveAngleDataDamped(eFieldId field, unsigned short sender, Angle& value) override
    {
        Hook();
        return m_real.RetrieveAngleDataDamped(field, sender, value);
    }
    bool RetrieveDataElement(eFieldId field, unsigned short sender, std::shared_ptr<DataElement>& element,
                             int maxAgeMs) override
    {
        Hook();
        return m_real.RetrieveDataElement(field, sender, element, maxAgeMs);
    }
    bool RetrieveIntData(eFieldId field, unsigned short sender, int& value, int maxAgeMs) override
    {
        Hook();
        return m_real.RetrieveIntData(field, sender, value, maxAgeMs);
    }
    bool RetrieveFloatData(eFieldId field, unsigned short sender, double& value, int maxAgeMs) override
    {
        Hook();
        return m_real.RetrieveFloatData(field, sender, value, maxAgeMs);
    }
    bool RetrieveFloatDataDamped(eFieldId field, unsigned short sender, double& value) override
    {
        Hook();
        return m_real.RetrieveFloatDataDamped(field, sender, value);
    }
    bool RetrieveMetaData(eFieldId field, unsigned short sender, std::string& value, int maxAgeMs) override
    {
        Hook();
        return m_real.RetrieveMetaData(field, sender, value, maxAgeMs);
    }
    void RetrieveFloatDataList(const std::vector<DataStoreRead>& reads, int maxAgeMs, double* values) override
    {
        Hook();
        m_real.RetrieveFloatDataList(reads, maxAgeMs, values);
    }

private:
    void Hook()
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook.swap(m_hook);
        }
        if (hook) {
            hook();
        }
    }

    DataStore& m_real;
    std::mutex m_mutex;
    std::function<void()> m_hook;
};
