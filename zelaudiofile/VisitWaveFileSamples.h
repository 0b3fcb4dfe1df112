#pragma once
// Streams the samples of a WAVE file to a consumer as float blocks.
#include <cstdint>
#include <functional>

#include "zelcore/allocator.h"

namespace zelaudiofile {

class WaveFile;

// Called once per channel per block of at most 8192 frames, channel 0 first: data holds
// byteCount / 4 floats.
using SampleConsumer = std::function<void(const std::uint8_t* data, std::uint64_t byteCount)>;

// Visits every frame, or with trimSilence only the frames from the first to the last non-zero
// sample (any channel; -0.0 counts as zero, NaN as non-zero). True when every block was read.
bool VisitWaveFileSamples(const SampleConsumer& consumer, const zel::WString& path, bool trimSilence);

struct FrameRange {
    std::int64_t first = 0;
    std::int64_t count = 0;
};
// The span from the first to the last frame holding a non-zero sample; count 0 when none does.
FrameRange FindNonZeroFrameRange(WaveFile& file);

}  // namespace zelaudiofile
