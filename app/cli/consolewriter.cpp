/*
 * Queues output from several threads and writes it from a single one. A Channel hands what is
 * written to it to post(), which appends it to one queue shared by both streams, so chunks reach
 * the devices in the order they were queued; run() takes them off one at a time. The mutex covers
 * the queue and its counters, not the device writes. Channels refer back to the writer and must
 * not be used once it is destroyed.
 */
#include "consolewriter.h"

class ConsoleWriter::Channel : public QIODevice
{
public:
    Channel(ConsoleWriter& writer, Stream stream, Kind kind) : writer(writer), stream(stream), kind(kind)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char* /*data*/, qint64 /*maxSize*/) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        writer.post(stream, QByteArray(data, static_cast<int>(size)), kind);
        // The full size even when post() dropped the bytes, so the caller does not see a short
        // write.
        return size;
    }

private:
    ConsoleWriter& writer;
    const Stream stream;
    const Kind kind;
};

ConsoleWriter::ConsoleWriter(QIODevice& out, QIODevice& err) : out(out), err(err)
{
    for (const Stream stream : {Stream::Out, Stream::Err}) {
        for (const Kind kind : {Kind::Kept, Kind::Droppable}) {
            channels[static_cast<int>(stream)][static_cast<int>(kind)] =
                std::make_unique<Channel>(*this, stream, kind);
        }
    }
    thread = std::thread(&ConsoleWriter::run, this);
}

ConsoleWriter::~ConsoleWriter()
{
    {
        // Set under the lock, or run() could test its condition just before the change and then
        // sleep through the notification.
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    thread.join();
}

QIODevice& ConsoleWriter::channel(Stream stream, Kind kind)
{
    return *channels[static_cast<int>(stream)][static_cast<int>(kind)];
}

void ConsoleWriter::post(Stream stream, const QByteArray& bytes, Kind kind)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Kept bytes count towards the limit but are not held to it. With 262,000 bytes waiting, a
        // droppable chunk of 100 is queued and one of 200 is dropped, as 262,200 exceeds 262,144.
        if (kind == Kind::Droppable && waitingBytes + bytes.size() > kDroppableLimitBytes) {
            ++droppedChunks;
            return;
        }
        waiting.push_back({stream, bytes});
        waitingBytes += bytes.size();
    }
    wake.notify_one();
}

void ConsoleWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (waiting.empty())
            return; // stopping, and everything written
        Chunk chunk = std::move(waiting.front());
        waiting.pop_front();
        waitingBytes -= chunk.bytes.size();
        // Said once the reader has caught up, so that it follows what was written before the gap.
        const qint64 dropped = waiting.empty() ? droppedChunks : 0;
        if (dropped > 0)
            droppedChunks = 0;
        // Released while writing, so that a stalled reader does not block post().
        lock.unlock();
        write(chunk.stream, chunk.bytes);
        if (dropped > 0) {
            write(Stream::Err, QByteArray("(") + QByteArray::number(dropped) +
                                   " pieces of progress or log output were dropped: the reader did not "
                                   "keep up.)\n");
        }
        lock.lock();
    }
}

void ConsoleWriter::write(Stream stream, const QByteArray& bytes)
{
    // A reader that is gone makes this fail; what is lost is only lost.
    (stream == Stream::Out ? out : err).write(bytes);
}
