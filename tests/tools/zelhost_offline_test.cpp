// zelhost apply with offline effects (test effects here): each channel of IN runs through its
// own instance, read through the read callback, and the generators' buffers, whatever their
// sizes, come out in order on the right channel with IN's length; a failing or silent effect
// ends the job with the processing exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "ZelHost.h"
#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilterhost/OfflineAudioFilter.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/strings.h"

namespace zelhost {
namespace {

using namespace zelcore::async;
using zelaudiofilterhost::OfflineAudioFilter;
using BufferPtr = std::shared_ptr<dsp::AudioBuffer>;

// Hands out its input times two in buffers of 1, 777, 1, 777, ... frames; the kind decides
// whether the third buffer fails instead, or no generator is offered at all.
class TestOffline : public OfflineAudioFilter {
public:
    enum Kind { kDouble, kFails, kNoGenerator };
    TestOffline(const zel::WString& id, Kind kind) : OfflineAudioFilter(id, id), kind_(kind) {}
    void SetReadAudioFunction(const ReadAudioFunction& read) override { read_ = read; }
    // Position and count sit behind shared pointers because the lambda captures by value and isn't
    // mutable; copies of it then advance one common position. It also captures this as a plain
    // pointer to reach kind_ and read_, so the filter has to outlive its generator.
    std::shared_ptr<BufferGenerator> CreateGenerator(std::int64_t start, std::int64_t length) override
    {
        if (kind_ == kNoGenerator) return nullptr;
        auto position = std::make_shared<std::int64_t>(start);
        auto count = std::make_shared<int>(0);
        return zelcore::async::CreateGenerator<BufferPtr>([=, this]() -> Future<BufferPtr> {
            if (kind_ == kFails && ++*count == 3)
                return MakeExceptionFuture<BufferPtr>({}, std::make_exception_ptr(zel::zel_exception("model gone", 5)));
            // For kDouble the && above stops before its increment, so count rises once per call
            // and the sizes alternate from 1. With 10001 frames, twelve pairs of 778 make 9336,
            // then come 1 and a last buffer cut from 777 to 664.
            const std::int64_t n = std::min<std::int64_t>(*count % 2 ? 777 : 1, start + length - *position);
            ++*count;
            // Once the position reaches start + length, n is 0 and the stop future ends the
            // stream. A length of zero stops at the first call.
            if (n <= 0) return MakeStopFuture<BufferPtr>();
            auto b = std::make_shared<dsp::AudioBuffer>(1, static_cast<std::size_t>(n));
            // The read callback takes an array of channel pointers. One channel is requested here,
            // which matches the one-channel buffer, and the position passed is absolute because it
            // began at start.
            float* planes[] = {b->GetChannel(0)};
            read_(planes, 1, *position, static_cast<int>(n));
            for (std::int64_t i = 0; i < n; ++i) b->GetChannel(0)[i] *= 2.0f;
            *position += n;
            return MakeValueFuture<BufferPtr>({}, b);
        });
    }
    // The copy takes over the id and the kind but not read_, so it needs its own
    // SetReadAudioFunction call before its generator can read.
    std::shared_ptr<zelaudiofilterhost::AudioFilter> Clone() override { return std::make_shared<TestOffline>(GetID(), kind_); }

private:
    Kind kind_;
    ReadAudioFunction read_;
};

// The id is passed twice and the other arguments are the same for the three test effects, so their
// descriptors differ by id alone.
std::shared_ptr<zelaudiofilterhost::AudioFilterDescriptor> Describe(const zel::WString& id)
{
    return std::make_shared<zelaudiofilterhost::AudioFilterDescriptor>(id, 1, 99, id, zel::utility::Guid(), false, 0, false, 0);
}
// A namespace-scope object, constructed before the tests run, so that apply can find the effect by
// its id. The first lambda supplies the descriptor and the second builds an instance of the kind
// wanted.
const zelaudiofilterhost::AudioFilterRegistrar kDouble([] { return Describe(L"zeltest.OfflineDouble"); },
                                                       [](const zel::WString& id) -> std::shared_ptr<zelaudiofilterhost::AudioFilter> {
                                                           return std::make_shared<TestOffline>(id, TestOffline::kDouble);
                                                       });
const zelaudiofilterhost::AudioFilterRegistrar kFails([] { return Describe(L"zeltest.OfflineFails"); },
                                                      [](const zel::WString& id) -> std::shared_ptr<zelaudiofilterhost::AudioFilter> {
                                                          return std::make_shared<TestOffline>(id, TestOffline::kFails);
                                                      });
// Stands for an effect that offers no generator: CreateGenerator returns null, and the job has to
// report that instead of writing an empty file.
const zelaudiofilterhost::AudioFilterRegistrar kNone([] { return Describe(L"zeltest.OfflineNone"); },
                                                     [](const zel::WString& id) -> std::shared_ptr<zelaudiofilterhost::AudioFilter> {
                                                         return std::make_shared<TestOffline>(id, TestOffline::kNoGenerator);
                                                     });

class ZelHostOffline : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-offline-XXXXXX";
        // mkdtemp fills in the X characters, which is why name is a local array.
        dir_ = mkdtemp(name);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(ZelHostOffline, EveryChannelRunsOnItsOwnAndKeepsItsPlaceAndLength)
{
    // Three channels show whether a channel lands in the wrong place, and 10001 isn't a multiple
    // of the 778 frames in a pair of buffers, so the last buffer is a partial one.
    constexpr std::uint32_t kChannels = 3;
    constexpr std::size_t kFrames = 10001;
    const auto file = zelaudiofilters::scripting::CreateOutputWaveFile(
        zel::string::UTF8to16(Path("in.wav")), 22050, kChannels, zelmediatypes::CreateMultichannelLayoutWithDefaultLabels(kChannels));
    ASSERT_TRUE(file);
    dsp::AudioBuffer in(kChannels, kFrames);
    // The factor c + 1 makes the channels differ, and the ramp over 1000 frames makes neighbouring
    // frames differ: channel 2 at frame 1500 holds 3 * 1e-5 * 500 = 0.015. Swapped channels or
    // buffers out of order therefore show up as wrong values.
    for (std::size_t c = 0; c < kChannels; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) in.GetChannel(c)[i] = static_cast<float>(c + 1) * 1e-5f * static_cast<float>(i % 1000);
    std::vector<std::uint8_t> scratch;
    // The data chunk is closed after the samples are in and before zelhost opens the file by its
    // path.
    ASSERT_TRUE(zelaudiofilters::scripting::WriteWaveFileSamples(file, 0, kFrames, scratch, in) && file->CloseDataChunk());

    std::ostringstream out, err;
    ASSERT_EQ(RunZelHost({"apply", "zeltest.OfflineDouble", Path("in.wav"), Path("out.wav")}, out, err, false), kExitOK)
        << err.str();
    zelaudiofile::WaveFile::OpenStatus status;
    // release() hands the opened file over to a shared_ptr, the form in which it is passed to the
    // reading helper below.
    std::shared_ptr<zelaudiofile::WaveFile> result(
        zelaudiofile::WaveFile::Open(zel::string::UTF8to16(Path("out.wav")), &status, false).release());
    ASSERT_TRUE(result);
    // 22050 Hz differs from the 48000 Hz used in the other test, so a fixed output rate would be
    // noticed.
    EXPECT_EQ(result->GetSampleRate(), 22050u);
    ASSERT_EQ(result->GetChannelCount(), kChannels);
    ASSERT_EQ(result->GetSampleCount(), static_cast<std::int64_t>(kFrames));
    dsp::AudioBuffer back(kChannels, kFrames);
    ASSERT_TRUE(zelaudiofilters::scripting::ReadWaveFileSamples(result, 0, kFrames, scratch, back));
    // Doubling a float changes its exponent and rounds nothing, so exact equality is right here.
    // ASSERT stops at the first mismatch instead of printing up to 30003 of them.
    for (std::size_t c = 0; c < kChannels; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) ASSERT_EQ(back.GetChannel(c)[i], 2.0f * in.GetChannel(c)[i]) << c << " " << i;
}

TEST_F(ZelHostOffline, AFailingOrSilentEffectFailsTheJob)
{
    const auto file = zelaudiofilters::scripting::CreateOutputWaveFile(zel::string::UTF8to16(Path("in.wav")), 48000, 1,
                                                                        zelmediatypes::CreateMonoChannelLayout());
    ASSERT_TRUE(file);
    // The sample values don't matter in this test. 5000 frames are more than the first few buffers
    // take, so the failing effect fails before its input runs out.
    dsp::AudioBuffer in(1, 5000);
    std::vector<std::uint8_t> scratch;
    ASSERT_TRUE(zelaudiofilters::scripting::WriteWaveFileSamples(file, 0, 5000, scratch, in) && file->CloseDataChunk());
    struct Case {
        const char* effect;
        const char* message;
    };
    // The first message is the text of the exception carried by the future, which has to reach the
    // user. The second belongs to the effect that returns no generator.
    for (const Case c : {Case{"zeltest.OfflineFails", "model gone"}, Case{"zeltest.OfflineNone", "no processed audio"}}) {
        std::ostringstream out, err;
        EXPECT_EQ(RunZelHost({"apply", c.effect, Path("in.wav"), Path("out.wav")}, out, err, false), kExitProcessing);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        // A failed job leaves no output behind, which also means the second case starts without a
        // file from the first.
        EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
    }
}

}  // namespace
}  // namespace zelhost
