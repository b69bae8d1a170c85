// Device link throughput. Each measure has a memcpy of the same bytes beside it, so the ratio
// shows how far the link is from the machine's limit. The receive path must stay well above
// what a USB 2.0 bulk pipe delivers (target: 50 MB/s with the debug output discarded).
#include "midireceivethread.h"
#include "sysexcodec.h"
#include "sysexprotocol.h"

#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

namespace {

constexpr int kBlockBytes = 256;          // one data block of the update
constexpr int kRepliesPerStream = 2000;   // replies pushed per benchmark iteration
constexpr int kMaxChunkBytes = 1024;      // driver data events are cut at random up to this
constexpr unsigned kChunkSeed = 20261215; // the same cuts in every run

// Keeps every framed message, as the engine's sendMessage would hand it on.
class SinkEngine : public EngineLink
{
public:
    bool sendMessage(const ByteMessage& message) override
    {
        benchmark::DoNotOptimize(message.data());
        lastBytes = message.size();
        return true;
    }
    RequestSerial requestsSent() const override { return 0; }
    void notify(CommandId, const std::uint8_t*, int, RequestSerial) override {}
    std::size_t lastBytes = 0;
};

// Counts notify calls on the receive worker's thread and wakes the benchmark at a target.
class CountingEngine : public EngineLink
{
public:
    bool sendMessage(const ByteMessage&) override { return true; }
    RequestSerial requestsSent() const override { return 0; }
    void notify(CommandId, const std::uint8_t*, int, RequestSerial) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (++count >= target)
            reached.notify_all();
    }
    void expect(long total)
    {
        std::lock_guard<std::mutex> guard(mutex);
        target = total;
    }
    void waitForTarget()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached.wait(lock, [this] { return count >= target; });
    }

private:
    std::mutex mutex;
    std::condition_variable reached;
    long count = 0;  // under mutex
    long target = 0; // under mutex
};

void discardMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

ByteMessage blockData()
{
    ByteMessage data(kBlockBytes);
    for (int i = 0; i < kBlockBytes; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
    return data;
}

// A 311-byte data-block bulk dump as the device would echo it: reply type 06, then 300 body bytes.
ByteMessage reply311()
{
    ByteMessage body{SysEx::kBulkDataBlockReply, 0x00, 0x00, 0x00, 0x01};
    const ByteMessage data = blockData();
    encode7in8(data.data(), kBlockBytes, body);
    body.resize(300);
    ByteMessage message;
    struct Capture : EngineLink
    {
        ByteMessage* out;
        explicit Capture(ByteMessage* out) : out(out) {}
        bool sendMessage(const ByteMessage& m) override
        {
            *out = m;
            return true;
        }
        RequestSerial requestsSent() const override { return 0; }
        void notify(CommandId, const std::uint8_t*, int, RequestSerial) override {}
    } capture(&message);
    BulkDump(&capture).sendBulkDump(body);
    return message;
}

struct Stream
{
    ByteMessage bytes;
    std::vector<std::pair<std::size_t, std::size_t>> chunks; // offset, size
};

const Stream& replyStream()
{
    static const Stream stream = [] {
        Stream s;
        const ByteMessage reply = reply311();
        for (int i = 0; i < kRepliesPerStream; ++i)
            s.bytes.insert(s.bytes.end(), reply.begin(), reply.end());
        std::mt19937 random(kChunkSeed);
        std::uniform_int_distribution<std::size_t> size(1, kMaxChunkBytes);
        for (std::size_t offset = 0; offset < s.bytes.size();) {
            const std::size_t n = std::min(size(random), s.bytes.size() - offset);
            s.chunks.emplace_back(offset, n);
            offset += n;
        }
        return s;
    }();
    return stream;
}

void BM_Encode7in8Block(benchmark::State& state)
{
    const ByteMessage data = blockData();
    ByteMessage out;
    for (auto _ : state) {
        out.clear();
        encode7in8(data.data(), kBlockBytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
}
BENCHMARK(BM_Encode7in8Block);

// The engine's whole work for one data block: body, packing and bulk framing (311 bytes out).
void BM_BulkFramingBlock(benchmark::State& state)
{
    const ByteMessage data = blockData();
    SinkEngine sink;
    BulkDump codec(&sink);
    ByteMessage body;
    for (auto _ : state) {
        body.assign({SysEx::kBulkDataBlock, 0x00, 0x00, 0x01});
        encode7in8(data.data(), kBlockBytes, body);
        codec.sendBulkDump(body);
    }
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
    state.counters["message_bytes"] = static_cast<double>(sink.lastBytes);
}
BENCHMARK(BM_BulkFramingBlock);

void BM_MemcpyBlock(benchmark::State& state)
{
    const ByteMessage data = blockData();
    ByteMessage out(kBlockBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), kBlockBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlockBytes);
}
BENCHMARK(BM_MemcpyBlock);

// Driver data events to the engine's notify: cutting, queueing, the worker's wake-up,
// dispatch, parsing and the receive log line (discarded by the message handler).
void BM_ReceivePath(benchmark::State& state)
{
    const QtMessageHandler previous = qInstallMessageHandler(&discardMessages);
    const Stream& stream = replyStream();
    CountingEngine engine;
    MidiReceiveThread receiver(&engine);
    long expected = 0;
    for (auto _ : state) {
        expected += kRepliesPerStream;
        engine.expect(expected);
        for (const auto& chunk : stream.chunks)
            receiver.pushReceived(stream.bytes.data() + chunk.first, static_cast<int>(chunk.second));
        engine.waitForTarget();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(stream.bytes.size()));
    state.counters["chunks"] = static_cast<double>(stream.chunks.size());
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_ReceivePath)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyReceiveStream(benchmark::State& state)
{
    const Stream& stream = replyStream();
    ByteMessage out(stream.bytes.size());
    for (auto _ : state) {
        for (const auto& chunk : stream.chunks)
            std::memcpy(out.data() + chunk.first, stream.bytes.data() + chunk.first, chunk.second);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(stream.bytes.size()));
}
BENCHMARK(BM_MemcpyReceiveStream)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
