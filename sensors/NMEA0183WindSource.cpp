/*
 * An NMEA 0183 wind instrument whose calibration factor scales only the measured speed in the
 * correction chain. The protected constructor serves other networks' instruments that use the same
 * scaling.
 */
#include "sensors/NMEA0183WindSource.h"

#include "sensors/CalibrationFactor.h"
#include "sensors/MeasuredWindData.h"

NMEA0183WindSource::NMEA0183WindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                                       MessageQueue<DataItem>* bus, int input, eSenderInstance instance)
    : NMEA0183WindSource(config, dataStore, errorHandler, bus, input, eSenderNmea0183, instance)
{
}

NMEA0183WindSource::NMEA0183WindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                                       MessageQueue<DataItem>* bus, int input, eSenderId sender,
                                       eSenderInstance instance)
    : WindSource(config, dataStore, errorHandler, bus, input, sender, instance),
      m_calibrationFactor(ReadCalibrationFactor(config, m_section))
{
}

void NMEA0183WindSource::CalculateMeasuredWindData(MeasuredWindData& data)
{
    // Scaled before WindSource's step runs, so that step sees the calibrated speed; a NaN speed
    // stays NaN.
    data.measuredSpeed *= m_calibrationFactor;
    WindSource::CalculateMeasuredWindData(data);
}
