// The device's trace: one line per complete message and per attach or detach, kept in memory and,
// when a path is set, written to a file started afresh. Not thread-safe: its owner locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vdev {

class DeviceTrace
{
public:
    explicit DeviceTrace(const std::string& path);

    void fromHost(const std::vector<std::uint8_t>& message);
    void toHost(const std::vector<std::uint8_t>& message);
    void event(const std::string& text);

    const std::vector<std::string>& lines() const { return traceLines; }
    bool fileFailed() const { return failed; }

private:
    void add(char marker, const std::string& text);

    std::chrono::steady_clock::time_point created;
    std::vector<std::string> traceLines;
    std::ofstream file;
    bool failed = false;
};

} // namespace vdev
