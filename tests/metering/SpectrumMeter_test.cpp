/*
 * Checks a spectrum meter effect from its parameters through to its analyser: the values it starts
 * with, the chunk it saves and loads, and audio that passes through while being measured. Settings
 * have two sides here: GetParameter gives the value the UI sees at once, while GetDSPParameter and
 * the analyser's getters are read once Pump has run the queued messages. Each test gets a new
 * fixture with its own host and effect, so no parameter values carry over from one test to the
 * next.
 */
#include "zelaudiofilters/metering/SpectrumMeter.h"

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/creative/CreativeEffectChecks.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/framework/MeterMessages.h"

namespace zelaudiofilters::spectrummeter {
namespace {

using testing::Bytes;
using testing::ChunkOf;
using testing::PutF32;
using testing::PutU32;
using testing::Saved;

class SpectrumMeterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
    }
    // Pumps the posted messages (parameter and program changes, meter messages).
    void Pump()
    {
        // Process-thread messages run first, so that whatever they post back to the main thread is
        // still delivered within the same call.
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
    }
    // Undoes the normalisation of the UI-side value, so tests can compare in plain units such as
    // 1000 rather than a 0 to 1 position.
    float Plain(int index) { return effect->GetParameterInfo(index)->FromNormalized(effect->GetParameter(index)); }
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<SpectrumMeter> effect = std::make_shared<SpectrumMeter>();
};

TEST_F(SpectrumMeterTest, ConstructedStateAndTheFactoryPreset)
{
    // In parameter order, the same order the chunk uses. The table needs one entry for each index
    // below kParameterCount, so a new parameter needs a new entry here as well.
    const float constructed[] = {3, 0, 4, 5, 0, 0, 1000, 0, 1, 1};
    for (int i = 0; i < SpectrumMeter::kParameterCount; ++i) EXPECT_FLOAT_EQ(Plain(i), constructed[i]) << i;
    const auto meter = effect->GetSpectrumMeter();
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->GetFFTBlockSize(), 4096u);
    EXPECT_EQ(effect->GetFactoryPresetName(0), L"(Default)");
    EXPECT_EQ(effect->GetFactoryPresetName(1), L"");
    effect->Resume();  // from here changes travel as messages
    // Index 1 has an empty name and is not a preset: selecting it must leave the phase flip as
    // constructed. Index 0 then turns the flip on, so the default preset differs from the
    // constructed state in this value.
    effect->SetFactoryPreset(1);
    Pump();
    EXPECT_FALSE(meter->GetFlipChannelPhase());
    effect->SetFactoryPreset(0);
    EXPECT_EQ(Plain(SpectrumMeter::kFlipChannelPhase), 1.0f);  // the UI value at once
    EXPECT_FALSE(meter->GetFlipChannelPhase());
    Pump();                                                     // the analyser with the message
    EXPECT_TRUE(meter->GetFlipChannelPhase());
    EXPECT_EQ(effect->GetPresetMagic(), 0x448093u);
    EXPECT_TRUE(effect->ValidatePresetVersion(1.0f));
    EXPECT_FALSE(effect->ValidatePresetVersion(1.01f));
}

TEST_F(SpectrumMeterTest, ParametersTruncateIntoTheAnalyser)
{
    // Two changes are queued before one pump, and the later one must win. 1.9 has to become 1,
    // which is 1024 points; rounding would give 2 instead.
    effect->SetParameter(SpectrumMeter::kFFTSize, effect->GetParameterInfo(0)->ToNormalized(3.9f));
    effect->SetParameter(SpectrumMeter::kFFTSize, effect->GetParameterInfo(0)->ToNormalized(1.9f));
    effect->SetParameter(SpectrumMeter::kSpectrumType, 1.0f);
    effect->SetParameter(SpectrumMeter::kPeakHoldTime, 0.5f);
    Pump();
    const auto meter = effect->GetSpectrumMeter();
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->GetFFTSize(), dsp::spectrummeter::kFFTSize1024);
    EXPECT_EQ(meter->GetSpectrumType(), dsp::spectrummeter::kSpectrumTypePower);
    // The hold time keeps its fraction, unlike the choice parameters above: half of the normalised
    // range arrives as 2500.5.
    EXPECT_NEAR(effect->GetDSPParameter(SpectrumMeter::kPeakHoldTime), 2500.5f, 1e-2f);
}

TEST_F(SpectrumMeterTest, ChunkIsThirtySixBytesAndRoundTrips)
{
    // Layout: count and version (8 bytes), five 32-bit values (20), the flip byte at offset 28, a
    // float at 29 to 32 and three single-byte switches, 36 bytes in all. The float is not aligned
    // to four bytes, so it has to be copied out rather than read through a float pointer.
    Bytes bytes = Saved(*effect);
    Bytes expected;
    PutU32(expected, 10);
    PutU32(expected, 1);
    for (std::uint32_t v : {3u, 0u, 4u, 5u, 0u}) PutU32(expected, v);
    expected.push_back(0);  // flip phase off after construction
    PutF32(expected, 1000.0f);
    for (int v : {0, 1, 1}) expected.push_back(static_cast<std::uint8_t>(v));
    EXPECT_EQ(bytes, expected);

    // Another setting through a chunk: version 0 loads, the values arrive.
    Bytes other;
    PutU32(other, 10);
    PutU32(other, 0);
    for (std::uint32_t v : {1u, 2u, 3u, 2u, 4u}) PutU32(other, v);
    other.push_back(7);  // any non-zero byte is on
    PutF32(other, 250.0f);
    for (int v : {1, 0, 0}) other.push_back(static_cast<std::uint8_t>(v));
    ASSERT_TRUE(effect->LoadChunkData(ChunkOf(other)));
    Pump();
    const float loaded[] = {1, 2, 3, 2, 4, 1, 250, 1, 0, 0};
    for (int i = 0; i < SpectrumMeter::kParameterCount; ++i) EXPECT_FLOAT_EQ(effect->GetDSPParameter(i), loaded[i]) << i;
    // Saving writes the current form, not the bytes that were loaded. Offset 4 is the low byte of
    // the little-endian version, and the 7 at offset 28 comes back as 1.
    other[4] = 1;  // saved as version 1, the flip byte as 1
    other[28] = 1;
    EXPECT_EQ(Saved(*effect), other);

    // A header of the given count and version followed by the rest of a saved chunk.
    const auto withHeader = [&expected](std::uint32_t count, std::uint32_t version, std::size_t size) {
        Bytes b;
        PutU32(b, count);
        PutU32(b, version);
        // size is the length of the whole chunk including the new 8-byte header, so 36 gives a
        // complete body and 35 drops the last switch.
        b.insert(b.end(), expected.begin() + 8, expected.begin() + static_cast<long>(size));
        return b;
    };
    // One fault per case: a version above 1, a count other than 10, a body one byte short, and
    // data too short to hold the header.
    for (const Bytes& refused : {withHeader(10, 2, 36), withHeader(9, 1, 36), withHeader(10, 1, 35), Bytes(7, 0)}) {
        EXPECT_FALSE(effect->LoadChunkData(ChunkOf(refused)));
        Pump();
        // The refused bodies carry a hold time of 1000, so finding 250 still in place shows that
        // nothing from them was applied.
        EXPECT_FLOAT_EQ(effect->GetDSPParameter(SpectrumMeter::kPeakHoldTime), 250.0f);
    }
}

TEST_F(SpectrumMeterTest, PassesAudioAndFeedsTheAnalyserThroughItsMessage)
{
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, 48000.0f, 1024, zelmediatypes::CreateStereoChannelLayout());
    effect->SetParameter(SpectrumMeter::kFFTSize, 0.0f);  // 512 points
    auto message = std::make_shared<SpectrumMeterMessage>(effect->GetSpectrumMeter());
    float peakDb = -1000.0f;
    unsigned peakBin = 0;
    auto connection = message->ConnectMeterDataChanged(
        [&](unsigned, const zel::Vector<float>& bands, unsigned count, dsp::spectrummeter::SpectrumType, bool ok) {
            // Reports without valid data are skipped. The maximum restarts on each valid report,
            // so after the loop the two variables describe the latest spectrum, not the loudest
            // one seen.
            if (!ok) return;
            peakDb = -1000.0f;
            for (unsigned k = 0; k < count; ++k)
                if (bands[k] > peakDb) peakDb = bands[k], peakBin = k;
        });
    effect->Post(message);
    // The outputs start at 9, a value found in neither input, so a sample the effect fails to
    // write shows up in the comparison.
    std::vector<float> left(1024), right(1024, 0.25f), outLeft(1024, 9.0f), outRight(1024, 9.0f);
    for (int block = 0; block < 4; ++block) {
        // The phase counts from the first block, which keeps the sine continuous across block
        // edges; a jump there would spread energy into other bins.
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(block * 1024 + static_cast<int>(i)) / 48000.0));
        float* in[2] = {left.data(), right.data()};
        float* out[2] = {outLeft.data(), outRight.data()};
        SilenceFlags outFlags;
        SilenceFlags inFlags;
        inFlags.Set(1);  // right is marked silent: still copied, and the flag passes on
        host.ProcessBlock(*effect, in, out, 1024, inFlags, outFlags);
        EXPECT_EQ(outFlags, inFlags);
        EXPECT_EQ(outLeft, left);
        EXPECT_EQ(outRight, right);
        host.RunMainThreadMessages();
    }
    // The bins are 93.75 Hz apart and 3000 / 93.75 is exactly 32, so the tone sits on a bin centre
    // and its level can be held to 0.05 dB.
    EXPECT_EQ(peakBin, 32u);  // 3 kHz at 48000 / 512 Hz per bin
    // The analyser reads the channels' mix (L - R) / 2 with the phase flip on; the right
    // channel is flagged silent, so the mix is the 0.5 sine halved: 20 log10(0.25) dB.
    EXPECT_NEAR(peakDb, 20.0f * std::log10(0.25f), 0.05f);
}

}  // namespace
}  // namespace zelaudiofilters::spectrummeter
