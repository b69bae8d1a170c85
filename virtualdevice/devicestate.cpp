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

// Starts with #, so the reader skips it as a note.
constexpr char kHeading[] = "# VQ-N virtual device state\n";
// Without the line break, because the reader compares it with lines already cut; the writer adds
// the break.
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

// Unlike parseVersions for the settings file, this trims nothing: a blank after the colon becomes
// part of the version.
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
    // The length is tested before strtol, so the conversion cannot overflow; 99999 gets through
    // here and falls to the limit below.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
        return false;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > kMaxSectorNumber)
        return false;
    const std::string hex = text.substr(colon + 1);
    if (hex.size() % 2 != 0)
        return false;
    // fromHex skips characters that are not hex digits, so a damaged line would give shorter data
    // without an error. Once this check has passed, 0A1B becomes the two bytes 0A and 1B.
    for (char c : hex) {
        if (!isHexDigit(c))
            return false;
    }
    // fromRawData does not copy but points into hex, which outlives this statement; fromHex
    // returns bytes of its own.
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromRawData(hex.data(), int(hex.size())));
    *number = static_cast<int>(value);
    data->assign(bytes.begin(), bytes.end());
    return true;
}

// Takes the state file in one line at a time (blank lines and notes already skipped); each
// reason says what is wrong with the line.
class StateReader
{
public:
    bool read(const std::string& line, std::string* reason);
    // After the last line: false when the file was cut short or never gave its mode.
    bool finish(DeviceState* state, std::string* error);

private:
    bool readMode(const std::string& value, std::string* reason);
    bool readArea(const std::string& value, std::string* reason);
    bool readSector(const std::string& value, std::string* reason);

    // Filled line by line and handed over only by finish, so a failed read does not show the
    // caller half a state.
    DeviceState parsed;
    bool modeSeen = false;
    bool ended = false;
    // The numbers already read, kept as ints so that 80 and 080 count as the same sector.
    std::set<int> sectors;
};

bool StateReader::read(const std::string& line, std::string* reason)
{
    // The end line must be the last one with content; the caller drops blank lines and notes
    // before they get here.
    if (ended) {
        *reason = "text after the end line";
        return false;
    }
    if (line == kEndLine) {
        ended = true;
        return true;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
        *reason = "expected key=value";
        return false;
    }
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "mode")
        return readMode(value, reason);
    if (key == "area")
        return readArea(value, reason);
    if (key == "sector")
        return readSector(value, reason);
    *reason = "unknown key \"" + key + "\"";
    return false;
}

bool StateReader::readMode(const std::string& value, std::string* reason)
{
    if (modeSeen) {
        *reason = "a second mode";
        return false;
    }
    if (value != "normal" && value != "update") {
        *reason = "bad mode \"" + value + "\" (expected normal or update)";
        return false;
    }
    parsed.updateMode = value == "update";
    modeSeen = true;
    return true;
}

bool StateReader::readArea(const std::string& value, std::string* reason)
{
    AreaVersion area;
    if (!parseArea(value, &area)) {
        *reason = "bad area \"" + value + "\" (expected NAME:VERSION, each at most 8 characters)";
        return false;
    }
    parsed.versions.push_back(area);
    return true;
}

bool StateReader::readSector(const std::string& value, std::string* reason)
{
    int number = 0;
    Bytes data;
    if (!parseSector(value, &number, &data)) {
        *reason = "bad sector (expected NUMBER:HEXBYTES)";
        return false;
    }
    // A repeated number is refused before it could overwrite the data of the first.
    if (!sectors.insert(number).second) {
        *reason = "sector " + std::to_string(number) + " a second time";
        return false;
    }
    parsed.flash[number] = std::move(data);
    return true;
}

// To be called once, after the last line, because it moves the state out. The end line is checked
// first, so an empty file is reported as cut short, not as lacking a mode.
bool StateReader::finish(DeviceState* state, std::string* error)
{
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

} // namespace

// Feeds the file to a StateReader line by line. *state is written only when finish succeeds, so on
// failure the caller's state stays as it was.
bool readDeviceState(const std::string& path, DeviceState* state, std::string* error)
{
    QFile file(nativePath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "cannot be read";
        return false;
    }
    StateReader reader;
    int lineNumber = 0;
    // The writer ends the file with a line break, so split gives a last empty piece, which the
    // blank test below skips.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        ++lineNumber;
        std::string line = raw.toStdString();
        if (!line.empty() && line.back() == '\r')
            line.pop_back(); // written with CRLF by hand on Windows
        if (line.empty() || line[0] == '#')
            continue;
        std::string reason;
        if (!reader.read(line, &reason)) {
            *error = "line " + std::to_string(lineNumber) + ": " + reason;
            return false;
        }
    }
    return reader.finish(state, error);
}

// QSaveFile writes to a temporary file and puts it in place of the old one at commit, so an
// interrupted or failed write leaves the earlier state file whole.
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
    // The results of the writes are not looked at one by one: QSaveFile remembers an error and
    // commit then returns false.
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
    // A loaded state wins over the settings: startInUpdateMode and versions count only while there
    // is none, so with a state file they matter just when that file does not exist yet.
    if (restored != nullptr)
        return *restored;
    DeviceState state;
    state.updateMode = startInUpdateMode;
    state.versions = versions;
    return state;
}

// Needs the settings parsed first, since the path, the start mode and the versions come from them.
// With no state path it succeeds and does nothing.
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
        // With restored cleared, initialState builds from the settings; otherwise it would hand
        // back a state loaded earlier.
        state = initialState();
        if (!writeDeviceState(statePath, state, &reason)) {
            *error = "cannot write the state file " + statePath + ": " + reason;
            return false;
        }
    }
    // Shared and const, so copies of these settings point at one state that none of them can
    // change through this pointer.
    restored = std::make_shared<const DeviceState>(std::move(state));
    return true;
}

} // namespace vdev
