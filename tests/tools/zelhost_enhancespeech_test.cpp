// zelhost apply with the offline Enhance Speech effect: OUT keeps IN's rate, channels and
// length, each channel is enhanced on its own and stays aligned with its input.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "ZelHost.h"
#include "enhancespeech/EnhanceSpeechRunSupport.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/strings.h"

namespace zelhost {
namespace {

using Planar = std::vector<std::vector<float>>;
namespace speech = zelaudiofilters::enhancespeech::test;
namespace sig = dsp::speech::test;

// Gives each test a fresh folder and moves planes to and from WAVE files at a rate the test
// chooses, through the library's own file helpers.
class ZelHostEnhanceSpeech : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-speech-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Planes must be of equal length, one or two of them: the first gives the frame count, and any
    // count but two is laid out as mono.
    bool Write(const std::string& path, unsigned rate, const Planar& planes)
    {
        const auto channels = static_cast<std::uint32_t>(planes.size());
        const auto layout =
            channels == 2 ? zelmediatypes::CreateStereoChannelLayout() : zelmediatypes::CreateMonoChannelLayout();
        const auto file = zelaudiofilters::scripting::CreateOutputWaveFile(zel::string::UTF8to16(path), rate, channels, layout);
        if (!file) return false;
        const std::size_t frames = planes[0].size();
        dsp::AudioBuffer buffer(channels, frames);
        for (std::size_t c = 0; c < channels; ++c) std::copy(planes[c].begin(), planes[c].end(), buffer.GetChannel(c));
        std::vector<std::uint8_t> scratch;
        return zelaudiofilters::scripting::WriteWaveFileSamples(file, 0, static_cast<std::int64_t>(frames), scratch,
                                                                buffer) &&
               file->CloseDataChunk();
    }

    // rate is set only once the file is open; on a failed open it keeps the caller's value.
    Planar Read(const std::string& path, unsigned& rate)
    {
        zelaudiofile::WaveFile::OpenStatus status;
        std::shared_ptr<zelaudiofile::WaveFile> file(
            zelaudiofile::WaveFile::Open(zel::string::UTF8to16(path), &status, false).release());
        if (!file) return {};
        rate = static_cast<unsigned>(file->GetSampleRate());
        const auto frames = file->GetSampleCount();
        const auto channels = static_cast<std::size_t>(file->GetChannelCount());
        dsp::AudioBuffer buffer(channels, static_cast<std::size_t>(frames));
        std::vector<std::uint8_t> scratch;
        if (!zelaudiofilters::scripting::ReadWaveFileSamples(file, 0, frames, scratch, buffer)) return {};
        Planar planes(channels);
        for (std::size_t c = 0; c < channels; ++c)
            planes[c].assign(buffer.GetChannel(c), buffer.GetChannel(c) + static_cast<std::size_t>(frames));
        return planes;
    }

    std::string dir_;
};

// Runs the same noisy speech through the effect twice, once as mono at 44100 Hz and once as stereo
// at 48000 Hz, and compares each output with its own input. The second run writes over the files
// of the first.
TEST_F(ZelHostEnhanceSpeech, KeepsRateChannelsAndLengthAndTreatsChannelsApart)
{
    // Checked first, because every later comparison is made against this speech.
    ASSERT_GT(speech::CleanSpeech().size(), 32000u) << "espeak-ng failed";
    const auto noisy16 = sig::Mix(speech::CleanSpeech(), sig::PinkNoise(speech::CleanSpeech().size(), 4), 5.0);
    struct Case {
        unsigned rate;
        std::size_t channels;
    };
    for (const Case c : {Case{44100, 1}, Case{48000, 2}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const auto noisy = speech::AtRate(noisy16, c.rate);
        Planar in(c.channels, noisy);
        // With a silent right channel, anything that leaks over from the left shows as power on
        // the right.
        if (c.channels == 2) in[1].assign(noisy.size(), 0.0f);  // speech left, silence right
        ASSERT_TRUE(Write(Path("in.wav"), c.rate, in));
        std::ostringstream out, err;
        ASSERT_EQ(RunZelHost({"apply", "Enhance Speech", Path("in.wav"), Path("out.wav")}, out, err, false), kExitOK)
            << err.str();
        // Starts at a value no case uses, so a file that did not open cannot pass the rate check.
        unsigned rate = 0;
        const Planar result = Read(Path("out.wav"), rate);
        EXPECT_EQ(rate, c.rate);
        ASSERT_EQ(result.size(), c.channels);
        ASSERT_EQ(result[0].size(), noisy.size());
        // A best match at lag 0 means that the effect's delay was removed at this rate too.
        EXPECT_EQ(speech::PeakLag(noisy, result[0], 40), 0);
        // Guards against an output that is aligned but nearly mute. The measure is the clean
        // speech, not the noisy input, since removing the noise rightly lowers the power; a tenth
        // leaves room for speech lost with it.
        EXPECT_GT(sig::Power(result[0]), 0.1 * sig::Power(speech::AtRate(speech::CleanSpeech(), c.rate)));
        if (c.channels == 2) {
            // A tiny bound instead of exact zero allows for rounding residue in the silent
            // channel.
            EXPECT_LT(sig::Power(result[1]), 1e-12);
        }
    }
}

}  // namespace
}  // namespace zelhost
