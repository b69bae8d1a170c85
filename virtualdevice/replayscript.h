// A recorded trace as a script for the device: what it answered after each host message, when,
// and when it came and went. Reads both the device's own trace and the program's field trace
// (vqn-update --trace), which share one line form.
#pragma once

#include "virtualdevice.h"

#include <string>
#include <vector>

namespace vdev {

// Something the device does on its own side of a recording.
struct ReplayAction
{
    enum class Kind
    {
        Output, // send `bytes`
        Detach,
        Attach, // in update mode or not, as far as the recording tells
    };
    Kind kind = Kind::Output;
    int delayMs = 0; // from the host message it follows (or from the device's creation)
    Bytes bytes;
    bool updateMode = false;
    int lineNumber = 0;
};

// One host message of the recording and what followed it until the next one.
struct ReplayStep
{
    int lineNumber = 0;
    Bytes hostMessage;
    std::vector<ReplayAction> actions;
};

class ReplayScript
{
public:
    // The text of a trace. Blank lines and lines that start with '#' are skipped; every other line
    // is "<ms> > HEX", "<ms> < HEX" or "<ms> # event". False with a one-line reason naming the line.
    static bool parse(const std::string& text, ReplayScript* script, std::string* error);
    static bool read(const std::string& path, ReplayScript* script, std::string* error);

    bool attachedAtStart() const { return startsAttached; }
    // What happens before the host sends anything, timed from the device's creation.
    const std::vector<ReplayAction>& leadIn() const { return opening; }
    const std::vector<ReplayStep>& steps() const { return hostSteps; }
    // The recording's last line, for a host that goes on after it ended.
    int lastLineNumber() const { return lastLine; }

private:
    class Reader; // reads the lines into a script

    bool startsAttached = true;
    std::vector<ReplayAction> opening;
    std::vector<ReplayStep> hostSteps;
    int lastLine = 0;
};

// Plays a script against the host, one message at a time. Not thread-safe: its owner locks.
class ReplayPlayer
{
public:
    // withoutDelays: every action at once, in the recorded order.
    ReplayPlayer(std::shared_ptr<const ReplayScript> script, bool withoutDelays);

    // The device's actions in answer to one host message, or false with the divergence (line,
    // what the recording has, what came) in *divergence; from then on nothing is answered. The
    // program's model name poll may repeat its request any number of times: a repeat gets no
    // actions, and a run of them in the recording is one step.
    bool receive(const Bytes& message, std::vector<ReplayAction>* actions, std::string* divergence);
    std::vector<ReplayAction> leadIn() const;
    bool diverged() const { return stopped; }

private:
    std::vector<ReplayAction> timed(const std::vector<ReplayAction>& actions) const;

    std::shared_ptr<const ReplayScript> script;
    const bool withoutDelays;
    std::size_t nextStep = 0;
    bool stopped = false;
};

} // namespace vdev
