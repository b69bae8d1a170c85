// The settings file of the virtual device: key=value lines.
#include "virtualdevice.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vdev {

namespace {

// A word of the settings file and the value it stands for.
template <typename Value> struct Named
{
    Value value;
    const char* name;
};

// Compares the word with each name in turn, case and all, so "Fail" does not find "fail". On a
// miss *value keeps what it held.
template <typename Value, std::size_t count>
bool lookUp(const Named<Value> (&names)[count], const std::string& word, Value* value)
{
    for (const Named<Value>& entry : names) {
        if (word == entry.name) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

constexpr Named<DeviceCommand> kCommandNames[] = {
    {DeviceCommand::ModelName, "ModelName"},
    {DeviceCommand::VersionNumber, "VersionNumber"},
    {DeviceCommand::UpdateModeEntry, "UpdateModeEntry"},
    {DeviceCommand::Restart, "Restart"},
    {DeviceCommand::MetaData, "MetaData"},
    {DeviceCommand::CompoundMetaData, "CompoundMetaData"},
    {DeviceCommand::AreaSetting, "AreaSetting"},
    {DeviceCommand::DataBlock, "DataBlock"},
    {DeviceCommand::AreaStatus, "AreaStatus"},
    {DeviceCommand::SectorEraseAndUpdate, "SectorEraseAndUpdate"},
    {DeviceCommand::SectorErase, "SectorErase"},
    {DeviceCommand::SectorUpdate, "SectorUpdate"},
    {DeviceCommand::ChecksumNotify, "ChecksumNotify"},
};

constexpr Named<Fault::Kind> kFaultNames[] = {
    {Fault::Kind::FailStatus, "fail"},   {Fault::Kind::NoReply, "noreply"},
    {Fault::Kind::Delay, "delay"},       {Fault::Kind::Duplicate, "duplicate"},
    {Fault::Kind::Truncate, "truncate"}, {Fault::Kind::Corrupt, "corrupt"},
    {Fault::Kind::Unplug, "unplug"},     {Fault::Kind::Stray, "stray"},
};

constexpr Named<DriverCall> kDriverCallNames[] = {
    {DriverCall::GetDeviceList, "GetDeviceList"}, {DriverCall::GetDevice, "GetDevice"},
    {DriverCall::GetPortCount, "GetPortCount"},   {DriverCall::GetPort, "GetPort"},
    {DriverCall::SetObserver, "SetObserver"},
};

constexpr Named<ChunkMode> kChunkModeNames[] = {
    {ChunkMode::WholeMessages, "whole"},
    {ChunkMode::OneByte, "byte"},
    {ChunkMode::Random, "random"},
};

constexpr Named<CompletionMode> kCompletionModeNames[] = {
    {CompletionMode::Reported, "reported"},
    {CompletionMode::Late, "late"},
    {CompletionMode::None, "none"},
};

// NAME or NAME:0xHHHHHHHH, the result a failure HRESULT (high bit set).
bool readFailingCall(const std::string& value, DeviceSettings* settings, std::string*)
{
    const auto colon = value.find(':');
    if (!lookUp(kDriverCallNames, value.substr(0, colon), &settings->failingCall))
        return false;
    if (colon == std::string::npos)
        return true;
    const std::string number = value.substr(colon + 1);
    // Ten characters are 0x and exactly eight hex digits, which always fit in 32 bits, so the
    // conversion below needs no overflow check.
    if (number.size() != 10 || number.compare(0, 2, "0x") != 0 ||
        number.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    // strtoul, because a value such as 0x80004005 is above the range of a 32-bit signed long.
    settings->failingCallResult = static_cast<std::uint32_t>(std::strtoul(number.c_str() + 2, nullptr, 16));
    // 0x80004005 has the top bit set and passes; 0x00000001 would mean success and is refused.
    return (settings->failingCallResult & 0x80000000u) != 0;
}

// Strips both ends only; blanks inside the text stay. The \r is in the set so that a file with
// CRLF line ends reads like one with LF.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Cuts at each separator and trims every part. Empty parts are kept, so "a,,b" gives three and the
// caller can refuse the middle one; an empty text gives none.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(trimmed(part));
    // getline yields nothing after a final separator, so "a," would give one part and the stray
    // comma would pass unnoticed. The empty part added here makes parseVersions and parseFault
    // refuse it.
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

bool parseNumber(const std::string& text, long low, long high, long* value)
{
    // strtol reports no error for an empty text: it returns 0 with end at the terminator, which
    // the test below would take for a number.
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise fail
    // a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: 0x1F is 31, 010 is octal 8 and 10 is ten.
    const long parsed = std::strtol(text.c_str(), &end, 0);
    // *end must be the terminator, or "12ms" would pass as 12.
    if (errno != 0 || end == nullptr || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

bool parseInt(const std::string& text, int* value)
{
    long parsed = 0;
    if (!parseNumber(text, 0, 3600000, &parsed))
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool parseFlag(const std::string& text, bool* value)
{
    if (text == "yes" || text == "true" || text == "1") {
        *value = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "0") {
        *value = false;
        return true;
    }
    return false;
}

// Reads NAME:VERSION pairs parted by commas. They gather in a local list, so one bad pair leaves
// *versions as it was; an empty text is valid and empties the list.
bool parseVersions(const std::string& text, std::vector<AreaVersion>* versions)
{
    std::vector<AreaVersion> parsed;
    if (!text.empty()) {
        for (const std::string& item : split(text, ',')) {
            // The first colon ends the name, so a version may itself hold one. A version may also
            // be empty, a name may not.
            const auto colon = item.find(':');
            if (colon == std::string::npos)
                return false;
            AreaVersion entry{trimmed(item.substr(0, colon)), trimmed(item.substr(colon + 1))};
            // Both travel in 8-byte fields of the version reply.
            if (entry.name.empty() || entry.name.size() > 8 || entry.version.size() > 8)
                return false;
            parsed.push_back(entry);
        }
    }
    *versions = std::move(parsed);
    return true;
}

// kind:Command[@occurrence][*count][+delayMs]
bool parseFault(const std::string& text, Fault* fault)
{
    // For "delay:DataBlock@2*3+50" the kind is delay, the command runs up to the first marker, and
    // the loop then takes "@2", "*3" and "+50" in turn, giving occurrence 2, count 3 and delayMs
    // 50. Without markers the three fields keep what the caller's Fault held.
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    if (!lookUp(kFaultNames, kind, &fault->kind))
        return false;
    const auto cut = rest.find_first_of("@*+");
    if (!lookUp(kCommandNames, rest.substr(0, cut), &fault->command))
        return false;
    rest = cut == std::string::npos ? std::string() : rest.substr(cut);
    while (!rest.empty()) {
        const char marker = rest[0];
        const auto next = rest.find_first_of("@*+", 1);
        const std::string number = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
        long value = 0;
        // Occurrences and counts start at 1, a delay may be 0. The upper limit also keeps
        // occurrence + count, which FaultPlan::next adds as ints, far from overflow.
        if (!parseNumber(number, marker == '+' ? 0 : 1, 3600000, &value))
            return false;
        if (marker == '@')
            fault->occurrence = static_cast<int>(value);
        else if (marker == '*')
            fault->count = static_cast<int>(value);
        else
            fault->delayMs = static_cast<int>(value);
        // The markers may come in any order; one given twice keeps its last number.
        rest = next == std::string::npos ? std::string() : rest.substr(next);
    }
    return true;
}

// Each reader takes one value into the settings; false for a bad value, with *reason set where
// "bad value" would not say enough.
using SettingReader = bool (*)(const std::string& value, DeviceSettings* settings, std::string* reason);

// The member pointer is a template argument, so each flag gets a plain function of its own that
// fits SettingReader and the key table.
template <bool DeviceSettings::*flag>
bool readFlag(const std::string& value, DeviceSettings* settings, std::string*)
{
    return parseFlag(value, &(settings->*flag));
}

// Works like readFlag but writes inside settings->timing. The timing key replaces that whole
// struct, so it has to be read before these single times.
template <int DeviceTiming::*time>
bool readTime(const std::string& value, DeviceSettings* settings, std::string*)
{
    return parseInt(value, &(settings->timing.*time));
}

template <std::uint16_t DeviceSettings::*id>
bool readUsbId(const std::string& value, DeviceSettings* settings, std::string*)
{
    long parsed = 0;
    if (!parseNumber(value, 0, 0xFFFF, &parsed))
        return false;
    settings->*id = static_cast<std::uint16_t>(parsed);
    return true;
}

template <std::string DeviceSettings::*text, std::size_t minSize, std::size_t maxSize>
bool readText(const std::string& value, DeviceSettings* settings, std::string*)
{
    // Stored before its length is checked. parse hands the readers a working copy and drops it
    // when one returns false, so a refused text does not reach the caller.
    settings->*text = value;
    return value.size() >= minSize && value.size() <= maxSize;
}

constexpr std::size_t kAnyLength = std::string::npos;
constexpr std::size_t kModelNameChars = 16; // the model name reply's field

bool readTiming(const std::string& value, DeviceSettings* settings, std::string* reason)
{
    // Set for either word, so a later timing=realistic also turns this off again after an earlier
    // fast.
    settings->replayWithoutDelays = value == "fast";
    if (value == "fast") {
        settings->timing = DeviceTiming::fast();
    } else if (value == "realistic") {
        settings->timing = DeviceTiming::realistic();
    } else {
        *reason = "expected fast or realistic, got \"" + value + "\"";
        return false;
    }
    return true;
}

bool readVersions(const std::string& value, DeviceSettings* settings, std::string*)
{
    return parseVersions(value, &settings->versions);
}

bool readFaults(const std::string& value, DeviceSettings* settings, std::string* reason)
{
    // A second faults line replaces the first rather than adding to it, and an empty value leaves
    // no faults.
    settings->faults.clear();
    if (value.empty())
        return true;
    for (const std::string& item : split(value, ',')) {
        Fault fault;
        if (!parseFault(item, &fault)) {
            *reason = "cannot read \"" + item + "\" (expected kind:Command[@occurrence][*count][+delayMs])";
            return false;
        }
        settings->faults.push_back(fault);
    }
    return true;
}

bool readChunking(const std::string& value, DeviceSettings* settings, std::string*)
{
    return lookUp(kChunkModeNames, value, &settings->chunking);
}

bool readSeed(const std::string& value, DeviceSettings* settings, std::string*)
{
    long seed = 0;
    // The limit is the largest 32-bit signed value, so it fits a long even where long has 32 bits.
    if (!parseNumber(value, 0, 0x7FFFFFFF, &seed))
        return false;
    settings->seed = static_cast<unsigned>(seed);
    return true;
}

bool readCompletions(const std::string& value, DeviceSettings* settings, std::string*)
{
    return lookUp(kCompletionModeNames, value, &settings->completions);
}

bool readDriver(const std::string& value, DeviceSettings* settings, std::string*)
{
    settings->driverInstalled = value != "missing";
    return value == "installed" || value == "missing";
}

bool readStartMode(const std::string& value, DeviceSettings* settings, std::string*)
{
    settings->startInUpdateMode = value == "update";
    return value == "normal" || value == "update";
}

bool readUnitCount(const std::string& value, DeviceSettings* settings, std::string*)
{
    long units = 0;
    if (!parseNumber(value, 1, DeviceSettings::kMaxUnits, &units))
        return false;
    settings->unitCount = static_cast<int>(units);
    return true;
}

struct SettingKey
{
    const char* key;
    SettingReader read;
    bool profile; // read before every other key, so that single times override it wherever they stand
};

// Every key of the settings file, in the order README.md lists them.
constexpr SettingKey kSettingKeys[] = {
    {"versions", readVersions, false},
    {"trace", readText<&DeviceSettings::tracePath, 0, kAnyLength>, false},
    {"timing", readTiming, true},
    {"latencyMs", readTime<&DeviceTiming::replyLatencyMs>, false},
    {"rebootMs", readTime<&DeviceTiming::rebootMs>, false},
    {"eraseMs", readTime<&DeviceTiming::eraseMs>, false},
    {"writeMs", readTime<&DeviceTiming::writeMs>, false},
    {"faults", readFaults, false},
    {"chunking", readChunking, false},
    {"seed", readSeed, false},
    {"completions", readCompletions, false},
    {"attached", readFlag<&DeviceSettings::attachedAtStart>, false},
    {"driver", readDriver, false},
    {"refuseReattach", readFlag<&DeviceSettings::refuseReattach>, false},
    {"refuseSends", readFlag<&DeviceSettings::refuseSends>, false},
    {"failCall", readFailingCall, false},
    {"confirmBeforeModelName", readFlag<&DeviceSettings::confirmBeforeModelName>, false},
    {"model", readText<&DeviceSettings::modelName, 1, kModelNameChars>, false},
    {"vendor", readUsbId<&DeviceSettings::vendorId>, false},
    {"product", readUsbId<&DeviceSettings::productId>, false},
    {"state", readText<&DeviceSettings::statePath, 1, kAnyLength>, false},
    {"startMode", readStartMode, false},
    {"devices", readUnitCount, false},
    {"replay", readText<&DeviceSettings::replayPath, 1, kAnyLength>, false},
};

const SettingKey* findSettingKey(const std::string& key)
{
    for (const SettingKey& entry : kSettingKeys) {
        if (key == entry.key)
            return &entry;
    }
    return nullptr;
}

using SettingLine = std::pair<std::string, std::string>; // key, value

// Splits the whole text before a single key is looked up, so a line without = is reported ahead of
// a bad key or value higher up.
bool splitSettingLines(const std::string& text, std::vector<SettingLine>* lines, std::string* error)
{
    std::istringstream stream(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(stream, line)) {
        ++lineNumber;
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The first = splits the line, so a value such as a path may contain further ones.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            *error = "line " + std::to_string(lineNumber) + ": expected key=value, got \"" + line + "\"";
            return false;
        }
        lines->emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return true;
}

} // namespace

// Works on a copy of *settings: keys that are absent keep the caller's values, and a failure
// leaves them all as they were. If a key stands twice, the later line wins, since its reader
// overwrites the field.
bool DeviceSettings::parse(const std::string& text, DeviceSettings* settings, std::string* error)
{
    std::vector<SettingLine> lines;
    if (!splitSettingLines(text, &lines, error))
        return false;
    DeviceSettings parsed = *settings;
    // Two passes over the same lines, profile keys first. With latencyMs=5 above timing=fast, the
    // first pass sets all the fast times and the second puts latencyMs at 5; in a single pass fast
    // would wipe out the 5.
    for (const bool profilePass : {true, false}) {
        for (const SettingLine& line : lines) {
            const SettingKey* entry = findSettingKey(line.first);
            if (entry == nullptr) {
                // An unknown key is told in the second pass only, so a bad timing value is
                // reported before it, wherever the two stand.
                if (profilePass)
                    continue;
                *error = "unknown key \"" + line.first + "\"";
                return false;
            }
            if (entry->profile != profilePass)
                continue;
            std::string reason;
            if (!entry->read(line.second, &parsed, &reason)) {
                *error = line.first + ": " + (reason.empty() ? "bad value \"" + line.second + "\"" : reason);
                return false;
            }
        }
    }
    *settings = std::move(parsed);
    return true;
}

} // namespace vdev
