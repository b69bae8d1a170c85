/*
 * Stamps each entry with the milliseconds since construction and a marker, > from the host, < to
 * it and # for an event, then writes it to the open file and keeps it in memory.
 */
#include "devicetrace.h"

#include "sysexframe.h"

namespace vdev {

DeviceTrace::DeviceTrace(const std::string& path) : created(std::chrono::steady_clock::now())
{
    if (path.empty())
        return;
    file.open(path, std::ios::out | std::ios::trunc);
    // Only a failed opening sets this; without a path it stays false.
    failed = !file.is_open();
}

void DeviceTrace::fromHost(const std::vector<std::uint8_t>& message)
{
    add('>', hexText(message.data(), message.size()));
}

void DeviceTrace::toHost(const std::vector<std::uint8_t>& message)
{
    add('<', hexText(message.data(), message.size()));
}

void DeviceTrace::event(const std::string& text)
{
    add('#', text);
}

void DeviceTrace::add(char marker, const std::string& text)
{
    // The steady clock keeps these times from jumping when the system time is changed.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - created);
    std::string line = std::to_string(elapsed.count());
    line.push_back(' ');
    line.push_back(marker);
    line.push_back(' ');
    line += text;
    if (file.is_open()) {
        // Flushed per line so that a run that dies still leaves its trace.
        file << line << '\n';
        file.flush();
    }
    traceLines.push_back(std::move(line));
}

} // namespace vdev
