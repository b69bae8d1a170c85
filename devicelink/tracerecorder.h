// A field trace: every message the program hands to the port and every byte the driver hands
// back, with the events around them, as text lines that the virtual device can replay and
// udftool can summarise. Same line form as the virtual device's own trace:
//
//     <ms> > F0 43 30 3E 14 00 70 02 F7      a message to the device
//     <ms> < F0 43 10 3E 14 00 70 02 00 ...  bytes from the device, one message per line
//     <ms> # port search: found             an event
//
// Milliseconds count from the recorder's creation. Each line is written and flushed as it
// happens, so a crash or a pulled cable still leaves a usable file.
#pragma once

#include <QFile>
#include <QString>

#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Cuts a byte stream into trace lines: a message from F0 through F7 is one line; bytes outside
// any message, and a message given up at a new F0, get a line of their own. Not thread-safe.
class TraceLineCutter
{
public:
    using Line = std::vector<std::uint8_t>;

    // The lines these bytes complete, in stream order. Bytes outside a message are given out at
    // the end of the chunk (nothing more can join them); an unfinished message waits for its F7.
    std::vector<Line> push(const std::uint8_t* bytes, std::size_t count);
    // Whatever is still unfinished, as one line (empty when nothing is).
    Line takeRest();

private:
    Line pending;           // the current line's bytes so far
    bool inMessage = false; // pending starts with F0
};

// The recorder. A default-constructed one records nothing (the null object the engine uses
// unless it is handed another); open() makes it write to a file.
class TraceRecorder
{
public:
    TraceRecorder();
    virtual ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    // The shared recorder that records nothing.
    static TraceRecorder& none();

    // Owner thread, before the recorder is handed to anyone: starts the file afresh. False with
    // a one-line reason when it cannot be written.
    bool open(const QString& path, QString* error);
    bool isRecording() const { return recording; }

    // Any thread. A message handed over for sending (GUI thread), bytes as the driver delivered
    // them (driver's callback thread), an event (GUI thread).
    void recordSent(const std::uint8_t* bytes, std::size_t count);
    void recordReceived(const std::uint8_t* bytes, std::size_t count);
    void recordEvent(const std::string& text);

    // The text of a line without its time: "> F0 43 ...", "< ...", "# ...".
    static std::string hexText(const std::uint8_t* bytes, std::size_t count);

private:
    void writeLine(char marker, const std::string& text); // with lineLock held

    // Set by open() before the recorder is shared; read-only afterwards, any thread, no lock.
    bool recording = false;
    QElapsedTimer clock; // started at construction; elapsed() is read under lineLock

    // Guards the members below; taken by every record call and held only while a line is cut
    // and written. No other lock of ours is taken under it, and callers hold none of theirs.
    std::mutex lineLock;
    QFile file;                    // all threads; under lineLock
    TraceLineCutter sentLines;     // GUI thread; under lineLock
    TraceLineCutter receivedLines; // driver's callback thread; under lineLock
};
