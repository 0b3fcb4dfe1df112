// The audio-file path of the offline functions: one minute of stereo 48 kHz audio read from
// a WAVE file in memory and converted to float planes, and float planes interleaved and
// written as a 32-bit float WAVE file, in blocks of 8192 frames. The same through the files
// zelhost reads and writes (OfflineInputFile, OfflineOutputFile), on a file in the temporary
// folder: reading a 24-bit file, and encoding float output and handing it to the system.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelaudiofilters/scripting/OfflineFiles.h"
#include "zelcore/filesupport.h"
#include "zelcore/strings.h"

namespace {

using zelaudiofile::WaveFile;
namespace scripting = zelaudiofilters::scripting;

// Times a minute of stereo audio going between WAVE files and float planes, block by block, in
// both directions. One pair of benchmarks uses the sample helpers on files in the memory mount,
// the other uses the offline input and output classes on files under /tmp. The reading benchmarks
// first have MakeInput write their source, outside the timed loop, and then read it from the start
// in each iteration. The writing ones fill their planes once and create a new output per
// iteration, so creating and finishing the file is part of their time.
constexpr std::int64_t kFrames = 48000 * 60;
constexpr std::int64_t kBlock = 8192;

// Mounted during static initialization, before main runs, so mem: paths work in the benchmarks;
// the handle is kept to delete their files.
const auto kMemory = zel::filesupport::MemoryFileBackend::Mount(L"mem:");

void MakeInput(const zel::WString& path, std::uint32_t bytes, std::uint32_t format)
{
    std::uint32_t error = 0;
    auto file = WaveFile::Create(path, 48000, 2, bytes, bytes * 8, format, zelmediatypes::CreateStereoChannelLayout(),
                                 0, &error, false);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlock * 2 * bytes));
    std::mt19937 random(1);
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    // Random bytes are valid integer samples of any width, but as floats they could be NaN,
    // infinite or denormal and distort the timing, so float files hold a constant 0.25.
    if (format == WaveFile::kSampleFormatFloat) {
        const float v = 0.25f;
        for (std::size_t i = 0; i < block.size(); i += 4) std::memcpy(&block[i], &v, 4);
    }
    for (std::int64_t at = 0; at < kFrames; at += kBlock) {
        // A minute is not a whole number of blocks: after 351 full ones, 4608 frames remain for
        // the last.
        const auto n = std::min(kBlock, kFrames - at);
        // Offset and length are in bytes: with 3-byte stereo samples a frame takes 6, so the
        // second block starts at 8192 * 6 = 49152.
        file->WriteSampleBytes(static_cast<std::uint64_t>(at * 2 * bytes), static_cast<std::int32_t>(n * 2 * bytes),
                               block.data(), &error);
    }
    file->Close();
}

void BM_ReadToFloat(benchmark::State& state)
{
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    const zel::WString path = L"mem:/bench-in.wav";
    // The byte width alone picks the format: 4 means float, 2 and 3 mean integer.
    MakeInput(path, bytes, bytes == 4 ? WaveFile::kSampleFormatFloat : WaveFile::kSampleFormatInt);
    WaveFile::OpenStatus status;
    std::shared_ptr<WaveFile> file(WaveFile::Open(path, &status, false).release());
    dsp::AudioBuffer planes(2, kBlock);
    // Declared outside the loops so that storage gained for one block can serve the next.
    std::vector<std::uint8_t> scratch;
    for (auto _ : state) {
        for (std::int64_t at = 0; at < kFrames; at += kBlock)
            scripting::ReadWaveFileSamples(file, at, std::min(kBlock, kFrames - at), scratch, planes);
        benchmark::DoNotOptimize(planes.GetChannel(1)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    kMemory->Delete(path);
}
BENCHMARK(BM_ReadToFloat)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_WriteFloat(benchmark::State& state)
{
    dsp::AudioBuffer planes(2, kBlock);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::int64_t i = 0; i < kBlock; ++i) planes.GetChannel(c)[i] = static_cast<float>(i) / kBlock;
    std::vector<std::uint8_t> scratch;
    for (auto _ : state) {
        auto out = scripting::CreateOutputWaveFile(L"mem:/bench-out.wav", 48000, 2,
                                                   zelmediatypes::CreateStereoChannelLayout());
        for (std::int64_t at = 0; at < kFrames; at += kBlock)
            scripting::WriteWaveFileSamples(out, at, std::min(kBlock, kFrames - at), scratch, planes);
        // The data chunk is closed after the last block and before the file is released; both
        // steps are timed.
        out->CloseDataChunk();
        out.reset();
    }
    kMemory->Delete(L"mem:/bench-out.wav");
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_WriteFloat)->Unit(benchmark::kMillisecond);

std::string TempPath(const char* name)
{
    // The process id keeps benchmark runs going on at the same time from using each other's files.
    return "/tmp/zel-bench-" + std::to_string(getpid()) + "-" + name;
}

void BM_OfflineInputRead24(benchmark::State& state)
{
    const std::string path = TempPath("in24.wav");
    MakeInput(zel::string::UTF8to16(path), 3, WaveFile::kSampleFormatInt);
    // Opened once, after MakeInput has closed the finished file, so opening is not timed.
    scripting::OfflineInputFile input(path);
    dsp::AudioBuffer planes(2, kBlock);
    for (auto _ : state) {
        for (std::int64_t at = 0; at < kFrames; at += kBlock) input.Read(at, std::min(kBlock, kFrames - at), planes);
        benchmark::DoNotOptimize(planes.GetChannel(1)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    unlink(path.c_str());
}
BENCHMARK(BM_OfflineInputRead24)->Unit(benchmark::kMillisecond);

// Up to the last write; the temporary file is discarded rather than synced and renamed.
void BM_OfflineOutputWriteFloat(benchmark::State& state)
{
    dsp::AudioBuffer planes(2, kBlock);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::int64_t i = 0; i < kBlock; ++i) planes.GetChannel(c)[i] = static_cast<float>(i) / kBlock - 0.5f;
    scripting::OutputFormat format;
    // The target is resolved before format is copied into wanted, so anything the call sets in
    // format reaches the spec.
    const scripting::OutputTarget target = scripting::ResolveOutputTarget(TempPath("out.wav"), format);
    scripting::OutputSpec wanted;
    wanted.rate = 48000;
    wanted.channels = 2;
    wanted.layout = zelmediatypes::CreateStereoChannelLayout();
    wanted.frames = kFrames;
    wanted.format = format;
    for (auto _ : state) {
        // Every iteration opens the same target again, and Discard ends each one without leaving a
        // finished file for the next.
        scripting::OfflineOutputFile output(target, wanted);
        const dsp::AudioSubBuffer block(planes);
        for (std::int64_t at = 0; at < kFrames; at += kBlock) output.Write(at, std::min(kBlock, kFrames - at), block);
        output.Discard();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_OfflineOutputWriteFloat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
