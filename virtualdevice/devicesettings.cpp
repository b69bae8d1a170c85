// The settings file of the virtual device: key=value lines.
#include "virtualdevice.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vdev {

namespace {

struct CommandName
{
    DeviceCommand command;
    const char* name;
};

constexpr CommandName kCommandNames[] = {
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

struct FaultName
{
    Fault::Kind kind;
    const char* name;
};

constexpr FaultName kFaultNames[] = {
    {Fault::Kind::FailStatus, "fail"},   {Fault::Kind::NoReply, "noreply"},
    {Fault::Kind::Delay, "delay"},       {Fault::Kind::Duplicate, "duplicate"},
    {Fault::Kind::Truncate, "truncate"}, {Fault::Kind::Corrupt, "corrupt"},
    {Fault::Kind::Unplug, "unplug"},     {Fault::Kind::Stray, "stray"},
};

struct DriverCallName
{
    DriverCall call;
    const char* name;
};

constexpr DriverCallName kDriverCallNames[] = {
    {DriverCall::GetDeviceList, "GetDeviceList"}, {DriverCall::GetDevice, "GetDevice"},
    {DriverCall::GetPortCount, "GetPortCount"},   {DriverCall::GetPort, "GetPort"},
    {DriverCall::SetObserver, "SetObserver"},
};

// NAME or NAME:0xHHHHHHHH, the result a failure HRESULT (high bit set).
bool parseFailingCall(const std::string& value, DeviceSettings* settings)
{
    const auto colon = value.find(':');
    const std::string name = value.substr(0, colon);
    settings->failingCall = DriverCall::None;
    for (const DriverCallName& entry : kDriverCallNames) {
        if (name == entry.name)
            settings->failingCall = entry.call;
    }
    if (settings->failingCall == DriverCall::None)
        return false;
    if (colon == std::string::npos)
        return true;
    const std::string number = value.substr(colon + 1);
    if (number.size() != 10 || number.compare(0, 2, "0x") != 0 ||
        number.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    settings->failingCallResult = static_cast<std::uint32_t>(std::strtoul(number.c_str() + 2, nullptr, 16));
    return (settings->failingCallResult & 0x80000000u) != 0;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(trimmed(part));
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

bool parseNumber(const std::string& text, long low, long high, long* value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 0);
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

bool parseVersions(const std::string& text, std::vector<AreaVersion>* versions)
{
    std::vector<AreaVersion> parsed;
    if (!text.empty()) {
        for (const std::string& item : split(text, ',')) {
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
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    bool kindKnown = false;
    for (const FaultName& entry : kFaultNames) {
        if (kind == entry.name) {
            fault->kind = entry.kind;
            kindKnown = true;
        }
    }
    if (!kindKnown)
        return false;
    const auto cut = rest.find_first_of("@*+");
    const std::string command = rest.substr(0, cut);
    bool commandKnown = false;
    for (const CommandName& entry : kCommandNames) {
        if (command == entry.name) {
            fault->command = entry.command;
            commandKnown = true;
        }
    }
    if (!commandKnown)
        return false;
    rest = cut == std::string::npos ? std::string() : rest.substr(cut);
    while (!rest.empty()) {
        const char marker = rest[0];
        const auto next = rest.find_first_of("@*+", 1);
        const std::string number = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
        long value = 0;
        if (!parseNumber(number, marker == '+' ? 0 : 1, 3600000, &value))
            return false;
        if (marker == '@')
            fault->occurrence = static_cast<int>(value);
        else if (marker == '*')
            fault->count = static_cast<int>(value);
        else
            fault->delayMs = static_cast<int>(value);
        rest = next == std::string::npos ? std::string() : rest.substr(next);
    }
    return true;
}

} // namespace

bool DeviceSettings::parse(const std::string& text, DeviceSettings* settings, std::string* error)
{
    DeviceSettings parsed = *settings;
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream stream(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(stream, line)) {
        ++lineNumber;
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            *error = "line " + std::to_string(lineNumber) + ": expected key=value, got \"" + line + "\"";
            return false;
        }
        entries.emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    // The timing profile first, so that single times given anywhere in the file override it.
    for (const auto& entry : entries) {
        if (entry.first != "timing")
            continue;
        parsed.replayWithoutDelays = entry.second == "fast";
        if (entry.second == "fast")
            parsed.timing = DeviceTiming::fast();
        else if (entry.second == "realistic")
            parsed.timing = DeviceTiming::realistic();
        else {
            *error = "timing: expected fast or realistic, got \"" + entry.second + "\"";
            return false;
        }
    }
    for (const auto& entry : entries) {
        const std::string& key = entry.first;
        const std::string& value = entry.second;
        bool ok = true;
        if (key == "timing") {
            continue;
        } else if (key == "versions") {
            ok = parseVersions(value, &parsed.versions);
        } else if (key == "trace") {
            parsed.tracePath = value;
        } else if (key == "model") {
            parsed.modelName = value;
            ok = !value.empty() && value.size() <= 16;
        } else if (key == "vendor" || key == "product") {
            long id = 0;
            ok = parseNumber(value, 0, 0xFFFF, &id);
            (key == "vendor" ? parsed.vendorId : parsed.productId) = static_cast<std::uint16_t>(id);
        } else if (key == "driver") {
            ok = value == "installed" || value == "missing";
            parsed.driverInstalled = value != "missing";
        } else if (key == "attached") {
            ok = parseFlag(value, &parsed.attachedAtStart);
        } else if (key == "refuseReattach") {
            ok = parseFlag(value, &parsed.refuseReattach);
        } else if (key == "refuseSends") {
            ok = parseFlag(value, &parsed.refuseSends);
        } else if (key == "failCall") {
            ok = parseFailingCall(value, &parsed);
        } else if (key == "confirmBeforeModelName") {
            ok = parseFlag(value, &parsed.confirmBeforeModelName);
        } else if (key == "completions") {
            if (value == "reported")
                parsed.completions = CompletionMode::Reported;
            else if (value == "late")
                parsed.completions = CompletionMode::Late;
            else if (value == "none")
                parsed.completions = CompletionMode::None;
            else
                ok = false;
        } else if (key == "chunking") {
            if (value == "whole")
                parsed.chunking = ChunkMode::WholeMessages;
            else if (value == "byte")
                parsed.chunking = ChunkMode::OneByte;
            else if (value == "random")
                parsed.chunking = ChunkMode::Random;
            else
                ok = false;
        } else if (key == "seed") {
            long seed = 0;
            ok = parseNumber(value, 0, 0x7FFFFFFF, &seed);
            parsed.seed = static_cast<unsigned>(seed);
        } else if (key == "latencyMs") {
            ok = parseInt(value, &parsed.timing.replyLatencyMs);
        } else if (key == "rebootMs") {
            ok = parseInt(value, &parsed.timing.rebootMs);
        } else if (key == "eraseMs") {
            ok = parseInt(value, &parsed.timing.eraseMs);
        } else if (key == "writeMs") {
            ok = parseInt(value, &parsed.timing.writeMs);
        } else if (key == "state") {
            parsed.statePath = value;
            ok = !value.empty();
        } else if (key == "replay") {
            parsed.replayPath = value;
            ok = !value.empty();
        } else if (key == "startMode") {
            ok = value == "normal" || value == "update";
            parsed.startInUpdateMode = value == "update";
        } else if (key == "devices") {
            long units = 0;
            ok = parseNumber(value, 1, kMaxUnits, &units);
            parsed.unitCount = static_cast<int>(units);
        } else if (key == "faults") {
            parsed.faults.clear();
            if (!value.empty()) {
                for (const std::string& item : split(value, ',')) {
                    Fault fault;
                    if (!parseFault(item, &fault)) {
                        *error = "faults: cannot read \"" + item +
                                 "\" (expected kind:Command[@occurrence][*count][+delayMs])";
                        return false;
                    }
                    parsed.faults.push_back(fault);
                }
            }
        } else {
            *error = "unknown key \"" + key + "\"";
            return false;
        }
        if (!ok) {
            *error = key + ": bad value \"" + value + "\"";
            return false;
        }
    }
    *settings = std::move(parsed);
    return true;
}

} // namespace vdev
