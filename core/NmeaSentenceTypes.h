#pragma once
#include <string>
#include <vector>

// Known NMEA 0183 sentence types; 0 means none or not recognised, 37 has no
// sentence of its own.
enum eNMEASentenceType {
    NON = 0,
    BWC = 1,
    BWR = 2,
    DYN = 3,
    GGA = 4,
    GSA = 5,
    GSV = 6,
    RMC = 7,
    VTG = 8,
    GLL = 9,
    HDM = 10,
    HDT = 11,
    RMB = 12,
    DPT = 13,
    DBT = 14,
    HDG = 15,
    MMB = 16,
    MOB = 17,
    MWD = 18,
    MWV = 19,
    MTA = 20,
    MTW = 21,
    MXS = 22,
    ROT = 23,
    RSA = 24,
    RTE = 25,
    TCF = 26,
    TSN = 27,
    VBW = 28,
    VHW = 29,
    VLW = 30,
    VPW = 31,
    VWR = 32,
    VWT = 33,
    VDR = 34,
    WPL = 35,
    XDR = 36,
    XTE = 38,
    ZDA = 39,
    ZTG = 40,
};

struct sentenceType_t {
    std::string name;  // three-letter sentence code
    eNMEASentenceType type;
    std::string description;
    bool proprietary;
};

// The table of sentence types the service handles. It is shared vocabulary:
// the configuration defaults offer these types, and the NMEA 0183 parser
// (nmea0183/) reads by them. Constant; any thread.
class NmeaSentenceTypes {
public:
    // "NON" first, then the handled types in a fixed order (the configuration
    // defaults offer them in this order).
    static const std::vector<sentenceType_t>& Handled();
    // Every known type, 40 rows. Lookups walk it in order and the first match
    // wins, so the order is part of the table.
    static const std::vector<sentenceType_t>& All();
};
