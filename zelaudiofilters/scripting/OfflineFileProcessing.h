#pragma once
// Running a filter over WAVE files outside real time: the output file, the block loop with
// latency compensation, and moving frame ranges between a file and planar float buffers.
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/function.hpp>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::scripting {

using zelaudiofile::WaveFile;

// (frame position, frame count, destination): true when the destination holds the frames.
using ReadCallback = boost::function<bool(std::int64_t, std::int64_t, dsp::AudioBuffer&)>;
// (frame position, frame count, source): true when the frames were stored.
using WriteCallback = boost::function<bool(std::int64_t, std::int64_t, const dsp::AudioSubBuffer&)>;

inline constexpr int kOfflineBlockFrames = 8192;

// Creates the output for an input file: 32-bit IEEE float with the input's rate, channel
// count and layout (whatever the input's sample format, so that any input can be written).
// Creates the parent directory when needed. Holds null when the directory cannot be made,
// when creation fails, or when path names the input file itself (refused before anything is
// created).
ZELAUDIOFILTERS_EXPORT std::shared_ptr<WaveFile> CreateOutputWaveFile(const WString& path, WaveFile* input);
// The same for a source of the given rate, channel count and layout (a file of another kind).
ZELAUDIOFILTERS_EXPORT std::shared_ptr<WaveFile> CreateOutputWaveFile(const WString& path, std::uint32_t sampleRate,
                                                                      std::uint32_t channelCount,
                                                                      const zelaudiofile::ChannelLayout& layout);

// Runs the filter over frameCount frames of channelCount channels in blocks of at most
// blockFrames, and hands the write callback exactly frames 0 .. frameCount - 1 of the output,
// shifted back by the filter's latency (GetInitialDelay after Resume), in order and without
// gaps. The filter is resumed first and suspended at the end. A filter attached to a host is
// driven through the host, so that its posted messages run before each block.
// A read or write that fails, or a block the host does not process, ends the pass; the
// answer is then false.
ZELAUDIOFILTERS_EXPORT bool ProcessAudioFilterOffline(const std::shared_ptr<AudioFilter>& filter,
                                                      std::int64_t frameCount, std::uint64_t channelCount,
                                                      const ReadCallback& read, const WriteCallback& write,
                                                      int blockFrames = kOfflineBlockFrames);

// Reads frames [position, position + count) converted to float into planes 0 .. channels - 1
// of destination. False when the read fails, the file has no converter or the destination is
// too small. scratch grows as needed.
ZELAUDIOFILTERS_EXPORT bool ReadWaveFileSamples(const std::shared_ptr<WaveFile>& file, std::int64_t position,
                                                std::int64_t count, std::vector<std::uint8_t>& scratch,
                                                dsp::AudioBuffer& destination);

// Writes count frames from the planes of source as 32-bit float samples at frame position.
// Only files of 4-byte float samples are written; any other format, or a source with fewer
// planes or frames than needed, answers false.
ZELAUDIOFILTERS_EXPORT bool WriteWaveFileSamples(const std::shared_ptr<WaveFile>& file, std::int64_t position,
                                                 std::int64_t count, std::vector<std::uint8_t>& scratch,
                                                 const dsp::AudioSubBuffer& source);
ZELAUDIOFILTERS_EXPORT bool WriteWaveFileSamples(const std::shared_ptr<WaveFile>& file, std::int64_t position,
                                                 std::int64_t count, std::vector<std::uint8_t>& scratch,
                                                 dsp::AudioBuffer& source);

// True when both paths name the same file (the same file system entry, or the same path once
// made absolute when the files do not exist yet).
ZELAUDIOFILTERS_EXPORT bool IsSameFile(const WString& a, const WString& b);

}  // namespace zelaudiofilters::scripting
