#pragma once
// Routes up to eight input channels to up to eight output channels through an 8 x 8 matrix
// of gains. Cell c = 8 * output + input (output-major). Gains may be set from any thread
// while Process runs; a change applies from the next block.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "zelcore/flags.h"

namespace dsp {

class ChannelMixer {
public:
    static constexpr std::size_t kMaxChannels = 8;
    static constexpr int kCellCount = static_cast<int>(kMaxChannels * kMaxChannels);

    // All gains 0 (silence) until they are set.
    ChannelMixer();

    // Counts above eight are held at eight. The gains are kept.
    void SetChannelCount(std::size_t inputs, std::size_t outputs);
    std::pair<std::size_t, std::size_t> GetChannelCount() const { return {inputs_, outputs_}; }

    // Cells outside 0..63 are ignored (read as 0).
    void SetParameter(int cell, float gain);
    float GetParameter(int cell) const;

    // Every output o = sum over inputs i of gain(i -> o) * input i. Output planes may be the
    // same memory as any input plane (such a block is mixed through scratch storage). An output
    // is flagged silent when every input that feeds it with a non-zero gain is silent.
    void Process(float** in, float** out, int frames, zel::utility::Flags<std::uint64_t> inFlags,
                 zel::utility::Flags<std::uint64_t>& outFlags);
    // The same with at most the given numbers of planes read and written; the mixer's outputs
    // beyond the mixed ones, up to outputPlanes, are zeroed.
    void Process(float** in, float** out, int frames, zel::utility::Flags<std::uint64_t> inFlags,
                 zel::utility::Flags<std::uint64_t>& outFlags, std::size_t inputPlanes, std::size_t outputPlanes);

private:
    static constexpr std::size_t kChunk = 256;

    std::size_t inputs_ = 0, outputs_ = 0;
    std::array<std::atomic<float>, kMaxChannels * kMaxChannels> gains_;
    std::array<float, kMaxChannels * kChunk> scratch_{};
};

}  // namespace dsp
