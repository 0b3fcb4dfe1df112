/*
 * Drives whole guitar effect instances through the calls a host makes and compares samples, chunk
 * bytes and settings with worked-out values. Audio tests prepare an instance for a channel count,
 * feed it noise in uneven blocks and compare the output with the input shifted by the reported
 * initial delay. Preset tests build chunks byte by byte, in the current and an older layout, and
 * check that refused ones leave the compressor amount at its start value. Settings tests read
 * converted values back from the inner processors, and the last test writes settings on one thread
 * while another reads them.
 */
#include "zelaudiofilters/creative/GuitarSuite.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::guitarsuite {
namespace {

using zelmediatypes::CreateMonoChannelLayout;
using zelmediatypes::CreateMultichannelLayout;
using zelmediatypes::CreateStereoChannelLayout;

constexpr float kRate = 44100.0f;

// Every stage starts bypassed with the mix at 100, so a test has to switch on whatever it wants to
// hear. The calling thread is registered as the main thread before the instance is built, and 8192
// is the block limit handed to the host.
std::shared_ptr<GuitarSuite> Prepared(std::size_t channels)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    auto g = std::make_shared<GuitarSuite>();
    const auto layout = channels == 1   ? CreateMonoChannelLayout()
                        : channels == 2 ? CreateStereoChannelLayout()
                                        : CreateMultichannelLayout(channels);
    zelaudiofilterhost::AudioFilterHost::Prepare(*g, kRate, 8192, layout);
    return g;
}

// All channels draw from one generator in turn, so they carry different samples and a swap between
// channels would show. The exact values depend on the standard library's normal distribution, so
// tests compare output with input and hold no recorded samples.
std::vector<std::vector<float>> Noise(std::size_t channels, std::size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
    for (auto& plane : x)
        for (auto& v : plane) v = normal(random);
    return x;
}

// Runs the effect over the signal in blocks of the given sizes (cycled), separate buffers.
std::vector<std::vector<float>> RunBlocks(GuitarSuite& g, const std::vector<std::vector<float>>& input,
                                    const std::vector<int>& blocks)
{
    // The input needs at least one channel, and every channel the length of the first.
    const std::size_t channels = input.size(), frames = input[0].size();
    std::vector<std::vector<float>> output(channels, std::vector<float>(frames, 0.0f));
    std::vector<float*> in(channels), out(channels);
    std::size_t k = 0;
    for (std::size_t done = 0; done < frames; ++k) {
        // The last block is cut to what is left: 12000 frames in blocks of 700 give 17 full blocks
        // and one of 100. Sizes must be positive for the loop to advance.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(blocks[k % blocks.size()]), frames - done);
        for (std::size_t c = 0; c < channels; ++c) {
            // Process takes non-const pointers, hence the cast. Tests compare against the input
            // afterwards, so it has to come back unwritten.
            in[c] = const_cast<float*>(input[c].data()) + done;
            out[c] = output[c].data() + done;
        }
        SilenceFlags flags;
        g.Process(in.data(), out.data(), static_cast<int>(n), SilenceFlags{}, flags);
        done += n;
    }
    return output;
}

// Leaves out the frames before from, where delay and settling would lower the result. from must be
// below the length, since the mean divides by the number of samples left.
double Rms(const std::vector<float>& x, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// With every stage bypassed the wet and dry paths carry the same signal, and half of each adds up
// to the exact sample only when both are delayed alike. An offset of one sample would average
// neighbours and break the equality.
TEST(GuitarSuite, BypassedChainAtMixFiftyIsTheInputDelayedBitExact)
{
    auto g = Prepared(2);
    g->SetDSPParameter(GuitarSuite::kMix, 50.0f);
    const std::size_t latency = static_cast<std::size_t>(g->GetInitialDelay());
    // A latency of zero would let the alignment checks below pass without testing any delay.
    ASSERT_GT(latency, 0u);
    EXPECT_EQ(latency, g->GetCompressor().GetLatency());
    const auto input = Noise(2, 30000, 1);
    // Blocks beyond the planes' 8192 frames go through in pieces.
    const auto output = RunBlocks(*g, input, {1, 511, 10000, 64, 8192, 3});
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < latency; ++i) ASSERT_EQ(output[c][i], 0.0f);
        for (std::size_t i = latency; i < input[c].size(); ++i) ASSERT_EQ(output[c][i], input[c][i - latency]) << i;
    }
}

TEST(GuitarSuite, MixZeroIsTheDryInputDelayedWhateverRuns)
{
    auto g = Prepared(2);
    // The fifth number is the mix, here 0, and the four false flags are the bypasses, so
    // compressor, filter, distortion and box all run while none of them may be heard.
    const GuitarSuite::Program everything{"", 80, 900, 60, 70, 0, false, false, false, false, 1, 2, 0, 7};
    g->SetDSPProgram(everything);
    const std::size_t latency = static_cast<std::size_t>(g->GetInitialDelay());
    const auto input = Noise(2, 12000, 2);
    const auto output = RunBlocks(*g, input, {700});
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = latency; i < input[c].size(); ++i) ASSERT_EQ(output[c][i], input[c][i - latency]);
}

TEST(GuitarSuite, EveryModelGivesFiniteAudibleOutput)
{
    auto g = Prepared(2);
    const auto input = Noise(2, 8192, 4);
    // A failing ASSERT leaves only this lambda, so the remaining models are still checked. One
    // instance serves them all, so each model takes over while the chain still holds state from
    // the one before.
    const auto check = [&](const char* what, int choice) {
        const auto output = RunBlocks(*g, input, {512});
        for (const auto& plane : output) {
            for (float v : plane) ASSERT_TRUE(std::isfinite(v)) << what << " " << choice;
            EXPECT_GT(Rms(plane, 2048), 1e-3) << what << " " << choice;
        }
    };
    // The flags stand for compressor, filter, distortion and box in that order; true bypasses, so
    // the filter runs alone here.
    g->SetDSPProgram({"", 50, 1000, 50, 50, 100, true, false, true, true, 0, 0, 0, 0});
    for (int filter = 0; filter <= 6; ++filter)
        for (int type = 0; type <= 2; ++type) {
            g->SetDSPParameter(GuitarSuite::kFilter, static_cast<float>(filter));
            g->SetDSPParameter(GuitarSuite::kFilterType, static_cast<float>(type));
            // The printed number joins both choices: filter 5 with type 1 reads 16, and dividing
            // by 3 gives back 5, remainder 1.
            check("filter", filter * 3 + type);
        }
    g->SetDSPProgram({"", 50, 1000, 50, 50, 100, true, true, false, true, 0, 0, 0, 0});
    for (int dist = 0; dist <= 2; ++dist) {
        g->SetDSPParameter(GuitarSuite::kDistType, static_cast<float>(dist));
        check("distortion", dist);
    }
    g->SetDSPProgram({"", 50, 1000, 50, 50, 100, false, true, true, false, 0, 0, 0, 0});
    for (int box = 0; box < 15; ++box) {
        g->SetDSPParameter(GuitarSuite::kBoxModel, static_cast<float>(box));
        check("box", box);
    }
}

TEST(GuitarSuite, ChunkOfBigAndDumb)
{
    auto g = std::make_shared<GuitarSuite>();  // suspended: the program applies at once
    g->SetFactoryPreset(0);
    PresetData data;
    ASSERT_TRUE(g->SaveChunkData(data));
    // Eight fixed bytes, then the parameter count 13 and the chunk version 1, each as four bytes
    // with the low byte first.
    const std::uint8_t head[] = {0x13, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 13, 0, 0, 0, 1, 0, 0, 0};
    const float floats[] = {70.4f, 1000.0f, 20.0f, 72.2f, 100.0f};
    const std::uint8_t bools[] = {0, 1, 0, 0};
    const std::uint32_t words[] = {0, 1, 0, 4};
    std::vector<std::uint8_t> expected(head, head + sizeof head);
    for (float f : floats) {
        std::uint8_t b[4];
        std::memcpy(b, &f, 4);
        expected.insert(expected.end(), b, b + 4);
    }
    expected.insert(expected.end(), bools, bools + 4);
    for (std::uint32_t w : words)
        for (int k = 0; k < 4; ++k) expected.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    // 16 bytes of head, five floats (20), four one-byte bypass flags and four 32-bit choices (16)
    // make 56.
    ASSERT_EQ(expected.size(), 56u);
    const auto& chunk = data.GetChunkData();
    EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin(), chunk.end()), expected);
    EXPECT_EQ(data.GetPresetType(), 1);
    EXPECT_EQ(data.GetVersion(), 2.0f);
}

TEST(GuitarSuite, ChunkEncodingAndRefusals)
{
    auto g = std::make_shared<GuitarSuite>();
    // UI values as the host might leave them: a bypass of exactly 0.5 and one just below,
    // and a filter choice of 6.9.
    g->SetDSPProgram({"", 10, 500, 30, 40, 60, false, false, false, false, 0, 0, 0, 0});
    g->SetDSPParameter(GuitarSuite::kBypassCompressor, 0.5f);
    g->SetDSPParameter(GuitarSuite::kBypassFilter, 0.49f);
    g->SetDSPParameter(GuitarSuite::kFilter, 6.9f);
    g->OnUITimerTick();
    // Reading back gives the settled form and not the number written: a switch becomes 1 from 0.5
    // upwards and 0 below, and a choice loses its fraction, so 6.9 becomes 6.
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kBypassCompressor), 1.0f);
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kBypassFilter), 0.0f);
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kFilter), 6.0f);

    PresetData saved;
    ASSERT_TRUE(g->SaveChunkData(saved));
    auto h = std::make_shared<GuitarSuite>();
    ASSERT_TRUE(h->LoadChunkData(saved));
    for (int i = 0; i < GuitarSuite::kParameterCount; ++i)
        EXPECT_EQ(h->GetDSPParameter(i), g->GetDSPParameter(i)) << i;
    // Filter choice 6 arrives as vowel mode 4, which shows that loading reaches the model as well
    // as the readable settings.
    EXPECT_EQ(h->GetTalkBox().GetVowelMode(), 4u);

    // Damages one byte of an otherwise valid chunk. The saved compressor amount is 10 and a new
    // instance starts at 50, so reading 50 shows that the value was not taken over.
    const auto refused = [&](std::size_t offset, std::uint8_t value) {
        auto bytes = saved.GetChunkData();
        bytes[offset] = value;
        PresetData bad;
        bad.SetChunkData(bytes.data(), bytes.size());
        auto fresh = std::make_shared<GuitarSuite>();
        EXPECT_FALSE(fresh->LoadChunkData(bad));
        EXPECT_EQ(fresh->GetDSPParameter(GuitarSuite::kCompAmount), 50.0f);
    };
    refused(12, 2);   // chunk version 2
    refused(8, 12);   // count 12

    auto truncated = saved.GetChunkData();
    // 40 bytes end exactly after the floats and flags, before the four choices. The reader runs
    // out only after values it could already read, so this catches settings applied before the
    // whole chunk has been parsed.
    truncated.resize(40);
    PresetData shortChunk;
    shortChunk.SetChunkData(truncated.data(), truncated.size());
    auto fresh = std::make_shared<GuitarSuite>();
    // Running out of bytes throws, whereas a wrong count or version returns false. Going through
    // the host's LoadSettings, the same chunk gives a plain false.
    EXPECT_THROW(fresh->LoadChunkData(shortChunk), std::domain_error);
    EXPECT_FALSE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*fresh, shortChunk));
    EXPECT_EQ(fresh->GetDSPParameter(GuitarSuite::kCompAmount), 50.0f);
}

TEST(GuitarSuite, LegacyChunkAndItsShortForm)
{
    // The older layout: u64 payload length, 8 unread bytes, the payload (values at 16), a tail.
    const auto legacy = [](std::size_t valueBytes) {
        std::vector<std::uint8_t> payload(16, 0);
        const float floats[] = {61.1f, 674.0f, 100.0f, 59.3f, 50.0f};
        for (float f : floats) {
            std::uint8_t b[4];
            std::memcpy(b, &f, 4);
            payload.insert(payload.end(), b, b + 4);
        }
        const std::uint8_t rest[] = {0, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
        payload.insert(payload.end(), rest, rest + sizeof rest);
        // A full set of values is 40 bytes: 20 of floats, 4 flags and 16 of choices. Asking for 39
        // cuts the last byte of the box choice. The length field is computed after the cut, so it
        // still agrees with the payload and only the values fall short.
        payload.resize(16 + valueBytes);
        std::vector<std::uint8_t> chunk(16, 0);
        const std::uint64_t length = payload.size();
        for (int k = 0; k < 8; ++k) chunk[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * k));
        chunk.insert(chunk.end(), payload.begin(), payload.end());
        chunk.push_back(0);
        PresetData data;
        data.SetChunkData(chunk.data(), chunk.size());
        return data;
    };
    auto g = std::make_shared<GuitarSuite>();
    ASSERT_TRUE(g->LoadChunkData(legacy(40)));
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kCompAmount), 61.1f);
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kBypassDistortion), 1.0f);
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kFilter), 2.0f);
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kBoxModel), 3.0f);
    auto h = std::make_shared<GuitarSuite>();
    EXPECT_FALSE(h->LoadChunkData(legacy(39)));
    EXPECT_EQ(h->GetDSPParameter(GuitarSuite::kCompAmount), 50.0f);
}

TEST(GuitarSuite, StartStateAndSettersReachEveryModel)
{
    auto g = std::make_shared<GuitarSuite>();
    const float start[] = {50, 1000, 20, 0, 100, 1, 1, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < GuitarSuite::kParameterCount; ++i) EXPECT_EQ(g->GetDSPParameter(i), start[i]) << i;
    // 13 is one past the last parameter. Indices outside the range read as 0, and the writes below
    // must have no effect.
    EXPECT_EQ(g->GetDSPParameter(13), 0.0f);
    EXPECT_EQ(g->GetDSPParameter(-1), 0.0f);
    g->SetDSPParameter(-1, 7.0f);
    g->SetDSPParameter(13, 7.0f);

    // Filter settings change all three filter models while the filter is bypassed.
    g->SetDSPParameter(GuitarSuite::kFilterFreq, 2500.0f);
    g->SetDSPParameter(GuitarSuite::kFilterResonance, 40.0f);
    g->SetDSPParameter(GuitarSuite::kFilterType, 2.0f);
    EXPECT_EQ(g->GetRetro().GetCutoff(), 2500.0f);
    EXPECT_EQ(g->GetRez().GetCutoff(), 2500.0f);
    EXPECT_EQ(g->GetTalkBox().GetCutoff(), 2500.0f);
    // The resonance setting is a percentage and the model takes a fraction, so 40 becomes 0.4.
    EXPECT_FLOAT_EQ(g->GetTalkBox().GetResonance(), 0.4f);
    EXPECT_EQ(g->GetRetro().GetMode(), 2u);
    EXPECT_EQ(g->GetRez().GetMode(), 2u);
    EXPECT_EQ(g->GetTalkBox().GetFilterMode(), 2u);

    // Rez, then choice 4, runs the talk box on vowel I.
    g->SetDSPParameter(GuitarSuite::kFilter, 1.0f);
    g->SetDSPParameter(GuitarSuite::kFilter, 4.0f);
    // The vowel is the filter choice less 2, so 4 gives mode 2.
    EXPECT_EQ(g->GetTalkBox().GetVowelMode(), 2u);

    // One amount drives several compressor settings at once; these are the values at the top of
    // its range.
    g->SetDSPParameter(GuitarSuite::kCompAmount, 100.0f);
    EXPECT_EQ(g->GetCompressor().GetThreshold(), -30.0f);
    EXPECT_EQ(g->GetCompressor().GetRatio(), 5.0f);
    EXPECT_EQ(g->GetCompressor().GetOutputGain(), 5.0f);
    EXPECT_EQ(g->GetCompressor().GetAttack(), 20.0f);
    // All three distortion models follow the amount, whichever one is selected, each with its own
    // scaling.
    g->SetDSPParameter(GuitarSuite::kDistAmount, 100.0f);
    EXPECT_EQ(g->GetGarageFuzz().GetOverdrive(), 6.0f);
    EXPECT_FLOAT_EQ(g->GetSmoothOverdrive().GetInputGain(), 10.0f);
    EXPECT_FLOAT_EQ(g->GetStraightFuzz().GetTrash(), 0.7f);
    EXPECT_EQ(g->GetStraightFuzz().GetOutputGain(), -5.0f);

    // A damaged value leaves numeric settings as they were.
    g->SetDSPParameter(GuitarSuite::kMix, std::nanf(""));
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kMix), 100.0f);

    EXPECT_EQ(g->GetNumFactoryPresets(), 18);
    EXPECT_EQ(g->GetFactoryPresetName(17), L"Spasm");
    EXPECT_TRUE(g->GetFactoryPresetName(18).empty());
    EXPECT_TRUE(g->GetFactoryPresetName(-1).empty());
    g->SetFactoryPreset(18);
    g->SetFactoryPreset(-1);
    // Still the 100 written above, so neither preset number outside 0 to 17 changed it.
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kCompAmount), 100.0f);
    EXPECT_TRUE(g->ValidatePresetVersion(2.0f));
    EXPECT_FALSE(g->ValidatePresetVersion(2.5f));
}

TEST(GuitarSuite, ChannelLayoutsReachTheProcessorsAndAlignEveryChannel)
{
    auto mono = Prepared(1);
    EXPECT_EQ(mono->GetCompressor().GetNumChannels(), 1u);
    EXPECT_EQ(mono->GetBoxModeler().GetNumChannels(), 1u);

    // Six channels: the processors take the stereo layout; with the compressor running and
    // the rest bypassed at mix 100, the channels it does not cover are still delayed alike.
    auto g = Prepared(6);
    EXPECT_EQ(g->GetCompressor().GetNumChannels(), 2u);
    EXPECT_EQ(g->GetStraightFuzz().GetNumChannels(), 2u);
    g->SetDSPParameter(GuitarSuite::kBypassCompressor, 0.0f);
    const std::size_t latency = static_cast<std::size_t>(g->GetInitialDelay());
    const auto input = Noise(6, 4000, 3);
    const auto output = RunBlocks(*g, input, {256});
    // Channels 0 and 1 pass through the running compressor and are left out; 2 to 5 must match
    // exactly.
    for (std::size_t c = 2; c < 6; ++c)
        for (std::size_t i = latency; i < input[c].size(); ++i) ASSERT_EQ(output[c][i], input[c][i - latency]);
}

// A channel flagged silent runs on zeros: its output is the tail of what came before, the
// same however the host cuts and flags its blocks, and it is no longer marked silent.
TEST(GuitarSuite, SilentChannelsRunOnZeros)
{
    auto g = Prepared(2);
    g->SetDSPParameter(GuitarSuite::kMix, 50.0f);
    const std::size_t latency = static_cast<std::size_t>(g->GetInitialDelay());
    std::vector<float> left(256, 0.25f), right(256, 0.25f), outLeft(256, 9.0f), outRight(256, 9.0f);
    float* in[] = {left.data(), right.data()};
    float* out[] = {outLeft.data(), outRight.data()};
    SilenceFlags outFlags;
    g->Process(in, out, 256, SilenceFlags{}, outFlags);
    std::fill(right.begin(), right.end(), 0.0f);
    SilenceFlags flags;
    flags.Set(1);
    // The instance has only channels 0 and 1, so flag 5 belongs to no processed channel and must
    // come out as it went in.
    flags.Set(5);
    g->Process(in, out, 256, flags, outFlags);
    EXPECT_FALSE(outFlags.IsSet(1));
    EXPECT_TRUE(outFlags.IsSet(5));
    // The first block put 0.25 into the delay, so the flagged block opens with latency samples of
    // it and then turns to zero. Skipping the silent channel would leave the first block's output
    // here, which has these two values the other way round.
    EXPECT_EQ(outRight[latency - 1], 0.25f);
    EXPECT_EQ(outRight[latency], 0.0f);
    EXPECT_EQ(outLeft[200], 0.25f);
}

}  // namespace
}  // namespace zelaudiofilters::guitarsuite

namespace zelaudiofilters::guitarsuite {
namespace {

// Automation writes the settings on the processing thread while the user-interface timer reads
// them back on the main thread; the thread checker sees any value that is not atomic.
TEST(GuitarSuiteThreading, SettingsReadBackWhileAutomationWritesThem)
{
    auto g = Prepared(2);
    std::atomic<bool> done{false};
    std::thread automation([&] {
        for (int round = 0; round < 200; ++round)
            for (int i = 0; i < GuitarSuite::kParameterCount; ++i) g->SetDSPParameter(i, static_cast<float>(round % 3));
        done.store(true);
    });
    float sum = 0.0f;
    // Runs until the writer has finished, possibly without a single pass. The sum only gives the
    // reads a use; each value written is 0, 1 or 2, so it stays finite.
    while (!done.load())
        for (int i = 0; i < GuitarSuite::kParameterCount; ++i) sum += g->GetDSPParameter(i);
    // Joining first makes the final read see the last round's writes.
    automation.join();
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(g->GetDSPParameter(GuitarSuite::kMix), 1.0f);  // the last round wrote 199 % 3
}

}  // namespace
}  // namespace zelaudiofilters::guitarsuite
