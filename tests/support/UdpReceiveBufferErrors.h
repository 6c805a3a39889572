#pragma once
// The kernel's count of UDP datagrams dropped for a full receive buffer, for
// tests that tell a datagram the kernel dropped from one the code lost.
#include <fstream>
#include <sstream>
#include <string>

// UDP datagrams this namespace's sockets dropped for a full receive buffer;
// -1 when the count cannot be read.
inline long long UdpReceiveBufferErrors()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Udp:", 0) != 0) {
            continue;
        }
        std::istringstream nameWords(names);
        std::istringstream valueWords(values);
        std::string name;
        std::string value;
        while (nameWords >> name && valueWords >> value) {
            if (name == "RcvbufErrors") {
                return std::stoll(value);
            }
        }
    }
    return -1;
}
