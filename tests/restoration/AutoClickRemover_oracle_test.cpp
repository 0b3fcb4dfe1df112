// The click remover against ffmpeg adeclick on music-like signals with single-sample clicks
// and short bursts: residual click energy, untouched clean passages and the latency.
#include <cstdio>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "RestorationOracle.h"
#include "RestorationTestSupport.h"
#include "zelaudiofilters/restoration/AutoClickRemover.h"

namespace zelaudiofilters {
namespace {

using namespace restorationtest;

// Notes of a few harmonics each, with attack and decay, overlapping like a slow melody.
Signal Music(std::size_t frames, double rate, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Signal x(frames, 0.0f);
    const double notes[] = {196.0, 220.0, 246.9, 261.6, 293.7, 329.6, 392.0, 440.0};
    const auto noteLength = static_cast<std::size_t>(0.4 * rate);
    for (std::size_t start = 0; start < frames; start += noteLength / 2) {
        const double f = notes[engine() % 8];
        for (std::size_t i = start; i < std::min(frames, start + 2 * noteLength); ++i) {
            const double t = double(i - start) / rate;
            const double envelope = std::min(1.0, t / 0.02) * std::exp(-t * 2.5);
            double v = 0.0;
            for (int h = 1; h <= 5; ++h) v += std::sin(2.0 * M_PI * f * h * t + h) / (h * h);
            x[i] += static_cast<float>(0.15 * envelope * v);
        }
    }
    return x;
}

// Single-sample clicks and bursts of 2 to 6 samples after `from`.
Signal Clicks(std::size_t frames, std::size_t from, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> amplitude(0.2, 0.7);
    Signal c(frames, 0.0f);
    for (std::size_t at = from; at + 16 < frames; at += 1500 + engine() % 3000) {
        const std::size_t length = engine() % 2 == 0 ? 1 : 2 + engine() % 5;
        for (std::size_t i = 0; i < length; ++i)
            c[at + i] = static_cast<float>((engine() % 2 ? 1.0 : -1.0) * amplitude(engine));
    }
    return c;
}

double ResidualDB(const Signal& clean, const Signal& y, std::size_t delay, std::size_t from, std::size_t to,
                  const Signal& reference)
{
    double e = 0, r = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double d = double(y[i + delay]) - clean[i];
        e += d * d;
        r += double(reference[i]) * reference[i];
    }
    return DB(e / std::max(r, 1e-30));
}

TEST(AutoClickRemoverOracle, RemovesClicksAtLeastAsWellAsAdeclick)
{
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::size_t n = std::size_t(4 * rate), cleanPart = std::size_t(rate);
        const Signal music = Music(n, rate, zelaudiofilters::testing::OracleSeed(3));
        const Signal clicks = Clicks(n, cleanPart, zelaudiofilters::testing::OracleSeed(5));
        const Signal x = Sum(music, clicks);

        auto effect = std::make_shared<AutoClickRemover>();
        HostedEffect hosted(effect);
        hosted.Prepare(static_cast<float>(rate), 1024, 1);
        const auto latency = static_cast<std::size_t>(effect->GetInitialDelay());
        const Signal y = hosted.RunMono(x, 1024);
        const Signal z = Ffmpeg(x, rate, "adeclick");
        ASSERT_EQ(z.size(), x.size()) << "ffmpeg failed";

        // Alignment of both against the clean music.
        const Signal window(music.begin() + 2 * rate, music.begin() + 3 * rate);
        EXPECT_EQ(BestLag(window, Signal(y.begin() + 2 * rate, y.begin() + 3 * rate + 4096), 4096), latency);
        const std::size_t peerLag = BestLag(window, Signal(z.begin() + 2 * rate, z.begin() + 3 * rate + 4096), 4096);

        const std::size_t end = n - 8192;
        const double ours = ResidualDB(music, y, latency, cleanPart, end, clicks);
        const double peer = ResidualDB(music, z, peerLag, cleanPart, end, clicks);
        std::printf("  %d Hz: click energy left: ours %.1f dB, adeclick %.1f dB (peer delay %zu)\n", rate, ours, peer, peerLag);
        EXPECT_LE(ours, peer);
        EXPECT_LT(ours, -30.0);
        // The clean first part passes unchanged.
        const double clean = ResidualDB(music, y, latency, 0, cleanPart - 100, music);
        std::printf("  %d Hz: clean part changed by %.1f dB\n", rate, clean);
        EXPECT_LT(clean, -60.0);
    }
}

}  // namespace
}  // namespace zelaudiofilters
