// The partitioned convolution against ffmpeg's afir filter on long impulses (seconds of taps),
// where a direct reference would be slow: both must give the same zero-latency convolution.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"
#include "zelaudiofile/WaveFile.h"
#include "zelcore/strings.h"

namespace dsp::convolution {
namespace {

namespace stdfs = std::filesystem;

// Writes 32-bit float mono at 48 kHz, so the samples reach ffmpeg without rounding. The byte count
// is four per sample and must fit an int32: 96000 taps make 384000 bytes. A failed ASSERT leaves
// this helper only, not the calling test.
void WriteMono(const stdfs::path& path, const std::vector<float>& x)
{
    std::uint32_t error = 0;
    auto file = zelaudiofile::WaveFile::Create(zel::string::UTF8to16(path.string()), 48000, 1, 4, 32,
                                               zelaudiofile::WaveFile::kSampleFormatFloat,
                                               zelmediatypes::CreateMonoChannelLayout(), 0, &error, false);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->WriteSampleBytes(0, static_cast<std::int32_t>(x.size() * 4),
                                       reinterpret_cast<const std::uint8_t*>(x.data()), &error));
    ASSERT_TRUE(file->Close());
}

// Returns an empty vector when the file can't be opened, isn't mono or can't be read; the caller's
// length check turns that into a failure.
std::vector<float> ReadMono(const stdfs::path& path)
{
    zelaudiofile::WaveFile::OpenStatus status;
    auto file = zelaudiofile::WaveFile::Open(zel::string::UTF8to16(path.string()), &status, false);
    if (!file || file->GetChannelCount() != 1) return {};
    const auto frames = static_cast<std::size_t>(file->GetSampleCount());
    std::vector<std::uint8_t> bytes(frames * static_cast<std::size_t>(file->GetBytesPerSample()));
    if (!file->ReadSampleBytes(0, static_cast<std::int64_t>(bytes.size()), bytes.data())) return {};
    std::vector<float> out(frames);
    // The file's own converter turns the stored bytes into floats, so the reader does not assume a
    // sample format.
    file->GetSampleConverter()(bytes.data(), out.data(), static_cast<std::uint32_t>(frames), 1);
    return out;
}

TEST(PartitionConvolutionOracle, MatchesFfmpegAfirOnLongImpulses)
{
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    // The process id keeps test processes running at the same time out of each other's files.
    const stdfs::path dir = stdfs::temp_directory_path() / ("zel-afir-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    std::mt19937 rng(zelaudiofilters::testing::OracleSeed(7));
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (std::size_t taps : {std::size_t(48000), std::size_t(96000)}) {
        // A decaying noise impulse and a second of noise with a silent end for the tail.
        std::vector<float> h(taps), x(72000, 0.0f);
        // The envelope falls from 1 to about exp(-3), or 0.05, at the last tap, so late partitions
        // still add enough to expose an error in them.
        for (std::size_t i = 0; i < taps; ++i) h[i] = d(rng) * std::exp(-3.0f * float(i) / float(taps));
        for (std::size_t i = 0; i < 48000; ++i) x[i] = d(rng);
        WriteMono(dir / "h.wav", h);
        WriteMono(dir / "x.wav", x);
        // The signal is input 0 and the impulse input 1, the order the filter expects. -y lets the
        // second impulse length overwrite the first one's output, and float output avoids integer
        // rounding and clipping.
        const std::string command = "ffmpeg -nostdin -v error -y -i '" + (dir / "x.wav").string() + "' -i '" +
                                    (dir / "h.wav").string() +
                                    "' -filter_complex '[0][1]afir=dry=1:wet=1:gtype=-1' -c:a pcm_f32le '" +
                                    (dir / "y.wav").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<float> reference = ReadMono(dir / "y.wav");
        // Stops here if the reading failed, since an empty reference would leave nothing to
        // compare.
        ASSERT_GE(reference.size(), 48000u);

        PartitionConvolutionNoLock conv(taps, 1, 1, 13, 13);
        conv.SetTaps(taps, h.data(), false, false);
        std::vector<float> y(x);
        // Blocks of 1000 frames do not line up with power-of-two partitions, so partial blocks are
        // exercised. The 72000 frames take 72 calls, in place over a copy of the input.
        for (std::size_t done = 0; done < y.size(); done += 1000) conv.ProcessInPlace(std::min<std::size_t>(1000, y.size() - done), y.data() + done);

        // Same samples, no lag. afir's output carries a constant scale of its own (2 with these
        // options in the ffmpeg tested): it is fitted, then the largest difference is rounding
        // of two FFT convolutions.
        const std::size_t n = std::min(reference.size(), y.size());
        // dot / energy is the least-squares factor that brings y closest to the reference: if the
        // reference were exactly 2y, dot would be twice energy and the scale 2.
        double dot = 0.0, energy = 0.0, peak = 0.0, worst = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            dot += double(y[i]) * double(reference[i]);
            energy += double(y[i]) * double(y[i]);
            peak = std::max(peak, std::abs(double(reference[i])));
        }
        const double scale = dot / energy;
        // The fit could hide a wrong gain, so the scale must also lie within 0.0001 of a whole
        // number. A lag or wrong taps would lower the correlation and pull it away.
        EXPECT_NEAR(scale, std::round(scale), 1e-4) << taps << " taps";
        for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(scale * double(y[i]) - double(reference[i])));
        // The bound follows the reference's peak, so it does not depend on the loudness of the
        // noise.
        EXPECT_LT(worst, 1e-4 * peak) << taps << " taps, scale " << scale;
    }
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace dsp::convolution
