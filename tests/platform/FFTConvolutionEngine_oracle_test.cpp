// The FFT convolution engine against ffmpeg's afir with the same kernel: raw 32-bit float in
// and out through a temporary directory.
#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "zelaccelerate/FFTImpl.h"
#include "zelaudiodsp/fft/FFTConvolutionEngine.h"

namespace {

using zelaudiofilters::testing::TempDir;

void WriteRaw(const std::string& file, const std::vector<float>& data)
{
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
}

std::vector<float> ReadRaw(const std::string& file, std::size_t count)
{
    std::vector<float> data(count);
    std::ifstream f(file, std::ios::binary);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count * sizeof(float)));
    if (static_cast<std::size_t>(f.gcount()) != count * sizeof(float)) return {};
    return data;
}

TEST(FFTConvolutionEngineOracle, MatchesFfmpegAfirWithTheSameKernel)
{
    using FFT = accelerate::transform::FFTImpl<accelerate::transform::FFTState_Complex_Double_Deinterleaved,
                                               std::complex<double>>;
    const int m = 2048, h = m / 2;
    std::vector<double> gains(static_cast<std::size_t>(h) + 1);
    for (int k = 0; k <= h; ++k) gains[static_cast<std::size_t>(k)] = k < 200 ? 1.0 : k < 400 ? 0.25 : 0.6;
    std::vector<double> spectrum;
    dsp::DesignLinearPhaseSpectrum(gains.data(), m, 4, spectrum);
    const auto n = static_cast<unsigned>(spectrum.size());
    std::vector<double> taps = spectrum, im(n, 0.0);
    FFT(0, n).ProcessInv(taps.data(), im.data(), taps.data(), im.data());

    // The causal kernel afir takes: tap j - (h - 1) of the zero-phase FIR at index j. Rounded to
    // float as the file holds it; the engine gets the spectrum of exactly those taps.
    std::vector<float> kernel(static_cast<std::size_t>(2 * h - 1));
    std::vector<double> rounded(n, 0.0);
    for (int j = 0; j < 2 * h - 1; ++j) {
        const int tap = j - (h - 1);
        kernel[static_cast<std::size_t>(j)] = static_cast<float>(taps[static_cast<std::size_t>((tap + static_cast<int>(n)) % static_cast<int>(n))]);
        rounded[static_cast<std::size_t>((tap + static_cast<int>(n)) % static_cast<int>(n))] = kernel[static_cast<std::size_t>(j)];
    }
    std::vector<double> zero(n, 0.0);
    FFT(0, n).ProcessFwd(rounded.data(), zero.data(), rounded.data(), zero.data());

    const std::size_t frames = 48000;
    std::mt19937 rng(zelaudiofilters::testing::OracleSeed(3));
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> input(frames);
    for (auto& x : input) x = d(rng);

    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    WriteRaw(dir.Path() + "/in.raw", input);
    WriteRaw(dir.Path() + "/ir.raw", kernel);
    const std::string command = "ffmpeg -nostdin -v error -y -f f32le -ar 48000 -ac 1 -i '" + dir.Path() +
                                "/in.raw' -f f32le -ar 48000 -ac 1 -i '" + dir.Path() +
                                "/ir.raw' -filter_complex '[0:a][1:a]afir=gtype=none:precision=double:dry=0.5' -f f32le '" +
                                dir.Path() + "/out.raw' 2>/dev/null";
    // Without auto gain this afir scales the convolution by twice its dry gain: dry=0.5 leaves
    // it plain.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto reference = ReadRaw(dir.Path() + "/out.raw", frames);
    ASSERT_EQ(reference.size(), frames);

    dsp::FFTConvolutionEngine engine(m, 1);
    const int hop = engine.GetHopSize();
    std::vector<float> padded(frames + static_cast<std::size_t>(hop), 0.0f);
    std::copy(input.begin(), input.end(), padded.begin());
    float* planes[] = {padded.data()};
    engine.Process(planes, planes, 1, static_cast<int>(padded.size()), rounded.data());
    // The engine's output is afir's delayed by the hop (its latency less the kernel's centre).
    double peak = 0.0, worst = 0.0;
    for (std::size_t t = 0; t < frames; ++t) {
        peak = std::max(peak, std::fabs(static_cast<double>(reference[t])));
        worst = std::max(worst, std::fabs(static_cast<double>(padded[t + static_cast<std::size_t>(hop)]) - reference[t]));
    }
    EXPECT_LT(worst / peak, 1e-6);
}

}  // namespace
