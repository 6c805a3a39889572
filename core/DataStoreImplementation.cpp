#include "core/DataStoreImplementation.h"

#include "core/Clock.h"
#include "core/DampingManagerImplementation.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

namespace {
constexpr unsigned cAnyInstance = 0xFF;
constexpr int cDampedFallbackMaxAgeMs = 5000;
constexpr std::chrono::minutes cDropReportInterval(1);
// A full table gives an entry not written for this long to a new one.
constexpr std::chrono::seconds cStaleEntryAge(60);
// Least time between two walks of a full table that found nothing stale.
constexpr std::chrono::seconds cStaleScanInterval(1);

// Strictly more than maxAgeMs old; nowNs is read once per lookup.
bool IsTooOld(const DataElement& element, int maxAgeMs, long long& nowNs)
{
    if (maxAgeMs < 1 || !element.m_ages) {
        return false;
    }
    if (nowNs == 0) {
        nowNs = Clock::SteadyNs();
    }
    const long long stampNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(element.m_timestamp.time_since_epoch()).count();
    return nowNs - stampNs > static_cast<long long>(maxAgeMs) * 1000000LL;
}
}  // namespace

// ---------------------------------------------------------------- full table

// With m_mutex held, from Update only.
bool DataStoreImplementation::EvictStaleEntry()
{
    const Clock::SteadyTime now = Clock::Steady();
    // A flood must not walk the whole table for every new value: at most one
    // walk a second, whatever it found.
    if (!m_scannedForStale || now - m_lastStaleScan >= cStaleScanInterval) {
        m_scannedForStale = true;
        m_lastStaleScan = now;
        m_evictionCandidates.clear();
        for (const auto& [field, senders] : m_dataMap) {
            for (const auto& [sender, element] : senders) {
                if ((sender >> 8) == eSenderPilot || !element || !element->m_ages ||
                    now - element->m_timestamp < cStaleEntryAge) {
                    continue;
                }
                const auto firstStored = m_firstStored.find(EntryKey(field, sender));
                if (firstStored != m_firstStored.end()) {
                    m_evictionCandidates.push_back(
                        EvictionCandidate{firstStored->second, element->m_timestamp, field, sender});
                }
            }
        }
        // First stored most recently last, taken first.
        std::sort(m_evictionCandidates.begin(), m_evictionCandidates.end(),
                  [](const EvictionCandidate& a, const EvictionCandidate& b) { return a.firstStored < b.firstStored; });
    }
    while (!m_evictionCandidates.empty()) {
        const EvictionCandidate candidate = m_evictionCandidates.back();
        m_evictionCandidates.pop_back();
        const auto field = m_dataMap.find(candidate.field);
        if (field == m_dataMap.end()) {
            continue;
        }
        const auto entry = field->second.find(candidate.sender);
        // Written again since the walk: no longer stale.
        if (entry == field->second.end() || entry->second->m_timestamp != candidate.stamp) {
            continue;
        }
        const auto firstStored = m_firstStored.find(EntryKey(candidate.field, candidate.sender));
        // Gone and made again since the walk: a new entry.
        if (firstStored == m_firstStored.end() || firstStored->second != candidate.firstStored) {
            continue;
        }
        m_firstStored.erase(firstStored);
        field->second.erase(entry);
        if (field->second.empty()) {
            m_dataMap.erase(field);
        }
        --m_entryCount;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- lookup rule

// Runs on every value read of every thread; no allocation.
bool DataStore::RetrieveDataElementFromMap(const DataStoreMap& table, eFieldId field, unsigned short sender,
                                           std::shared_ptr<DataElement>& element, int maxAgeMs,
                                           unsigned short* storedSender)
{
    if (field == eFieldNone) {
        return false;
    }
    const auto fieldEntry = table.find(field);
    if (fieldEntry == table.end() || fieldEntry->second.empty()) {
        return false;
    }
    const DataStoreSenderMap& senders = fieldEntry->second;
    const unsigned id = sender >> 8;
    const unsigned instance = sender & 0xFFu;
    long long nowNs = 0;

    if (sender != 0 && instance != cAnyInstance) {
        // An exact request: the named unit, else a value published for every
        // instance of its sender. Two hash lookups instead of a walk.
        const unsigned short candidates[] = {sender, static_cast<unsigned short>((id << 8) | cAnyInstance)};
        for (const unsigned short key : candidates) {
            const auto entry = senders.find(key);
            if (entry != senders.end() && entry->second && !IsTooOld(*entry->second, maxAgeMs, nowNs)) {
                element = entry->second;
                if (storedSender != nullptr) {
                    *storedSender = entry->first;
                }
                return true;
            }
        }
        return false;
    }

    for (const auto& entry : senders) {
        if (sender != 0 && (entry.first >> 8) != id) {
            continue;
        }
        // A stale duplicate does not end the walk: a fresher match may follow.
        if (entry.second && !IsTooOld(*entry.second, maxAgeMs, nowNs)) {
            element = entry.second;
            if (storedSender != nullptr) {
                *storedSender = entry.first;
            }
            return true;
        }
    }
    return false;
}

bool DataStore::RetrieveFloatDataFromMap(const DataStoreMap& table, eFieldId field, unsigned short sender,
                                         double& value, int maxAgeMs)
{
    std::shared_ptr<DataElement> element;
    if (!RetrieveDataElementFromMap(table, field, sender, element, maxAgeMs)) {
        return false;
    }
    value = element->GetFloatData();
    return true;
}

bool DataStore::RetrieveIntDataFromMap(const DataStoreMap& table, eFieldId field, unsigned short sender, int& value,
                                       int maxAgeMs)
{
    std::shared_ptr<DataElement> element;
    if (!RetrieveDataElementFromMap(table, field, sender, element, maxAgeMs)) {
        return false;
    }
    value = element->GetIntegerData();
    return true;
}

// ---------------------------------------------------------------- store

DataStoreImplementation::DataStoreImplementation(BoardManager* boardManager,
                                                 DampingManagerImplementation* dampingManager,
                                                 DeviceManager* deviceManager, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus),
      m_boardManager(boardManager),
      m_dampingManager(dampingManager),
      m_deviceManager(deviceManager)
{
    if (m_messageQueue != nullptr) {
        for (const eSenderId sender : cFollowedSenders) {
            m_messageQueue->Subscribe(sender, this);
        }
    }
}

DataStoreImplementation::~DataStoreImplementation()
{
    // Before the table goes: the bus thread may be about to deliver.
    Unsubscribe();
}

void DataStoreImplementation::Update(const DataItem& item)
{
    // The sender comes from the item header, never from the element.
    const unsigned short packedSender = item.SenderAddress();
    const bool pilotsOwn = item.m_senderId == eSenderPilot;
    std::size_t droppedToReport = 0;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        for (const std::shared_ptr<DataElement>& element : item.m_elements) {
            if (!element || element->m_fieldId == eFieldNone) {
                continue;
            }
            const auto field = m_dataMap.find(element->m_fieldId);
            if (field != m_dataMap.end()) {
                const auto entry = field->second.find(packedSender);
                if (entry != field->second.end()) {
                    entry->second = element;
                    continue;
                }
            }
            if (m_entryCount >= cMaxEntries && !pilotsOwn && !EvictStaleEntry()) {
                ++m_droppedEntries;
                continue;
            }
            m_dataMap[element->m_fieldId][packedSender] = element;
            m_firstStored[EntryKey(element->m_fieldId, packedSender)] = ++m_entriesMade;
            ++m_entryCount;
        }
        if (m_droppedEntries > 0) {
            const Clock::SteadyTime now = Clock::Steady();
            if (!m_droppedReported || now - m_lastDropReport >= cDropReportInterval) {
                droppedToReport = m_droppedEntries;
                m_droppedEntries = 0;
                m_droppedReported = true;
                m_lastDropReport = now;
            }
        }
    }
    // Logged without the lock: the readers on the 10 ms path wait for it.
    if (droppedToReport > 0) {
        errno = 0;  // no system call failed
        EventLogger::Error("Data store full (%u entries): %u new values dropped", static_cast<unsigned>(cMaxEntries),
                           static_cast<unsigned>(droppedToReport));
    }
}

std::size_t DataStoreImplementation::EntryCount()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_entryCount;
}

bool DataStoreImplementation::RetrieveAngleData(eFieldId field, unsigned short sender, Angle& value, int maxAgeMs)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    std::shared_ptr<DataElement> element;
    if (!RetrieveDataElementFromMap(m_dataMap, field, sender, element, maxAgeMs)) {
        // All three members unset, so that no stale Cartesian part of the
        // caller's angle can pass for a value.
        value = Angle();
        return false;
    }
    // The stored degrees as they are, not wrapped; a fresh angle so that the
    // sine and cosine cache cannot disagree with them.
    Angle result(0.0);
    result += element->GetFloatData();
    value = result;
    return true;
}

bool DataStoreImplementation::RetrieveAngleDataDamped(eFieldId field, unsigned short sender, Angle& value)
{
    // Asked without m_mutex held: this store never holds both locks.
    if (m_dampingManager != nullptr && m_dampingManager->RetrieveDampedAngle(field, sender, value)) {
        return true;
    }
    return RetrieveAngleData(field, sender, value, cDampedFallbackMaxAgeMs);
}

bool DataStoreImplementation::RetrieveDataElement(eFieldId field, unsigned short sender,
                                                  std::shared_ptr<DataElement>& element, int maxAgeMs)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return RetrieveDataElementFromMap(m_dataMap, field, sender, element, maxAgeMs);
}

bool DataStoreImplementation::RetrieveDataElementAndSender(eFieldId field, unsigned short sender,
                                                           std::shared_ptr<DataElement>& element,
                                                           unsigned short& storedSender, int maxAgeMs)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return RetrieveDataElementFromMap(m_dataMap, field, sender, element, maxAgeMs, &storedSender);
}

bool DataStoreImplementation::RetrieveIntData(eFieldId field, unsigned short sender, int& value, int maxAgeMs)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return RetrieveIntDataFromMap(m_dataMap, field, sender, value, maxAgeMs);
}

bool DataStoreImplementation::RetrieveFloatData(eFieldId field, unsigned short sender, double& value, int maxAgeMs)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return RetrieveFloatDataFromMap(m_dataMap, field, sender, value, maxAgeMs);
}

bool DataStoreImplementation::RetrieveFloatDataDamped(eFieldId field, unsigned short sender, double& value)
{
    if (m_dampingManager != nullptr && m_dampingManager->RetrieveDampedFloat(field, sender, value)) {
        return true;
    }
    return RetrieveFloatData(field, sender, value, cDampedFallbackMaxAgeMs);
}

bool DataStoreImplementation::RetrieveMetaData(eFieldId field, unsigned short sender, std::string& value,
                                               int maxAgeMs)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    std::shared_ptr<DataElement> element;
    if (!RetrieveDataElementFromMap(m_dataMap, field, sender, element, maxAgeMs)) {
        return false;
    }
    // A field of another kind has no text to give.
    const auto* text = dynamic_cast<const MetaDataElement*>(element.get());
    if (text == nullptr) {
        return false;
    }
    value = text->m_value;
    return true;
}

void DataStoreImplementation::RetrieveFloatDataList(const std::vector<DataStoreRead>& reads, int maxAgeMs,
                                                    double* values)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const DataStoreRead& read = reads[i];
        double value = 0.0;
        bool found = false;
        if (!read.damped) {
            found = RetrieveFloatDataFromMap(m_dataMap, read.field, read.sender, value, maxAgeMs);
        } else if (m_dampingManager != nullptr &&
                   m_dampingManager->RetrieveDampedFloat(read.field, read.sender, value)) {
            found = true;
        } else {
            found = RetrieveFloatDataFromMap(m_dataMap, read.field, read.sender, value, cDampedFallbackMaxAgeMs);
        }
        values[i] = found ? value : std::numeric_limits<double>::quiet_NaN();
    }
}

DataStoreMap DataStoreImplementation::CopyTable()
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    return m_dataMap;
}
