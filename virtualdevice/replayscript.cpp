#include "replayscript.h"

#include "devicemodel.h"
#include "sysexframe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace vdev {

namespace {

// Events as the program sees the device (vqn-update --trace) and as the device itself reports them.
const std::string kFoundEvent = "port search: found";
const std::string kNotFoundEvent = "port search: not found";
const std::string kAttachEvent = "attach";
const std::string kDetachEvent = "detach";
const std::string kUpdateModeMark = "update mode";

bool parseHex(const std::string& text, Bytes* bytes)
{
    std::istringstream stream(text);
    std::string token;
    while (stream >> token) {
        if (token.size() != 2)
            return false;
        char* end = nullptr;
        const long value = std::strtol(token.c_str(), &end, 16);
        if (end == nullptr || *end != '\0')
            return false;
        bytes->push_back(static_cast<std::uint8_t>(value));
    }
    return !bytes->empty();
}

struct Line
{
    long long ms = 0;
    char marker = '#';
    std::string text;
};

bool splitLine(const std::string& raw, Line* line)
{
    std::size_t at = 0;
    while (at < raw.size() && raw[at] >= '0' && raw[at] <= '9')
        ++at;
    if (at == 0 || at > 12 || at + 2 > raw.size() || raw[at] != ' ')
        return false;
    line->ms = std::strtoll(raw.substr(0, at).c_str(), nullptr, 10);
    line->marker = raw[at + 1];
    if (line->marker != '>' && line->marker != '<' && line->marker != '#')
        return false;
    line->text = at + 3 <= raw.size() ? raw.substr(at + 3) : std::string();
    return at + 2 == raw.size() || raw[at + 2] == ' ';
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The program sends the model name request again on its own poll timer until it has handled an
// answer, so how many it sends depends on how fast its host is, not on the device: the replay
// counts a run of them as one request.
bool isPollRepeat(const Bytes& message, const Bytes& previousHostMessage)
{
    return message == previousHostMessage && isRequestOf(DeviceCommand::ModelName, message);
}

} // namespace

// Reads a recording one line at a time, keeping what the lines so far have shown of the device.
class ReplayScript::Reader
{
public:
    explicit Reader(ReplayScript* script) : parsed(*script) {}
    // One line that is neither blank nor a note; false with the reason naming the line.
    bool read(const std::string& raw, int number, std::string* error);

private:
    void hostMessage(long long ms, Bytes bytes);
    void deviceMessage(long long ms, Bytes bytes);
    void event(long long ms, const std::string& text);
    void add(ReplayAction action, long long atMs);
    void becomes(bool present, long long atMs, bool updateMode);

    ReplayScript& parsed;
    int lineNumber = 0;
    // Whether the device is there, as far as the recording has shown so far; unknown at first.
    std::optional<bool> attached;
    long long anchorMs = 0;     // the time the current actions count from
    long long previousMs = 0;   // the time of the previous line
    long long lastMissMs = 0;   // the latest search that did not find the device
    ReplayStep* step = nullptr; // null: still before the first host message
};

bool ReplayScript::Reader::read(const std::string& raw, int number, std::string* error)
{
    lineNumber = number;
    Line line;
    if (!splitLine(raw, &line)) {
        *error = "line " + std::to_string(lineNumber) +
                 ": expected \"<ms> > HEX\", \"<ms> < HEX\" or "
                 "\"<ms> # event\", got \"" +
                 raw + "\"";
        return false;
    }
    parsed.lastLine = lineNumber;
    Bytes bytes;
    if (line.marker != '#' && !parseHex(line.text, &bytes)) {
        *error = "line " + std::to_string(lineNumber) + ": bad hex bytes \"" + line.text + "\"";
        return false;
    }
    if (line.marker == '>')
        hostMessage(line.ms, std::move(bytes));
    else if (line.marker == '<')
        deviceMessage(line.ms, std::move(bytes));
    else
        event(line.ms, line.text);
    previousMs = line.ms;
    return true;
}

void ReplayScript::Reader::hostMessage(long long ms, Bytes bytes)
{
    if (!attached.has_value())
        becomes(true, ms, false);
    if (step != nullptr && isPollRepeat(bytes, step->hostMessage))
        return; // what follows is played after the first request, timed from it
    parsed.hostSteps.push_back({lineNumber, std::move(bytes), {}});
    step = &parsed.hostSteps.back();
    anchorMs = ms;
}

void ReplayScript::Reader::deviceMessage(long long ms, Bytes bytes)
{
    if (!attached.has_value())
        becomes(true, ms, false);
    ReplayAction action;
    action.bytes = std::move(bytes);
    add(action, ms);
}

void ReplayScript::Reader::event(long long ms, const std::string& text)
{
    if (startsWith(text, kAttachEvent)) {
        becomes(true, ms, text.find(kUpdateModeMark) != std::string::npos);
    } else if (text == kDetachEvent) {
        becomes(false, ms, false);
    } else if (text == kFoundEvent) {
        becomes(true, lastMissMs, false);
    } else if (text == kNotFoundEvent) {
        becomes(false, previousMs, false);
        lastMissMs = ms;
    }
    // Time-outs, the outcome and anything else are the program's own doing.
}

void ReplayScript::Reader::add(ReplayAction action, long long atMs)
{
    action.delayMs = static_cast<int>(std::max(0LL, atMs - anchorMs));
    action.lineNumber = lineNumber;
    (step != nullptr ? step->actions : parsed.opening).push_back(std::move(action));
}

// The program only sees the device at its searches: it came or went somewhere between the last
// sign of the other state and this search. The replay takes the earliest of those moments, so a
// program whose searches run late never finds the device where the recording missed it, nor
// misses it where the recording found it: it can only need fewer searches, never more.
void ReplayScript::Reader::becomes(bool present, long long atMs, bool updateMode)
{
    if (!attached.has_value() && step == nullptr) {
        parsed.startsAttached = present;
    } else if (attached != present) {
        ReplayAction action;
        action.kind = present ? ReplayAction::Kind::Attach : ReplayAction::Kind::Detach;
        action.updateMode = updateMode;
        add(action, atMs);
    }
    attached = present;
}

bool ReplayScript::parse(const std::string& text, ReplayScript* script, std::string* error)
{
    ReplayScript parsed;
    Reader reader(&parsed);
    std::istringstream stream(text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(stream, raw)) {
        ++lineNumber;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        if (raw.empty() || raw[0] == '#')
            continue;
        if (!reader.read(raw, lineNumber, error))
            return false;
    }
    *script = std::move(parsed);
    return true;
}

bool ReplayScript::read(const std::string& path, ReplayScript* script, std::string* error)
{
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read the recording " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string reason;
    if (!parse(text.str(), script, &reason)) {
        *error = path + ": " + reason;
        return false;
    }
    return true;
}

bool DeviceSettings::loadReplay(std::string* error)
{
    if (replayPath.empty())
        return true;
    auto script = std::make_shared<ReplayScript>();
    if (!ReplayScript::read(replayPath, script.get(), error))
        return false;
    replay = std::move(script);
    return true;
}

ReplayPlayer::ReplayPlayer(std::shared_ptr<const ReplayScript> script, bool withoutDelays)
    : script(std::move(script)), withoutDelays(withoutDelays)
{
}

bool ReplayPlayer::receive(const Bytes& message, std::vector<ReplayAction>* actions, std::string* divergence)
{
    if (stopped)
        return false;
    const std::vector<ReplayStep>& steps = script->steps();
    if (nextStep > 0 && isPollRepeat(message, steps[nextStep - 1].hostMessage)) {
        actions->clear(); // the answer to the first request is already on its way
        return true;
    }
    const std::string got = hexText(message.data(), message.size());
    if (nextStep >= steps.size()) {
        stopped = true;
        *divergence = "recording line " + std::to_string(script->lastLineNumber()) +
                      ": the recording ends; expected nothing more, got " + got;
        return false;
    }
    const ReplayStep& step = steps[nextStep];
    if (step.hostMessage != message) {
        stopped = true;
        *divergence = "recording line " + std::to_string(step.lineNumber) + ": expected " +
                      hexText(step.hostMessage.data(), step.hostMessage.size()) + ", got " + got;
        return false;
    }
    ++nextStep;
    *actions = timed(step.actions);
    return true;
}

std::vector<ReplayAction> ReplayPlayer::leadIn() const
{
    return timed(script->leadIn());
}

std::vector<ReplayAction> ReplayPlayer::timed(const std::vector<ReplayAction>& actions) const
{
    std::vector<ReplayAction> result = actions;
    if (withoutDelays) {
        for (ReplayAction& action : result)
            action.delayMs = 0;
    }
    return result;
}

} // namespace vdev
