#pragma once
// Generators of audio buffers for chunked model processing: a chunk reader over a sequential
// source, a trim to a frame range of the concatenated sequence, and a drain that pulls a
// sequence to its end.
#include <cstdint>
#include <functional>
#include <memory>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelasync/Generator.h"
#include "zelcore/valuerange.h"

namespace dsp {

using AudioBufferRef = std::shared_ptr<AudioBuffer>;
using AudioBufferGenerator = zelcore::async::Generator<AudioBufferRef>;

// Fills the next frames of every channel plane from a sequential source.
using ReadAudioFunction = std::function<void(float* const* channels, std::int64_t frames)>;

// Chunk j (j = 0, 1, ...) is a mono buffer of chunkSize (N) frames holding the frames
// [jH - P, jH - P + N) of the reader's stream, whose first frame counts as -P (H = N - 2P - O).
// The first read asks for N frames, every later one for H (the last N - H frames of the
// previous chunk are reused). It yields ceil(length / H) chunks, then fails every further
// Next with StopGeneratorException. The reads happen in the caller of Next, in order; an
// exception from the reader fails that chunk and every later one. Sizes without a positive
// hop fail every Next with an invalid-argument error. Items complete on executor (the default
// executor when empty).
std::shared_ptr<AudioBufferGenerator> CreateAudioBufferGenerator(
    ReadAudioFunction read, std::int64_t length, std::int64_t chunkSize, std::int64_t padding, std::int64_t overlap,
    std::shared_ptr<zelcore::async::AsyncExecutor> executor = {});

// Passes on the part of each buffer that lies inside range, counting frames over the
// concatenated sequence from 0; a buffer wholly outside yields nothing, and the sequence ends
// once the range is covered (or when the inner sequence ends or fails). One consumer, which
// asks for the next item only after the previous one completed.
std::shared_ptr<AudioBufferGenerator> TrimAudioBufferGenerator(std::shared_ptr<AudioBufferGenerator> generator,
                                                               const zel::utility::value_range<std::int64_t>& range);

// Requests items one after another, each after the previous one completed, until one fails;
// completes then, with that failure (StopGeneratorException for a normal end). Stops early,
// without failing anyone, once nobody holds the answered future.
zelcore::async::Future<void> DrainGenerator(const std::shared_ptr<zelcore::async::Generator<void>>& generator);

}  // namespace dsp
