/*
 * Tests the stereo and surround convolution reverbs by playing known impulses through them and
 * comparing the output with a closed formula. A test makes an effect on the fixture's host, sets
 * its impulse file and parameters, then prepares it, which loads the impulse on the calling
 * thread, and finally runs planes of samples through it in blocks. Impulse files live mostly in a
 * memory file system that lasts for the whole process. The library is not initialised here, so a
 * reload requested while an effect is running stays pending until it is suspended and resumed. The
 * shaping steps, the size check and the chunk format are also tested directly.
 */
#include "zelaudiofilters/spatial/ConvolutionReverb.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "zelaudiodsp/AudioProcessor.h"
#include "zelaudiofile/AiffFile.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/spatial/SurroundReverb.h"
#include "zelcore/filesupport.h"

namespace zelaudiofilters::convolutionreverb {
namespace {

using surroundreverb::SurroundReverb;
using Bytes = std::vector<std::uint8_t>;
using Planes = std::vector<std::vector<float>>;
namespace fs = zel::filesupport;

// Frame counts in the tests follow from this rate: 10 ms of pre-delay is 480 frames, and 4800
// frames are 100 ms.
constexpr float kRate = 48000.0f;

// Has to run before a mem: path is used, because the first call mounts the prefix.
std::shared_ptr<fs::MemoryFileBackend> Memory()
{
    // A function-local static, so the mount happens once and its files outlive the test that wrote
    // them. Tests therefore use distinct names, overwrite the file or delete it.
    static const auto backend = fs::MemoryFileBackend::Mount(L"mem:");
    return backend;
}

// A 32-bit float WAVE file in memory.
void WriteWave(const zel::WString& path, const Planes& planes, std::uint32_t rate = 48000)
{
    // Called only to make sure that the prefix is mounted before the file is created.
    Memory();
    const auto channels = static_cast<std::uint32_t>(planes.size());
    // Planes(2) gives two channels of no frames, which is how the empty impulse file is made.
    const std::size_t frames = planes.empty() ? 0 : planes[0].size();
    std::uint32_t error = 0;
    auto layout = channels == 2 ? zelmediatypes::CreateStereoChannelLayout() : zelmediatypes::CreateMultichannelLayout(channels);
    auto file = zelaudiofile::WaveFile::Create(path, rate, channels, 4, 32, zelaudiofile::WaveFile::kSampleFormatFloat,
                                               layout, 0, &error, false);
    // A failed ASSERT leaves this helper only. The calling test goes on and then fails on the load
    // error.
    ASSERT_TRUE(file) << error;
    std::vector<float> interleaved(frames * channels);
    // Frame i of channel c goes to i * channels + c, so in a stereo file frame 3 of the second
    // channel is sample 7.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c) interleaved[i * channels + c] = planes[c][i];
    // Without frames nothing is written, and the closed file has a header but no samples.
    if (!interleaved.empty()) {
        // The byte count is passed as a signed 32-bit number. The largest file written here is
        // about 30 million bytes, far below that limit.
        ASSERT_TRUE(file->WriteSampleBytes(0, static_cast<std::int32_t>(interleaved.size() * 4),
                                           reinterpret_cast<const std::uint8_t*>(interleaved.data()), &error));
    }
    ASSERT_TRUE(file->Close());
}

// A mono impulse file holding a single 1 at frame k.
zel::WString UnitImpulse(std::size_t k)
{
    // The frame number in the name keeps impulses of different delays apart. A repeated k rewrites
    // the file with the same samples.
    const zel::WString path = L"mem:/impulses/unit" + zel::string::IntToString(static_cast<long long>(k)) + L".wav";
    // Fifteen zeros follow the 1, so even k = 0 gives an impulse of 16 frames and the 1 is never
    // on the last frame.
    Planes h(1, std::vector<float>(k + 16, 0.0f));
    h[0][k] = 1.0f;
    WriteWave(path, h);
    return path;
}

// Repeatable noise in -0.5 .. 0.5. The planes are filled one after the other from one generator,
// so channels differ while equal arguments give equal planes. Tests that compare two runs rely on
// that.
Planes Noise(std::size_t channels, std::size_t frames, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    Planes p(channels, std::vector<float>(frames));
    for (auto& plane : p)
        for (auto& v : plane) v = d(rng);
    return p;
}

// Gives each test its own host, and with it an empty queue of process messages, plus helpers to
// make effects and run them.
class ReverbTest : public ::testing::Test {
protected:
    // The effects treat parameter changes and chunk saving differently on the main thread, so the
    // thread of the test has to be registered before an effect is made.
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }

    // Makes an effect and attaches it to the host before the test touches it, since changes made
    // while it runs are posted through the host. A test may attach several effects in turn.
    template <class Effect>
    std::shared_ptr<Effect> Make()
    {
        auto effect = std::make_shared<Effect>();
        host.Attach(effect);
        return effect;
    }

    // Runs the planes through the effect in blocks; with flagSilence planes of zeros are
    // flagged silent.
    Planes Run(AudioFilter& effect, const Planes& input, std::size_t block, bool flagSilence = false)
    {
        // Every output sample starts as -7, a value no test expects, so a block the effect leaves
        // unwritten shows up in the comparison. The input needs at least one plane, as its length
        // is read from the first.
        Planes out(input.size(), std::vector<float>(input[0].size(), -7.0f));
        std::vector<float*> in(input.size()), o(input.size());
        for (std::size_t done = 0; done < input[0].size(); done += block) {
            // The last block may be short: 6000 frames in blocks of 333 make 18 full blocks and
            // one of 6.
            const std::size_t n = std::min(block, input[0].size() - done);
            SilenceFlags flags;
            for (std::size_t c = 0; c < input.size(); ++c) {
                // The host takes pointers to non-const samples. The planes are passed themselves,
                // not copied, and tests compare the output with them afterwards.
                in[c] = const_cast<float*>(input[c].data()) + done;
                o[c] = out[c].data() + done;
                // Silence is decided for each channel and block separately, so one channel can be
                // flagged while another plays.
                if (flagSilence && std::all_of(in[c], in[c] + n, [](float v) { return v == 0.0f; })) flags.Set(c);
            }
            // The output flags are dropped: the tests read the samples, so a block reported as
            // silent still has to be written.
            SilenceFlags outFlags;
            host.ProcessBlock(effect, in.data(), o.data(), static_cast<int>(n), flags, outFlags);
        }
        return out;
    }

    zelaudiofilterhost::AudioFilterHost host;
};

// Largest |out - (dry x[n] + wet x[n - k])| over the plane.
float DelayError(const std::vector<float>& out, const std::vector<float>& x, std::size_t k, float dry, float wet)
{
    // The first k frames can hold only the dry part. With k = 100, frame 99 expects dry * x[99]
    // and frame 100 adds wet * x[0]. x has to be at least as long as out.
    float worst = 0.0f;
    for (std::size_t n = 0; n < out.size(); ++n) {
        const float expected = dry * x[n] + (n >= k ? wet * x[n - k] : 0.0f);
        worst = std::max(worst, std::abs(out[n] - expected));
    }
    return worst;
}

// Prepares at 48 kHz with 512 frames. The impulse file and the settings are to be in place before
// the call, because the load happens within it.
void Prepare(AudioFilter& effect, const ChannelLayout& layout)
{
    zelaudiofilterhost::AudioFilterHost::Prepare(effect, kRate, 512, layout);
}

// Returns the message as UTF-8, empty when the load went well. The call's own result is ignored,
// so tests judge by the text alone.
std::string LoadError(ImpulseResponseAudioFilterBase& effect)
{
    zel::WString error;
    effect.HasCustomImpulseFileLoadError(error);
    return zel::string::UTF16to8(error);
}

// Checks the defaults twice, on a bare engine and through the parameters of an effect, so the two
// sets cannot drift apart unnoticed.
TEST_F(ReverbTest, NewEngineAndEffectsHaveTheDefaultSettings)
{
    auto engine = ConvolutionReverbDSP::Create(true, 48000.0f, zelmediatypes::Create51ChannelLayout());
    EXPECT_EQ(engine->GetMix(), 100.0f);
    EXPECT_EQ(engine->GetGain(), -3.0f);
    EXPECT_EQ(engine->GetRoomSize(), 100.0f);
    EXPECT_EQ(engine->GetDampingLF(), 70.0f);
    EXPECT_EQ(engine->GetDampingHF(), 73.0f);
    EXPECT_EQ(engine->GetFrontWidth(), 100.0f);
    EXPECT_EQ(engine->GetSurroundWidth(), 100.0f);
    EXPECT_EQ(engine->GetCenterWetLevel(), 50.0f);
    EXPECT_EQ(engine->GetImpulse(), 0u);
    // Nothing has been loaded yet, so a new engine starts with its first load still to be done.
    EXPECT_TRUE(engine->IsReloadPending());

    auto reverb = Make<ConvolutionReverb>();
    // Indexed by parameter number, so the order has to follow the enumeration. A new parameter
    // needs an entry here, or the loop reads past the end.
    const float expected[] = {100, 100, 70, 73, 0, 100, -3, 0};
    for (int i = 0; i < ConvolutionReverb::kParameterCount; ++i) EXPECT_EQ(reverb->GetDSPParameter(i), expected[i]) << i;
}

// No custom file is set, so this is impulse 0, the default. The load is finished when Prepare
// returns, and the checks need no waiting.
TEST_F(ReverbTest, BuiltInImpulseLoadsOnResume)
{
    auto reverb = Make<ConvolutionReverb>();
    Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
    EXPECT_EQ(LoadError(*reverb), "");
    EXPECT_FALSE(reverb->GetEngine().IsReloadPending());
    EXPECT_GT(reverb->GetEngine().GetNormalizationGain(), 0.0f);
    // A click comes out as a decaying room: energy well after the click.
    Planes click(2, std::vector<float>(24000, 0.0f));
    // With a single 1 at frame 0 in both channels, the output is the shaped impulse itself,
    // scaled.
    click[0][0] = click[1][0] = 1.0f;
    const auto out = Run(*reverb, click, 512);
    double late = 0.0;
    // Sums the squares from 100 ms to 500 ms after the click. At mix 100 % there is no dry signal,
    // so this energy can only come from the impulse.
    for (std::size_t n = 4800; n < 24000; ++n) late += double(out[0][n]) * out[0][n];
    EXPECT_GT(late, 1e-6);
}

// With a unit impulse at frame k, room size 100 and both dampings at 70 % the taps are that
// impulse scaled by the fade window, which the normalisation takes out again: the wet signal
// is the input delayed by exactly k frames, times 0.5 (stereo) x the mix in percent.
TEST_F(ReverbTest, UnitImpulseDelaysTheInputByExactlyK)
{
    // The delays run from none at all to 10000 frames, some thirty blocks of 333, so the response
    // also has to be carried correctly across many block borders.
    for (std::size_t k : {0u, 1u, 100u, 1500u, 10000u}) {
        auto reverb = Make<ConvolutionReverb>();
        reverb->SetCustomImpulseFile(fs::File(UnitImpulse(k)));
        // At 0 dB the gain factor is 1. The default of -3 dB would scale the result by about 0.708
        // and break the expected factor of 50.
        reverb->SetDSPParameter(ConvolutionReverb::kGain, 0.0f);
        // The default of 73 % would shape the impulse over time. At 70 % the damping envelope is
        // flat.
        reverb->SetDSPParameter(ConvolutionReverb::kDampingHF, 70.0f);
        Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
        ASSERT_EQ(LoadError(*reverb), "");
        // The effect reports no latency, so the measured delay is to be exactly k with nothing
        // added.
        EXPECT_EQ(reverb->GetInitialDelay(), 0);
        const auto x = Noise(2, k + 6000, 5);
        // 333 is odd and no power of two, so block borders fall at changing places within any
        // power-of-two partition.
        const auto y = Run(*reverb, x, 333);
        for (std::size_t c = 0; c < 2; ++c) EXPECT_LT(DelayError(y[c], x[c], k, 0.0f, 50.0f), 2e-4f) << "k " << k;

        // Mix 50 %, gain 0 dB: half the input plus the wet signal at 0.5 x 50.
        reverb->Suspend();
        // Changed while suspended, so the value applies at once. The same input is then played
        // from its start, and since nothing wet is expected before frame k, resuming must also
        // have dropped the tail of the first run.
        reverb->SetDSPParameter(ConvolutionReverb::kMix, 50.0f);
        reverb->Resume();
        // These blocks are longer than the 512 frames given to Prepare, and the result has to be
        // the same.
        const auto half = Run(*reverb, x, 1024);
        EXPECT_LT(DelayError(half[0], x[0], k, 0.5f, 25.0f), 2e-4f) << "k " << k;
    }
}

// The input lasts 512 frames and the impulse delays it by 700, so the whole response, frames 700
// to 1211, falls into blocks flagged silent. An effect that stopped at silent input would lose it.
// After that the output has to be written as zeros.
TEST_F(ReverbTest, SilentInputRingsOutTheTailAndWritesItsOutput)
{
    auto reverb = Make<ConvolutionReverb>();
    reverb->SetCustomImpulseFile(fs::File(UnitImpulse(700)));
    reverb->SetDSPParameter(ConvolutionReverb::kGain, 0.0f);
    reverb->SetDSPParameter(ConvolutionReverb::kDampingHF, 70.0f);
    // Prepared with 256 frames directly, not through the helper with its 512, to match the blocks
    // of the run.
    zelaudiofilterhost::AudioFilterHost::Prepare(*reverb, kRate, 256, zelmediatypes::CreateStereoChannelLayout());
    auto x = Noise(2, 4096, 9);
    for (std::size_t n = 512; n < x[0].size(); ++n) x[0][n] = x[1][n] = 0.0f;  // silent from block 2 on
    const auto y = Run(*reverb, x, 256, true);
    for (std::size_t c = 0; c < 2; ++c) EXPECT_LT(DelayError(y[c], x[c], 700, 0.0f, 50.0f), 2e-4f);
}

// While a reload is pending the wet part is missing and only the dry share is heard: none at mix
// 100 %, all of it at mix 0 %.
TEST_F(ReverbTest, PendingLoadPlaysTheDryShare)
{
    auto reverb = Make<ConvolutionReverb>();
    Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
    // Running, on the main thread: the change travels as a program and leaves a reload
    // pending that no executor picks up (the library is not started).
    reverb->SetParameter(ConvolutionReverb::kRoomSize, 0.5f);
    const auto x = Noise(2, 2048, 3);
    // The queued change is applied during this run, which is why the pending state is checked
    // after it and not before.
    const auto wet = Run(*reverb, x, 512);
    EXPECT_TRUE(reverb->GetEngine().IsReloadPending());
    // The mix is still 100 %, so the dry share is exactly zero.
    for (float v : wet[0]) ASSERT_EQ(v, 0.0f);
    reverb->SetParameter(ConvolutionReverb::kMix, 0.0f);
    // Parameters set this way run from 0 to 1. The middle of the gain range is 0 dB, so the
    // comparison below can ask for the input bit for bit.
    reverb->SetParameter(ConvolutionReverb::kGain, 0.5f);
    EXPECT_EQ(Run(*reverb, x, 512), x);
    // Resuming loads at once.
    reverb->Suspend();
    // Resume loads on the calling thread, unlike a change made while running, so it needs no
    // executor.
    reverb->Resume();
    EXPECT_FALSE(reverb->GetEngine().IsReloadPending());
}

// Each way a load can fail has its own message, and a failed load must still leave an effect that
// processes blocks.
TEST_F(ReverbTest, LoadErrorsNameTheFileAndPlayDry)
{
    Memory()->SetContents(L"mem:/impulses/notes.txt", reinterpret_cast<const std::uint8_t*>("text"), 4);
    // Starts like a WAVE file and then breaks off, so it gets past the check of the format and
    // fails in reading.
    Memory()->SetContents(L"mem:/impulses/broken.wav", reinterpret_cast<const std::uint8_t*>("RIFFjunk"), 8);
    // Two channels without a single frame: a valid file that holds nothing to convolve with.
    WriteWave(L"mem:/impulses/empty.wav", Planes(2));
    const std::pair<zel::WString, std::string> cases[] = {
        {L"", "No impulse file specified."},
        {L"mem:/impulses/missing.wav", "The impulse file mem:/impulses/missing.wav does not exist."},
        {L"mem:/impulses/notes.txt", "The impulse file mem:/impulses/notes.txt has an unsupported format."},
        {L"mem:/impulses/empty.wav", "The impulse file mem:/impulses/empty.wav is empty."},
        {L"mem:/impulses/broken.wav",
         "The impulse file mem:/impulses/broken.wav could not be loaded: read error."},
    };
    for (const auto& [path, text] : cases) {
        auto reverb = Make<ConvolutionReverb>();
        // An empty path stands for no file at all. Number 17 selects the custom impulse without
        // giving it a path.
        if (path.empty())
            reverb->SetDSPParameter(ConvolutionReverb::kImpulse, 17.0f);
        else
            reverb->SetCustomImpulseFile(fs::File(path));
        Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
        EXPECT_EQ(LoadError(*reverb), text);
        // Failed loads play dry: at mix 100 % silence.
        const auto y = Run(*reverb, Noise(2, 600, 1), 300);
        for (float v : y[1]) ASSERT_EQ(v, 0.0f);
    }
    WString error;
    // The limit is inclusive: 7500000 mono frames of 4 bytes are exactly 30000000 bytes, and one
    // frame more is too many. No file is opened; the path is only used in the message.
    EXPECT_TRUE(ConvolutionReverbDSP::CheckImpulseSize(L"a", 1, 7500000, error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(ConvolutionReverbDSP::CheckImpulseSize(L"a", 1, 7500001, error));
    EXPECT_EQ(zel::string::UTF16to8(error), "The impulse file a is larger than 30MB.");
}

TEST_F(ReverbTest, StereoImpulseIsAveragedForTheSurroundEngine)
{
    // Channels with 1 at frame 10 and 0.5 at frame 20: every engine channel gets 0.5 and 0.25.
    Planes h(2, std::vector<float>(4000, 0.0f));  // long enough that the fade window is ~1 there
    // At frame 10 the mean of 1 and 0 is 0.5, and at frame 20 the mean of 0 and 0.5 is 0.25.
    h[0][10] = 1.0f;
    h[1][20] = 0.5f;
    WriteWave(L"mem:/impulses/pair.wav", h);
    auto surround = Make<SurroundReverb>();
    surround->SetCustomImpulseFile(fs::File(L"mem:/impulses/pair.wav"));
    surround->SetDSPParameter(SurroundReverb::kDampingHF, 70.0f);
    surround->SetDSPParameter(SurroundReverb::kGain, 0.0f);
    Prepare(*surround, zelmediatypes::Create51ChannelLayout());
    ASSERT_EQ(LoadError(*surround), "");
    Planes x(6, std::vector<float>(512, 0.0f));
    // One unit sample in a single channel makes each output channel its own impulse response,
    // readable at frames 10 and 20.
    x[0][0] = 1.0f;
    const auto y = Run(*surround, x, 512, true);
    // Every channel convolves with the mean: taps 0.5 and 0.25, whatever the output.
    EXPECT_NEAR(y[0][20] / y[0][10], 0.5f, 2e-3f);
    // Dividing the two taps cancels the mix, the normalisation and the routing, which scale both
    // alike. Only the slight slope of the fade window is left for the tolerance.
    EXPECT_NEAR(y[4][20] / y[4][10], 0.5f, 2e-3f);
}

// Only the centre input: each bus gets it x 0.75; at balances 0 the four corners take a
// quarter of the wet signal each and the centre its wet level; the LFE gets none.
TEST_F(ReverbTest, SurroundRoutesTheSendBusByChannelLabel)
{
    const std::size_t k = 40;
    auto surround = Make<SurroundReverb>();
    surround->SetCustomImpulseFile(fs::File(UnitImpulse(k)));
    surround->SetDSPParameter(SurroundReverb::kDampingHF, 70.0f);
    surround->SetDSPParameter(SurroundReverb::kGain, 0.0f);
    Prepare(*surround, zelmediatypes::Create51ChannelLayout());
    Planes x(6, std::vector<float>(3000, 0.0f));
    // Plane 2 is the centre. The others stay zero and are flagged silent by the run.
    x[2] = Noise(1, 3000, 4)[0];
    auto y = Run(*surround, x, 512, true);
    // Wet gain: 0.2 (surround normalisation) x 100 (mix) x 0.75 (send) x routing factor.
    const float corner = 0.2f * 100.0f * 0.75f * 0.25f, centre = 0.2f * 100.0f * 0.75f * 0.5f;
    // The common factor is 0.2 * 100 * 0.75 = 15, so each corner gets 3.75 and the centre, at its
    // wet level of 50 %, gets 7.5.
    for (std::size_t c : {0u, 1u, 4u, 5u}) EXPECT_LT(DelayError(y[c], x[2], k, 0.0f, corner), 2e-4f) << c;
    EXPECT_LT(DelayError(y[2], x[2], k, 0.0f, centre), 2e-4f);
    // Exactly zero and not just small: at mix 100 % the channel gets no dry signal either.
    for (float v : y[3]) ASSERT_EQ(v, 0.0f);

    // Left-right balance +100: the right side gets no reverb; front-back -100: the front none.
    surround->Suspend();
    surround->SetDSPParameter(SurroundReverb::kLeftRightBalance, 100.0f);
    surround->SetDSPParameter(SurroundReverb::kFrontBackBalance, -100.0f);
    // Resuming also clears the tail of the first run, which the comparison from frame 0 depends
    // on.
    surround->Resume();
    y = Run(*surround, x, 512, true);
    // Channels 0 and 1 are in front and channel 5 is on the right, so each is shut off by at least
    // one of the two balances.
    for (std::size_t c : {0u, 1u, 5u})
        for (float v : y[c]) ASSERT_NEAR(v, 0.0f, 1e-6f) << c;
    // The left surround is the only corner left and takes the whole factor of 15, where at balance
    // 0 it had a quarter.
    EXPECT_LT(DelayError(y[4], x[2], k, 0.0f, 0.2f * 100.0f * 0.75f), 2e-4f);

    // One buffer matches the six channels and the other does not. Both start at -1, so an
    // untouched buffer can be told from one filled with zeros.
    std::vector<float> levels(6, -1.0f), two(2, -1.0f);
    surround->GetInputLevels(levels);
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_GT(levels[2], 0.0f);
    surround->GetOutputLevels(two);
    // A buffer of the wrong size is left as it was, neither filled in part nor cleared.
    EXPECT_EQ(two, std::vector<float>(2, -1.0f));
}

// Calls the shaping directly with small arrays, without file or effect, so each step can be
// checked against numbers worked out by hand.
TEST_F(ReverbTest, ShapingKeepsTheRoomLengthWidthPreDelayAndNormalisation)
{
    // The shaping watches this flag and gives up when it is set. False lets it run to the end.
    const std::atomic<bool> idle{false};
    const std::vector<float> a(800, 0.25f), b(800, -0.5f);
    const float* in[] = {a.data(), b.data()};
    ConvolutionReverbDSP::ImpulseChannels out;
    float gain = -1.0f;
    // Room length 0.125 keeps an eighth, faded by half a cosine; F = 1 keeps two samples.
    ConvolutionReverbDSP::ShapeImpulse(false, 2, kRate, 800, in, out, {0, 1}, 0.125f, 0.7f, 0.7f, 0.0f, 1.0f, 1.0f,
                                       gain, idle);
    // 800 frames * 0.125 = 100 frames.
    ASSERT_EQ(out[0].size(), 100u);
    EXPECT_NEAR(out[0][0], 0.25f, 1e-6f);
    // The window starts at 1, as the first sample shows, and has fallen below 1 % by the last
    // frame that is kept.
    EXPECT_LT(out[0][99], 0.25f * 0.01f);
    ConvolutionReverbDSP::ShapeImpulse(false, 2, kRate, 1, in, out, {0, 1}, 1.0f, 0.7f, 0.7f, 0.0f, 1.0f, 1.0f, gain,
                                       idle);
    // A single frame is padded with a zero: the result never gets shorter than two samples.
    EXPECT_EQ(out[0].size(), 2u);
    EXPECT_EQ(out[0][1], 0.0f);

    // Width 0: out[i] = (x_i + x_j) / sqrt 2, out[j] = x_j / sqrt 2 + out[i] / sqrt 2.
    const std::vector<float> one = {1.0f, 0.0f, 0.0f, 0.0f}, two = {0.5f, 0.0f, 0.0f, 0.0f};
    const float* pair[] = {one.data(), two.data()};
    ConvolutionReverbDSP::ShapeImpulse(false, 2, kRate, 4, pair, out, {0, 1}, 1.0f, 0.7f, 0.7f, 0.0f, 0.0f, 1.0f, gain,
                                       idle);
    const float r = 1.0f / std::sqrt(2.0f);
    // (1 + 0.5) / sqrt 2 is about 1.061.
    EXPECT_NEAR(out[0][0], 1.5f * r, 1e-3f);
    // The second channel uses the first one's new value: 0.354 + 0.75 is about 1.104. With the old
    // value it would be 1.061, so the order of the two steps matters.
    EXPECT_NEAR(out[1][0], 0.5f * r + 1.5f * r * r, 1e-3f);

    // Pre-delay 10 ms at 48 kHz: 480 zeros in front; each channel's absolute sum is 1.0, so the
    // gain is 0.5 (stereo) or 0.2 (surround).
    const std::vector<float> unit = {1.0f, 0.0f};
    const float* units[] = {unit.data(), unit.data()};
    ConvolutionReverbDSP::ShapeImpulse(false, 2, kRate, 2, units, out, {0, 1}, 1.0f, 0.7f, 0.7f, 10.0f, 1.0f, 1.0f,
                                       gain, idle);
    // 480 frames of pre-delay and the 2 frames of the impulse.
    ASSERT_EQ(out[1].size(), 482u);
    EXPECT_EQ(out[1][479], 0.0f);
    // The fade window starts after the pre-delay, so the first real sample keeps its full level.
    EXPECT_EQ(out[1][480], 1.0f);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    // The surround case is given no channel pairs and no pre-delay. Its gain is 0.2 divided by the
    // absolute sum of 1.
    ConvolutionReverbDSP::ShapeImpulse(true, 2, kRate, 2, units, out, {}, 1.0f, 0.7f, 0.7f, 0.0f, 1.0f, 1.0f, gain, idle);
    EXPECT_FLOAT_EQ(gain, 0.2f);
    const std::vector<float> zeros(16, 0.0f);
    const float* silent[] = {zeros.data(), zeros.data()};
    ConvolutionReverbDSP::ShapeImpulse(false, 2, kRate, 16, silent, out, {0, 1}, 1.0f, 0.7f, 0.7f, 0.0f, 1.0f, 1.0f,
                                       gain, idle);
    // An all-zero impulse has a sum of 0. The gain has to be 0 then, as a division would make it
    // infinite.
    EXPECT_EQ(gain, 0.0f);
    // A reload requested meanwhile stops the shaping before the gain is touched.
    const std::atomic<bool> pending{true};
    // A marker value: it is still there afterwards only if the shaping stopped before it wrote the
    // gain.
    gain = 3.0f;
    ConvolutionReverbDSP::ShapeImpulse(false, 2, kRate, 2, units, out, {0, 1}, 1.0f, 0.7f, 0.7f, 0.0f, 1.0f, 1.0f, gain,
                                       pending);
    EXPECT_EQ(gain, 3.0f);

    std::vector<float> flat(64), fast(64), lifted(64);
    ConvolutionReverbDSP::MakeDampingEnvelope(flat, 0.7f);
    // The buffer held zeros before the call, so the envelope is written afresh and not multiplied
    // into what was there.
    EXPECT_EQ(flat, std::vector<float>(64, 1.0f));
    ConvolutionReverbDSP::MakeDampingEnvelope(fast, 1.0f);
    ConvolutionReverbDSP::MakeDampingEnvelope(lifted, 0.1f);
    // Factors above 0.7 let the impulse die away faster, factors below 0.7 raise its end above the
    // original level.
    EXPECT_LT(fast[63], 0.01f);
    EXPECT_GT(lifted[63], 1.5f);
}

// Factors a hair above 0.7 skip the window as flat; that must be what the window itself gives,
// bit for bit, up to the last factor that skips it, and the first factor past it is shaped.
TEST_F(ReverbTest, NearlyFlatDampingEnvelopesMatchTheWindowExactly)
{
    // The reference: the full calculation for a factor above 0.7, without the shortcut for nearly
    // flat envelopes.
    const auto direct = [](std::size_t n, float x) {
        std::vector<float> e(n, 1.0f);
        dsp::AudioProcessor::ApplyKaiserWindow(e.data(), n, (x - 0.7f) * 20.0f, 2);
        // For x = 1 the window gets a beta of 6 and the power is 0.3 * 1000 * 0.3 + 1 = 91. The
        // difference is taken in float and only then widened; another order would round
        // differently and break the bit-for-bit comparison.
        const double power = double(x - 0.7f) * 1000.0 * double(x - 0.7f) + 1.0;
        // Only the second half is raised to the power, and results below 1e-10 become exactly 0.
        for (std::size_t i = n / 2; i < n; ++i) {
            const double v = std::pow(double(e[i]), power);
            e[i] = v < 1e-10 ? 0.0f : static_cast<float>(v);
        }
        return e;
    };
    // The largest factor whose beta is below 2^-12.
    float last = 0.7f;
    while ((std::nextafter(last, 1.0f) - 0.7f) * 20.0f < 0x1p-12f) last = std::nextafter(last, 1.0f);
    // Maps 10 .. 100 % to 0.1 .. 1.0. On paper 70 % gives exactly 0.7, but float rounding can land
    // a hair beside it, and that is the value a user's setting produces.
    const float seventy = (70.0f - 10.0f) / 90.0f * 0.9f + 0.1f;
    // The smallest factor above 0.7, the one that 70 % gives, and the largest that still skips the
    // window.
    for (const float x : {std::nextafter(0.7f, 1.0f), seventy, last}) {
        std::vector<float> e(240000);
        ConvolutionReverbDSP::MakeDampingEnvelope(e, x);
        EXPECT_EQ(e, direct(e.size(), x)) << x;
        // Matching the reference is not enough here: both have to be exactly 1 throughout, or
        // skipping the window would change the sound.
        EXPECT_EQ(e, std::vector<float>(e.size(), 1.0f)) << x;
    }
    const float next = std::nextafter(last, 1.0f);
    std::vector<float> e(240000);
    ConvolutionReverbDSP::MakeDampingEnvelope(e, next);
    // Past the border the envelope only has to equal the reference; it is not required to be flat.
    EXPECT_EQ(e, direct(e.size(), next));
}

// Saves on the calling thread, which matters because the values saved depend on the thread. EXPECT
// is used since ASSERT cannot stand in a function that returns a value.
Bytes Saved(AudioFilter& effect)
{
    PresetData data;
    EXPECT_TRUE(effect.SaveChunkData(data));
    return Bytes(data.GetChunkData().begin(), data.GetChunkData().end());
}

// Wraps raw bytes as a chunk preset. Version 2.0 is one that the effects accept.
PresetData ChunkOf(const Bytes& bytes)
{
    PresetData data;
    data.SetPresetType(PresetData::kChunk);
    data.SetChunkData(bytes.data(), bytes.size());
    data.SetVersion(2.0f);
    return data;
}

// Copies the bytes because the offset need not be aligned. They are read in the machine's byte
// order, so the expected values suppose a little-endian one.
std::uint32_t U32At(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Appends the lowest byte first: 63 becomes 3F 00 00 00.
void PutU32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST_F(ReverbTest, ChunksHoldTheValuesAndThePathBlock)
{
    auto reverb = Make<ConvolutionReverb>();
    const Bytes fresh = Saved(*reverb);
    // 8 bytes of signature, 4 of value count, 4 of version, 8 values of 4 bytes, 4 of path size
    // and 8192 of path make 8244.
    ASSERT_EQ(fresh.size(), 8244u);
    const Bytes signature = {0x06, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), fresh.begin()));
    EXPECT_EQ(U32At(fresh, 8), 8u);
    EXPECT_EQ(U32At(fresh, 12), 1u);
    // The impulse is the eighth value, at 16 + 7 * 4 = 44, and is stored as an integer, as the 17
    // further down shows.
    EXPECT_EQ(U32At(fresh, 44), 0u);
    // The path block has a fixed size of 4096 units of 16 bits, whatever the length of the path.
    EXPECT_EQ(U32At(fresh, 48), 8192u);
    EXPECT_TRUE(std::all_of(fresh.begin() + 52, fresh.end(), [](std::uint8_t b) { return b == 0; }));

    reverb->SetCustomImpulseFile(fs::File(L"/data/rooms/hall.wav"));
    const Bytes custom = Saved(*reverb);
    // Setting a file also selects the custom impulse, number 17.
    EXPECT_EQ(U32At(custom, 44), 17u);
    EXPECT_EQ(custom[52], '/');
    // The path is stored as 16-bit units with the low byte first, so each ASCII character is
    // followed by a zero.
    EXPECT_EQ(custom[53], 0);
    EXPECT_EQ(custom[54], 'd');
    auto loaded = Make<ConvolutionReverb>();
    ASSERT_TRUE(loaded->LoadChunkData(ChunkOf(custom)));
    EXPECT_EQ(loaded->GetDSPParameter(ConvolutionReverb::kImpulse), 17.0f);
    EXPECT_EQ(zel::string::UTF16to8(loaded->GetCustomImpulseFile().FullPath()), "/data/rooms/hall.wav");
    EXPECT_TRUE(loaded->IsCustomImpulseSelected());

    // The short copy ends at byte 1000 although its header still announces 8192 bytes of path.
    Bytes badCount = fresh, badVersion = fresh, shortPath(fresh.begin(), fresh.begin() + 1000);
    badCount[8] = 7;
    badVersion[12] = 2;
    EXPECT_FALSE(loaded->LoadChunkData(ChunkOf(badCount)));
    EXPECT_FALSE(loaded->LoadChunkData(ChunkOf(badVersion)));
    EXPECT_FALSE(loaded->LoadChunkData(ChunkOf(shortPath)));
    // Refused chunks change nothing. All three were made from the fresh chunk with impulse 0, so a
    // partial load would show here.
    EXPECT_EQ(loaded->GetDSPParameter(ConvolutionReverb::kImpulse), 17.0f);

    auto surround = Make<SurroundReverb>();
    const Bytes s = Saved(*surround);
    // 14 values put the path size at 16 + 14 * 4 = 72, and 72 + 4 + 8192 = 8268.
    ASSERT_EQ(s.size(), 8268u);
    // The first signature byte differs from the stereo effect's 0x06.
    EXPECT_EQ(s[0], 0x11);
    EXPECT_EQ(U32At(s, 8), 14u);
    EXPECT_EQ(U32At(s, 72), 8192u);
    // A character outside ASCII shows that the path is kept as 16-bit units and not narrowed.
    surround->SetCustomImpulseFile(fs::File(L"/r\u00e9verb.wav"));
    auto surroundLoaded = Make<SurroundReverb>();
    ASSERT_TRUE(surroundLoaded->LoadChunkData(ChunkOf(Saved(*surround))));
    EXPECT_EQ(surroundLoaded->GetCustomImpulseFile().FullPath(), L"/r\u00e9verb.wav");
}

TEST_F(ReverbTest, LegacyChunkWithMagicCarriesAnEightBitPath)
{
    Bytes body;
    // Written as the bit patterns of the floats. The first is the mix and the last the gain, as
    // the checks at the end show.
    for (float f : {60.0f, 50.0f, 40.0f, 30.0f, 20.0f, 150.0f, -6.0f}) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        PutU32(body, v);
    }
    // The impulse number, again 17 for a custom file, and then the path length: 14 characters and
    // the closing zero.
    PutU32(body, 17);
    PutU32(body, 15);
    for (char ch : std::string("C:/ir/room.wav")) body.push_back(static_cast<std::uint8_t>(ch));
    body.push_back(0);
    Bytes payload;
    PutU32(payload, 0x448039);
    PutU32(payload, 0);
    // The body is 7 * 4 + 4 + 4 + 15 = 51 bytes, and with these three words the payload is 63.
    PutU32(payload, static_cast<std::uint32_t>(body.size()));
    payload.insert(payload.end(), body.begin(), body.end());
    Bytes chunk(16, 0);
    // The 16-byte header starts with the payload size as 64 bits, low byte first. Its other half
    // stays zero.
    for (int i = 0; i < 8; ++i) chunk[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    chunk.push_back(0);

    auto reverb = Make<ConvolutionReverb>();
    ASSERT_TRUE(reverb->LoadChunkData(ChunkOf(chunk)));
    EXPECT_EQ(reverb->GetDSPParameter(ConvolutionReverb::kMix), 60.0f);
    EXPECT_EQ(reverb->GetDSPParameter(ConvolutionReverb::kGain), -6.0f);
    EXPECT_EQ(reverb->GetDSPParameter(ConvolutionReverb::kImpulse), 17.0f);
    // The 8-bit path comes back as a normal path, without its closing zero.
    EXPECT_EQ(zel::string::UTF16to8(reverb->GetCustomImpulseFile().FullPath()), "C:/ir/room.wav");
}

TEST_F(ReverbTest, ProgramsAndCustomFilesOnTheMainThread)
{
    auto surround = Make<SurroundReverb>();
    surround->SetFactoryPreset(3);
    EXPECT_EQ(surround->GetDSPParameter(SurroundReverb::kImpulse), 16.0f);
    EXPECT_FLOAT_EQ(surround->GetDSPParameter(SurroundReverb::kMix), 48.2f);
    const float before = surround->GetDSPParameter(SurroundReverb::kMix);
    surround->SetFactoryPreset(20);
    // Preset 20 does not exist. Choosing it leaves the current values alone, and its name is
    // empty.
    EXPECT_EQ(surround->GetDSPParameter(SurroundReverb::kMix), before);
    EXPECT_TRUE(surround->GetFactoryPresetName(20).empty());
    EXPECT_TRUE(surround->ValidatePresetVersion(2.0f));
    EXPECT_FALSE(surround->ValidatePresetVersion(2.5f));

    // A path beyond 4096 UTF-16 units is cut; the custom impulse is then selected.
    const zel::WString longPath = L"/" + zel::WString(4999, L'a');
    surround->SetCustomImpulseFile(fs::File(longPath));
    // The path has 5000 units and is cut to the 4096 that the path block of a chunk can hold.
    EXPECT_EQ(surround->GetCustomImpulseFile().FullPath().size(), 4096u);
    EXPECT_TRUE(surround->IsCustomImpulseSelected());
    EXPECT_EQ(surround->GetEngine().GetCustomImpulsePath().size(), 4096u);

    // Running: one change posts one program carrying every value.
    auto reverb = Make<ConvolutionReverb>();
    Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
    // Counted first, because preparing may itself leave messages in the queue.
    const std::size_t pending = host.GetPendingProcessMessageCount();
    reverb->SetParameter(ConvolutionReverb::kMix, 0.25f);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), pending + 1);
    // Until the message is applied the parameter still reads its old value. The new one is 0.25 of
    // the range, or 25 %.
    EXPECT_EQ(reverb->GetDSPParameter(ConvolutionReverb::kMix), 100.0f);
    host.RunProcessThreadMessages();
    EXPECT_EQ(reverb->GetDSPParameter(ConvolutionReverb::kMix), 25.0f);
}

TEST_F(ReverbTest, SurroundTakesUpToSixChannels)
{
    auto surround = Make<SurroundReverb>();
    // Asks for one input and one output bus with the given channel counts and returns the input
    // bus the effect then has.
    const auto request = [&](std::size_t in, std::size_t out) {
        LayoutList i{zelmediatypes::CreateMultichannelLayout(in)}, o{zelmediatypes::CreateMultichannelLayout(out)};
        surround->RequestIOConfiguration(i, o);
        return surround->GetInputBuses()[0];
    };
    const auto bus = request(6, 6);
    EXPECT_EQ(bus.GetChannelCount(), 6);
    EXPECT_EQ(zel::string::UTF16to8(bus.GetName()), "Surround 5.1 In");
    request(2, 1);
    // Two channels in and one out is not taken up, and the earlier arrangement of six stays.
    EXPECT_EQ(surround->GetInputBuses()[0].GetChannelCount(), 6);
    // Eight channels are brought down to six, and the engine follows the bus.
    EXPECT_EQ(request(8, 8).GetChannelCount(), 6);
    EXPECT_EQ(surround->GetEngine().GetChannelCount(), 6u);
}


// A 5.1 layout whose surrounds are labelled side (WAVE mask 0x60F) is routed as the one with
// rear surrounds (0x3F): the same output on every channel.
TEST_F(ReverbTest, SideSurroundsAreTheSurroundsOfA51Layout)
{
    // Written once and shared by both runs, which also use the same noise, so the layout is the
    // only difference.
    const zel::WString impulse = UnitImpulse(30);
    const auto run = [&](const ChannelLayout& layout) {
        auto surround = Make<SurroundReverb>();
        surround->SetCustomImpulseFile(fs::File(impulse));
        Prepare(*surround, layout);
        Planes x(6, std::vector<float>(2048, 0.0f));
        x[0] = Noise(1, 2048, 5)[0];
        return Run(*surround, x, 512, true);
    };
    ChannelLayout side;
    // The last two labels are the side surrounds, in the places where the standard layout has the
    // rear ones.
    for (zelmediatypes::AudioChannelLabel label : {100u, 101u, 102u, 103u, 109u, 110u}) side.emplace_back(label);
    const Planes rear = run(zelmediatypes::Create51ChannelLayout()), sides = run(side);
    // Equal to the bit, which holds only if both layouts lead to the same routing gains.
    EXPECT_EQ(sides, rear);
    // Two silent outputs would be equal as well, so the surrounds must really carry signal.
    for (std::size_t c : {4u, 5u})
        EXPECT_TRUE(std::any_of(sides[c].begin(), sides[c].end(), [](float v) { return std::abs(v) > 1e-3f; })) << c;
}

// Chunks saved off the main thread hold the engine's values, on the main thread the
// user-interface copy.
TEST_F(ReverbTest, ChunksSavedOffTheMainThreadHoldWhatPlays)
{
    auto reverb = Make<ConvolutionReverb>();
    Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
    // Joined at once, so nothing runs concurrently. The point is only that the change comes from a
    // thread other than the main one and bypasses the queue.
    std::thread([&] { reverb->SetParameter(ConvolutionReverb::kMix, 0.25f); }).join();  // automation: at once
    ASSERT_EQ(reverb->GetEngine().GetMix(), 25.0f);
    Bytes offMain;
    std::thread([&] { offMain = Saved(*reverb); }).join();
    const auto f32 = [](const Bytes& b, std::size_t at) {
        float v = 0.0f;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    // Offset 16 holds the first value of the chunk, the mix.
    EXPECT_EQ(f32(offMain, 16), 25.0f);
    EXPECT_EQ(f32(Saved(*reverb), 16), 100.0f);  // the copy follows at the next timer tick
    // The tick copies the engine's values to the user-interface copy, and from then on both
    // threads save the same.
    reverb->OnUITimerTick();
    EXPECT_EQ(f32(Saved(*reverb), 16), 25.0f);
}

// The size limit is the file's, whatever the engine's rate or channel count: a file of exactly
// 30000000 bytes of samples loads, one frame more is refused, for mono, stereo and six-channel
// files at 44.1 kHz in 48 kHz engines.
TEST_F(ReverbTest, TheSizeLimitIsTheFilesAtAnyRateAndChannelCount)
{
    struct Case {
        std::size_t channels;
        bool surround;
    } cases[] = {{1, false}, {2, true}, {6, true}};
    for (const auto& c : cases) {
        // 7500000 frames for mono, 3750000 for stereo and 1250000 for six channels. Converted to
        // 48 kHz the mono file would have about 8163265 frames, or 32.7 million bytes, so a check
        // made after the conversion would wrongly refuse it.
        const std::size_t limitFrames = 30000000 / 4 / c.channels;
        for (std::size_t frames : {limitFrames, limitFrames + 1}) {
            Planes h(c.channels, std::vector<float>(frames, 0.0f));
            for (auto& plane : h) plane[7] = 1.0f;
            const zel::WString path = L"mem:/impulses/large.wav";
            WriteWave(path, h, 44100);
            // Frees up to 30 MB of samples before the effect loads its own copy.
            h = {};
            std::shared_ptr<ImpulseResponseAudioFilterBase> effect;
            if (c.surround) {
                auto surround = Make<SurroundReverb>();
                // A small room keeps less of the impulse. The limit still has to go by the whole
                // file.
                surround->SetDSPParameter(SurroundReverb::kRoomSize, 10.0f);
                effect = surround;
            } else {
                auto reverb = Make<ConvolutionReverb>();
                reverb->SetDSPParameter(ConvolutionReverb::kRoomSize, 10.0f);
                effect = reverb;
            }
            effect->SetCustomImpulseFile(fs::File(path));
            Prepare(*effect, c.surround ? zelmediatypes::Create51ChannelLayout() : zelmediatypes::CreateStereoChannelLayout());
            const std::string error = LoadError(*effect);
            if (frames == limitFrames) {
                EXPECT_EQ(error, "") << c.channels;
                // The unit sample at frame 7 of 44.1 kHz lands near frame 7.6 at 48 kHz.
                const auto y = Run(*effect, Planes(c.surround ? 6 : 2, std::vector<float>(64, 1.0f)), 64);
                // The input is a constant 1, so by frame 20 the delayed impulse is fully in. At
                // mix 100 % a value above 1 can only be wet signal.
                EXPECT_GT(std::abs(y[0][20]), 1.0f) << c.channels;
            } else {
                EXPECT_EQ(error, "The impulse file mem:/impulses/large.wav is larger than 30MB.") << c.channels;
            }
            // The memory file system lives as long as the process, so the large file is removed
            // and its name is free for the next case.
            Memory()->Delete(path);
        }
    }
}

// Impulses holding a sample that is not a finite number are refused with the first such
// frame; finite impulses of any level play as the same impulse at unit level would.
TEST_F(ReverbTest, NonFiniteImpulsesAreRefusedAndAnyFiniteLevelIsNormalised)
{
    // The bad values are on the first frame, near the start and on the last of the 2000 frames.
    const std::pair<float, std::size_t> bad[] = {{std::nanf(""), 0}, {INFINITY, 5}, {-INFINITY, 1999}};
    for (const auto& [value, frame] : bad) {
        Planes h(2, std::vector<float>(2000, 0.0f));
        h[0][10] = 1.0f;
        h[1][frame] = value;
        // A search going channel by channel would meet this one first and report the wrong frame.
        // For frame 1999 the index is held at 1999, and both channels are bad on the same frame.
        h[0][std::min<std::size_t>(frame + 1, 1999)] = value;  // a later frame in the other channel
        WriteWave(L"mem:/impulses/bad.wav", h);
        auto reverb = Make<ConvolutionReverb>();
        reverb->SetCustomImpulseFile(fs::File(L"mem:/impulses/bad.wav"));
        Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
        EXPECT_EQ(LoadError(*reverb), "The impulse file mem:/impulses/bad.wav holds a sample that is not a finite number "
                                      "at frame " + std::to_string(frame) + " (frames counted from 0).");
        reverb->SetDSPParameter(ConvolutionReverb::kMix, 50.0f);
        const auto x = Noise(2, 512, 2);
        const auto y = Run(*reverb, x, 512);
        // The refused impulse leaves the dry share: half the input times the default gain of -3
        // dB, about 0.354 in all. 0.115129255 is ln 10 / 20, which turns decibels into an
        // exponent.
        for (std::size_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(y[0][i], x[0][i] * 0.5f * std::exp(-3.0f * 0.115129255f));
    }
    // One sample at the float limit, or far below the shaping's flush of tiny values.
    const auto output = [&](float level) {
        // The absolute sum is 1.5 times the level. At 3e38 that is 4.5e38, more than a float can
        // hold, so the normalisation must not add up the raw samples in float.
        Planes h(1, std::vector<float>(3000, 0.0f));
        h[0][25] = level;
        h[0][90] = -0.5f * level;
        WriteWave(L"mem:/impulses/level.wav", h);
        auto reverb = Make<ConvolutionReverb>();
        reverb->SetCustomImpulseFile(fs::File(L"mem:/impulses/level.wav"));
        Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
        EXPECT_EQ(LoadError(*reverb), "");
        EXPECT_TRUE(std::isfinite(reverb->GetEngine().GetNormalizationGain()));
        return Run(*reverb, Noise(2, 1024, 6), 256);
    };
    const Planes unit = output(1.0f);
    // Without this check a silent reference would let silent results pass below.
    ASSERT_TRUE(std::any_of(unit[0].begin(), unit[0].end(), [](float v) { return std::abs(v) > 0.1f; }));
    for (float level : {3e38f, 1e-30f}) {
        const Planes y = output(level);
        // The tolerance grows with the sample, since wet samples can be much larger than 1.
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < y[c].size(); ++i) ASSERT_NEAR(y[c][i], unit[c][i], 1e-5f * (1.0f + std::abs(unit[c][i]))) << level;
    }
}

// The reasons a file cannot be played are told: what the path is when it is no file, why the
// reader refused it, a sample rate outside 1000 .. 1536000 Hz. AIFF-C files (.aifc) are read.
TEST_F(ReverbTest, LoadErrorsGiveTheReason)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/reverb-impulse-XXXXXX";
    const std::string dir = mkdtemp(name);
    const std::string fifo = dir + "/fifo.wav", folder = dir + "/folder.wav";
    // Opening a FIFO for reading normally waits for a writer. The kind of file has to be checked
    // before that, or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A directory with the extension of a sound file gets past a check that looks at the name
    // only.
    std::filesystem::create_directory(folder);
    // A WAVE header declaring 4294967295 Hz, and a file that is not a WAVE file.
    Planes one(1, std::vector<float>(64, 0.0f));
    one[0][3] = 1.0f;
    WriteWave(L"mem:/impulses/rate.wav", one);
    const std::string contents = Memory()->GetContents(L"mem:/impulses/rate.wav");
    Bytes bytes(contents.begin(), contents.end());
    // Bytes 24 to 27 of the header hold the sample rate. Four bytes of 0xFF make it 4294967295 Hz
    // while the rest of the file stays valid.
    for (int i = 0; i < 4; ++i) bytes[24 + i] = 0xFF;
    Memory()->SetContents(L"mem:/impulses/rate.wav", bytes.data(), bytes.size());
    Memory()->SetContents(L"mem:/impulses/text.wav", reinterpret_cast<const std::uint8_t*>("plain text, no RIFF"), 19);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "The impulse file " + fifo + " could not be loaded: it is a FIFO, not a regular file."},
        {folder, "The impulse file " + folder + " could not be loaded: it is a directory."},
        {"/dev/null.wav", "The impulse file /dev/null.wav does not exist."},
        {"mem:/impulses/rate.wav",
         "The impulse file mem:/impulses/rate.wav could not be loaded: the sample rate 4294967295 Hz is outside 1000 .. "
         "1536000 Hz."},
        {"mem:/impulses/text.wav", "The impulse file mem:/impulses/text.wav could not be loaded: not a WAVE file."},
    };
    for (const auto& [path, text] : cases) {
        auto reverb = Make<ConvolutionReverb>();
        reverb->SetCustomImpulseFile(fs::File(zel::string::UTF8to16(path)));
        Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
        EXPECT_EQ(LoadError(*reverb), text);
    }
    // The cases above use EXPECT, so a failing one does not leave the test before the directory is
    // removed.
    std::filesystem::remove_all(dir);

    // An AIFF-C file under its own extension.
    {
        zelaudiofile::AiffFile::Error error;
        auto aifc = zelaudiofile::AiffFile::Create(L"mem:/impulses/unit.aifc", 48000, 1, 16,
                                                   zelaudiofile::AiffFile::kSampleFormatLittleEndianInt,
                                                   zelmediatypes::CreateMonoChannelLayout(), &error);
        ASSERT_TRUE(aifc) << error.code;
        // 64 mono frames of 2 bytes each.
        std::vector<std::uint8_t> samples(128, 0);
        // Frame 3 starts at byte 6. With the low byte first, FF 7F is 0x7FFF, the largest 16-bit
        // sample.
        samples[6] = 0xFF;
        samples[7] = 0x7F;  // 32767 at frame 3
        std::uint32_t written = 0;
        ASSERT_TRUE(aifc->WriteSampleBytes(0, 128, samples.data(), &written));
        ASSERT_TRUE(aifc->Close());
    }
    auto reverb = Make<ConvolutionReverb>();
    reverb->SetCustomImpulseFile(fs::File(L"mem:/impulses/unit.aifc"));
    Prepare(*reverb, zelmediatypes::CreateStereoChannelLayout());
    // An empty message means that the extension was accepted and the little-endian samples could
    // be read.
    EXPECT_EQ(LoadError(*reverb), "");
}

}  // namespace
}  // namespace zelaudiofilters::convolutionreverb
