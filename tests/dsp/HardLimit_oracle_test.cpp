// The limiter's true-peak mode measured by ffmpeg's EBU R128 true-peak meter and by
// libebur128's (both 4x oversampled at 48 kHz) on full-band noise limited hard, over seeds.
#include "zelaudiodsp/HardLimit.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dsp {
namespace {

// Owns a fresh directory for the rendered audio and removes it with its contents at the end of the
// scope, including when an ASSERT leaves the test early. The path stays empty if creation fails,
// which the test checks before use.
class TempDir {
public:
    TempDir()
    {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zel-truepeak-XXXXXX";
        if (const char* made = mkdtemp(pattern)) path_ = made;
    }
    ~TempDir()
    {
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The largest true peak ffmpeg reports for a mono raw float file, in dB (NaN when none).
double FfmpegTruePeakDB(const std::filesystem::path& raw)
{
    // ametadata prints its values to ffmpeg's log at info level, so the verbosity must not be
    // lowered, and 2>&1 is what brings that log into the pipe. The null output discards the audio
    // itself.
    const std::string command = "ffmpeg -nostdin -v info -f f32le -ar 48000 -ac 1 -i '" + raw.string() +
                                "' -af ebur128=peak=true:metadata=1,ametadata=print:key=lavfi.r128.true_peak -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return NAN;
    // The filter reports linear peaks, and the largest one over all lines wins. Starting at -1
    // means that a run without any reading ends as NaN, not as a very low level.
    double peak = -1.0;
    char line[512];
    const std::string key = "lavfi.r128.true_peak=";
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        if (const auto at = text.find(key); at != std::string::npos) peak = std::max(peak, std::atof(text.c_str() + at + key.size()));
    }
    pclose(pipe);
    return peak > 0.0 ? 20.0 * std::log10(peak) : NAN;
}

// libebur128's true peak of a mono signal at 48 kHz, in dB.
double Ebur128TruePeakDB(const std::vector<float>& signal)
{
    ebur128_state* state = ebur128_init(1, 48000, EBUR128_MODE_TRUE_PEAK);
    if (!state) return NAN;
    // Stays NaN if adding the frames fails; NaN is not greater than 0, so the return below passes
    // the failure on.
    double peak = NAN;
    if (ebur128_add_frames_float(state, signal.data(), signal.size()) == EBUR128_SUCCESS)
        ebur128_true_peak(state, 0, &peak);
    ebur128_destroy(&state);
    return peak > 0.0 ? 20.0 * std::log10(peak) : NAN;
}

TEST(HardLimitOracle, TruePeakModeHoldsFfmpegsAndLibebur128sTruePeakAtTheCeiling)
{
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    for (unsigned seed : {1u, 2u, 3u, 5u}) {
        // Uniform and Gaussian full-band noise, both driven well over the ceiling.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-3.0f, 3.0f);
        std::normal_distribution<float> g(0.0f, 1.2f);
        std::vector<float> input(96000);
        // The first second is uniform and the second one Gaussian, whose rare high values exceed
        // the uniform range.
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = i < input.size() / 2 ? u(rng) : g(rng);
        for (float ceiling : {-1.0f, -3.0f}) {
            for (bool truePeak : {true, false}) {
                // A new limiter for each combination keeps gain and delay from the previous run
                // out of the result. Only the ceiling, parameter 0, and the true-peak switch,
                // parameter 6, are set; the rest stay at their defaults.
                HardLimit limiter(true);
                limiter.SetChannels(1);
                limiter.SetSampleRate(48000);
                limiter.SetParameter(0, ceiling);
                limiter.SetParameter(6, truePeak ? 1.0f : 0.0f);
                limiter.Resume();
                std::vector<float> output(input.size());
                float* in[] = {input.data()};
                float* out[] = {output.data()};
                limiter.Process(in, out, static_cast<int>(input.size()), {});
                const auto raw = dir.Path() / "out.raw";
                // The temporary stream is destroyed at the end of the statement, which flushes and
                // closes the file before ffmpeg opens it. Each pass overwrites the previous one.
                std::ofstream(raw, std::ios::binary)
                    .write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size() * 4));
                const double ffmpeg = FfmpegTruePeakDB(raw);
                const double ebur128 = Ebur128TruePeakDB(output);
                ASSERT_FALSE(std::isnan(ffmpeg));
                ASSERT_FALSE(std::isnan(ebur128));
                const std::string context = "seed " + std::to_string(seed) + ", ceiling " + std::to_string(ceiling) +
                                            ": ffmpeg " + std::to_string(ffmpeg) + ", libebur128 " + std::to_string(ebur128);
                if (truePeak) {
                    for (double measured : {ffmpeg, ebur128}) {
                        // Two-sided, so that limiting too much fails as well: with a ceiling of -3
                        // dB both meters must read above -3.5 and at most -2.9.
                        EXPECT_LE(measured, ceiling + 0.1) << context;
                        EXPECT_GT(measured, ceiling - 0.5) << context;
                    }
                } else {
                    // Shows that the noise really has peaks between samples: at a ceiling of -1 dB
                    // the plain mode must measure above 0 dB, or the check above would prove
                    // little.
                    EXPECT_GT(ffmpeg, ceiling + 1.0) << context;  // sample peaks alone leave the overs
                }
            }
        }
    }
}

}  // namespace
}  // namespace dsp
