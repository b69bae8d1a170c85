// The state file of the virtual device: its mode, its firmware versions and its flash, kept from
// one run to the next.
//
//     # VQ-N virtual device state
//     mode=update
//     area=MAIN:V1.50
//     sector=80:0A1B2C...
//     end
//
// The end line tells a complete file from one cut short by something other than this writer.
#include "virtualdevice.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cstdlib>
#include <set>

namespace vdev {

namespace {

constexpr char kHeading[] = "# VQ-N virtual device state\n";
constexpr char kEndLine[] = "end";
constexpr std::size_t kFieldBytes = 8; // area names and versions travel in 8-byte fields
constexpr long kMaxSectorNumber = 0xFFFF;

QString nativePath(const std::string& path)
{
    return QString::fromLocal8Bit(path.c_str());
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool parseArea(const std::string& text, AreaVersion* area)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    area->name = text.substr(0, colon);
    area->version = text.substr(colon + 1);
    return !area->name.empty() && area->name.size() <= kFieldBytes && area->version.size() <= kFieldBytes;
}

bool parseSector(const std::string& text, int* number, Bytes* data)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string digits = text.substr(0, colon);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
        return false;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > kMaxSectorNumber)
        return false;
    const std::string hex = text.substr(colon + 1);
    if (hex.size() % 2 != 0)
        return false;
    for (char c : hex) {
        if (!isHexDigit(c))
            return false;
    }
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromRawData(hex.data(), int(hex.size())));
    *number = static_cast<int>(value);
    data->assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace

bool readDeviceState(const std::string& path, DeviceState* state, std::string* error)
{
    QFile file(nativePath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "cannot be read";
        return false;
    }
    const QByteArray text = file.readAll();
    DeviceState parsed;
    bool modeSeen = false;
    bool ended = false;
    std::set<int> sectors;
    int lineNumber = 0;
    const auto lineError = [&](const std::string& reason) {
        *error = "line " + std::to_string(lineNumber) + ": " + reason;
        return false;
    };
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNumber;
        std::string line = raw.toStdString();
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // written with CRLF by hand on Windows
        if (line.empty() || line[0] == '#')
            continue;
        if (ended)
            return lineError("text after the end line");
        if (line == kEndLine) {
            ended = true;
            continue;
        }
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (equals == std::string::npos) {
            return lineError("expected key=value");
        } else if (key == "mode") {
            if (modeSeen)
                return lineError("a second mode");
            if (value != "normal" && value != "update")
                return lineError("bad mode \"" + value + "\" (expected normal or update)");
            parsed.updateMode = value == "update";
            modeSeen = true;
        } else if (key == "area") {
            AreaVersion area;
            if (!parseArea(value, &area))
                return lineError("bad area \"" + value +
                                 "\" (expected NAME:VERSION, each at most 8 characters)");
            parsed.versions.push_back(area);
        } else if (key == "sector") {
            int number = 0;
            Bytes data;
            if (!parseSector(value, &number, &data))
                return lineError("bad sector (expected NUMBER:HEXBYTES)");
            if (!sectors.insert(number).second)
                return lineError("sector " + std::to_string(number) + " a second time");
            parsed.flash[number] = std::move(data);
        } else {
            return lineError("unknown key \"" + key + "\"");
        }
    }
    if (!ended) {
        *error = "cut short (no end line)";
        return false;
    }
    if (!modeSeen) {
        *error = "no mode line";
        return false;
    }
    *state = std::move(parsed);
    return true;
}

bool writeDeviceState(const std::string& path, const DeviceState& state, std::string* error)
{
    QSaveFile file(nativePath(path));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString().toStdString();
        return false;
    }
    QByteArray text(kHeading);
    text += state.updateMode ? "mode=update\n" : "mode=normal\n";
    for (const AreaVersion& area : state.versions)
        text += "area=" + QByteArray::fromStdString(area.name) + ':' +
                QByteArray::fromStdString(area.version) + '\n';
    file.write(text);
    for (const auto& sector : state.flash) {
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(sector.second.data()),
                                                         int(sector.second.size()));
        file.write("sector=" + QByteArray::number(sector.first) + ':' + bytes.toHex() + '\n');
    }
    file.write(QByteArray(kEndLine) + '\n');
    if (!file.commit()) {
        *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

DeviceState DeviceSettings::initialState() const
{
    if (restored != nullptr)
        return *restored;
    DeviceState state;
    state.updateMode = startInUpdateMode;
    state.versions = versions;
    return state;
}

bool DeviceSettings::loadState(std::string* error)
{
    if (statePath.empty())
        return true;
    DeviceState state;
    std::string reason;
    if (QFileInfo::exists(nativePath(statePath))) {
        if (!readDeviceState(statePath, &state, &reason)) {
            *error = "state file " + statePath + ": " + reason;
            return false;
        }
    } else {
        // Written at once, so that a state file that cannot be written is told at start.
        restored = nullptr;
        state = initialState();
        if (!writeDeviceState(statePath, state, &reason)) {
            *error = "cannot write the state file " + statePath + ": " + reason;
            return false;
        }
    }
    restored = std::make_shared<const DeviceState>(std::move(state));
    return true;
}

} // namespace vdev
