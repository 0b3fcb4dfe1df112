// zelhost with the convolution reverbs: a custom impulse file, the ring-out tail, and a failed
// impulse load reported with exit status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#ifdef ZELHOST_PATH
#include "FloatWaveFiles.h"
#include "ZelhostBinary.h"

namespace {

namespace fs = std::filesystem;
using float_wave_files::Planes;
using float_wave_files::ReadWave;
using float_wave_files::WriteWave;

class ZelHostImpulse : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-impulse-XXXXXX";
        dir_ = mkdtemp(name);
        Planes in(2, std::vector<float>(4800));
        std::uint32_t seed = 3;
        for (auto& p : in)
            for (auto& v : p) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            }
        input_ = in;
        WriteWave(Path("in.wav"), in);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    Planes input_;
};

TEST_F(ZelHostImpulse, CustomImpulseFileAndTail)
{
    // A unit impulse at frame 100: with both dampings at 70 % and gain 0 dB the output is the
    // input delayed by 100 frames, times 0.5 x the mix (100), and the tail keeps its end.
    Planes unit(1, std::vector<float>(200, 0.0f));
    unit[0][100] = 1.0f;
    WriteWave(Path("unit.wav"), unit);
    const auto run = zelhost_binary::Zelhost({"apply", "Convolution Reverb", "--impulse", Path("unit.wav"), "-s",
                                              "Gain=0", "-s", "Damping HF=70", "--tail", "0.25", Path("in.wav"),
                                              Path("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Planes out = ReadWave(Path("out.wav"));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 4800u + 12000u);
    float worst = 0.0f;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < out[c].size(); ++n) {
            const float expected = n >= 100 && n - 100 < 4800 ? 50.0f * input_[c][n - 100] : 0.0f;
            worst = std::max(worst, std::abs(out[c][n] - expected));
        }
    EXPECT_LT(worst, 1e-3f);
}

TEST_F(ZelHostImpulse, FailedImpulseLoadExitsWithItsMessage)
{
    const std::string missing = Path("missing.wav");
    const auto run = zelhost_binary::Zelhost({"apply", "Surround Reverb", "--impulse", missing, Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("The impulse file " + missing + " does not exist."), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.wav")));
    const auto other = zelhost_binary::Zelhost({"apply", "Phaser", "--impulse", missing, Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(other.status, 1) << other.err;
    const auto tail = zelhost_binary::Zelhost({"apply", "Phaser", "--tail", "-1", Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(tail.status, 1) << tail.err;
    // The binauralizer renders its HRIR set and keeps no impulse file: refused, not ignored.
    const auto binaural =
        zelhost_binary::Zelhost({"apply", "Binauralizer - Ambisonics", "--impulse", missing, Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(binaural.status, 1) << binaural.err;
    EXPECT_NE(binaural.err.find("--impulse"), std::string::npos) << binaural.err;
    EXPECT_FALSE(fs::exists(Path("out.wav")));
}

// 5.1 files with rear (WAVE mask 0x3F) or side (0x60F) surrounds get the same reverb on every
// channel, the surrounds included.
TEST_F(ZelHostImpulse, SurroundReverbPlaysOnRearAndSideSurrounds)
{
    Planes in(6, std::vector<float>(4800, 0.0f));
    in[0] = input_[0];
    in[1] = input_[1];
    const auto run = [&](std::uint32_t mask) {
        zelmediatypes::AudioChannelLayout layout;
        for (std::uint32_t bit = 0; bit < 18; ++bit)
            if (mask & (1u << bit)) layout.emplace_back(zelaudiofile::kWaveChannelMaskLabels[bit]);
        const std::string name = "in" + std::to_string(mask) + ".wav", out = "out" + std::to_string(mask) + ".wav";
        WriteWave(Path(name), in, layout);
        const auto r = zelhost_binary::Zelhost({"apply", "Surround Reverb", Path(name), Path(out)});
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadWave(Path(out));
    };
    const Planes rear = run(0x3F), side = run(0x60F);
    ASSERT_EQ(rear.size(), 6u);
    EXPECT_EQ(side, rear);
    // At balances 0 the surrounds get reverb of the same order as the front channels.
    const auto energy = [&](std::size_t c) {
        double e = 0.0;
        for (float v : side[c]) e += double(v) * v;
        return e;
    };
    EXPECT_GT(energy(0), 0.0);
    EXPECT_GT(energy(4), 0.1 * energy(0));
    EXPECT_GT(energy(5), 0.1 * energy(1));
}

}  // namespace
#endif
