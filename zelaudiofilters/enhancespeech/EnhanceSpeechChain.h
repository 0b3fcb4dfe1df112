#pragma once
// The pieces of Enhance Speech's processing chain that are plain arithmetic or plain
// generator plumbing, kept apart so that they can be checked on their own.
#include <cstdint>
#include <memory>
#include <optional>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelasync/Generator.h"

namespace zelaudiofilters::enhancespeech {

using BufferPtr = std::shared_ptr<dsp::AudioBuffer>;
using BufferGenerator = zelcore::async::Generator<BufferPtr>;

inline constexpr std::int64_t kModelInputRate = 16000, kModelOutputRate = 48000;
inline constexpr std::int64_t kChunkSize = 16000, kPadding = 2048, kOverlap = 1024;
// Model frames processed beyond each end of a request: they carry the converters' filter
// history, so that the frames of the request are converted as if the material went on.
inline constexpr std::int64_t kContextFrames = 2048;

// Where one run reads and what it keeps, all in whole frames. The converters are started at
// instants that fall on a frame of both rates (multiples of the rates' common period), so
// model frame m and host frame h stand for the same instant exactly when
// h * 16000 == m * hostRate.
struct RunGeometry {
    std::int64_t hostRate = 0;
    std::int64_t start = 0, length = 0;  // the request, host frames
    std::int64_t s = 0, e = 0;           // the model range asked of the pipeline, 16 kHz frames
    std::int64_t a = 0, b = 0;           // the 16 kHz frames the pipeline reads for [s, e)
    // The input stage: host frames from hostInputStart (model frame inputStart) are converted;
    // the first inputSkip converted frames lie before a and are dropped. hostInputEnd bounds
    // what the conversion needs.
    std::int64_t inputStart = 0, hostInputStart = 0, inputSkip = 0, hostInputEnd = 0;
    // The output stage: the converted output starts at host frame outputStart; the first
    // outputSkip frames lie before the request and are dropped, then exactly length frames pass.
    std::int64_t outputStart = 0, outputSkip = 0;
};

// The geometry of a request at a host rate; empty for a rate that is not a positive whole
// number of at most 1536000 Hz, a negative start, a length below 1 or a request beyond 2^40
// frames.
std::optional<RunGeometry> ComputeRunGeometry(double hostRate, std::int64_t start, std::int64_t length);

// The 16 kHz frames the pipeline reads for the model range [s, e): whole chunks, the first one
// starting `padding` frames before the core that holds s.
void GetReadRange(std::int64_t s, std::int64_t e, std::int64_t& a, std::int64_t& b);

// target / peak for a peak above 10^-2.25 (about -45 dBFS) and a finite positive target,
// otherwise 1 (quiet or non-finite input, or a target that would silence the model input).
float ComputeNormalizationGain(float peak, float target);

// The buffers of inner with the first `skip` frames dropped and cut to exactly `length`
// frames: silence makes up frames the inner sequence ends without; then the sequence ends.
// Failures of inner other than its end pass through.
std::shared_ptr<BufferGenerator> CreateExactLengthGenerator(std::shared_ptr<BufferGenerator> inner, std::int64_t skip,
                                                            std::int64_t length);

}  // namespace zelaudiofilters::enhancespeech
