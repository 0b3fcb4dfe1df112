/*
 * Checks FFTFilter through a test host: a test prepares a filter for a rate and channel count,
 * changes parameters, presets, chunks or the rate, then judges the values it reports or the audio
 * it produces. Gains are measured by sending a sine through and reading its level once the
 * reported latency has passed. Curve points are stored as a fraction of half the sample rate, so
 * expected positions are written as Hz over that half. A change made while running reaches the
 * audio through host messages and later blocks, so the order of edits, messages and processing
 * matters.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelTestSupport.h"
#include "zelaudiofilters/filters/FFTFilter.h"

namespace zelaudiofilters {
namespace {

using channeltest::Amplitude;
using channeltest::Planes;
using channeltest::Prepared;
using channeltest::Sine;
using channeltest::ToDB;

// The cast is unchecked, so this may be used only on a Prepared that was created with
// kFFTFilterID.
FFTFilter& AsFFT(Prepared& p)
{
    return static_cast<FFTFilter&>(*p.filter);
}

// Runs planes through the host in blocks (messages first, as hosts do).
Planes Drive(Prepared& p, const Planes& input, int block = 1024)
{
    Planes out(input.size(), std::vector<float>(input[0].size()));
    const int frames = static_cast<int>(input[0].size());
    for (int pos = 0; pos < frames; pos += block) {
        const int n = std::min(block, frames - pos);
        std::vector<float*> in, o;
        // The host takes mutable pointers while the input is const. A new copy for each block also
        // means that nothing the filter might write into its input can reach a later block.
        Planes copy = input;
        for (std::size_t c = 0; c < input.size(); ++c) {
            in.push_back(copy[c].data() + pos);
            o.push_back(out[c].data() + pos);
        }
        zelaudiofilterhost::SilenceFlags flags;
        p.host.ProcessBlock(*p.filter, in.data(), o.data(), n, {}, flags);
        // Running the main-thread messages after each block lets a notice raised during the last
        // block be counted before this function returns.
        p.host.RunMainThreadMessages();
    }
    return out;
}

// Gain in dB at frequency after the latency has passed.
double GainAt(Prepared& p, double frequency, float rate)
{
    const int latency = p->GetInitialDelay();
    const auto frames = static_cast<std::size_t>(latency + 16384);
    const Planes input(static_cast<std::size_t>(p->GetNumberOfInputChannels()), Sine(frequency, rate, frames));
    const auto out = Drive(p, input);
    // Measuring starts 4096 frames after the latency, past the onset of the sine, and leaves 12288
    // of the 16384 extra frames. Dividing by 0.5, the level the sine goes in at, makes 0 dB mean
    // unchanged.
    return ToDB(Amplitude(out[0], frequency, rate, static_cast<std::size_t>(latency + 4096)) / 0.5);
}

TEST(FFTFilter, DefaultsAt44100AreTwoUnityPointsAndTheLatencyOf2048)
{
    Prepared p(kFFTFilterID, 44100.0f, 2);
    auto& f = AsFFT(p);
    // Ten leading parameters are followed by an x and y pair for each of 128 points: 10 + 2 * 128
    // = 266. Point i has its x at 10 + 2i and its y at 11 + 2i, and a y of 0.75 is unity gain.
    EXPECT_EQ(f.GetParameterCount(), 266);
    EXPECT_EQ(f.GetNumPoints(), 2);
    EXPECT_FLOAT_EQ(f.GetParameter(10), 20.0f / 22050.0f);
    EXPECT_EQ(f.GetParameter(12), 1.0f);
    EXPECT_FLOAT_EQ(f.GetParameter(11), 0.75f);
    EXPECT_FLOAT_EQ(f.GetParameter(13), 0.75f);
    EXPECT_EQ(f.GetFilterLength(), 2048);
    EXPECT_EQ(f.GetWindowType(), 3);
    EXPECT_EQ(f.GetParameter(4), 0.0f);
    EXPECT_EQ(f.GetParameter(0), 0.0f);
    // The latency is far longer than the filter length of 2048, so callers have to ask for it and
    // not derive it from the length.
    EXPECT_EQ(f.GetInitialDelay(), 7169);
    EXPECT_EQ(f.GetLargestXValue(), 1.0f);
}

TEST(FFTFilter, AFlatCurveIsTheInputDelayedByTheLatencyInPlaceOrNot)
{
    Prepared p(kFFTFilterID, 48000.0f, 2);
    const int latency = p->GetInitialDelay();
    const std::size_t frames = static_cast<std::size_t>(latency) + 5000;
    Planes input = {channeltest::Noise(frames, 3), channeltest::Noise(frames, 4)};
    // Output frame t carries input frame t - latency, so the last latency's worth of input cannot
    // come out within this run. The 5000 frames before it all do, and those are the ones compared.
    for (auto& plane : input) std::fill(plane.end() - latency, plane.end(), 0.0f);
    const auto out = Drive(p, input, 777);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = 0; t < frames; ++t) {
            const float expected = t >= static_cast<std::size_t>(latency) ? input[c][t - latency] : 0.0f;
            ASSERT_NEAR(out[c][t], expected, 2e-6) << c << " " << t;
        }
    Prepared q(kFFTFilterID, 48000.0f, 2);
    q.host.RunProcessThreadMessages();
    const auto inPlace = channeltest::RunFilter(*q.filter, input, 2, true);
    Prepared r(kFFTFilterID, 48000.0f, 2);
    r.host.RunProcessThreadMessages();
    // Two fresh filters get the same input, so no history from the run above can differ between
    // them. The comparison is exact: working in place may not change a single sample.
    EXPECT_EQ(inPlace, channeltest::RunFilter(*r.filter, input, 2));
}

TEST(FFTFilter, KillTheMicRumbleAt48000ClosesTheCurveAndCutsTheLowEnd)
{
    Prepared p(kFFTFilterID, 48000.0f, 1);
    p->SetFactoryPreset(4);
    p.host.RunMainThreadMessages();
    auto& f = AsFFT(p);
    ASSERT_EQ(f.GetNumPoints(), 5);
    // The preset's 22050 Hz point lies at 0.91875 of the 24000 Hz half rate, short of the right
    // edge, so a fifth point at 1.0 closes the curve. Its y, parameter 19, is unity.
    const float xs[] = {20.0f / 24000.0f, 80.0f / 24000.0f, 100.0f / 24000.0f, 22050.0f / 24000.0f, 1.0f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(f.GetParameter(10 + 2 * i), xs[i]) << i;
    EXPECT_FLOAT_EQ(f.GetParameter(19), 0.75f);
    EXPECT_FLOAT_EQ(f.GetParameter(9), 5.0f / 128.0f);
    EXPECT_EQ(f.GetFilterLength(), 8192);
    EXPECT_LT(GainAt(p, 40.0, 48000.0f), -45.0);
    EXPECT_NEAR(GainAt(p, 1000.0, 48000.0f), 0.0, 0.05);
}

TEST(FFTFilter, ARateChangeKeepsEveryPointAtItsFrequencyInHz)
{
    Prepared p(kFFTFilterID, 44100.0f, 1);
    p->SetFactoryPreset(4);
    p->Suspend();
    p->SetSampleRate(88200.0f);
    p->Resume();
    auto& f = AsFFT(p);
    // Doubling the rate doubles the frequency that x = 1 stands for, so a point keeps its place in
    // Hz by halving its x. The 100 Hz point goes from 100 / 22050 to 100 / 44100, and the one at
    // 22050 Hz from 1.0 to 0.5.
    EXPECT_FLOAT_EQ(f.GetParameter(14), 100.0f / 44100.0f);
    EXPECT_FLOAT_EQ(f.GetParameter(16), 0.5f);
    EXPECT_EQ(f.GetParameter(10 + 2 * 127), 1.0f);
    EXPECT_FLOAT_EQ(f.GetLargestXValue(), 0.5f);
    // The rumble cut stays below 100 Hz: 150 Hz passes, 40 Hz does not.
    EXPECT_NEAR(GainAt(p, 150.0, 88200.0f), 0.0, 0.1);
    EXPECT_LT(GainAt(p, 40.0, 88200.0f), -45.0);
}

TEST(FFTFilter, CMajorTriadAt8000EndsAtTheNyquistFrequency)
{
    Prepared p(kFFTFilterID, 8000.0f, 1);
    p->SetFactoryPreset(1);
    EXPECT_EQ(AsFFT(p).GetNumPoints(), 30);
    // The last of the 30 points has index 29, so its x is parameter 68. Half of 8000 Hz is 4000
    // Hz, and the curve has to end there at exactly 1.0.
    EXPECT_EQ(p->GetParameter(10 + 2 * 29), 1.0f);
}

TEST(FFTFilter, AnySizeTakesEffectAndChangingItWhileRunningReportsTheNewLatency)
{
    Prepared p(kFFTFilterID, 48000.0f, 2);
    Drive(p, {std::vector<float>(256), std::vector<float>(256)});
    const unsigned before = p.host.latencyChanged;
    // The size parameter spans 32 to 32768 points, hence the offset of 32 and the span of 32736.
    // 3000 is deliberately no power of two.
    p->SetParameter(1, (3000.0f - 32.0f) / 32736.0f);
    // Length and latency answer with the new values at once, before any block has run with the new
    // engine; the host's notice comes only after the next block.
    EXPECT_EQ(AsFFT(p).GetFilterLength(), 3000);
    EXPECT_EQ(p->GetInitialDelay(), 14885);
    // The new engine arrives with the next block; the notice follows on the main thread.
    Drive(p, {std::vector<float>(256), std::vector<float>(256)});
    EXPECT_EQ(p.host.latencyChanged, before + 1);
    EXPECT_NEAR(GainAt(p, 1000.0, 48000.0f), 0.0, 0.05);
}

// Processes straight away, without running the host's messages first.
double GainWithoutMessages(Prepared& p, double frequency, float rate)
{
    const int latency = p->GetInitialDelay();
    auto x = Sine(frequency, rate, static_cast<std::size_t>(latency + 16384));
    // The output starts as a copy of the sine. If Process wrote nothing, it would measure 0 dB and
    // fail the rumble check, whereas a buffer of zeros would pass as a perfect cut.
    auto y = x;
    float* in[] = {x.data()};
    float* out[] = {y.data()};
    zelaudiofilterhost::SilenceFlags flags;
    // The whole signal goes through in one call, so no message can run partway and bring in a new
    // design.
    p->Process(in, out, static_cast<int>(x.size()), {}, flags);
    return ToDB(Amplitude(y, frequency, rate, static_cast<std::size_t>(latency + 4096)) / 0.5);
}

// An edit while suspended, and a rate change, are designed before Resume returns: a host that
// processes before it runs messages hears the new filter. A message still on its way from
// before the suspension does not replace it, and only a new length tells the host of a new
// latency.
TEST(FFTFilter, ChangesWhileSuspendedAreInPlaceAtResume)
{
    Prepared p(kFFTFilterID, 48000.0f, 1);
    Drive(p, {std::vector<float>(256)});
    p->SetParameter(11, 0.5f);  // posted while running, still queued at the suspension
    p->Suspend();
    p->SetFactoryPreset(4);  // Kill The Mic Rumble, 8192 points
    p->Resume();
    EXPECT_LT(GainWithoutMessages(p, 40.0, 48000.0f), -45.0);
    EXPECT_NEAR(GainWithoutMessages(p, 1000.0, 48000.0f), 0.0, 0.05);
    // Only now does the message queued before the suspension get its turn. The measurement after
    // it must still find the preset's cut; a stale flat design taking over would bring 40 Hz back
    // to about 0 dB.
    p.host.RunProcessThreadMessages();
    p.host.RunMainThreadMessages();
    EXPECT_LT(GainWithoutMessages(p, 40.0, 48000.0f), -45.0);

    // The count is taken after the preset's change of length has been announced, so a later
    // difference can come only from the rate change and the edits below.
    const unsigned notices = p.host.latencyChanged;
    p->Suspend();
    p->SetSampleRate(96000.0f);
    p->Resume();
    EXPECT_LT(GainWithoutMessages(p, 40.0, 96000.0f), -45.0);
    EXPECT_NEAR(GainWithoutMessages(p, 1000.0, 96000.0f), 0.0, 0.05);
    // Running: a point moves (same length, no notice), then the length changes (one notice).
    p->SetParameter(13, 0.74f);
    Drive(p, {std::vector<float>(256)});
    EXPECT_EQ(p.host.latencyChanged, notices);
    // This asks for 4096 points where the preset runs 8192, so the length really changes and
    // exactly one notice is due.
    p->SetParameter(1, (4096.0f - 32.0f) / 32736.0f);
    Drive(p, {std::vector<float>(256)});
    EXPECT_EQ(p.host.latencyChanged, notices + 1);
}

TEST(FFTFilter, RaisingThePointCountMovesNewPointsLeftOfTheLastOntoIt)
{
    Prepared p(kFFTFilterID, 48000.0f, 1);
    p->SetParameter(3, 1.0f);
    p->SetParameter(10, 0.1f);
    p->SetParameter(12, 0.5f);
    p->SetParameter(13, 0.6f);
    p->SetParameter(14, 0.7f);
    p->SetParameter(15, 0.2f);
    p->SetParameter(9, 3.0f / 128.0f);
    p->SetParameter(16, 0.3f);
    p->SetParameter(18, 0.9f);
    // The count goes from 3 to 5, with point 2 at (0.7, 0.2) as the last one in use. Point 3 waits
    // at x = 0.3, left of it, so it is moved onto (0.7, 0.2); point 4 at 0.9 is already to the
    // right and stays. This keeps x from running backwards along the curve.
    p->SetParameter(9, 5.0f / 128.0f);
    EXPECT_FLOAT_EQ(p->GetParameter(16), 0.7f);
    EXPECT_FLOAT_EQ(p->GetParameter(17), 0.2f);
    EXPECT_FLOAT_EQ(p->GetParameter(18), 0.9f);
    p->SetParameter(3, 0.0f);
}

TEST(FFTFilter, ChunksRoundTripAndFollowTheRate)
{
    Prepared a(kFFTFilterID, 48000.0f, 2);
    a->SetFactoryPreset(2);
    PresetData saved;
    ASSERT_TRUE(a->SaveChunkData(saved));
    EXPECT_EQ(saved.GetVersion(), 2.0f);
    // A chunk holds the ten leading values and only the points in use, as 4-byte floats: (10 + 2 *
    // 7) * 4 = 96 bytes for this preset's 7 points.
    EXPECT_EQ(saved.GetChunkData().size(), (10u + 2u * 7u) * 4u);

    Prepared same(kFFTFilterID, 48000.0f, 2);
    ASSERT_TRUE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*same.filter, saved));
    for (int i = 0; i < 266; ++i)
        if (i != 3) {
            EXPECT_EQ(same->GetParameter(i), a->GetParameter(i)) << i;
        }

    Prepared faster(kFFTFilterID, 96000.0f, 2);
    ASSERT_TRUE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*faster.filter, saved));
    // At twice the rate the saved points take up the lower half of the x range, so an eighth point
    // is added at 1.0 to close the curve.
    EXPECT_EQ(AsFFT(faster).GetNumPoints(), 8);
    EXPECT_FLOAT_EQ(faster->GetParameter(12), a->GetParameter(12) * 0.5f);
    EXPECT_EQ(faster->GetParameter(10 + 2 * 7), 1.0f);
}

TEST(FFTFilter, ChunksThatClaimMorePointsThanTheyHoldAreRefusedUntouched)
{
    Prepared a(kFFTFilterID, 48000.0f, 2);
    PresetData saved;
    a->SaveChunkData(saved);
    auto bytes = saved.GetChunkData();
    Prepared b(kFFTFilterID, 48000.0f, 2);
    b->SetFactoryPreset(3);
    // All the parameters are recorded first because a refused chunk must change none of them; a
    // loader that stored values before checking the size would fail here.
    const std::vector<float> before = [&] {
        std::vector<float> v;
        for (int i = 0; i < 266; ++i) v.push_back(b->GetParameter(i));
        return v;
    }();
    auto refused = [&](std::vector<std::uint8_t> chunk) {
        PresetData d;
        d.SetPresetType(PresetData::kChunk);
        d.SetChunkData(chunk.data(), chunk.size());
        d.SetVersion(2.0f);
        EXPECT_FALSE(b->LoadChunkData(d));
        for (int i = 0; i < 266; ++i) EXPECT_EQ(b->GetParameter(i), before[static_cast<std::size_t>(i)]) << i;
    };
    // Without its last 4 bytes the chunk lacks the final point's y. The next one stops at 36
    // bytes, just before the point count itself, and the last keeps its size but claims a billion
    // points.
    refused(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 4));
    refused(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 36));
    auto huge = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    const float count = 1e9f;
    std::memcpy(&huge.at(36), &count, 4);
    refused(huge);
}

TEST(FFTFilter, ALegacyChunkConvertsAnFFTSizeOfTheOlderScale)
{
    Prepared a(kFFTFilterID, 48000.0f, 1);
    PresetData saved;
    a->SaveChunkData(saved);
    std::vector<std::uint8_t> bytes(saved.GetChunkData().begin(), saved.GetChunkData().end());
    ASSERT_GE(bytes.size(), 40u);
    // 4096 on the older scale: (4096 - 32) / 23968.
    const float old = (4096.0f - 32.0f) / 23968.0f;
    std::memcpy(&bytes.at(8), &old, 4);
    PresetData legacy;
    legacy.SetPresetType(PresetData::kChunk);
    legacy.SetChunkData(bytes.data(), bytes.size());
    // The version is what marks the size as being on the older scale; chunks saved now carry 2.
    legacy.SetVersion(1.0f);
    Prepared b(kFFTFilterID, 48000.0f, 1);
    ASSERT_TRUE(b->LoadChunkData(legacy));
    EXPECT_EQ(AsFFT(b).GetFilterLength(), 4096);
}

TEST(FFTFilter, CustomDataIsTheDisplayCurve)
{
    Prepared p(kFFTFilterID, 48000.0f, 1);
    std::vector<float> out{1.0f};
    EXPECT_EQ(p->GetCustomData(1, 100, out), 0u);
    EXPECT_EQ(p->GetCustomData(0, 100, out), 100u);
    ASSERT_EQ(out.size(), 100u);
    for (float y : out) EXPECT_FLOAT_EQ(y, 0.75f);
    p->SetParameter(5, 0.5f);
    p->SetParameter(6, 0.25f);
    // With these two parameters changed the call still answers 100 but leaves the vector empty, so
    // a caller has to check the vector's size before reading it.
    EXPECT_EQ(p->GetCustomData(0, 100, out), 100u);
    EXPECT_TRUE(out.empty());
}

TEST(FFTFilter, ThreeChannelsAreAllFiltered)
{
    Prepared p(kFFTFilterID, 48000.0f, 3);
    p->SetFactoryPreset(4);
    const int latency = p->GetInitialDelay();
    const auto frames = static_cast<std::size_t>(latency + 12000);
    const auto out = Drive(p, {Sine(40.0, 48000.0, frames), Sine(40.0, 48000.0, frames), Sine(40.0, 48000.0, frames)});
    // Each channel is measured by itself, as one passed through unfiltered would show up near 0
    // dB.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_LT(ToDB(Amplitude(out[c], 40.0, 48000.0, latency + 4096) / 0.5), -45.0) << c;
}

}  // namespace
}  // namespace zelaudiofilters

namespace zelaudiofilters {
namespace {

// Output recorded from the engine and design as they were before their speed work: the
// Cassette Tape preset (8192 points, splines) and Kill The Mic Rumble at 2048 points over
// noise, at sixteen frames after the latency. Faster transforms must keep every sample within
// 1e-6 of these.
TEST(FFTFilter, OutputMatchesTheRecordedReference)
{
    struct Case {
        int preset;
        float fftSize;  // plain; 0 keeps the preset's
        float expected[16];
    };
    const Case cases[] = {
        {2, 0.0f, {-0.304254323f, -0.335115552f, -0.158684298f, 0.122890055f, 0.152066737f, 0.0331881568f, 0.30641827f,
                   0.188307166f, 0.129101723f, 0.111654475f, -0.0900768936f, 0.034904737f, 0.288200617f, -0.119795524f,
                   0.233805731f, -0.300385386f}},
        {4, 2048.0f, {-0.235917717f, -0.471550286f, -0.27099207f, 0.200283572f, 0.350418657f, -0.0356061533f, 0.399890751f,
                      0.383816034f, 0.175454423f, 0.203288674f, -0.114258036f, 0.00103696622f, 0.350326717f, -0.106491141f,
                      0.436344147f, -0.350422531f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Prepared p(kFFTFilterID, 48000.0f, 1);
        p->SetFactoryPreset(c.preset);
        // The size has to be set after the preset, which brings its own length of 8192 and would
        // overwrite it.
        if (c.fftSize > 0.0f) p->SetParameter(1, (c.fftSize - 32.0f) / 32736.0f);
        p.host.RunProcessThreadMessages();
        p.host.RunMainThreadMessages();
        // The latency depends on the length, so it is read only after the size is final; the
        // sample positions below count from it.
        const int latency = p->GetInitialDelay();
        const auto x = channeltest::Noise(static_cast<std::size_t>(latency + 40000), 11);
        const auto y = channeltest::RunFilter(*p.filter, x);
        for (int i = 0; i < 16; ++i) {
            // The sixteen positions start 1000 frames after the latency and step by 2371. The
            // last, at latency + 36565, stays inside the latency + 40000 frames of input.
            const auto t = static_cast<std::size_t>(latency + 1000 + 2371 * i);
            EXPECT_NEAR(y[0][t], c.expected[i], 1e-6) << "frame " << t;
        }
    }
}

}  // namespace
}  // namespace zelaudiofilters
