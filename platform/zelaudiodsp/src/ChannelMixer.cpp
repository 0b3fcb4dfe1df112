/*
 * Mixes input planes into output planes through a matrix of gains, stored as one row of
 * kMaxChannels cells per output. Gains are atomics, so they can be set while Process runs; Process
 * reads each one once at the start and uses that snapshot for the flags and the mix alike. Relaxed
 * ordering means that several cells changed together may take effect in different blocks. The
 * channel counts limit which part of the matrix is used.
 */
#include "zelaudiodsp/ChannelMixer.h"

#include <algorithm>

#include "zelaccelerate/vector.h"

namespace dsp {

// With all gains at 0 the mixer outputs silence until SetParameter is called.
ChannelMixer::ChannelMixer()
{
    for (auto& g : gains_) g.store(0.0f, std::memory_order_relaxed);
}

void ChannelMixer::SetChannelCount(std::size_t inputs, std::size_t outputs)
{
    inputs_ = std::min(inputs, kMaxChannels);
    outputs_ = std::min(outputs, kMaxChannels);
}

// Input i of output o is cell o x kMaxChannels + i. The unsigned comparison also rejects negative
// cells, which turn into very large values; out-of-range cells are ignored here and read as 0 in
// GetParameter.
void ChannelMixer::SetParameter(int cell, float gain)
{
    if (static_cast<unsigned>(cell) >= static_cast<unsigned>(kCellCount)) return;
    gains_[static_cast<std::size_t>(cell)].store(gain, std::memory_order_relaxed);
}

float ChannelMixer::GetParameter(int cell) const
{
    if (static_cast<unsigned>(cell) >= static_cast<unsigned>(kCellCount)) return 0.0f;
    return gains_[static_cast<std::size_t>(cell)].load(std::memory_order_relaxed);
}

void ChannelMixer::Process(float** in, float** out, int frames, zel::utility::Flags<std::uint64_t> inFlags,
                           zel::utility::Flags<std::uint64_t>& outFlags)
{
    Process(in, out, frames, inFlags, outFlags, inputs_, outputs_);
}

void ChannelMixer::Process(float** in, float** out, int frames, zel::utility::Flags<std::uint64_t> inFlags,
                           zel::utility::Flags<std::uint64_t>& outFlags, std::size_t inputPlanes,
                           std::size_t outputPlanes)
{
    // The caller may pass fewer planes than the set counts, so pointers past the passed planes are
    // not touched.
    const std::size_t inputs = std::min(inputs_, inputPlanes);
    const std::size_t outputs = std::min(outputs_, outputPlanes);

    // One gain set for the whole block.
    float gains[kMaxChannels * kMaxChannels];
    for (std::size_t o = 0; o < outputs; ++o)
        for (std::size_t i = 0; i < inputs; ++i)
            gains[o * kMaxChannels + i] = gains_[o * kMaxChannels + i].load(std::memory_order_relaxed);

    // An output is flagged silent unless some input with a nonzero gain is not silent. Outputs
    // beyond the mixed ones are flagged too, as they get zeros below. The limit of 64 is the
    // number of bits in the flag word. This runs even when there are no frames.
    for (std::size_t o = 0; o < outputPlanes && o < 64; ++o) {
        bool allSilent = true;
        if (o < outputs)
            for (std::size_t i = 0; i < inputs; ++i)
                if (gains[o * kMaxChannels + i] != 0.0f && !inFlags.IsSet(i)) allSilent = false;
        outFlags.Set(o, allSilent);
    }

    if (frames <= 0) return;
    const auto total = static_cast<std::size_t>(frames);
    // Output o = the weighted sum of the inputs, into destination (n frames from offset).
    const auto mix = [&](std::size_t o, std::size_t offset, std::size_t n, float* destination) {
        bool first = true;
        for (std::size_t i = 0; i < inputs; ++i) {
            const float g = gains[o * kMaxChannels + i];
            if (g == 0.0f) continue;
            const float* source = in[i] + offset;
            // The first contributing input overwrites the destination and later ones add to it, so
            // no clearing pass is needed. An output without contributors is zeroed at the end.
            if (first) {
                if (g == 1.0f)
                    accelerate::Copy(n, source, destination);
                else
                    accelerate::MulConstant(n, source, destination, g);
                first = false;
            } else {
                accelerate::AddProduct(n, source, g, destination);
            }
        }
        if (first) accelerate::Zero(n, destination);
    };

    // Compares plane start addresses only, so an output plane must either be the same as an input
    // plane or not overlap it.
    bool aliased = false;
    for (std::size_t o = 0; o < outputs && !aliased; ++o)
        for (std::size_t i = 0; i < inputs; ++i)
            if (out[o] == in[i]) aliased = true;
    if (!aliased) {
        for (std::size_t o = 0; o < outputs; ++o) mix(o, 0, total, out[o]);
    } else {
        // Swapping two channels in place shows the need for scratch: writing output 0 directly
        // would destroy input 0 before output 1 has read it. scratch_ has room for kChunk frames
        // per output, hence the chunks.
        for (std::size_t done = 0; done < total; done += kChunk) {
            const std::size_t n = std::min(kChunk, total - done);
            // Every output of this chunk is mixed before any is written.
            for (std::size_t o = 0; o < outputs; ++o) mix(o, done, n, scratch_.data() + o * kChunk);
            for (std::size_t o = 0; o < outputs; ++o) accelerate::Copy(n, scratch_.data() + o * kChunk, out[o] + done);
        }
    }
    // Has to come after the mix: in place, a surplus output plane may also be an input that the
    // mix still reads.
    for (std::size_t o = outputs; o < outputPlanes; ++o) accelerate::Zero(total, out[o]);
}

}  // namespace dsp
