// How fast the virtual device takes in data blocks: the protocol logic alone, and the whole path
// through the driver (send, device thread, answer delivered to the host's observer).
#include "devicemodel.h"
#include "hostside.h"
#include "protocolbytes.h"
#include "sysexframe.h"

#include <benchmark/benchmark.h>

using namespace testbytes;

namespace {

constexpr std::size_t kSectorBytes = 4096;
constexpr std::uint32_t kBlockBytes = 256;

struct SectorMessages
{
    Sector sector{0x80, pattern(kSectorBytes, 3)};
    Bytes header = areaHeader("MAIN", "V1.50", kBlockBytes, {sector});
    Bytes setting = areaSetting(sector);
    std::vector<Bytes> blocks;
    Bytes write = eraseAndUpdate(0x80);

    SectorMessages()
    {
        for (std::size_t at = 0; at < kSectorBytes; at += kBlockBytes)
            blocks.push_back(
                dataBlock(static_cast<unsigned>(at / kBlockBytes + 1),
                          Bytes(sector.data.begin() + static_cast<std::ptrdiff_t>(at),
                                sector.data.begin() + static_cast<std::ptrdiff_t>(at + kBlockBytes))));
    }
};

// One sector per iteration through the stream assembler and the device model.
void BM_DeviceModelSector(benchmark::State& state)
{
    const SectorMessages messages;
    vdev::DeviceModel device{vdev::DeviceSettings()};
    vdev::SysExAssembler assembler;
    std::vector<vdev::Effect> effects;
    std::vector<Bytes> framed;
    std::vector<std::string> problems;
    auto feed = [&](const Bytes& bytes) {
        framed.clear();
        assembler.push(bytes.data(), bytes.size(), &framed, &problems);
        for (const Bytes& message : framed)
            device.receive(message, &effects);
    };
    feed(updateModeEntry());
    device.powerOn(true);
    feed(modelNameRequest());
    feed(metadata(messages.header));
    for (auto _ : state) {
        effects.clear();
        feed(messages.setting);
        for (const Bytes& block : messages.blocks)
            feed(block);
        feed(messages.write);
        benchmark::DoNotOptimize(effects.data());
    }
    if (!device.violations().empty())
        state.SkipWithError(device.violations().front().c_str());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSectorBytes));
}
BENCHMARK(BM_DeviceModelSector);

// One data block per iteration through the driver: Send, the device thread, and the answer
// delivered to the host's observer in whole messages.
void BM_DriverBlockRoundTrip(benchmark::State& state)
{
    CoInitialize(nullptr);
    const SectorMessages messages;
    vdev::DeviceSettings settings;
    settings.chunking = vdev::ChunkMode::WholeMessages;
    {
        vdev::VirtualDriverRegistration registration(settings);
        testhost::Host host;
        if (!host.create() || !host.open()) {
            state.SkipWithError("no virtual device");
            CoUninitialize();
            return;
        }
        host.send(updateModeEntry());
        while (!(registration.device().attached() && registration.device().inUpdateMode()))
            std::this_thread::yield();
        host.open();
        host.send(modelNameRequest());
        host.send(metadata(messages.header));
        std::size_t expected = 3; // the model name, the confirmation and the metadata's answer
        host.receiver.waitFor([&](const auto& events) { return events.size() >= expected; });
        std::size_t block = messages.blocks.size();
        for (auto _ : state) {
            if (block == messages.blocks.size()) {
                host.send(messages.setting);
                ++expected;
                block = 0;
            }
            host.send(messages.blocks[block++]);
            ++expected;
            if (block == messages.blocks.size())
                ++expected; // the area status the device sends by itself
            host.receiver.waitFor([&](const auto& events) { return events.size() >= expected; });
        }
        if (!registration.device().violations().empty())
            state.SkipWithError(registration.device().violations().front().c_str());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlockBytes));
    CoUninitialize();
}
BENCHMARK(BM_DriverBlockRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
