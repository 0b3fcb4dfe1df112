// The adaptive noise reduction against ffmpeg afftdn: SNR gains on a tone and on speech in
// stationary noise, and the latency found by alignment.
#include <cstdio>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "RestorationOracle.h"
#include "RestorationTestSupport.h"
#include "zelaudiofilters/restoration/AdaptiveNoise.h"

namespace zelaudiofilters {
namespace {

using namespace restorationtest;

// Runs x through a fresh effect in blocks of 1024. A negative preset keeps the default settings.
// The latency is read after the preset is set because a preset can change the FFT size and the
// delay with it; the returned signal still contains that delay.
Signal Ours(const Signal& x, int rate, int preset, std::size_t& latency)
{
    auto effect = std::make_shared<AdaptiveNoise>();
    HostedEffect hosted(effect);
    hosted.Prepare(static_cast<float>(rate), 1024, 1);
    if (preset >= 0) effect->SetFactoryPreset(preset);
    latency = static_cast<std::size_t>(effect->GetInitialDelay());
    return hosted.RunMono(x, 1024);
}

struct Scores {
    double ours, peer;
};

// Returns how many dB each reducer gains over the SNR of the noisy input, so an input at 10 dB and
// an output at 25 dB score 15. Each output is compared at its own delay.
Scores Compare(const Signal& clean, const Signal& noise, int rate, int preset, const std::string& peerGraph)
{
    const Signal x = Sum(clean, noise);
    std::size_t latency = 0;
    const Signal y = Ours(x, rate, preset, latency);
    const Signal z = Ffmpeg(x, rate, peerGraph);
    EXPECT_EQ(z.size(), x.size()) << "ffmpeg failed";
    const std::size_t skip = static_cast<std::size_t>(rate);  // both adapt during the first second
    // The margin at the end leaves room to read an output later than the clean signal by its
    // latency.
    const std::size_t end = clean.size() - 20000;
    const double in = SnrDB(clean, x, 0, skip, end);
    // The peer's delay is measured, not assumed. Its window is 4096 samples longer than the clean
    // one, so the whole second still fits at the largest lag tried.
    const std::size_t peerLag = BestLag(Signal(clean.begin() + rate, clean.begin() + 2 * rate),
                                        Signal(z.begin() + rate, z.begin() + 2 * rate + 4096), 4096);
    const Scores s{SnrDB(clean, y, latency, skip, end) - in, SnrDB(clean, z, peerLag, skip, end) - in};
    std::printf("  %-40s ours %+6.2f dB, afftdn %+6.2f dB (input SNR %.1f dB)\n", peerGraph.c_str(), s.ours, s.peer, in);
    return s;
}

TEST(AdaptiveNoiseOracle, LatencyIsTheFFTSizeAndMatchesTheAlignment)
{
    for (int preset : {0, 2}) {
        const int rate = 48000;
        // Together the two tones repeat only every 4800 samples (both are multiples of 10 Hz),
        // which is beyond the 4096 lags searched, so just one lag fits exactly. A single 440 Hz
        // tone would nearly match about every 109 samples.
        const Signal clean = Sum(Sine(3 * rate, rate, 440, 0.3), Sine(3 * rate, rate, 1250, 0.2));
        std::size_t latency = 0;
        const Signal y = Ours(Sum(clean, WhiteNoise(clean.size(), 0.01, zelaudiofilters::testing::OracleSeed(5))), rate, preset, latency);
        EXPECT_EQ(latency, preset == 2 ? 2048u : 512u);
        EXPECT_EQ(BestLag(Signal(clean.begin() + rate, clean.begin() + 2 * rate),
                          Signal(y.begin() + rate, y.begin() + 2 * rate + 4096), 4096),
                  latency);
    }
}

TEST(AdaptiveNoiseOracle, ToneInWhiteNoiseGainsAtLeastAsMuchAsAfftdn)
{
    const int rate = 48000;
    const Signal clean = Sine(5 * rate, rate, 1000, 0.25);
    const Signal noise = WhiteNoise(clean.size(), 0.03, zelaudiofilters::testing::OracleSeed(7));
    for (const char* graph : {"afftdn=nr=20:nf=-30:tn=1", "afftdn=nr=20:nf=-30", "afftdn"}) {
        const Scores s = Compare(clean, noise, rate, 0, graph);
        EXPECT_GE(s.ours, s.peer) << graph;
    }
}

TEST(AdaptiveNoiseOracle, SpeechInStationaryNoiseGainsAtLeastAsMuchAsAfftdn)
{
    const int rate = 48000;
    Signal speech = Speech("The quick brown fox jumps over the lazy dog. A noise reducer keeps the voice and removes the hiss.", rate);
    ASSERT_GT(speech.size(), std::size_t(rate)) << "espeak-ng failed";
    // Compare leaves out the first second, so scoring starts where the speech does, and its
    // alignment window holds voice instead of zeros.
    Signal clean(std::size_t(rate), 0.0f);  // a second of noise alone first
    clean.insert(clean.end(), speech.begin(), speech.end());
    for (auto& v : clean) v *= 0.5f;
    for (double rms : {0.01, 0.03}) {
        const Signal noise = WhiteNoise(clean.size(), rms, 11);
        for (const char* graph : {"afftdn=nr=20:nf=-40:tn=1", "afftdn=nr=20:tn=1", "afftdn"}) {
            const Scores s = Compare(clean, noise, rate, 0, graph);
            EXPECT_GE(s.ours, s.peer) << graph << " noise rms " << rms;
        }
    }
}

}  // namespace
}  // namespace zelaudiofilters
