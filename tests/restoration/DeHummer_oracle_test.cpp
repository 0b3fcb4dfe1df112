// The hum remover against ffmpeg: a chain of band-reject filters of the same -3 dB widths
// (harmonic k x base over Q) on noise, and speech with hum, where both must raise the SNR.
#include <cstdio>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "RestorationOracle.h"
#include "RestorationTestSupport.h"
#include "zelaudiofilters/restoration/DeHummer.h"

namespace zelaudiofilters {
namespace {

using namespace restorationtest;

// Each width is f / q, so Q stays constant and the notch widens with k: base 60 and q 60 give 180
// Hz a width of 3 Hz at k = 3. The result is empty when no harmonic fits.
std::string BandRejectChain(float rate, float base, float q, std::uint32_t count)
{
    std::string graph;
    for (std::uint32_t k = 1; k <= std::min(count, 8u); ++k) {
        const float f = static_cast<float>(k) * base;
        if (!(f < 0.49f * rate)) continue;  // passed unchanged by ours
        char section[160];
        // Nine significant digits carry a float through text without loss, so ffmpeg filters at
        // the very frequencies and widths handed to ours.
        std::snprintf(section, sizeof section, "%sbandreject=f=%.9g:t=h:w=%.9g:r=f64", graph.empty() ? "" : ",",
                      static_cast<double>(f), static_cast<double>(f / q));
        graph += section;
    }
    return graph;
}

// A new effect and host per call, so no filter state carries over from one case to the next.
Signal RunDeHummer(const Signal& x, int rate, const DeHummer::Program& program)
{
    auto effect = std::make_shared<DeHummer>();
    HostedEffect hosted(effect);
    hosted.Prepare(static_cast<float>(rate), 1024, 1);
    effect->SetProgram(program);
    return hosted.RunMono(x, 1024);
}

TEST(DeHummerOracle, MatchesFfmpegBandRejectsOfTheSameWidth)
{
    struct Case {
        int rate;
        float base, q, gain, slope;
        std::uint32_t count;
        double limitDB;  // residual against ffmpeg, relative to the output
    };
    // The reference nulls each centre completely, while ours stops at a finite gain that the slope
    // reduces: case three cuts its harmonics by 40, 35 and 30 dB. A residual therefore remains
    // even with equal widths, and the limits allow for it.
    const Case cases[] = {
        {48000, 60, 60, -60, 50, 8, -50},
        {44100, 50, 30, -80, 20, 8, -50},
        {48000, 120, 300, -40, 25, 3, -50},
        {44100, 400, 60, -60, 50, 8, -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, base " + std::to_string(c.base));
        const Signal x = WhiteNoise(static_cast<std::size_t>(c.rate), 0.1, zelaudiofilters::testing::OracleSeed(21));
        const Signal reference = Ffmpeg(x, c.rate, BandRejectChain(static_cast<float>(c.rate), c.base, c.q, c.count));
        ASSERT_EQ(reference.size(), x.size()) << "ffmpeg failed";
        const Signal y = RunDeHummer(x, c.rate, {"", c.base, c.q, c.gain, c.slope, false, c.count});
        double e = 0, s = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double d = double(y[i]) - reference[i];
            e += d * d;
            s += double(reference[i]) * reference[i];
        }
        std::printf("  %d Hz, base %g Hz: residual against ffmpeg band rejects %.1f dB\n", c.rate, double(c.base),
                    DB(e / s));
        EXPECT_LT(DB(e / s), c.limitDB);
        // The best match must sit at lag 0, as the effect is expected to add no delay against
        // ffmpeg.
        EXPECT_EQ(BestLag(reference, y, 64), 0u);
    }
}

TEST(DeHummerOracle, SpeechWithHumComesOutCleaner)
{
    const int rate = 22050;
    const Signal speech = Speech("Hum removal must leave the voice as it was, every vowel and every consonant.", rate);
    // More than one second is needed, because the comparison below skips the first half second.
    ASSERT_GT(speech.size(), 22050u) << "espeak-ng failed";
    // 50 Hz mains hum with harmonics falling as 1/k, 10 dB below the speech.
    const std::size_t n = speech.size();
    Signal hum(n, 0.0f);
    for (int k = 1; k <= 8; ++k) hum = Sum(hum, Sine(n, rate, 50.0 * k, 1.0 / k, 0.7 * k));
    // Energy grows with the square of amplitude, hence the root; the hum ends up with a tenth of
    // the speech energy, which is 10 dB less.
    const double scale = std::sqrt(Energy(speech) / Energy(hum) / 10.0);
    for (float& v : hum) v = static_cast<float>(v * scale);
    const Signal noisy = Sum(speech, hum);
    const double input = SnrDB(speech, noisy, 0, 0, n);
    const Signal ours = RunDeHummer(noisy, rate, DeHummer::kFactoryPresets[7]);
    const Signal reference = Ffmpeg(noisy, rate, BandRejectChain(static_cast<float>(rate), 50, 60, 8));
    ASSERT_EQ(reference.size(), n) << "ffmpeg failed";
    // After the filters have settled.
    const std::size_t from = rate / 2;
    const double snr = SnrDB(speech, ours, 0, from, n), snrReference = SnrDB(speech, reference, 0, from, n);
    std::printf("  speech with hum: input %.1f dB, ours %.1f dB, ffmpeg band rejects %.1f dB\n", input, snr, snrReference);
    // The input figure covers the whole signal, the two outputs only the part after settling. Ours
    // has to gain 3 dB and may trail ffmpeg by at most 1 dB.
    EXPECT_GT(snr, input + 3.0);
    EXPECT_GT(snr, snrReference - 1.0);
}

}  // namespace
}  // namespace zelaudiofilters
