// The two test effects: the latency generator's delay and its report, and the virtual audio
// filter's bindings, recording, playback and events.
#include <gtest/gtest.h>

#include <fstream>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/scripting/LatencyGenerator.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelaudiofilters/scripting/VirtualAudioFilter.h"
#include "zelcore/strings.h"
#include "zelscripting/ScriptEngine.h"

namespace zelaudiofilters {
namespace {

using zelaudiofilterhost::AudioFilterHost;

// Runs one impulse (frame 0, both channels) through the effect in blocks of the given size.
std::vector<float> Impulse(AudioFilter& effect, AudioFilterHost& host, std::size_t frames, int block)
{
    std::vector<float> in(frames, 0.0f), right(frames, 0.0f), out(frames, 0.0f), outRight(frames, 0.0f);
    in[0] = right[0] = 1.0f;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block), frames - done);
        float* i[] = {in.data() + done, right.data() + done};
        float* o[] = {out.data() + done, outRight.data() + done};
        SilenceFlags flags;
        host.ProcessBlock(effect, i, o, static_cast<int>(n), {}, flags);
        host.RunMainThreadMessages();
        done += n;
    }
    return out;
}

std::size_t PeakAt(const std::vector<float>& v)
{
    return static_cast<std::size_t>(std::max_element(v.begin(), v.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                                    v.begin());
}

TEST(LatencyGenerator, DelaysByItsSettingAndReportsIt)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    AudioFilterHost host;
    auto effect = std::make_shared<latencygenerator::LatencyGenerator>();
    host.Attach(effect);
    EXPECT_EQ(effect->GetInitialDelay(), 512);
    effect->SetParameter(0, 0.001f);  // 1000 frames, set while suspended
    AudioFilterHost::Prepare(*effect, 48000.0f, 300, zelmediatypes::CreateStereoChannelLayout());
    EXPECT_EQ(effect->GetInitialDelay(), 1000);
    EXPECT_EQ(PeakAt(Impulse(*effect, host, 4000, 300)), 1000u);

    // On the main thread while running: a new delay line through a message.
    effect->SetParameter(0, 0.0025f);
    EXPECT_EQ(effect->GetInitialDelay(), 2500);
    EXPECT_EQ(PeakAt(Impulse(*effect, host, 6000, 300)), 2500u);
    // Automation on another thread applies at the next block.
    std::thread([&] { effect->SetParameterAutomated(0, 0.0001f); }).join();
    EXPECT_EQ(effect->GetInitialDelay(), 100);
    EXPECT_EQ(PeakAt(Impulse(*effect, host, 6000, 300)), 100u);

    // "Crash on process" is a bypass that keeps the reported delay.
    effect->SetParameter(1, 1.0f);
    EXPECT_EQ(effect->GetParameter(1), 1.0f);
    EXPECT_EQ(effect->GetInitialDelay(), 100);
    EXPECT_EQ(PeakAt(Impulse(*effect, host, 1000, 300)), 100u);
    EXPECT_FALSE(effect->ValidateParamCount(0));
    EXPECT_TRUE(effect->ValidateParamCount(2));
    EXPECT_FALSE(effect->ValidateParamCount(3));
}

}  // namespace
}  // namespace zelaudiofilters

namespace zelaudiofilters {
namespace {

class VirtualFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        char name[] = "/tmp/zel-virtual-XXXXXX";
        dir_ = mkdtemp(name);
        effect_ = std::make_shared<VirtualAudioFilter>();
        host_.Attach(effect_);
        effect_->SetBlockSize(512);
        effect_->SetSampleRate(48000.0f);
    }
    void TearDown() override
    {
        effect_.reset();
        std::filesystem::remove_all(dir_);
    }
    WString Path(const std::string& name) const { return zel::string::UTF8to16(dir_ + "/" + name); }
    // A file of `frames` frames whose sample i of channel c is (i + 1) / 10000 (negated on c 1).
    void MakeFile(const std::string& name, std::size_t frames, std::uint32_t channels)
    {
        const auto layout = channels == 2 ? zelmediatypes::CreateStereoChannelLayout() : zelmediatypes::CreateMonoChannelLayout();
        auto file = scripting::CreateOutputWaveFile(Path(name), 48000, channels, layout);
        ASSERT_NE(file, nullptr);
        dsp::AudioBuffer buffer(channels, frames);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                buffer.GetChannel(c)[i] = (c == 0 ? 1.0f : -1.0f) * static_cast<float>(i + 1) / 10000.0f;
        std::vector<std::uint8_t> scratch;
        ASSERT_TRUE(scripting::WriteWaveFileSamples(file, 0, static_cast<std::int64_t>(frames), scratch, buffer));
        ASSERT_TRUE(file->CloseDataChunk());
    }
    // Runs blocks of 512 frames whose sample i is `start + i` (both channels); channel 0 out.
    std::vector<float> Run(std::size_t blocks, float start = 0.0f)
    {
        std::vector<float> result;
        std::vector<float> left(512), right(512), outLeft(512), outRight(512);
        for (std::size_t b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < 512; ++i) left[i] = right[i] = start + static_cast<float>(b * 512 + i);
            float* in[] = {left.data(), right.data()};
            float* out[] = {outLeft.data(), outRight.data()};
            SilenceFlags flags;
            host_.ProcessBlock(*effect_, in, out, 512, {}, flags);
            result.insert(result.end(), outLeft.begin(), outLeft.end());
        }
        return result;
    }

    std::string dir_;
    AudioFilterHost host_;
    std::shared_ptr<VirtualAudioFilter> effect_;
};

TEST_F(VirtualFilter, LatencyIsSetOnlyWhileSuspendedAndHeardAfterResume)
{
    effect_->Resume();
    EXPECT_FALSE(effect_->SetLatency(480));
    EXPECT_FALSE(effect_->ResetInputFile());
    effect_->Suspend();
    EXPECT_TRUE(effect_->SetLatency(480));
    EXPECT_EQ(static_cast<const VirtualAudioFilter&>(*effect_).GetInitialDelay(), 480);
    effect_->Resume();
    const auto out = Run(3, 1.0f);
    EXPECT_EQ(out[479], 0.0f);
    EXPECT_EQ(out[480], 1.0f);
    EXPECT_EQ(out[1000], 521.0f);
}

TEST_F(VirtualFilter, PlaysABoundFileThenSilence)
{
    MakeFile("in.wav", 1000, 2);
    MakeFile("mono.wav", 100, 1);
    EXPECT_FALSE(effect_->SetInputFile(Path("mono.wav")));
    EXPECT_FALSE(effect_->SetInputFile(Path("missing.wav")));
    EXPECT_TRUE(effect_->ResetInputFile());
    ASSERT_TRUE(effect_->SetInputFile(Path("in.wav")));
    effect_->Resume();
    const auto out = Run(3);
    EXPECT_FLOAT_EQ(out[0], 1.0f / 10000.0f);
    EXPECT_FLOAT_EQ(out[999], 1000.0f / 10000.0f);
    for (std::size_t i = 1000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST_F(VirtualFilter, RecordsItsInputAndFinalisesTheFile)
{
    EXPECT_FALSE(effect_->SetOutputFile(zel::string::UTF8to16("/proc/no/such/place.wav")));
    ASSERT_TRUE(effect_->SetOutputFile(Path("rec.wav")));
    effect_->Resume();
    Run(3);
    effect_->Suspend();
    ASSERT_TRUE(effect_->ResetOutputFile());
    zelaudiofile::WaveFile::OpenStatus status;
    auto file = zelaudiofile::WaveFile::Open(Path("rec.wav"), &status, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSampleCount(), 1536);
    EXPECT_EQ(file->GetChannelCount(), 2);
    EXPECT_EQ(file->GetSampleRate(), 48000u);

    // A recording still bound when the filter goes is closed readable.
    ASSERT_TRUE(effect_->SetOutputFile(Path("left.wav")));
    effect_->Resume();
    Run(2);
    effect_.reset();
    file = zelaudiofile::WaveFile::Open(Path("left.wav"), &status, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSampleCount(), 1024);
}

TEST_F(VirtualFilter, ARecordingReplacesAFileOnlyWhenCompletedAndIsValidEvenWhenEmpty)
{
    const std::string earlier = dir_ + "/rec.wav";
    std::ofstream(earlier) << "earlier";
    ASSERT_TRUE(effect_->SetOutputFile(Path("rec.wav")));
    // Nothing is truncated before the recording is complete.
    EXPECT_EQ(std::filesystem::file_size(earlier), 7u);  // "earlier"
    ASSERT_TRUE(effect_->ResetOutputFile());
    // An empty recording: a header with the rate and a data chunk of no frames.
    zelaudiofile::WaveFile::OpenStatus status;
    auto file = zelaudiofile::WaveFile::Open(Path("rec.wav"), &status, false);
    ASSERT_NE(file, nullptr) << status.code;
    EXPECT_EQ(file->GetSampleCount(), 0);
    EXPECT_EQ(file->GetSampleRate(), 48000u);
    EXPECT_EQ(file->GetChannelCount(), 2);
    // RIFF, the room for an RF64 size table, fmt, fact and data headers.
    EXPECT_EQ(std::filesystem::file_size(earlier), 12u + 36 + 26 + 12 + 8);
    // No rate known yet: refused, with the reason.
    auto unset = std::make_shared<VirtualAudioFilter>();
    zelaudiofilterhost::AudioFilterHost host;
    host.Attach(unset);
    EXPECT_FALSE(unset->SetOutputFile(Path("norate.wav")));
    EXPECT_NE(unset->GetOutputFileError().find("no sample rate is known yet"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/norate.wav"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(VirtualFilter, AnnouncesItsLifeInOrder)
{
    std::ostringstream out, err;
    zelscripting::ScriptEngine engine(out, err);
    effect_->Resume();
    effect_->Suspend();
    effect_.reset();
    const char* script = R"(
for _, t in ipairs({"VirtualAudioFilterEvent.Constructed", "VirtualAudioFilterEvent.Resumed",
                    "VirtualAudioFilterEvent.Suspended", "VirtualAudioFilterEvent.Destroyed"}) do
  addEventListener(t, function(e) print(e.type) end)
end)";
    ASSERT_EQ(engine.RunString(script, "events"), zelscripting::ScriptEngine::kOK) << err.str();
    // The filter of the fixture was made before the engine: its construction went unheard.
    EXPECT_EQ(out.str(), "VirtualAudioFilterEvent.Resumed\nVirtualAudioFilterEvent.Suspended\nVirtualAudioFilterEvent.Destroyed\n");
}

}  // namespace
}  // namespace zelaudiofilters
