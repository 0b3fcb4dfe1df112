#pragma once
// The model pipeline: a sequential audio reader and a model turned into a pull sequence of
// processed mono buffers covering exactly a requested range, and the drive of such a sequence
// into a write function.
//
// Chunks of the input (ChunkGeometry.h) become model features, are queued for inference,
// come back as buffers at the model's output rate, are kept eight ahead of the consumer,
// crossfaded over the overlap and trimmed to the request. Errors and the end of the input
// travel through the chain as failed futures.
#include <cstdint>
#include <functional>
#include <memory>

#include "zelaudiodsp/ml/AudioBufferGenerators.h"
#include "zelasync/Generator.h"
#include "zelaudiofilters/machinelearning/ChunkGeometry.h"
#include "zelcore/guid.h"
#include "zelml/ModelEvaluator.h"

namespace zelaudiofilters::machinelearning {

using AudioBufferRef = std::shared_ptr<dsp::AudioBuffer>;
using AudioBufferGenerator = zelcore::async::Generator<AudioBufferRef>;
// Fills the next frames of every plane from a sequential source (no position is passed).
using ReadFunction = std::function<void(float* const* channels, std::int64_t frames)>;
// Takes one output buffer, in stream order.
using WriteFunction = std::function<void(const float* const* channels, std::int64_t frames)>;
using EvaluatorRef = zelml::InterfaceRef<zelmlprocessing::IModelEvaluator>;

// Items kept requested ahead of the consumer.
inline constexpr std::int32_t kInferenceThrottle = 8;

// The output buffers, at the configuration's output rate, that hold exactly range (input-rate
// frames of the caller's timeline) carried to the output rate. The caller positions read at
// the start of GetReadCallbackRange(range, ...) and supplies any frames before its material.
// Returns at once; the first chunks are requested while building.
std::shared_ptr<AudioBufferGenerator> CreateAudioProcessingGenerator(
    const zelcore::async::Future<EvaluatorRef>& evaluator, const AudioModelConfiguration& configuration,
    const value_range<std::int64_t>& range, const ReadFunction& read);

// The same for the model registered under modelID.
std::shared_ptr<AudioBufferGenerator> CreateAudioProcessingGeneratorForModel(
    const ImmutableString& modelID, const AudioModelConfiguration& configuration,
    const value_range<std::int64_t>& range, const ReadFunction& read);

// Pulls every buffer of generator into write; completes after the sequence ended: with success
// at its normal end (StopGeneratorException), with the failure that ended it otherwise.
zelcore::async::Future<void> RunOfflineProcessing(const std::shared_ptr<AudioBufferGenerator>& generator,
                                                  const WriteFunction& write);

// The content identifier handed to the model library with every chunk: the channel count,
// the frame count and every channel not flagged silent, with its index, take part.
zel::utility::Guid HashAudioBuffer(const dsp::AudioBuffer& buffer);

}  // namespace zelaudiofilters::machinelearning
