#pragma once
#include <map>
#include <string>

// The NMEA 0183 baud-rate settings as the board request handler needs them:
// port number (1-3 on the interface board, instance + 4 on a speed board,
// instance + 8 on a speed depth board) -> baud-rate text.
// Threads: any.
class NmeaBaud {
public:
    virtual ~NmeaBaud() = default;
    virtual std::map<int, std::string> GetBaudRates() = 0;
    // The port's text read as a decimal int; 0 when the port has no entry or
    // the text does not start with a number that fits.
    virtual int GetBaudRate(int port) = 0;
};
