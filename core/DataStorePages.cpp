// The data store's diagnostics pages: device statistics and all stored values.
// Both are built from a copy of the table, so the store's mutex is held only
// while copying; the damping service's mutex is taken on its own afterwards.
#include "core/DataStoreImplementation.h"
#include "core/StringUtility.h"

#include "core/BoardLinkStatistics.h"
#include "core/Clock.h"
#include "core/DampingManagerImplementation.h"
#include "core/DeviceManager.h"
#include "core/FieldLookup.h"
#include "core/TimeUtility.h"
#include "core/Version.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {
constexpr eFieldId cFieldMessagesReceived = static_cast<eFieldId>(0x5100);
constexpr eFieldId cFieldMessagesSent = static_cast<eFieldId>(0x5101);
constexpr eFieldId cFieldUptime = static_cast<eFieldId>(0x5120);
constexpr eFieldId cFieldLoaderVersion = static_cast<eFieldId>(0x5132);
constexpr eFieldId cFieldVersionText = static_cast<eFieldId>(0xFF00);
// Counter columns of the device table, 0x5100 to 0x5105.
constexpr unsigned cFirstCounterField = 0x5100;
constexpr unsigned cLastCounterField = 0x5105;
// The values page lists fields up to here; statistics, sentence types and
// Fastnet channels lie above.
constexpr unsigned cLastValuesPageField = 0x2800;

constexpr long long cVersionFreshNs = 5000000000LL;

// A text element's text came from outside and is escaped; number texts carry
// the page's own entities (such as &deg;) and stay as they are.
std::string ForPage(const DataElement& element, const std::string& text)
{
    // The check is per element, so a number field whose ToString happens to produce markup is
    // written as it is, and any element stored as text is escaped.
    return dynamic_cast<const MetaDataElement*>(&element) != nullptr ? HtmlEscape(text) : text;
}

// Only ASCII a to z change; other bytes, including those of multibyte characters, pass through
// untouched.
std::string ToUpper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool IsDisplayUnit(unsigned id)
{
    // The sender ids this page treats as displays: a stale one is left out of the device table,
    // and its row shows serial and address from the device registry instead of sender and instance
    // names.
    return id == 6 || id == 7 || id == 8 || id == 22 || id == 32;
}

// The element stored under exactly this packed sender, or null.
std::shared_ptr<DataElement> ExactEntry(const DataStoreMap& table, unsigned field, unsigned short sender)
{
    // Unlike the store's lookup rule there is no wildcard here: an entry stored under instance
    // 0xFF does not answer for a named instance.
    const auto fieldEntry = table.find(static_cast<eFieldId>(field));
    if (fieldEntry == table.end()) {
        return nullptr;
    }
    const auto senderEntry = fieldEntry->second.find(sender);
    return senderEntry == fieldEntry->second.end() ? nullptr : senderEntry->second;
}

bool Holds(const DataStoreMap& table, unsigned field)
{
    // True when any sender at all has stored the field, not just the one being rendered.
    return table.find(static_cast<eFieldId>(field)) != table.end();
}

struct HeaderCell {
    const char* name;
    const char* after;  // written after the cell
};

// Header cells: each on its own line after eight spaces, except that the
// statistics tables start their first cell on the table's line.
void WriteStatisticsHeader(std::ostream& page, std::initializer_list<HeaderCell> cells)
{
    bool first = true;
    for (const HeaderCell& cell : cells) {
        // Example: cells A and B give "        <th ...>A</th>" then a newline and B's line, with
        // no newline before A, so the first cell sits on the line that opened the table.
        page << (first ? "" : "\n") << "        <th bgcolor=#bcbfc4>" << cell.name << "</th>" << cell.after;
        first = false;
    }
}

std::string FixedText(double value, int decimals, int width)
{
    std::ostringstream text;
    // Example: FixedText(23.456, 1, 5) gives " 23.5": one decimal, padded on the left to five
    // characters.
    text << std::fixed << std::setprecision(decimals) << std::setw(width) << value;
    return text.str();
}

void WriteDeviceRow(std::ostream& page, const DataStoreMap& table, unsigned short sender, DeviceManager* devices,
                    std::chrono::steady_clock::time_point now)
{
    const unsigned id = sender >> 8;
    const auto version = ExactEntry(table, cFieldVersionText, sender);
    // Fresh means the version text was stored for this exact sender no more than 5 s before now;
    // 5.0 s still counts, 5.1 s does not. A missing version is never fresh.
    const bool fresh = version != nullptr &&
                       std::chrono::duration_cast<std::chrono::nanoseconds>(now - version->m_timestamp).count() <=
                           cVersionFreshNs;
    if (fresh) {
        page << "<tr>";
    } else if (IsDisplayUnit(id)) {
        // A display that stopped reporting has left the network.
        return;
    } else {
        // A stale or silent device that is not a display still gets its row, shaded red.
        page << "<tr bgcolor=\"red\">";
    }

    if (IsDisplayUnit(id)) {
        // Without a device registry both cells are empty rather than the row being skipped.
        const std::string serial = devices != nullptr ? devices->GetDisplaySerial(sender) : std::string();
        const std::string address = devices != nullptr ? devices->GetDeviceAddress(sender) : std::string();
        page << "<td>" << HtmlEscape(ToUpper(serial)) << "</td><td>" << HtmlEscape(address) << "</td>";
    } else {
        page << "<td>" << FieldLookup::GetStringForSenderId(static_cast<eSenderId>(id)) << "</td><td>"
             << FieldLookup::GetInstanceStringForSenderPair(sender) << "</td>";
    }

    // A version entry of another kind than text also shows "No Version Info", as does a missing
    // one.
    const auto* versionText = dynamic_cast<const MetaDataElement*>(version.get());
    page << "<td>" << (versionText != nullptr ? HtmlEscape(versionText->m_value) : std::string("No Version Info"))
         << "</td>";

    const auto loader = ExactEntry(table, cFieldLoaderVersion, sender);
    page << "<td>" << (loader != nullptr ? ForPage(*loader, loader->ToString()) : std::string("No Ldr Info"))
         << "</td>";

    page << "<td align=\"right\">";
    const auto uptime = ExactEntry(table, cFieldUptime, sender);
    if (uptime != nullptr) {
        // The integer seconds give the whole days shown before the time string, e.g. 90061 s gives
        // "1d " followed by TimeUtility's text for 90061.
        const int seconds = uptime->GetIntegerData();
        page << seconds / 86400 << "d " << TimeUtility::GetTimeString(seconds);
    } else {
        page << "Not Set";
    }
    page << "</td>";

    const bool monitorUnit = id == 7 || id == 8 || id == 22;
    // A counter field that no sender has stored gets no cell at all; one stored by some other
    // sender but not this one shows n/a.
    for (unsigned field = cFirstCounterField; field <= cLastCounterField; ++field) {
        if (!Holds(table, field)) {
            continue;
        }
        const auto counter = ExactEntry(table, field, sender);
        page << "<td align=\"right\">";
        if (counter == nullptr) {
            page << "n/a";
        } else if (monitorUnit && field == 0x5102) {
            // These units report their temperature, load and supply here.
            page << FixedText(counter->GetFloatData(), 1, 5) << "&deg;C";
        } else if (monitorUnit && field == 0x5103) {
            page << counter->GetIntegerData() << "%";
        } else if (id == 22 && field == 0x5104) {
            page << FixedText(counter->GetFloatData(), 1, 4) << "V";
        } else {
            page << counter->GetIntegerData();
        }
        page << "</td>";
    }

    // The last column is when the version text was stored, not the current time, so it shows how
    // long ago the device last reported.
    page << "<td align=\"right\">"
         << (version != nullptr ? TimeUtility::GetTimeStringFromSteadyClock(version->m_timestamp) : std::string("n/a"))
         << "</td></tr>";
}

struct DampingRow {
    unsigned short sender;
    double value;
    std::string text;
    std::chrono::steady_clock::time_point time;
};

// At most one row per field: the first filter at or after (field, id << 8)
// when it belongs to the field and the sender, and has a damped value.
std::map<unsigned, DampingRow> CollectDampingRows(DampingManagerImplementation* damping,
                                                  const std::vector<unsigned>& fields, unsigned id)
{
    std::map<unsigned, DampingRow> rows;
    if (damping == nullptr) {
        return rows;
    }
    damping->WithFilters([&](DampingManagerImplementation::FilterTable& filters) {
        for (const unsigned field : fields) {
            // The key (field, id << 8) is the smallest possible for that sender id, so lower_bound
            // lands on its lowest instance; with id 0 it lands on the field's first filter of any
            // sender.
            const auto filter = filters.lower_bound(
                {static_cast<eFieldId>(field), static_cast<unsigned short>((id << 8) & 0xFFFF)});
            // The filter found may belong to the next field when this one has none.
            if (filter == filters.end() || filter->first.first != field) {
                continue;
            }
            const unsigned short sender = filter->first.second;
            // Example: id 7 gives key (field, 0x0700); if the first filter at or after it is under
            // 0x0803, it belongs to another sender and no row is made.
            if (id != 0 && (sender >> 8) != id) {
                continue;
            }
            const double value = filter->second->GetDampedFloat();
            // A NaN or infinite damped value means the filter has nothing to show, so the field
            // gets no damping row.
            if (!std::isfinite(value)) {
                continue;
            }
            rows[field] = DampingRow{sender, value, filter->second->GetDampedString(), filter->second->GetTime()};
        }
    });
    return rows;
}

const char* RowStart(int& rowCount)
{
    ++rowCount;
    // Odd rows are shaded, counting data and damping rows together: rows 1, 3, 5 get the grey
    // background.
    return (rowCount % 2 == 1) ? "<tr style=\"background-color:#e6e6e6;\">" : "<tr>";
}
}  // namespace

std::string DataStoreImplementation::GetStatisticsString()
{
    // All rendering below reads this copy, so updates arriving meanwhile do not appear and the
    // store's lock is not held.
    const DataStoreMap table = CopyTable();
    std::ostringstream page;

    page << "<HTML><BODY><table width=\"100%\">";
    WriteStatisticsHeader(page, {{"Device", ""},
                                 {"Unit Id", ""},
                                 {"Version", ""},
                                 {"Up Time", ""},
                                 {"Net Rxd (/min)", ""},
                                 {"Net Sent (/min)", ""},
                                 {"Dropped (/min)", ""},
                                 {"Corrupted (/min)", ""},
                                 {"System Time", ""}});

    const BoardLinkStatistics::OneMinuteCounts counts = BoardLinkStatistics::Read();
    std::shared_ptr<DataElement> ownUptime;
    int sentCount = 0;
    // The pilot's own uptime is shown only when it was stored within the last 5 s; otherwise the
    // cell stays empty.
    DataStore::RetrieveDataElementFromMap(table, cFieldUptime, cPilotSenderAddress, ownUptime, 5000);
    // A maxAge of 0 skips the age check; with no entry sentCount stays 0.
    DataStore::RetrieveIntDataFromMap(table, cFieldMessagesSent, cPilotSenderAddress, sentCount, 0);
    // Sixteen bytes hold any int written with %d, sign and terminator included.
    char number[16];
    page << "<tr><td>OVPilot</td><td>Internal</td>";
    page << "<td align=\"center\">Version : " << VERSION << "</td>";
    page << "<td align=\"right\">" << (ownUptime != nullptr ? ForPage(*ownUptime, ownUptime->ToString()) : "")
         << "</td>";
    std::snprintf(number, sizeof number, "%d", counts.packetsReceived);
    page << "<td align=\"right\">" << number << "</td>";
    std::snprintf(number, sizeof number, "%d", sentCount);
    page << "<td align = \"right\">" << number << "</td>";
    std::snprintf(number, sizeof number, "%d", counts.sequenceErrors);
    page << "<td align=\"right\">" << number << "</td>";
    std::snprintf(number, sizeof number, "%d", counts.checksumErrors);
    page << "<td align=\"right\">" << number << "</td>";
    page << "<td align=\"right\">" << TimeUtility::GetTimeString_ms(TimeUtility::CurrentTimestampMilliseconds())
         << "</td></tr>";

    page << "</table><br><br><table width=\"100%\">";
    WriteStatisticsHeader(page, {{"Device", ""},
                                 {"Unit Id", ""},
                                 {"Version", ""},
                                 {"Bootloader", ""},
                                 {"Up Time", ""},
                                 {"Net Rxd", ""},
                                 {"Net Sent", ""},
                                 {"I/face 1 Rxd", ""},
                                 {"I/face 1 Sent", ""},
                                 {"I/face 2 Rxd", " "},
                                 {"I/face 2 Sent", " "},
                                 {"System Time", ""}});

    const auto received = table.find(cFieldMessagesReceived);
    // Unless all four fields exist somewhere in the table, the device table is left with its
    // header only.
    if (Holds(table, cFieldVersionText) && Holds(table, cFieldLoaderVersion) && Holds(table, cFieldUptime) &&
        received != table.end()) {
        // A std::set orders the rows by packed sender, so all instances of one sender id sit
        // together, lowest instance first; the pilot's own address is skipped because it has the
        // row above.
        std::set<unsigned short> devices;
        for (const auto& entry : received->second) {
            if (entry.first != cPilotSenderAddress) {
                devices.insert(entry.first);
            }
        }
        // One clock reading for every row, so all devices are judged fresh against the same
        // instant.
        const auto now = Clock::Steady();
        for (const unsigned short sender : devices) {
            WriteDeviceRow(page, table, sender, m_deviceManager, now);
        }
    }

    page << "</table></BODY></HTML>";
    return page.str();
}

std::string DataStoreImplementation::GetHTMLString(eSenderId sender)
{
    const DataStoreMap table = CopyTable();
    const unsigned id = sender;

    std::vector<unsigned> fields;
    // Probing every id up to cLastValuesPageField, rather than walking the unordered table, lists
    // the fields in ascending order.
    for (unsigned field = 0; field <= cLastValuesPageField; ++field) {
        if (Holds(table, field)) {
            fields.push_back(field);
        }
    }
    // Taken once for all fields before the page is written.
    const std::map<unsigned, DampingRow> dampingRows = CollectDampingRows(m_dampingManager, fields, id);

    std::ostringstream page;
    page << "<HTML><BODY><table width=\"100%\">";
    const char* const names[] = {"Field Id", "Description", "Sender", "Instance", "Value", "String", "System Time"};
    for (const char* name : names) {
        page << "\n        <th style=\"background-color:#bcbfc4;\">" << name << "</th>"
             << (name == names[6] ? "" : " ");
    }
    page << "\n    ";

    int rowCount = 0;
    for (const unsigned field : fields) {
        bool first = true;
        // The find cannot fail: fields holds only ids present in this copy. Senders within a field
        // come in the hash map's order, which is unspecified.
        for (const auto& entry : table.find(static_cast<eFieldId>(field))->second) {
            const unsigned short entrySender = entry.first;
            if (id != 0 && (entrySender >> 8) != id) {
                continue;
            }
            const DataElement& element = *entry.second;
            page << RowStart(rowCount);
            // The id and description are written only on the first row that passes the sender
            // filter, so later rows of the same field leave those two cells blank.
            if (first) {
                char fieldText[16];
                // Example: field 0x1A is written as "0x001A".
                std::snprintf(fieldText, sizeof fieldText, "0x%04X", field);
                page << "<td>" << fieldText << "</td><td>"
                     << FieldLookup::GetStringForField(static_cast<eFieldId>(field)) << "</td>";
                first = false;
            } else {
                page << "<td></td><td></td>";
            }
            page << "<td>" << FieldLookup::GetStringForSenderId(static_cast<eSenderId>(entrySender >> 8)) << "</td>";
            page << "<td>" << FieldLookup::GetInstanceStringForSenderPair(entrySender) << "</td>";
            page << "<td align=\"right\">" << element.GetFloatData() << "</td>";
            page << "<td align=\"right\">" << ForPage(element, element.ToString(entrySender)) << "</td>";
            page << "<td align=\"right\">" << TimeUtility::GetTimeStringFromSteadyClock(element.m_timestamp)
                 << "</td>";
            page << "</tr>";
        }

        const auto damping = dampingRows.find(field);
        if (damping != dampingRows.end()) {
            const DampingRow& row = damping->second;
            // In the damping row the Sender column reads "Damping" and the Instance column carries
            // the filter's sender name, so the row sits under the raw rows of the same field.
            page << RowStart(rowCount) << "<td></td><td></td>"
                 << "<td>Damping</td>"
                 << "<td>" << FieldLookup::GetStringForSenderId(static_cast<eSenderId>(row.sender >> 8)) << "</td>"
                 << "<td align=\"right\">" << row.value << "</td>"
                 << "<td align=\"right\">" << row.text << "</td>"
                 << "<td align=\"right\">" << TimeUtility::GetTimeStringFromSteadyClock(row.time) << "</td>"
                 << "</tr>";
        }
    }

    page << "</table></BODY></HTML>";
    return page.str();
}
