/*
 * Drives ProcessAudioFilterOffline in two ways: with callbacks held in memory, and with callbacks
 * that read and write real wave files in a temporary folder. RunRamp feeds a filter a numbered
 * ramp and logs each callback, so a test can check block positions, latency compensation and early
 * ends from plain numbers. The file tests chain MakeInput, CreateOutputWaveFile,
 * ReadWaveFileSamples and WriteWaveFileSamples, then reopen the result to compare samples. An
 * output file has to be closed and released before it is read back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "TestEffects.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/strings.h"

namespace zelaudiofilters::scripting {
namespace {

using zeltest::offline::TestDelay;
using zeltest::offline::TestGain;

struct Write {
    // Both are in frames of the output file, not of the delayed filter signal.
    std::int64_t position, count;
    float first;  // channel 0's first sample handed over
    bool operator==(const Write&) const = default;
};

// Runs the filter over a ramp (frame i of channel c holds i + 1 + 100000 c) and records the
// writes and the output.
struct Run {
    std::vector<Write> writes;
    // Start frame of each read, logged even when that read is made to fail.
    std::vector<std::int64_t> reads;
    // Channel 0 only, in the order written; a write that is made to fail adds nothing here.
    std::vector<float> output;
    bool result = false;
};

// The defaults of -1 match no position, since positions start at 0, so no failure is injected
// unless a test asks for one. The ramp stays far below 2^24, where floats still hold whole numbers
// exactly, which lets the tests compare with ==. The offset on channel 1 exceeds the longest run
// here (30000 frames), so a swapped channel cannot pass for channel 0.
Run RunRamp(const std::shared_ptr<AudioFilter>& filter, std::int64_t frames, std::int64_t failReadAt = -1,
            std::int64_t failWriteAt = -1)
{
    Run run;
    auto read = [&](std::int64_t p, std::int64_t n, dsp::AudioBuffer& in) {
        run.reads.push_back(p);
        if (p == failReadAt) return false;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::int64_t i = 0; i < n; ++i)
                in.GetChannel(c)[i] = static_cast<float>(p + i + 1) + 100000.0f * static_cast<float>(c);
        return true;
    };
    auto write = [&](std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& out) {
        // Logged before the failure check, so a refused write still counts. An empty write records
        // 0 instead of touching a sample that may not exist.
        run.writes.push_back({p, n, n ? out.GetChannel(0)[0] : 0.0f});
        if (p == failWriteAt) return false;
        for (std::int64_t i = 0; i < n; ++i) run.output.push_back(out.GetChannel(0)[i]);
        return true;
    };
    run.result = ProcessAudioFilterOffline(filter, frames, 2, read, write);
    return run;
}

// Output frame i must equal input frame i, so any leftover delay shows as a shift. The size is
// checked first because the loop indexes up to frames - 1.
void ExpectAligned(const Run& run, std::int64_t frames)
{
    ASSERT_EQ(run.output.size(), static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) ASSERT_EQ(run.output[static_cast<std::size_t>(i)], static_cast<float>(i + 1)) << i;
}

TEST(ProcessAudioFilterOffline, NoLatencyWritesEachBlockInPlace)
{
    auto filter = std::make_shared<TestDelay>(0);
    const auto run = RunRamp(filter, 20000);
    EXPECT_TRUE(run.result);
    // 20000 = 8192 + 8192 + 3616, and each first sample is its position plus 1.
    EXPECT_EQ(run.writes, (std::vector<Write>{{0, 8192, 1}, {8192, 8192, 8193}, {16384, 3616, 16385}}));
    EXPECT_EQ(filter->processed, 20000);
    ExpectAligned(run, 20000);
    EXPECT_EQ(filter->resumes, 1);
    EXPECT_EQ(filter->suspends, 1);
    EXPECT_TRUE(filter->IsSuspended());
}

TEST(ProcessAudioFilterOffline, LatencyIsCompensated)
{
    struct Case {
        std::int64_t frames;
        std::vector<Write> writes;
        long processed;
    };
    // With 10000 frames and a delay of 512, the first block of 8192 yields 8192 - 512 = 7680
    // usable frames. The remaining 1808 follow at 7680, and 512 extra frames pushed through the
    // filter bring out the tail at 9488. With 100 frames the whole output emerges only during that
    // flush, so there is a single write.
    const std::vector<Case> cases = {
        {10000, {{0, 7680, 1}, {7680, 1808, 7681}, {9488, 512, 9489}}, 10512},
        {100, {{0, 100, 1}}, 612},
        {0, {}, 512},
    };
    for (const auto& c : cases) {
        auto filter = std::make_shared<TestDelay>(512);
        const auto run = RunRamp(filter, c.frames);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.writes, c.writes) << c.frames;
        EXPECT_EQ(filter->processed, c.processed) << c.frames;
        // An empty input is not read at all, yet the flush still runs 512 frames through the
        // filter.
        EXPECT_EQ(run.reads.empty(), c.frames == 0);
        ExpectAligned(run, c.frames);
    }
}

TEST(ProcessAudioFilterOffline, BlocksKeepToTheFiltersLargestBlock)
{
    // Records the largest block it is given, then passes the work on, so the delay of 100 frames
    // still applies and alignment can be checked too.
    class SmallBlocks : public TestDelay {
    public:
        SmallBlocks() : TestDelay(100) {}
        int GetMaxProcessingBlockSize() override { return 1000; }
        void Process(float** in, float** out, int frames, SilenceFlags f, SilenceFlags& o) override
        {
            largest = std::max(largest, frames);
            TestDelay::Process(in, out, frames, f, o);
        }
        int largest = 0;
    };
    auto filter = std::make_shared<SmallBlocks>();
    const auto run = RunRamp(filter, 5000);
    EXPECT_TRUE(run.result);
    // Equality shows that the limit is both kept and reached; smaller blocks throughout would fail
    // as well.
    EXPECT_EQ(filter->largest, 1000);
    ExpectAligned(run, 5000);
}

TEST(ProcessAudioFilterOffline, FailedReadOrWriteEndsThePass)
{
    auto filter = std::make_shared<TestDelay>(0);
    auto run = RunRamp(filter, 30000, 8192);
    EXPECT_FALSE(run.result);
    // The failing read at 8192 is the last one, and only the block before it was written.
    EXPECT_EQ(run.reads, (std::vector<std::int64_t>{0, 8192}));
    EXPECT_EQ(run.writes.size(), 1u);
    // The filter must end up suspended on failure too; the next run reuses it.
    EXPECT_TRUE(filter->IsSuspended());

    run = RunRamp(filter, 30000, -1, 8192);
    EXPECT_FALSE(run.result);
    // The second write is the refused one, and no third read follows it.
    EXPECT_EQ(run.writes.size(), 2u);
    EXPECT_EQ(run.reads.size(), 2u);
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // string literal.
        char name[] = "/tmp/zel-offline-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    WString operator/(const std::string& name) const { return zel::string::UTF8to16(path_ + "/" + name); }

private:
    std::string path_;
};

// Takes interleaved samples as raw integer codes and stores the low bytes of each, least
// significant first. With 2 bytes, 0x4000 becomes 00 40.
std::shared_ptr<WaveFile> MakeInput(const WString& path, std::uint32_t bytes, const std::vector<std::int32_t>& samples)
{
    std::uint32_t error = 0;
    auto file = WaveFile::Create(path, 44100, 2, bytes, bytes * 8, 1, zelmediatypes::CreateStereoChannelLayout(), 0,
                                 &error, false);
    std::vector<std::uint8_t> raw;
    for (auto s : samples)
        for (std::uint32_t b = 0; b < bytes; ++b) raw.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * b)));
    file->WriteSampleBytes(0, static_cast<std::int32_t>(raw.size()), raw.data(), &error);
    // The file is finished and released before it is opened again, so the reader sees the final
    // data size.
    file->CloseDataChunk();
    file.reset();
    WaveFile::OpenStatus status;
    return std::shared_ptr<WaveFile>(WaveFile::Open(path, &status, false).release());
}

TEST(OfflineFileProcessing, IntegerInputsGiveFloatOutputThroughAFilter)
{
    TempDir dir;
    for (std::uint32_t bytes : {1u, 2u, 3u}) {
        // An impulse in each channel at frames 3 and 10000 (16-bit: 0.5; 8-bit unsigned: 192).
        const std::int32_t half = bytes == 1 ? 192 : bytes == 2 ? 0x4000 : 0x400000;
        // 8-bit samples are unsigned with silence at 128, so 192 reads as (192 - 128) / 128 = 0.5.
        const std::int32_t zero = bytes == 1 ? 128 : 0;
        std::vector<std::int32_t> samples(2 * 12000, zero);
        // Interleaved stereo puts frame f at 2f and 2f + 1. Frame 10000 lies beyond the first
        // 8192-frame block, so the second block is tested as well.
        samples[6] = samples[7] = samples[20000] = samples[20001] = half;
        auto input = MakeInput(dir / "in.wav", bytes, samples);
        ASSERT_NE(input, nullptr);
        // The folders sub/dir do not exist on the first pass, so creating the output has to make
        // them. Later passes find the previous output there and replace it.
        auto output = CreateOutputWaveFile(dir / "sub/dir/out.wav", input.get());
        ASSERT_NE(output, nullptr) << bytes;
        auto filter = std::make_shared<TestDelay>(300);
        zelaudiofilterhost::AudioFilterHost::Prepare(*filter, 44100, 8192, zelmediatypes::CreateStereoChannelLayout());
        std::vector<std::uint8_t> readScratch, writeScratch;
        ASSERT_TRUE(ProcessAudioFilterOffline(
            filter, input->GetSampleCount(), 2,
            [&](std::int64_t p, std::int64_t n, dsp::AudioBuffer& b) { return ReadWaveFileSamples(input, p, n, readScratch, b); },
            [&](std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& b) {
                return WriteWaveFileSamples(output, p, n, writeScratch, b);
            }));
        ASSERT_TRUE(output->CloseDataChunk());
        output.reset();

        WaveFile::OpenStatus status;
        auto back = std::shared_ptr<WaveFile>(WaveFile::Open(dir / "sub/dir/out.wav", &status, false).release());
        ASSERT_NE(back, nullptr);
        // The output is float whatever the input's sample width.
        EXPECT_EQ(back->GetSampleFormat(), WaveFile::kSampleFormatFloat);
        EXPECT_EQ(back->GetSampleRate(), 44100u);
        EXPECT_EQ(back->GetSampleCount(), 12000);
        dsp::AudioBuffer planes(2, 12000);
        ASSERT_TRUE(ReadWaveFileSamples(back, 0, 12000, readScratch, planes));
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 12000; ++i)
                ASSERT_EQ(planes.GetChannel(c)[i], (i == 3 || i == 10000) ? 0.5f : 0.0f) << bytes << " " << c << " " << i;
    }
}

TEST(OfflineFileProcessing, OutputRefusals)
{
    TempDir dir;
    auto input = MakeInput(dir / "in.wav", 2, {0, 0, 1, 1});
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(CreateOutputWaveFile(dir / "in.wav", input.get()), nullptr);
    // Another spelling of the input's own path must also be recognised, or the output would
    // overwrite its source.
    EXPECT_EQ(CreateOutputWaveFile(dir / "./x/../in.wav", input.get()), nullptr);
    EXPECT_EQ(input->GetSampleCount(), 2);  // untouched
    EXPECT_EQ(CreateOutputWaveFile(dir / "out.wav", nullptr), nullptr);
    // A file where the directory should be.
    EXPECT_EQ(CreateOutputWaveFile(dir / "in.wav/out.wav", input.get()), nullptr);

    // Writing float frames into a file that does not hold 4-byte floats is refused.
    std::vector<std::uint8_t> scratch;
    dsp::AudioBuffer planes(2, 2);
    EXPECT_FALSE(WriteWaveFileSamples(input, 0, 2, scratch, planes));
    // One plane cannot take the file's two channels.
    dsp::AudioBuffer mono(1, 2);
    EXPECT_FALSE(ReadWaveFileSamples(input, 0, 2, scratch, mono));
    EXPECT_FALSE(ReadWaveFileSamples(input, 1, 2, scratch, planes));  // past the end
}

TEST(OfflineFileProcessing, FilterDrivenThroughItsHostRunsPostedMessages)
{
    zelaudiofilterhost::AudioFilterHost host;
    auto filter = std::make_shared<TestGain>();
    host.Attach(filter);
    zelaudiofilterhost::AudioFilterHost::Prepare(*filter, 48000, 8192, zelmediatypes::CreateStereoChannelLayout());
    filter->SetFactoryPreset(1);
    const auto run = RunRamp(filter, 100);
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.output.size(), 100u);
    // Frame 99 of the ramp holds 100, so 50 means a gain of one half is in force by then. Only
    // this last frame is checked, which leaves the earlier ones free to differ.
    EXPECT_NEAR(run.output[99], 50.0f, 1e-3f);
}

}  // namespace
}  // namespace zelaudiofilters::scripting
