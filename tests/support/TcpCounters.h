#pragma once
// The kernel's TCP counters of the network namespace the calling thread is
// in (/proc/net/netstat and /proc/net/snmp), for tests that tell a connection
// attempt the kernel dropped or retried from one the server was slow to
// answer: a full listen queue, a full queue of half-open connections, a SYN
// sent again after a second.
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

class TcpCounters {
public:
    // The counters now, named as "TcpExt:ListenOverflows" or "Tcp:RetransSegs".
    static TcpCounters Read()
    {
        TcpCounters counters;
        // The calling thread's namespace, not that of whoever owns /proc/self.
        counters.m_readable = counters.ReadFile("/proc/thread-self/net/netstat") &&
                              counters.ReadFile("/proc/thread-self/net/snmp");
        return counters;
    }

    // Both files were there and each header had its line of values.
    bool Readable() const { return m_readable; }
    // The counter's value, -1 when it is not there.
    long long Value(const std::string& name) const
    {
        const auto found = m_values.find(name);
        return found == m_values.end() ? -1 : found->second;
    }
    // How far `name` has grown since `before`, -1 when either lacks it.
    long long Since(const TcpCounters& before, const std::string& name) const
    {
        const long long now = Value(name);
        const long long then = before.Value(name);
        return now < 0 || then < 0 ? -1 : now - then;
    }

    // Connection attempts the listener dropped for a full accept queue, and
    // all it dropped, for any reason.
    static constexpr const char* cListenOverflows = "TcpExt:ListenOverflows";
    static constexpr const char* cListenDrops = "TcpExt:ListenDrops";
    // The queue of half-open connections full: attempts dropped, and answered
    // with a cookie instead.
    static constexpr const char* cSynQueueFullDrops = "TcpExt:TCPReqQFullDrop";
    static constexpr const char* cSynQueueFullCookies = "TcpExt:TCPReqQFullDoCookies";
    static constexpr const char* cCookiesSent = "TcpExt:SyncookiesSent";
    // SYNs and SYN-ACKs sent again: each one a second's wait for a client.
    static constexpr const char* cSynRetransmits = "TcpExt:TCPSynRetrans";
    static constexpr const char* cTimeouts = "TcpExt:TCPTimeouts";
    static constexpr const char* cRetransmittedSegments = "Tcp:RetransSegs";

    // "name +n" for each counter given, how far it grew since `before`.
    std::string Text(const TcpCounters& before, const std::vector<const char*>& names) const
    {
        std::string text;
        for (const char* name : names) {
            const std::string shortName = std::string(name).substr(std::string(name).find(':') + 1);
            text += (text.empty() ? "" : ", ") + shortName + " +" + std::to_string(Since(before, name));
        }
        return text;
    }
    static std::vector<const char*> ListenNames()
    {
        return {cListenOverflows,     cListenDrops,    cSynQueueFullDrops, cSynQueueFullCookies,
                cCookiesSent,         cSynRetransmits, cTimeouts,          cRetransmittedSegments};
    }

private:
    // Pairs of lines: "Prefix: name name ..." then "Prefix: value value ...".
    // Bounded by the files' own few lines; a line past a sane length ends it.
    bool ReadFile(const char* path)
    {
        std::ifstream file(path);
        std::string names;
        std::string values;
        bool any = false;
        for (int pair = 0; pair < 64 && std::getline(file, names) && std::getline(file, values); ++pair) {
            std::istringstream nameWords(names);
            std::istringstream valueWords(values);
            std::string prefix;
            std::string valuePrefix;
            if (!(nameWords >> prefix) || !(valueWords >> valuePrefix) || prefix != valuePrefix) {
                return false;
            }
            std::string name;
            long long value = 0;
            for (int word = 0; word < 1024 && nameWords >> name && valueWords >> value; ++word) {
                m_values[prefix + name] = value;
            }
            any = true;
        }
        return any;
    }

    bool m_readable = false;
    std::map<std::string, long long> m_values;
};
