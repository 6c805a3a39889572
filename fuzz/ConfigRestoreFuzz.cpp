// libFuzzer target: a restored settings file. The bytes become
// archive/fuzz.dbbackup in a scratch HOME and are restored into the store,
// or, when they begin with "#" (a comment line, so the file reads the same),
// archive/config.default and the factory reset runs;
// the settings then read as an independent reading of the file says (in
// memory and read back from the database), and the components that read
// settings at start are built on them: the pilot state takes its stored mode,
// and the alarm handler, at its first alarm, either keeps a history it cannot
// take (unchanged) or writes a history of at most five entries ending with it.
// Then a backup of what the store holds, with one setting more spelled by the
// input's bytes: each setting reads back from it exactly, as the same
// independent reading says, or is left out because it would not; such a
// setting stays through the next input's restore unless that file sets the
// same names, or the next input is a factory reset, which keeps none.
#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccess.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/DampingManagerImplementation.h"
#include "core/ErrorHandler.h"
#include "core/IPilotStateObserver.h"
#include "core/MessageQueue.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchHome.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
const char* const cKeptKeys[] = {"ipaddress",       "type",        "netmask",         "gateway", "serialnumber",
                                 "temperaturefile", "dateupdated", "boardupdatefile", "version"};

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The file as the format reads, in one pass over the bytes with the state of
// the line under way, rather than line by line as the reader goes: a UTF-8
// byte-order mark at the very start is no part of the file; LF ends a line;
// a line whose first byte is NUL, '#', '/' or ';' is a comment, an empty one
// nothing; CR is no part of any line; a line whose first other byte is '['
// names the section (every bracket left out); any other line sets
// name=value, split at its first '=' (none: nothing). A line holding NUL is
// not used, nor the keys of a section whose header holds one. Names as
// written, the later line of the same names wins.
ConfigSectionMap ReadAsWritten(const std::string& text)
{
    enum class Line { Start, Opened, Comment, Header, Name, Value };
    ConfigSectionMap file;
    std::string section = "generic";
    bool sectionUsable = true;
    Line state = Line::Start;
    std::string name;
    std::string value;
    bool holdsNul = false;

    const auto endLine = [&] {
        if (state == Line::Header) {
            section = name;
            sectionUsable = !holdsNul;
        } else if (state == Line::Value && sectionUsable && !holdsNul) {
            file[section][name] = value;
        }
        state = Line::Start;
        name.clear();
        value.clear();
        holdsNul = false;
    };

    const std::string mark = "\xEF\xBB\xBF";
    const std::size_t first = text.compare(0, mark.size(), mark) == 0 ? mark.size() : 0;
    for (std::size_t at = first; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n') {
            endLine();
            continue;
        }
        if (state == Line::Start) {
            // Only the very first byte makes a comment; a CR before it hides it.
            state = (c == '\0' || c == '#' || c == '/' || c == ';') ? Line::Comment : Line::Opened;
        }
        if (state == Line::Comment || c == '\r') {
            continue;
        }
        holdsNul = holdsNul || c == '\0';
        if (state == Line::Opened) {
            state = c == '[' ? Line::Header : Line::Name;
        }
        switch (state) {
        case Line::Header:
            if (c != '[' && c != ']') {
                name += c;
            }
            break;
        case Line::Name:
            if (c == '=') {
                state = Line::Value;
            } else {
                name += c;
            }
            break;
        case Line::Value:
            value += c;
            break;
        default:
            break;
        }
    }
    endLine();
    return file;
}

// Names as the database compares them: letter case aside, up to a NUL byte,
// and of the same length.
std::string AsTheDatabaseCompares(const std::string& name)
{
    return Lower(name.substr(0, name.find('\0'))) + '/' + std::to_string(name.size());
}

// What a restore leaves: the file's settings in name order, names lower-cased,
// nameless ones left out; then the settings the store held that no backup
// can hold (`unheld`, in the store's order; none for a factory reset), as
// held, unless the file sets the same names, the later of two the database
// cannot tell apart staying; then the unit's kept settings over them.
ConfigSectionMap Restored(const ConfigSectionMap& file, const std::vector<std::string>& kept,
                          const std::vector<std::pair<std::pair<std::string, std::string>, std::string>>& unheld)
{
    ConfigSectionMap restored;
    std::set<std::pair<std::string, std::string>> fileNames;
    for (const auto& [section, keys] : file) {
        for (const auto& [key, value] : keys) {
            fileNames.emplace(Lower(section), Lower(key));
            if (!section.empty() && !key.empty()) {
                restored[Lower(section)][Lower(key)] = value;
            }
        }
    }
    std::map<std::pair<std::string, std::string>, std::pair<std::pair<std::string, std::string>, std::string>> stays;
    for (const auto& setting : unheld) {
        const auto& [section, key] = setting.first;
        if (fileNames.count({Lower(section), Lower(key)}) == 0) {
            stays[{AsTheDatabaseCompares(section), AsTheDatabaseCompares(key)}] = setting;
        }
    }
    for (const auto& [names, setting] : stays) {
        restored[Lower(setting.first.first)][Lower(setting.first.second)] = setting.second;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        restored["settings"][cKeptKeys[i]] = kept[i];
    }
    return restored;
}

// A setting spelled by the input between unit separators (0x1F): section,
// key, then value up to the next separator or the end. None without two.
bool SettingInBytes(const std::string& text, std::string& section, std::string& key, std::string& value)
{
    const std::size_t first = text.find('\x1f');
    const std::size_t second = first == std::string::npos ? first : text.find('\x1f', first + 1);
    if (second == std::string::npos) {
        return false;
    }
    section = text.substr(0, first);
    key = text.substr(first + 1, second - first - 1);
    value = text.substr(second + 1, text.find('\x1f', second + 1) - second - 1);
    return true;
}

// A backup of `held` as the format writes it, where a setting goes in only
// when its lines alone read back as written (and a nameless key, which is
// never restored, does not): sections in name order, each whose header reads
// back, with those of its keys that do; none with no name or named chartdata
// (any letter case). `backedUp` gets the settings the text holds.
std::string BackupOf(const ConfigSectionMap& held, ConfigSectionMap& backedUp)
{
    std::string text;
    for (const auto& [section, keys] : held) {
        const std::string header = "\r\n[" + section + "]\r\n";
        if (section.empty() || Lower(section) == "chartdata" ||
            ReadAsWritten(header + "k=v\r\n") != ConfigSectionMap{{section, {{"k", "v"}}}}) {
            continue;
        }
        text += header;
        for (const auto& [key, value] : keys) {
            const std::string line = key + "=" + value + "\r\n";
            if (!key.empty() && ReadAsWritten(header + line) == ConfigSectionMap{{section, {{key, value}}}}) {
                text += line;
                backedUp[section][key] = value;
            }
        }
    }
    return text;
}

// Nothing is delivered: the components are only built on the settings.
class NullBus final : public MessageQueue<DataItem> {
public:
    void PublishData(DataItem&& /*item*/) override {}
    void Subscribe(eSenderId, IDataItemObserver*) override {}
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId, IDataItemObserver*) override {}
    void Unsubscribe(IDataItemObserver*) override {}
};

// Reads the pilot state the way every component does.
class ModeProbe : public IPilotStateObserver {
public:
    explicit ModeProbe(Autopilot* autopilot) : IPilotStateObserver(autopilot, DeferRegistration{}) {}
    using IPilotStateObserver::PilotMode;
};

struct Rig {
    NullBus bus;
    ConfigManagerImplementation store{&bus};
    std::string archive = std::string(std::getenv("HOME")) + "/autopilot/config/archive/";
    Rig() { std::filesystem::create_directories(archive); }
};

Rig& TheRig()
{
    static Rig* rig = new Rig();
    return *rig;
}

// The history as the alarm handler may leave it after raising alarm 99 once.
void CheckHistory(const std::string& before, const std::string& after)
{
    if (after == before) {
        // Kept: only a text that is no history of plain entries (an array of
        // values, each holding plain values only), or far too long for one.
        rapidjson::Document stored;
        stored.Parse<rapidjson::kParseIterativeFlag>(before.c_str(), before.size());
        if (before.empty() || before.size() > 16384 || stored.HasParseError() || !stored.IsArray()) {
            return;
        }
        for (const auto& entry : stored.GetArray()) {
            if (entry.IsArray()) {
                for (const auto& member : entry.GetArray()) {
                    if (member.IsArray() || member.IsObject()) {
                        return;
                    }
                }
            } else if (entry.IsObject()) {
                for (const auto& member : entry.GetObject()) {
                    if (member.value.IsArray() || member.value.IsObject()) {
                        return;
                    }
                }
            }
        }
        FUZZ_CHECK(!"a history of plain entries was not written");
    }
    rapidjson::Document written;
    written.Parse<rapidjson::kParseIterativeFlag>(after.c_str(), after.size());
    FUZZ_CHECK(!written.HasParseError() && written.IsArray());
    FUZZ_CHECK(written.Size() >= 1 && written.Size() <= 5);
    const auto& last = written[written.Size() - 1];
    FUZZ_CHECK(last.IsObject() && last.HasMember("enum") && last["enum"].IsInt() && last["enum"].GetInt() == 99);
    rapidjson::Document stored;
    const std::string text = before.empty() ? "[]" : before;
    stored.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    FUZZ_CHECK(!stored.HasParseError() && stored.IsArray() && text.size() <= 16384);
    const rapidjson::SizeType keptEntries = stored.Size() < 4 ? stored.Size() : 4;
    FUZZ_CHECK(written.Size() == keptEntries + 1);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    UseScratchHomeAndQuietOutput();
    TheRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Rig& rig = TheRig();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool factoryReset = !text.empty() && text[0] == '#';
    {
        std::ofstream file(rig.archive + (factoryReset ? "config.default" : "fuzz.dbbackup"),
                           std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        FUZZ_CHECK(file.good());
    }
    std::vector<std::string> kept;
    for (const char* key : cKeptKeys) {
        kept.push_back(rig.store.GetStringValue("settings", key));
    }
    // What the store holds that no backup holds, "chartdata" aside.
    const ConfigSectionMap held = rig.store.GetSectionsForPrefix("");
    ConfigSectionMap heldInABackup;
    BackupOf(held, heldInABackup);
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> unheld;
    for (const auto& [section, keys] : held) {
        for (const auto& [key, value] : keys) {
            const auto inBackup = heldInABackup.find(section);
            if (Lower(section) != "chartdata" &&
                (inBackup == heldInABackup.end() || inBackup->second.count(key) == 0)) {
                unheld.push_back({{section, key}, value});
            }
        }
    }
    if (factoryReset) {
        FUZZ_CHECK(rig.store.FactoryReset());
        unheld.clear();
    } else {
        FUZZ_CHECK(rig.store.RestoreDatabase("fuzz.dbbackup"));
    }

    // In memory and in the database, as the independent reading says.
    const ConfigSectionMap expected = Restored(ReadAsWritten(text), kept, unheld);
    FUZZ_CHECK(rig.store.GetSectionsForPrefix("") == expected);
    ConfigSectionMap stored;
    DatabaseAccess database;
    FUZZ_CHECK(database.ReadDatabase(stored));
    // Rows without a section or key name reach the file only, as a queued
    // record of that kind does; no reader asks for them.
    const auto withoutNameless = [](ConfigSectionMap sections) {
        sections.erase("");
        for (auto& [section, keys] : sections) {
            keys.erase("");
        }
        for (auto section = sections.begin(); section != sections.end();) {
            section = section->second.empty() ? sections.erase(section) : std::next(section);
        }
        return sections;
    };
    FUZZ_CHECK(withoutNameless(stored) == withoutNameless(expected));

    // The components that read these settings at start.
    const std::string history = rig.store.GetStringValue("alarms", "history");
    Autopilot autopilot(&rig.store, &rig.bus);
    DampingManagerImplementation damping(&rig.store, &rig.bus);
    const int storedMode = rig.store.GetIntValue("autopilot", "pilotmode", 0);
    FUZZ_CHECK(ModeProbe(&autopilot).PilotMode() == (storedMode >= 0 && storedMode <= 3 ? storedMode : 0));
    {
        ErrorHandler alarms(&autopilot, &rig.store, &rig.bus);
        alarms.Error(eErrorTest, true, eSeveritySevere);
    }
    FUZZ_CHECK(rig.store.ProcessQueue());
    CheckHistory(history, rig.store.GetStringValue("alarms", "history"));

    std::string section;
    std::string key;
    std::string value;
    if (SettingInBytes(text, section, key, value)) {
        rig.store.QueueDatabaseUpdate(section, key, value, eConfigNone);
        FUZZ_CHECK(rig.store.ProcessQueue());
    }
    const std::string backupPath = rig.archive + "written.ini";
    FUZZ_CHECK(rig.store.WriteSettingsFile(backupPath));
    std::ifstream backup(backupPath, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(backup), std::istreambuf_iterator<char>()};
    ConfigSectionMap backedUp;
    FUZZ_CHECK(written == BackupOf(rig.store.GetSectionsForPrefix(""), backedUp));
    FUZZ_CHECK(ReadAsWritten(written) == backedUp);
    return 0;
}
