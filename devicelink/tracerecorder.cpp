/*
 * Turns sent bytes, received bytes and events into timestamped text lines in one file. The byte
 * record calls take the lock, run their bytes through the cutter for that direction, format each
 * finished line as hex and write it with its marker; events go straight to the writer. Each
 * direction has its own cutter, so a half-received message cannot mix with one being sent. Until
 * open() has succeeded, the record calls return without touching the lock or the file.
 */
#include "tracerecorder.h"

#include "sysexprotocol.h"

std::vector<TraceLineCutter::Line> TraceLineCutter::push(const std::uint8_t* bytes, std::size_t count)
{
    std::vector<Line> lines;
    if (bytes == nullptr)
        return lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        // F0 ends whatever is pending, even in mid-message: F0 43 F0 01 F7 gives the two lines F0
        // 43 and F0 01 F7.
        if (byte == SysEx::kStart) {
            // Whatever came before (stray bytes, or a message that lost its F7) stands alone.
            if (!pending.empty())
                lines.push_back(std::move(pending));
            // assign also gives pending a definite content again after the move above.
            pending.assign(1, byte);
            inMessage = true;
            continue;
        }
        pending.push_back(byte);
        // F7 closes the line outside a message too, so the stray bytes 01 F7 02 come out as 01 F7
        // and, at the end of the chunk, 02.
        if (byte == SysEx::kEnd) {
            lines.push_back(std::move(pending));
            pending.clear();
            inMessage = false;
        }
    }
    if (!inMessage && !pending.empty()) {
        lines.push_back(std::move(pending));
        pending.clear();
    }
    return lines;
}

TraceLineCutter::Line TraceLineCutter::takeRest()
{
    Line rest = std::move(pending);
    pending.clear();
    inMessage = false;
    return rest;
}

TraceRecorder::TraceRecorder()
{
    clock.start();
}

TraceRecorder::~TraceRecorder()
{
    if (!recording)
        return;
    // A message the device never finished is still evidence.
    const std::lock_guard<std::mutex> held(lineLock);
    const TraceLineCutter::Line rest = receivedLines.takeRest();
    if (!rest.empty())
        writeLine('<', hexText(rest.data(), rest.size()));
}

TraceRecorder& TraceRecorder::none()
{
    static TraceRecorder nothing;
    return nothing;
}

bool TraceRecorder::open(const QString& path, QString* error)
{
    // Everyone who uses the null recorder shares this one instance, so opening it would make all
    // of them record.
    if (this == &none()) {
        if (error != nullptr)
            *error = QStringLiteral("the shared null recorder cannot record");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot write the trace file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Set last, so that no record call gets as far as a file that failed to open.
    recording = true;
    return true;
}

void TraceRecorder::recordSent(const std::uint8_t* bytes, std::size_t count)
{
    if (!recording || bytes == nullptr)
        return;
    const std::lock_guard<std::mutex> held(lineLock);
    for (const TraceLineCutter::Line& line : sentLines.push(bytes, count))
        writeLine('>', hexText(line.data(), line.size()));
}

void TraceRecorder::recordReceived(const std::uint8_t* bytes, std::size_t count)
{
    if (!recording || bytes == nullptr)
        return;
    const std::lock_guard<std::mutex> held(lineLock);
    for (const TraceLineCutter::Line& line : receivedLines.push(bytes, count))
        writeLine('<', hexText(line.data(), line.size()));
}

void TraceRecorder::recordEvent(const std::string& text)
{
    if (!recording)
        return;
    const std::lock_guard<std::mutex> held(lineLock);
    writeLine('#', text);
}

std::string TraceRecorder::hexText(const std::uint8_t* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits and a separator per byte, one character more than needed: F0 43 F7 takes 8 of the
    // 9 reserved.
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            text.push_back(' ');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

void TraceRecorder::writeLine(char marker, const std::string& text)
{
    // The clock is read with the lock already held, so the times follow the order of the lines.
    std::string line = std::to_string(clock.elapsed());
    line.push_back(' ');
    line.push_back(marker);
    line.push_back(' ');
    line += text;
    line.push_back('\n');
    file.write(line.data(), static_cast<qint64>(line.size()));
    // Flushed per line, so that a run that dies still leaves its trace.
    file.flush();
}
