// zelhost with an effect whose output has another channel count than its input: the
// ambisonic binauralizer turns a 4-channel B-format file into a 2-channel binaural one.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "ZelHost.h"

#ifdef ZELHOST_PATH
#include "FloatWaveFiles.h"
#include "ZelhostBinary.h"

namespace {

namespace fs = std::filesystem;
using float_wave_files::Planes;
using float_wave_files::ReadWave;
using float_wave_files::WriteWave;

double Energy(const std::vector<float>& v)
{
    double e = 0.0;
    for (float x : v) e += static_cast<double>(x) * x;
    return e;
}

TEST(ZelHostBinaural, BFormatFileRendersToTwoChannels)
{
    char name[] = "/tmp/zelhost-binaural-XXXXXX";
    const std::string dir = mkdtemp(name);
    // Noise from the left (+90 degrees): W = s / sqrt2, Y = s.
    Planes in(4, std::vector<float>(9600, 0.0f));
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < in[0].size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float s = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        in[0][i] = s / std::sqrt(2.0f);
        in[2][i] = s;
    }
    WriteWave(dir + "/in.wav", in, zelmediatypes::CreateAmbisonicsBFormatChannelLayout());

    const auto run = zelhost_binary::Zelhost({"apply", "Binauralizer - Ambisonics", dir + "/in.wav", dir + "/out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Planes out = ReadWave(dir + "/out.wav");
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), in[0].size());
    EXPECT_GT(Energy(out[0]), 2.5 * Energy(out[1]));

    // The head turned a quarter to the left: the source is in front, both ears alike.
    const auto turned = zelhost_binary::Zelhost(
        {"apply", "Binauralizer - Ambisonics", "-s", "Pan=90", dir + "/in.wav", dir + "/turned.wav"});
    ASSERT_EQ(turned.status, 0) << turned.err;
    const Planes front = ReadWave(dir + "/turned.wav");
    ASSERT_EQ(front.size(), 2u);
    EXPECT_NEAR(Energy(front[0]) / Energy(front[1]), 1.0, 0.25);

    // An effect that keeps the channel count still writes the input's four.
    const auto panned = zelhost_binary::Zelhost({"apply", "Panner - Ambisonics", dir + "/in.wav", dir + "/panned.wav"});
    ASSERT_EQ(panned.status, 0) << panned.err;
    EXPECT_EQ(ReadWave(dir + "/panned.wav").size(), 4u);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// info names the output's channel count where it differs from the input's.
TEST(ZelHostBinaural, InfoShowsTheOutputChannels)
{
    std::ostringstream out, err;
    ASSERT_EQ(zelhost::RunZelHost({"info", "Binauralizer - Ambisonics"}, out, err, false), zelhost::kExitOK) << err.str();
    EXPECT_NE(out.str().find("\nOutput\t2 channels from 4 channels, 2 channels from 5.1, 2 channels from 8 channels, 2 channels from 16 "
                             "channels\n"),
              std::string::npos)
        << out.str();
    std::ostringstream same, err2;
    ASSERT_EQ(zelhost::RunZelHost({"info", "Panner - Ambisonics"}, same, err2, false), zelhost::kExitOK);
    EXPECT_EQ(same.str().find("\nOutput\t"), std::string::npos) << same.str();
}

}  // namespace
#endif
