// zelhost apply --sidechain: a second file drives the dynamics processor's gain.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "ZelHost.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/strings.h"

namespace zelhost {
namespace {

using zelaudiofile::WaveFile;

// Gives each test its own temporary directory, where input files are synthesised, the host writes
// its output and the results are read back as samples.
class ZelHostSideChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so the template must be a writable array; dir_
        // keeps a copy that outlives it.
        char name[] = "/tmp/zelhost-sidechain-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A float file whose every channel holds `make(i)` at frame i.
    template <class Make>
    void Write(const std::string& name, std::size_t frames, std::uint32_t channels, std::uint32_t rate, Make make) const
    {
        // Any channel count other than 2 gets the mono layout, so call this with 1 or 2 channels.
        auto file = zelaudiofilters::scripting::CreateOutputWaveFile(
            zel::string::UTF8to16(Path(name)), rate, channels,
            channels == 2 ? zelmediatypes::CreateStereoChannelLayout() : zelmediatypes::CreateMonoChannelLayout());
        ASSERT_NE(file, nullptr);
        dsp::AudioBuffer planes(channels, frames);
        // `make` runs through one channel after the other, so a generator with state would give a
        // second channel different samples; the noise below goes to a mono file.
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < frames; ++i) planes.GetChannel(c)[i] = make(i);
        std::vector<std::uint8_t> scratch;
        ASSERT_TRUE(zelaudiofilters::scripting::WriteWaveFileSamples(file, 0, static_cast<std::int64_t>(frames), scratch, planes));
        ASSERT_TRUE(file->CloseDataChunk());
    }

    // Returns channel 0 alone, or an empty vector if the file can't be opened.
    std::vector<float> ReadChannel(const std::string& name) const
    {
        WaveFile::OpenStatus status;
        std::shared_ptr<WaveFile> file(WaveFile::Open(zel::string::UTF8to16(Path(name)), &status, false).release());
        if (!file) return {};
        const auto frames = file->GetSampleCount();
        dsp::AudioBuffer planes(static_cast<std::size_t>(file->GetChannelCount()), static_cast<std::size_t>(frames));
        std::vector<std::uint8_t> scratch;
        EXPECT_TRUE(zelaudiofilters::scripting::ReadWaveFileSamples(file, 0, frames, scratch, planes));
        return std::vector<float>(planes.GetChannel(0), planes.GetChannel(0) + frames);
    }

    std::string dir_;
};

struct Result {
    int status;
    std::string out, err;
};

// Runs the host inside the test process, with string streams in place of stdout and stderr. They
// are read after RunZelHost has returned, so they hold its complete text.
Result Host(std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int status = RunZelHost(args, out, err, false);
    return {status, out.str(), err.str()};
}

// Level of the frames from `from` up to but not including `to`, which must be greater. 10 log10 of
// the mean square equals 20 log10 of the RMS: a sine of peak 0.1 has a mean square of 0.005, so
// -23.0 dB. An all-zero range gives minus infinity.
double RmsDB(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

TEST_F(ZelHostSideChain, TheSideChainFileDrivesTheGainAndIsSilentPastItsEnd)
{
    constexpr std::size_t kFrames = 48000;
    const auto tone = [](std::size_t i) { return 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))); };
    Write("in.wav", kFrames, 2, 48000, tone);
    // Loud noise for the first half second, then the file ends.
    unsigned state = 1;
    // The fixed seed repeats the same noise on every run. `state >> 8` leaves 24 bits, 0 ..
    // 16777215, which divide to 0 .. just under 2; less 1 and times 0.9, the samples lie within
    // -0.9 .. 0.9.
    Write("side.wav", kFrames / 2, 1, 48000, [&state](std::size_t) {
        state = state * 1664525u + 1013904223u;
        return 0.9f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    });
    // Output held at -40 dB above a -40 dB level; unity below.
    const std::vector<std::string> curve = {"-s", "Number of X/Y Pairs=3", "-s", "Location1=-100", "-s", "Value1=-100",
                                            "-s", "Location2=-40",         "-s", "Value2=-40",     "-s", "Location3=0",
                                            "-s", "Value3=-40"};
    std::vector<std::string> args = {"apply", "Dynamics Processing"};
    args.insert(args.end(), curve.begin(), curve.end());
    // Copied before any file name is added, so `args` can serve the second run with the same
    // curve.
    std::vector<std::string> withSide = args;
    withSide.insert(withSide.end(), {"--sidechain", Path("side.wav"), Path("in.wav"), Path("out.wav")});
    auto r = Host(withSide);
    ASSERT_EQ(r.status, 0) << r.err;
    // Output level minus input level is the gain in dB. Both windows start 12000 frames (0.25 s)
    // after the side chain changes, at frames 0 and 24000, which leaves the gain time to settle.
    const auto in = ReadChannel("in.wav");
    const auto out = ReadChannel("out.wav");
    // The side chain has half as many frames; the output's length must follow the input.
    ASSERT_EQ(out.size(), kFrames);
    // Driven by the loud side chain: reduced by some 35 dB, though the tone alone is at -23 dB.
    EXPECT_LT(RmsDB(out, 12000, 24000) - RmsDB(in, 12000, 24000), -30.0);
    // Past the side-chain file's end the side chain is silent: unity gain.
    EXPECT_NEAR(RmsDB(out, 36000, 48000) - RmsDB(in, 36000, 48000), 0.0, 0.1);

    // Without it, the tone drives itself: its level is taken to -40 dB.
    args.insert(args.end(), {Path("in.wav"), Path("self.wav")});
    r = Host(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto self = ReadChannel("self.wav");
    // The gain is -40 - (-21.8) = -18.2 dB, and -23.0 - 18.2 = -41.2 dB.
    EXPECT_NEAR(RmsDB(self, 36000, 48000), -41.2, 1.0);  // -23 dB RMS, the detector reads -21.8 dB
}

TEST_F(ZelHostSideChain, RefusalsAndHelp)
{
    // The samples don't matter here; the two files differ in sample rate and channel count.
    Write("in.wav", 1000, 2, 48000, [](std::size_t) { return 0.0f; });
    Write("slow.wav", 1000, 1, 44100, [](std::size_t) { return 0.0f; });
    auto r = Host({"apply", "Dynamics Processing", "--sidechain", Path("slow.wav"), Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("44100 Hz differs"), std::string::npos) << r.err;
    // The input doubles as the side chain, so its rate matches and the refusal can come only from
    // the effect.
    r = Host({"apply", "Hard Limiter", "--sidechain", Path("in.wav"), Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Hard Limiter: the effect has no side-chain input"), std::string::npos) << r.err;
    r = Host({"apply", "Dynamics Processing", "--sidechain", Path("missing.wav"), Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, 2);
    // Side chain and output are the same path: status 1, as for a wrong argument, not the 2 of the
    // missing file above.
    r = Host({"apply", "Dynamics Processing", "--sidechain", Path("out.wav"), Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(Host({"help", "apply"}).out.find("--sidechain FILE"), std::string::npos);
}

}  // namespace
}  // namespace zelhost
