// The compressor's steady-state gain against ffmpeg's acompressor on the same settings (RMS
// detection, hard knee, linked by the loudest channel), both fed the same tone. Attack and
// release are equal: acompressor smooths the squared signal with whichever time applies
// sample by sample, which with unequal times biases its RMS reading on a steady tone.
#include "zelaudiodsp/dynamics/SingleBandCompressorDSP.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

namespace dsp::dynamics {
namespace {

// The ffmpeg command spells out the same rate as text, so the two must change together.
constexpr int kRate = 44100;

// Owns a temporary directory for one test. Its destructor also runs when an ASSERT leaves the test
// early; Path() is empty if the directory could not be made.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zel-compressor-XXXXXX";
        if (const char* made = mkdtemp(pattern)) path_ = made;
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes the floats in the machine's own byte order, which agrees with ffmpeg's f32le format on a
// little-endian host.
bool WriteRaw(const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return static_cast<bool>(f);
}

std::vector<float> ReadRaw(const std::filesystem::path& path)
{
    // Opening at the end lets tellg give the file size; the read then needs the seek back to the
    // start.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<float> samples(static_cast<std::size_t>(f.tellg()) / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// Compares the energy of the second halves only. With 88200 frames that begins after one second,
// long past the 50 ms attack. Any short delay between the signals hardly matters, because a steady
// tone has the same energy wherever it is measured.
double TailGainDB(const std::vector<float>& in, const std::vector<float>& out)
{
    double a = 0, b = 0;
    const std::size_t from = in.size() / 2, to = std::min(in.size(), out.size());
    for (std::size_t i = from; i < to; ++i) {
        a += static_cast<double>(in[i]) * in[i];
        b += static_cast<double>(out[i]) * out[i];
    }
    return 10.0 * std::log10(b / a);
}

TEST(SingleBandCompressorDSPOracle, SteadyGainMatchesFfmpegAcompressor)
{
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    struct Case {
        float threshold, ratio, levelDB;
    };
    for (const Case k : {Case{-20, 4, -6}, Case{-30, 2, -10}, Case{-12, 8, -3}, Case{-24, 3, -20}}) {
        const std::size_t frames = 2 * kRate;
        // The level is an RMS value, and a sine's peak is sqrt(2) times its RMS: -6 dB gives a
        // peak of about 0.709.
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, k.levelDB / 20.0);
        std::vector<float> input(frames);
        for (std::size_t i = 0; i < frames; ++i)
            input[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kRate));

        boost::intrusive_ptr<SingleBandCompressorDSP> c(
            new SingleBandCompressorDSP(kRate, zelmediatypes::CreateMonoChannelLayout()));
        c->SetThreshold(k.threshold);
        c->SetRatio(k.ratio);
        c->SetAttack(50.0f);
        c->SetRelease(50.0f);
        std::vector<float> ours = input;
        // Processes in place; the last of the 1024-frame blocks holds the remaining 136 frames.
        for (std::size_t done = 0; done < frames; done += 1024) {
            float* p = ours.data() + done;
            c->Process(&p, &p, static_cast<std::uint32_t>(std::min<std::size_t>(1024, frames - done)), {});
        }

        const auto in = dir.Path() / "in.raw", out = dir.Path() / "out.raw";
        ASSERT_TRUE(WriteRaw(in, input));
        char filter[256];
        // acompressor takes its threshold as a linear amplitude, so -20 dB is passed as 0.1. A
        // makeup of 1 adds no gain.
        std::snprintf(filter, sizeof filter,
                      "acompressor=threshold=%.9f:ratio=%g:attack=50:release=50:knee=1:detection=rms:link=maximum:"
                      "makeup=1",
                      std::pow(10.0, k.threshold / 20.0), static_cast<double>(k.ratio));
        const std::string command = "ffmpeg -v error -y -f f32le -ar 44100 -ac 1 -i '" + in.string() + "' -af " +
                                    filter + " -f f32le '" + out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<float> theirs = ReadRaw(out);
        ASSERT_GE(theirs.size(), frames - 16);

        // For threshold -20, ratio 4 and level -6 the tone is 14 dB over, of which three quarters
        // is removed: -10.5 dB. Checking against this as well catches an error both compressors
        // might share.
        const double expected = -std::max(0.0, (k.levelDB - k.threshold) * (1.0 - 1.0 / k.ratio));
        const double ourGain = TailGainDB(input, ours), theirGain = TailGainDB(input, theirs);
        EXPECT_NEAR(ourGain, theirGain, 0.5) << k.threshold << " dB, " << k.ratio << ":1";
        EXPECT_NEAR(ourGain, expected, 0.5);
    }
}

}  // namespace
}  // namespace dsp::dynamics
