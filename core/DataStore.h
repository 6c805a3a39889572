#pragma once
#include "core/Angle.h"
#include "core/DataElement.h"
#include "core/Identifiers.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Datastore {
// Field numbers are already well spread; hash by the number itself.
struct FieldIdHash {
    std::size_t operator()(eFieldId field) const noexcept { return static_cast<std::size_t>(field); }
};
}  // namespace Datastore

// Newest element per packed sender (sender << 8 | instance) of one field.
using DataStoreSenderMap = std::unordered_map<unsigned short, std::shared_ptr<DataElement>>;
// Field to its senders' newest elements.
using DataStoreMap = std::unordered_map<eFieldId, DataStoreSenderMap, Datastore::FieldIdHash>;

// One value of a list read: a field from a packed sender, damped or plain.
struct DataStoreRead {
    eFieldId field;
    unsigned short sender;
    bool damped;
};

// The newest value of every field from every followed sender, as readers see it.
//
// Every read names a field and a packed sender and returns whether a value was
// found. Sender 0 means any sender, instance 0xFF any instance of the sender;
// a value stored under instance 0xFF answers every instance of its sender.
// maxAgeMs below 1 means no age check; an element exactly maxAgeMs old still
// counts, and an element whose ages flag is off never ages. A wildcard read
// that several entries satisfy returns one of them, unspecified which.
//
// Threads: any thread may read at any time.
class DataStore {
public:
    virtual ~DataStore() = default;

    // Degrees are the element's float value as stored (not wrapped); an unset
    // angle when not found.
    virtual bool RetrieveAngleData(eFieldId field, unsigned short sender, Angle& value, int maxAgeMs) = 0;
    // Damped angle, else the plain angle no older than 5000 ms; an unset angle
    // when both fail.
    virtual bool RetrieveAngleDataDamped(eFieldId field, unsigned short sender, Angle& value) = 0;
    // Output unchanged when not found.
    virtual bool RetrieveDataElement(eFieldId field, unsigned short sender, std::shared_ptr<DataElement>& element,
                                     int maxAgeMs) = 0;
    virtual bool RetrieveIntData(eFieldId field, unsigned short sender, int& value, int maxAgeMs) = 0;
    virtual bool RetrieveFloatData(eFieldId field, unsigned short sender, double& value, int maxAgeMs) = 0;
    // Damped value, else the plain value no older than 5000 ms.
    virtual bool RetrieveFloatDataDamped(eFieldId field, unsigned short sender, double& value) = 0;
    // Text of a text element; false (output unchanged) for any other kind.
    virtual bool RetrieveMetaData(eFieldId field, unsigned short sender, std::string& value, int maxAgeMs) = 0;
    // The float value of every read, in order, into values (room for
    // reads.size()): plain reads no older than maxAgeMs, damped reads as
    // RetrieveFloatDataDamped; NaN where nothing is found. All under one hold
    // of the store's lock, so together they are one consistent snapshot.
    // Allocates nothing.
    virtual void RetrieveFloatDataList(const std::vector<DataStoreRead>& reads, int maxAgeMs, double* values) = 0;

    // The same lookup rule on a table the caller owns or already guards; no
    // locking here. `storedSender`, when given, gets the packed sender the
    // element is stored under (the one a wildcard read found).
    static bool RetrieveDataElementFromMap(const DataStoreMap& table, eFieldId field, unsigned short sender,
                                           std::shared_ptr<DataElement>& element, int maxAgeMs,
                                           unsigned short* storedSender = nullptr);
    static bool RetrieveFloatDataFromMap(const DataStoreMap& table, eFieldId field, unsigned short sender,
                                         double& value, int maxAgeMs);
    static bool RetrieveIntDataFromMap(const DataStoreMap& table, eFieldId field, unsigned short sender, int& value,
                                       int maxAgeMs);
};
