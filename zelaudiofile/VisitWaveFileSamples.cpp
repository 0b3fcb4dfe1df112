/*
 * Reads a WAVE file in blocks of at most 8192 frames and turns interleaved samples into floats,
 * one channel at a time. Both functions share that loop: ReadSampleBytes fills a byte buffer, then
 * the file's SampleConverter runs once per channel with the channel count as stride.
 * VisitWaveFileSamples hands the floats to the consumer. When trimming, it first lets
 * FindNonZeroFrameRange scan the file, so the kept audio is read twice.
 */
#include "zelaudiofile/VisitWaveFileSamples.h"

#include <algorithm>
#include <vector>

#include "zelaudiofile/WaveFile.h"

namespace zelaudiofile {
namespace {
constexpr std::int64_t kBlockFrames = 8192;
}

FrameRange FindNonZeroFrameRange(WaveFile& file)
{
    const std::int64_t frames = file.GetSampleCount();
    const auto channels = static_cast<std::int64_t>(file.GetChannelCount());
    const auto width = static_cast<std::int64_t>(file.GetBytesPerSample());
    const SampleConverter convert = file.GetSampleConverter();
    std::int64_t first = frames, last = 0;
    bool seen = false;
    if (!convert || channels <= 0 || width <= 0) return {};
    // Buffers for what the file holds, never more (a header may claim thousands of channels).
    const std::int64_t blockFrames = std::min(frames, kBlockFrames);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(channels * width * blockFrames));
    std::vector<float> samples(static_cast<std::size_t>(blockFrames));
    for (std::int64_t position = 0; position < frames; position += kBlockFrames) {
        const std::int64_t n = std::min(frames - position, kBlockFrames);
        if (!file.ReadSampleBytes(position * width * channels, n * width * channels, bytes.data())) break;
        for (std::int64_t c = 0; c < channels; ++c) {
            // With 2 channels of 2-byte samples, channel 1 starts at byte 2 and takes every second
            // sample.
            convert(bytes.data() + c * width, samples.data(), static_cast<std::uint32_t>(n),
                    static_cast<std::int32_t>(channels));
            for (std::int64_t i = 0; i < n; ++i) {
                if (samples[static_cast<std::size_t>(i)] != 0.0f) {  // NaN compares unequal: non-zero
                    seen = true;
                    // Channels are scanned one after another within a block, so a later channel
                    // can find an earlier frame; min and max keep the widest span.
                    first = std::min(first, position + i);
                    last = std::max(last, position + i);
                }
            }
        }
    }
    if (!seen) return {};
    // Both ends are included: non-zero frames 3 and 7 give {3, 5}.
    return {first, last - first + 1};
}

bool VisitWaveFileSamples(const SampleConsumer& consumer, const zel::WString& path, bool trimSilence)
{
    WaveFile::OpenStatus status;
    auto file = WaveFile::Open(path, &status, false);
    if (!file) return false;
    const SampleConverter convert = file->GetSampleConverter();
    if (!convert) return false;
    FrameRange range{0, file->GetSampleCount()};
    if (trimSilence) range = FindNonZeroFrameRange(*file);
    const auto channels = static_cast<std::int64_t>(file->GetChannelCount());
    const auto width = static_cast<std::int64_t>(file->GetBytesPerSample());
    const std::int64_t blockFrames = std::min(range.count, kBlockFrames);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(channels * width * blockFrames));
    std::vector<float> samples(static_cast<std::size_t>(blockFrames));
    std::int64_t position = 0;
    for (; position < range.count; position += kBlockFrames) {
        const std::int64_t n = std::min(range.count - position, kBlockFrames);
        if (!file->ReadSampleBytes((range.first + position) * width * channels, n * width * channels, bytes.data()))
            break;
        for (std::int64_t c = 0; c < channels; ++c) {
            convert(bytes.data() + c * width, samples.data(), static_cast<std::uint32_t>(n),
                    static_cast<std::int32_t>(channels));
            // The buffer is reused for the next channel, so the pointer holds these samples only
            // during the call.
            consumer(reinterpret_cast<const std::uint8_t*>(samples.data()), static_cast<std::uint64_t>(n) * 4);
        }
    }
    // A failed read leaves position below count and gives false; an empty range skips the loop and
    // gives true.
    return position >= range.count;
}

}  // namespace zelaudiofile
