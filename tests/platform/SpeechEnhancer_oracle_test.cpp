// The speech enhancer against ffmpeg's FFT denoiser (afftdn) on the same noisy speech.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "platform/SpeechEnhancerSignals.h"
#include "restoration/RestorationOracle.h"

namespace dsp::speech {
namespace {

// Compares gains in SNR, output minus input, rather than absolute SNR, for four noise mixes and
// two ffmpeg filter graphs each.
TEST(SpeechEnhancerOracle, ImprovesTheSnrAtLeastAsMuchAsFfmpegAfftdn)
{
    const auto clean = test::Speech(
        "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
        "It is easy to tell the depth of a well. These days a chicken leg is a rare dish.");
    // Speech returns an empty vector on failure, so requiring more than 64000 samples (four
    // seconds) stops the test before Mix divides by a noise power of zero.
    ASSERT_GT(clean.size(), std::size_t(4 * test::kRate)) << "espeak-ng failed";
    const auto reference = test::Upsample3(clean);
    struct Case {
        bool pink;
        double snr;
    };
    for (const Case c : {Case{true, 0.0}, Case{true, 5.0}, Case{true, 10.0}, Case{false, 5.0}}) {
        const char* name = c.pink ? "pink" : "white";
        const auto noise = c.pink ? test::PinkNoise(clean.size(), zelaudiofilters::testing::OracleSeed(3))
                              : test::WhiteNoise(clean.size(), zelaudiofilters::testing::OracleSeed(3));
        const auto noisy = test::Mix(clean, noise, c.snr);
        const auto noisy48 = test::Upsample3(noisy);
        // Both terms use the same 48 kHz reference, so the difference shows what enhancement adds
        // over plain upsampling.
        const double ours = test::SnrDB(reference, test::EnhanceInChunks(noisy)) - test::SnrDB(reference, noisy48);
        // The default denoiser (the one compared in timing) and one told these mixes' noise floor.
        for (const std::string graph : {"afftdn", "afftdn=nf=-30:tn=1"}) {
            auto theirs48 = zelaudiofilters::restorationtest::Ffmpeg(noisy48, 48000, graph);
            ASSERT_EQ(theirs48.size(), noisy48.size()) << graph;
            // SnrDB subtracts sample by sample, so an uncorrected shift would count as error and
            // understate ffmpeg's result.
            const std::size_t delay = zelaudiofilters::restorationtest::DelayOf(theirs48, noisy48, 4800);
            theirs48.erase(theirs48.begin(), theirs48.begin() + static_cast<std::ptrdiff_t>(delay));
            // Removing the delay shortens ffmpeg's output; cutting the reference to match makes
            // both SNRs below cover the same span.
            const std::vector<float> shortened(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(theirs48.size()));
            const double theirs = test::SnrDB(shortened, theirs48) - test::SnrDB(shortened, noisy48);
            // The margin is 3 dB: if ffmpeg gains 4 dB, ours must gain at least 7.
            EXPECT_GE(ours, theirs + 3.0) << name << " noise at " << c.snr << " dB, " << graph << " (delay " << delay
                                          << "): " << ours << " against " << theirs << " dB";
        }
    }
}

}  // namespace
}  // namespace dsp::speech
