// vqn-update's standard output and standard error, written by a thread of their own. A reader that
// is slow, stopped or gone (a pipe nobody empties, Ctrl-S on a terminal, a console whose text is
// being selected) then holds up only that thread, never the one that drives the device; the device
// has no reason to wait for a reader, and how long it waits for a host that stopped talking is not
// known.
//
// What the program must say (rows, status texts, failures, "Completed!") is kept, however late it
// reaches the reader, and all of it is written before the writer goes. What only shows how things
// go (progress, the debug log) is dropped while too much waits, and one line then tells how much
// was dropped.
#pragma once

#include <QByteArray>
#include <QIODevice>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class ConsoleWriter
{
public:
    enum class Stream
    {
        Out,
        Err,
    };
    enum class Kind
    {
        Kept,      // written, however late
        Droppable, // dropped while more than kDroppableLimitBytes wait
    };
    static constexpr qint64 kDroppableLimitBytes = 256 * 1024;

    // Writes to the two devices, which only the writer's thread uses from now on.
    ConsoleWriter(QIODevice& out, QIODevice& err);
    // Waits until everything kept has been written.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // From any thread; never waits for the reader.
    void post(Stream stream, const QByteArray& bytes, Kind kind);

    // A device whose writes are posted to one stream as one kind, for the console's views.
    QIODevice& channel(Stream stream, Kind kind);

private:
    struct Chunk
    {
        Stream stream;
        QByteArray bytes;
    };
    class Channel;

    void run();
    void write(Stream stream, const QByteArray& bytes);

    QIODevice& out;
    QIODevice& err;
    std::unique_ptr<Channel> channels[2][2]; // by stream, by kind

    std::mutex mutex; // guards the members below
    std::condition_variable wake;
    std::deque<Chunk> waiting;
    qint64 waitingBytes = 0;
    qint64 droppedChunks = 0;
    bool stopping = false;

    std::thread thread; // last: starts once everything above is ready
};
