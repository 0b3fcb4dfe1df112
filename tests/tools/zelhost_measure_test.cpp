/*
 * Runs zelhost's measure command inside the test process and compares its exit status, text and
 * JSON with expected strings. The fixture makes a temporary directory and writes sine files of a
 * known level into it; their paths go through Measure, which calls RunZelHost with string streams
 * in place of the console. Since the level is known in advance, the readings can be matched to a
 * tenth of a decibel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <unistd.h>

#include "ZelHost.h"
#include "zelaudiofile/WaveFile.h"
#include "zelcore/strings.h"

namespace zelhost {
namespace {

using zelaudiofile::WaveFile;

struct Result {
    int status;
    std::string out, err;
};

// Puts the command word in front of args and keeps the error stream apart from the output, so a
// failed status check can print the reason.
Result Measure(const std::vector<std::string>& args)
{
    std::vector<std::string> line = {"measure"};
    line.insert(line.end(), args.begin(), args.end());
    std::ostringstream out, err;
    const int status = RunZelHost(line, out, err, false);
    return {status, out.str(), err.str()};
}

class ZelHostMeasure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the name has to be a writable array
        // rather than a pointer to a literal.
        char name[] = "/tmp/zelhost-measure-XXXXXX";
        const char* made = mkdtemp(name);
        // A fatal failure in SetUp skips the test body, and a null pointer never reaches the
        // std::string assignment.
        ASSERT_NE(made, nullptr);
        dir_ = made;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A stereo 32-bit float file of a 1 kHz sine of the given peak level in both channels.
    std::string WriteSine(const std::string& name, double seconds, double levelDb) const
    {
        const std::string path = Path(name);
        std::uint32_t error = 0;
        auto file = WaveFile::Create(zel::string::UTF8to16(path), 48000, 2, 4, 32, WaveFile::kSampleFormatFloat,
                                     zelmediatypes::CreateStereoChannelLayout(), 0, &error, false);
        EXPECT_NE(file, nullptr);
        const auto frames = static_cast<std::size_t>(seconds * 48000);
        std::vector<float> samples(2 * frames);
        // The level is a peak level: -23 dB gives 0.0708. At 48 kHz the 1 kHz sine has 48 samples
        // a period, so sample 12 falls on the crest and sample peak and true peak agree.
        const double amplitude = std::pow(10.0, levelDb / 20.0);
        for (std::size_t i = 0; i < frames; ++i)
            samples[2 * i] = samples[2 * i + 1] =
                static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
        // The length is in bytes: 5 s are 240000 frames of two 4-byte floats, 1920000 bytes.
        EXPECT_TRUE(file->WriteSampleBytes(0, static_cast<std::int32_t>(samples.size() * 4),
                                           reinterpret_cast<const std::uint8_t*>(samples.data()), &error));
        EXPECT_TRUE(file->CloseDataChunk());
        return path;
    }

    std::string dir_;
};

TEST_F(ZelHostMeasure, LoudnessMeterReadingsAsJsonAndText)
{
    // A sine's mean square lies 3 dB below its peak and the sum over two equal channels adds 3 dB
    // back, so the loudness reads the same -23.0 as the peak.
    const std::string file = WriteSine("tone.wav", 5.0, -23.0);
    Result r = Measure({"Loudness Meter", file, "--json"});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    EXPECT_EQ(r.out, "{\"integrated\": -23.0, \"range\": 0.0, \"true_peak\": -23.0, \"momentary_max\": -23.0, "
                     "\"short_term_max\": -23.0}\n");
    r = Measure({"Loudness Meter", file});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    EXPECT_NE(r.out.find("integrated -23.0 LUFS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("true_peak -23.0 dBTP\n"), std::string::npos) << r.out;

    // Shorter than 400 ms: only the true peak is defined.
    r = Measure({"Loudness Meter", WriteSine("short.wav", 0.3, -10.0), "--json"});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    EXPECT_EQ(r.out, "{\"integrated\": null, \"range\": null, \"true_peak\": -10.0, \"momentary_max\": null, "
                     "\"short_term_max\": null}\n");
}

TEST_F(ZelHostMeasure, SpectrumMeterAndRefusals)
{
    const std::string file = WriteSine("tone.wav", 1.0, -6.0);
    Result r = Measure({"Spectrum Meter", file, "-s", "FFTSize=0"});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    // 512 points: bins of 93.75 Hz; the tone lies between bins 10 and 11, far above the rest.
    EXPECT_NE(r.out.find("channel1@937.50Hz "), std::string::npos);
    std::istringstream lines(r.out);
    std::string name, unit, loudest;
    double value = 0.0, best = -1000.0;
    int count = 0;
    while (lines >> name >> value >> unit) {
        ++count;
        EXPECT_EQ(unit, "dB");
        // rfind with position 0 is a prefix test, so the loudest bin is sought in channel 0 alone.
        if (name.rfind("channel0@", 0) == 0 && value > best) best = value, loudest = name;
    }
    // A 512-point transform has 512 / 2 + 1 = 257 bins, 0 Hz and 24000 Hz included, for both
    // channels.
    EXPECT_EQ(count, 2 * 257);
    EXPECT_TRUE(loudest == "channel0@937.50Hz" || loudest == "channel0@1031.25Hz") << loudest;
    r = Measure({"Spectrum Meter", file, "--json"});
    ASSERT_EQ(r.status, kExitOK) << r.err;
    EXPECT_EQ(r.out.rfind("{\"spectrum\": [{\"channel\": 0, \"bins\": [[0.00, ", 0), 0u);

    // An effect without a meter is a usage error, whereas a missing input file counts as a
    // processing error.
    r = Measure({"Amplify", file});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("no meter readings"), std::string::npos) << r.err;
    r = Measure({"Loudness Meter", Path("missing.wav")});
    EXPECT_EQ(r.status, kExitProcessing);
}

}  // namespace
}  // namespace zelhost
