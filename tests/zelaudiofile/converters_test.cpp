/*
 * Checks the sample converters against hand-worked or separately computed values, and
 * VisitWaveFileSamples against small float WAVE files in memory. The converters take a count and a
 * stride, so the tests vary both, with neighbour channels holding values that would show a wrong
 * read. Comparisons are exact, without a tolerance, because the expected values can be represented
 * as floats. The visitor tests write a file with PutFloatWave and record what the callback
 * receives, block by block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "WaveBytes.h"
#include "zelaudiofile/SampleConverters.h"
#include "zelaudiofile/VisitWaveFileSamples.h"
#include "zelaudiofile/WaveFile.h"

namespace zelaudiofile {
namespace {

using namespace testing;

// Copies the values in the machine's own byte order. The element type is spelled out at the call,
// since it sets the width of each sample.
template <class T>
std::vector<std::uint8_t> Bytes(std::initializer_list<T> values)
{
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// Each integer format is divided by 2 to the power of its bits less one, so the most negative code
// gives exactly -1 and the largest stays just below 1.
TEST(SampleConverters, ExactValues)
{
    struct Case {
        const char* name;
        SampleConverter convert;
        std::vector<std::uint8_t> bytes;
        std::vector<float> expected;
    };
    // The 8-bit input is unsigned around 128: (255 - 128) / 128 = 0.9921875. The 24-bit input is
    // little-endian, so FF FF 7F is 8388607. In the 24-range case 4194304 / 8388608 = 0.5. The
    // float and double inputs keep -3 and -2, as nothing is clamped on the way in.
    const std::vector<Case> cases = {
        {"int8", ConvertInt8ToFloat, {128, 0, 255}, {0.0f, -1.0f, 0.9921875f}},
        {"int16", ConvertInt16ToFloat, Bytes<std::int16_t>({0, -32768, 32767}), {0.0f, -1.0f, 32767.0f / 32768.0f}},
        {"int24", ConvertInt24ToFloat, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF},
         {8388607.0f / 8388608.0f, -1.0f, -1.0f / 8388608.0f}},
        {"int32", ConvertInt32ToFloat, Bytes<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 1 << 30}),
         {-1.0f, 0.5f}},
        {"float", CopyFloat, Bytes<float>({0.25f, -3.0f}), {0.25f, -3.0f}},
        {"16-range", ConvertFloat16RangeToFloat, Bytes<float>({16384.0f, -32768.0f}), {0.5f, -1.0f}},
        {"24-range", ConvertFloat24RangeToFloat, Bytes<float>({4194304.0f}), {0.5f}},
        {"int64", ConvertInt64ToFloat, Bytes<std::int64_t>({std::numeric_limits<std::int64_t>::min(), 1ll << 61}),
         {-1.0f, 0.25f}},
        {"double", ConvertDoubleToFloat, Bytes<double>({0.1, -2.0}), {0.1f, -2.0f}},
    };
    for (const auto& c : cases) {
        std::vector<float> out(c.expected.size());
        c.convert(c.bytes.data(), out.data(), static_cast<std::uint32_t>(out.size()), 1);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(SampleConverters, StrideSelectsOneChannel)
{
    // The second channel is -1 throughout, so a converter that ignored the stride would return -1
    // / 32768 in out[1]. The stride counts samples, not bytes.
    const auto bytes = Bytes<std::int16_t>({1 << 14, -1, -(1 << 14), -1, 1 << 13, -1});
    float out[3];
    ConvertInt16ToFloat(bytes.data(), out, 3, 2);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 0.25f);
    const std::uint8_t b24[] = {1, 2, 3, 0, 0, 0x40, 4, 5, 6, 0, 0, 0xC0};
    // Starting 3 bytes in selects the second channel. Its samples are 0x400000 and 0xC00000, that
    // is 0.5 and -0.5.
    ConvertInt24ToFloat(b24 + 3, out, 2, 2);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
}

TEST(SampleConverters, RawSwapsAndSignFlip)
{
    // Zeroed so that the byte a swap leaves alone reads back as 0 and not as the source's 0x9A.
    // The count given to the raw converters is in bytes.
    std::uint8_t out[8] = {};
    const std::uint8_t b16[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    ByteSwap16(b16, out, 5, 1);  // the odd trailing byte is left alone
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56, 0}));
    const std::uint8_t b24[] = {1, 2, 3, 4, 5, 6};
    ByteSwap24(b24, out, 6, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
    std::uint8_t b32[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteSwap32(b32, b32, 8, 1);  // in place
    EXPECT_EQ(std::vector<std::uint8_t>(b32, b32 + 8), (std::vector<std::uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
    std::uint32_t strided[4] = {};
    const std::uint8_t two[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Here the stride applies to the output, in 32-bit units: the packed source fills slots 0 and
    // 2. Bytes 1, 2, 3, 4 become 4, 3, 2, 1 in memory, which a little-endian machine reads as
    // 0x01020304.
    ByteSwap32(two, strided, 8, 2);
    EXPECT_EQ(strided[0], 0x01020304u);
    EXPECT_EQ(strided[2], 0x05060708u);
    const std::uint8_t s8[] = {0, 0x80, 0x7F};
    // Adding 128 turns signed bytes into the unsigned form that ConvertInt8ToFloat takes: 0
    // becomes 128, 0x80 becomes 0 and 0x7F becomes 255.
    FlipInt8Sign(s8, out, 3, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{128, 0, 255}));
}

TEST(SampleConverters, InterleaveClampsOutsideValues)
{
    const float in[] = {0.5f, 2.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
    std::int32_t i32[8];
    // With stride 2 the results land in the even slots. The odd ones are never set, so they must
    // not be read. Out-of-range input goes to the nearest limit, and NaN becomes 0.
    InterleaveFloatToInt32(in, i32, 4, 2);
    EXPECT_EQ(i32[0], 1 << 30);
    EXPECT_EQ(i32[2], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(i32[4], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(i32[6], 0);
    std::int64_t i64[4];
    InterleaveFloatToInt64(in, i64, 4, 1);
    // This is 2^63 - 1024, the largest double below 2^63. The limit 2^63 - 1 has no exact double
    // and would round up to 2^63, which does not fit.
    EXPECT_EQ(i64[1], 9223372036854774784ll);
    EXPECT_EQ(i64[2], std::numeric_limits<std::int64_t>::min());
    float f[4];
    // Float output is not clamped, so 2.0 passes through.
    InterleaveFloat(in, f, 2, 2);
    EXPECT_EQ(f[0], 0.5f);
    EXPECT_EQ(f[2], 2.0f);
}

// A 24-bit code's value, computed apart from the converters: code / 2^23 with the top bit as sign.
float Int24Value(std::uint32_t code)
{
    // Subtracting 2^24 when bit 23 is set gives the signed value: 0xFFFFFF becomes 16777215 -
    // 16777216 = -1. Bits above the 24 are masked off, and each 24-bit value fits a float exactly.
    const auto v = static_cast<std::int32_t>(code & 0xFFFFFF) - (code & 0x800000 ? 0x1000000 : 0);
    return static_cast<float>(v) / 8388608.0f;
}

// Writes little-endian and drops the bits above 24, so callers may pass sums that run past the
// largest code.
void PutInt24(std::uint8_t* at, std::uint32_t code)
{
    for (int b = 0; b < 3; ++b) at[b] = static_cast<std::uint8_t>(code >> (8 * b));
}

TEST(SampleConverters, EveryInt24CodeIsExactlyItsValueAtEveryStride)
{
    // Strides 1 and 2 take the vector path where the processor has one, 3 the scalar one; each
    // sees all 2^24 codes, a piece at a time.
    constexpr std::uint32_t kPiece = 1 << 16;
    std::vector<float> out(kPiece);
    for (std::uint32_t stride = 1; stride <= 3; ++stride) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kPiece) * stride * 3);
        for (std::uint32_t first = 0; first < (1u << 24); first += kPiece) {
            for (std::uint32_t i = 0; i < kPiece; ++i)
                for (std::uint32_t c = 0; c < stride; ++c)
                    PutInt24(&bytes[(static_cast<std::size_t>(i) * stride + c) * 3], first + i + 0x5A5A5u * c);
            // Only channel 0 is converted. Channel c holds codes moved on by 0x5A5A5 * c, so
            // reading a neighbour gives a different value.
            ConvertInt24ToFloat(bytes.data(), out.data(), kPiece, static_cast<std::int32_t>(stride));
            // FAIL leaves the test at the first mismatch, so one broken path does not report
            // millions of codes.
            for (std::uint32_t i = 0; i < kPiece; ++i)
                if (out[i] != Int24Value(first + i)) FAIL() << "stride " << stride << " code " << first + i;
        }
    }
}

TEST(SampleConverters, Int24ChannelsOfEveryLengthReadOnlyTheirOwnBytes)
{
    // Exactly sized sources (a read past the end is caught by the sanitizer build), every
    // channel of 1 to 8, lengths around the vector widths.
    std::uint32_t code = 1;
    for (std::uint32_t channels = 1; channels <= 8; ++channels)
        for (std::uint32_t frames = 0; frames <= 40; ++frames) {
            // No spare bytes: with 8 channels and 40 frames the last sample of channel 7 is bytes
            // 957 to 959 of 960, so loading four bytes for it would run past the end. With 0
            // frames nothing may be read at all.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * channels * 3);
            std::vector<std::uint32_t> codes(static_cast<std::size_t>(frames) * channels);
            for (std::size_t k = 0; k < codes.size(); ++k) {
                // A fixed start value and wrapping unsigned arithmetic give the same codes on each
                // run, so a failure can be repeated.
                code = code * 1664525u + 1013904223u;
                codes[k] = k % 5 == 0 ? 0x800000u : code >> 8;  // the most negative code among others
                PutInt24(&bytes[k * 3], codes[k]);
            }
            for (std::uint32_t c = 0; c < channels; ++c) {
                std::vector<float> out(frames);
                ConvertInt24ToFloat(bytes.data() + c * 3, out.data(), frames, static_cast<std::int32_t>(channels));
                for (std::uint32_t i = 0; i < frames; ++i)
                    ASSERT_EQ(out[i], Int24Value(codes[static_cast<std::size_t>(i) * channels + c]))
                        << channels << " channels, " << frames << " frames, channel " << c << " frame " << i;
            }
        }
}

TEST(SampleConverters, InterleavedFloatPlanesKeepEveryBit)
{
    // Bit patterns that arithmetic could alter, such as negative zero, NaNs with a payload and a
    // denormal, so the planes have to be moved as plain bits.
    const std::uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00001u,
                                      0xFFBFFFFFu, 0x00000001u, 0x3F800000u, 0xBF7FFFFFu};
    for (const std::size_t channels : {1, 2, 3, 8})
        for (std::size_t frames = 0; frames <= 19; ++frames) {
            std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
            std::vector<const float*> pointers;
            std::size_t k = 0;
            for (auto& plane : planes) {
                for (auto& x : plane) {
                    // The exclusive-or makes each place's value unique even when the pattern list
                    // starts over, so a swapped plane or frame shows. At k = 2, 0x7F800000 becomes
                    // 0x7F800020, a NaN.
                    const std::uint32_t bits = patterns[k % std::size(patterns)] ^ static_cast<std::uint32_t>(k << 4);
                    std::memcpy(&x, &bits, 4);
                    ++k;
                }
                pointers.push_back(plane.data());
            }
            // Compared as bytes, since as floats a NaN would differ from itself and -0 would equal
            // 0.
            std::vector<std::uint8_t> out(frames * channels * 4), expected(out.size());
            for (std::size_t i = 0; i < frames; ++i)
                for (std::size_t c = 0; c < channels; ++c) std::memcpy(&expected[(i * channels + c) * 4], &planes[c][i], 4);
            InterleaveFloatPlanes(pointers.data(), channels, frames, out.data());
            EXPECT_EQ(out, expected) << channels << " channels, " << frames << " frames";
        }
}

TEST(SampleConverters, PeakMagnitudePassesOverNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The largest magnitude at every place of every length up to 20, among NaNs and smaller values.
    for (std::size_t count = 1; count <= 20; ++count)
        for (std::size_t at = 0; at < count; ++at) {
            std::vector<float> x(count);
            // Every third value from index 1 is NaN, and the rest have magnitudes of 0.25 or 0.5.
            // The peak is negative, so the result needs the absolute value.
            for (std::size_t i = 0; i < count; ++i) x[i] = i % 3 == 1 ? nan : (i % 2 ? 0.25f : -0.5f);
            x[at] = -0.75f;
            EXPECT_EQ(PeakMagnitude(x.data(), count, 0.0f), 0.75f) << count << " " << at;
            // The third argument is the peak so far: a larger one is kept, which lets a caller
            // carry the result from one block to the next.
            EXPECT_EQ(PeakMagnitude(x.data(), count, 2.0f), 2.0f) << count << " " << at;
        }
    const std::vector<float> all = {nan, nan, nan, nan, nan, nan, nan, nan, nan};
    // Nine NaNs leave the starting value as it was.
    EXPECT_EQ(PeakMagnitude(all.data(), all.size(), 0.125f), 0.125f);
    const std::vector<float> infinite = {0, 1, 2, 3, 4, 5, 6, -inf, 8, nan};
    EXPECT_EQ(PeakMagnitude(infinite.data(), infinite.size(), 0.0f), inf);
    // A count of 0 returns the starting value, and the null pointer must not be read.
    EXPECT_EQ(PeakMagnitude(nullptr, 0, 0.5f), 0.5f);
}

void PutFloatWave(const zel::WString& path, int channels, const std::vector<float>& interleaved)
{
    std::string audio(interleaved.size() * 4, '\0');
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes. The file then gets an empty data chunk.
    if (!audio.empty()) std::memcpy(audio.data(), interleaved.data(), audio.size());
    PutFile(path, Riff(Chunk("fmt ", FmtBody(3, static_cast<std::uint16_t>(channels), 48000,
                                             static_cast<std::uint16_t>(4 * channels), 32)) +
                       Chunk("data", audio)));
}

TEST(VisitWaveFileSamples, BlocksPerChannelInOrder)
{
    // One full block of 8192 frames and a rest of 100, whose blocks are 100 * 4 = 400 bytes per
    // channel.
    const int frames = 8192 + 100;
    std::vector<float> interleaved(2 * frames);
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = static_cast<float>(i);
        interleaved[2 * i + 1] = static_cast<float>(-i);
    }
    PutFloatWave(L"mem:/visit.wav", 2, interleaved);
    std::vector<std::pair<float, std::uint64_t>> calls;
    // Records the first float and the byte count of each call. The second channel is the negative
    // of the first, so the expected list shows both channels of one block coming before the next
    // block.
    ASSERT_TRUE(VisitWaveFileSamples(
        [&](const std::uint8_t* data, std::uint64_t bytes) {
            float first;
            std::memcpy(&first, data, 4);
            calls.emplace_back(first, bytes);
        },
        L"mem:/visit.wav", false));
    const std::vector<std::pair<float, std::uint64_t>> expected = {
        {0.0f, 8192 * 4}, {-0.0f, 8192 * 4}, {8192.0f, 400}, {-8192.0f, 400}};
    EXPECT_EQ(calls, expected);
}

TEST(VisitWaveFileSamples, TrimSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> mono;
        std::vector<float> visited;
    };
    // Zeros are cut from the two ends only; those between sounding samples stay. -0.0 counts as
    // silence and NaN does not. A file with nothing left still returns true, without any samples
    // visited.
    const std::vector<Case> cases = {
        {"inner span", {0, -0.0f, 0.5f, 0, 0.25f, 0, 0}, {0.5f, 0, 0.25f}},
        {"all zero", {0, 0, -0.0f}, {}},
        {"empty", {}, {}},
        {"NaN is not zero", {0, nan, 0}, {nan}},
    };
    for (const auto& c : cases) {
        PutFloatWave(L"mem:/trim.wav", 1, c.mono);
        std::vector<float> seen;
        ASSERT_TRUE(VisitWaveFileSamples(
            [&](const std::uint8_t* data, std::uint64_t bytes) {
                const std::size_t n = bytes / 4;
                const auto at = seen.size();
                seen.resize(at + n);
                std::memcpy(seen.data() + at, data, bytes);
            },
            L"mem:/trim.wav", true))
            << c.name;
        // The sizes must match before the loop indexes both vectors.
        ASSERT_EQ(seen.size(), c.visited.size()) << c.name;
        // NaN is unequal to itself, so a pair of NaNs is accepted separately.
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_TRUE(seen[i] == c.visited[i] || (std::isnan(seen[i]) && std::isnan(c.visited[i]))) << c.name;
    }
    EXPECT_FALSE(VisitWaveFileSamples([](const std::uint8_t*, std::uint64_t) {}, L"mem:/none.wav", false));
}

}  // namespace
}  // namespace zelaudiofile
