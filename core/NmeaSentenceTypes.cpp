/*
 * Provides two constant tables of sentence types. Each is a function-local static built once on
 * first call and returned by reference, so every caller shares one vector for the rest of the run.
 * The language makes that first construction safe when several threads call at once. Handled is a
 * subset of All: the rows are the same and keep the same relative order, and both tables begin
 * with the NON row.
 */
#include "core/NmeaSentenceTypes.h"

// The nine rows here are copies of rows in All (NON, GGA, GLL, HDG, HDM, HDT, ROT, VTG, ZDA), with
// the same names and descriptions.
const std::vector<sentenceType_t>& NmeaSentenceTypes::Handled()
{
    // Built on first use, so a caller's static initialiser can read it too.
    static const std::vector<sentenceType_t> handledSentenceTypes = {
        {"NON", NON, "", false},
        {"GGA", GGA, "Global Positioning Fix data", false},
        {"GLL", GLL, "Geographic Position Latitude / Longitude", false},
        {"HDG", HDG, "Heading - Deviation & Variation", false},
        {"HDM", HDM, "Heading - Magnetic", false},
        {"HDT", HDT, "Heading - True", false},
        {"ROT", ROT, "Rate Of Turn (deg/min)", false},
        {"VTG", VTG, "Track made good - ground speed (COG SOG)", false},
        {"ZDA", ZDA, "Time and Date", false},
    };
    // A reference to the static, valid until the program ends.
    return handledSentenceTypes;
}

const std::vector<sentenceType_t>& NmeaSentenceTypes::All()
{
    // Each enum value appears in exactly one row, and so does each three-letter code, so a
    // first-match lookup by either finds the only matching row. The rows follow name order, except
    // that MTA and MTW come after MWV. The proprietary flag is true only for MXS, TCF and TSN.
    static const std::vector<sentenceType_t> sentenceTypes = {
        {"NON", NON, "", false},
        {"BWC", BWC, "Bearing and Distance to waypoint (GC)", false},
        {"BWR", BWR, "Bearing and Distance to waypoint (RL)", false},
        {"DBT", DBT, "Depth below transducer", false},
        {"DPT", DPT, "Depth of water", false},
        {"DYN", DYN, "Inertial Sensor Data", false},
        {"GGA", GGA, "Global Positioning Fix data", false},
        {"GLL", GLL, "Geographic Position Latitude / Longitude", false},
        {"GSA", GSA, "GPS DOP and Active Satellites", false},
        {"GSV", GSV, "Satellites in view", false},
        {"HDG", HDG, "Heading - Deviation & Variation", false},
        {"HDM", HDM, "Heading - Magnetic", false},
        {"HDT", HDT, "Heading - True", false},
        {"MMB", MMB, "Barometric Pressure", false},
        {"MOB", MOB, "MOB Active Sentence", false},
        {"MWD", MWD, "True Wind Direction and speed", false},
        {"MWV", MWV, "True / Apparent Wind angle and speed", false},
        {"MTA", MTA, "Air Temperature (Legacy)", false},
        {"MTW", MTW, "Water Temperature (Legacy)", false},
        {"MXS", MXS, "MaxSea Proprietary MOB Sentence", true},
        {"RMB", RMB, "Recommended Minimum Sentence B", false},
        {"RMC", RMC, "Recommended Minimum Sentence C", false},
        {"ROT", ROT, "Rate Of Turn (deg/min)", false},
        {"RSA", RSA, "Rudder Sensor angle", false},
        {"RTE", RTE, "Route List", false},
        {"TCF", TCF, "XSens Attitude Data", true},
        {"TSN", TSN, "", true},
        {"VBW", VBW, "Dual Ground/Water Speed", false},
        {"VDR", VDR, "Current rate and direction", false},
        {"VHW", VHW, "Water speed and heading", false},
        {"VLW", VLW, "Distance travelled through water", false},
        {"VPW", VPW, "Speed - parallel to wind (VMG)", false},
        {"VTG", VTG, "Track made good - ground speed (COG SOG)", false},
        {"VWR", VWR, "Relative wind speed and angle (Legacy)", false},
        {"VWT", VWT, "True wind speed and angle (Legacy)", false},
        {"WPL", WPL, "Waypoint List", false},
        {"XDR", XDR, "Transducer measurement", false},
        {"XTE", XTE, "Cross track error", false},
        {"ZDA", ZDA, "Time and Date", false},
        {"ZTG", ZTG, "Time to Go", false},
    };
    // A reference to the static, valid until the program ends.
    return sentenceTypes;
}
