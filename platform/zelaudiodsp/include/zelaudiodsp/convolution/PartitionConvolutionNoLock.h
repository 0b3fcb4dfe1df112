#pragma once
// Zero-latency convolution of one plane with a long impulse: y[n] = sum_k h[k] x[n - k].
//
// The impulse is cut into a direct head and uniformly partitioned FFT stages of growing block
// size B (128, 1024, 8192, ... up to the largest partition). A stage of block B holds the taps
// from B on, so its block, transformed the moment its input is complete, is due only from the
// next sample on: no stage adds latency, and the head's taps are computed sample by sample.
// Each stage keeps the spectra of its past input blocks (a frequency-domain delay line), so a
// block costs one forward and one inverse transform per stage whatever the impulse length.
//
// "NoLock": the object takes no lock. SetTaps and Reset must not run while another thread
// processes; the owner serialises them. Process allocates nothing and makes no system call.
#include <cstddef>
#include <memory>
#include <vector>

#include "zelaccelerate/alignedbuffer.h"
#include "zelaccelerate/fft.h"

namespace dsp::convolution {

// The same convolution for several planes through a matrix of impulses of one length:
// out_o[n] = sum_i sum_k h_io[k] x_i[n - k]. Each stage transforms every input block once and
// every output block once, whatever the number of impulses (the products are summed in the
// frequency domain), so a matrix costs far less than one convolver per impulse.
class PartitionConvolutionMatrixNoLock {
public:
    static constexpr int kMaxPlanes = 64;

    // As PartitionConvolutionNoLock, for 1 .. 64 planes each side (std::invalid_argument else).
    PartitionConvolutionMatrixNoLock(std::size_t maxLength, int inputs, int outputs, int log2MaxPartition,
                                     int log2MaxBlock);
    ~PartitionConvolutionMatrixNoLock();
    PartitionConvolutionMatrixNoLock(const PartitionConvolutionMatrixNoLock&) = delete;
    PartitionConvolutionMatrixNoLock& operator=(const PartitionConvolutionMatrixNoLock&) = delete;

    // taps[o * inputs + i] is the impulse from input i to output o (length taps each; a null
    // entry is silence); null taps give silence everywhere. Otherwise as the single convolver's.
    void SetTaps(std::size_t length, const float* const* taps, bool reversed, bool keepState);
    std::size_t GetLength() const { return length_; }
    std::size_t GetLatency() const { return 0; }
    void Reset();

    // inputs planes in, outputs planes out; an output may be an input. Any frame count.
    void Process(std::size_t frames, const float* const* in, float* const* out);

private:
    struct Stage;

    void Build(std::size_t length);
    void ProcessRun(std::size_t frames, const float* const* in, float* const* out);
    bool ProcessWholeRun(std::size_t frames, const float* const* in, float* const* out);

    std::size_t inputs_, outputs_;
    std::size_t capacity_ = 0;   // length the buffers are made for
    std::size_t length_ = 0;     // taps in use
    std::size_t maxPartition_;
    std::size_t maxRun_;
    std::size_t headLength_ = 0;
    std::size_t historyStride_ = 0, runStride_ = 0;
    accelerate::AlignedBuffer head_;     // per pair (output-major), head taps last first
    accelerate::AlignedBuffer history_;  // per input: headLength_ - 1 past inputs, then the current run
    accelerate::AlignedBuffer runOut_;   // per output: the head's output of the current run
    accelerate::AlignedBuffer headSum_;  // one pair's head output, with several inputs
    std::vector<std::unique_ptr<Stage>> stages_;
    std::size_t smallestBlock_ = 0;
    std::size_t position_ = 0;  // samples into the smallest stage's block
};

class PartitionConvolutionNoLock {
public:
    // maxLength: the impulse length buffers are made for (a longer SetTaps re-makes them).
    // inputs and outputs: planes per call; only 1 and 1 are supported (the matrix form above
    // takes more). log2MaxPartition: the largest stage block is 2^log2MaxPartition (clamped to
    // 2^7 .. 2^16). log2MaxBlock: host pieces are worked in runs of at most 2^log2MaxBlock frames
    // (clamped to 2^6 .. 2^16); any frame count may be passed. Throws std::invalid_argument for
    // other plane counts.
    PartitionConvolutionNoLock(std::size_t maxLength, int inputs, int outputs, int log2MaxPartition,
                               int log2MaxBlock);
    ~PartitionConvolutionNoLock();
    PartitionConvolutionNoLock(const PartitionConvolutionNoLock&) = delete;
    PartitionConvolutionNoLock& operator=(const PartitionConvolutionNoLock&) = delete;

    // Takes the impulse (length taps; reversed: the taps are given last first). keepState keeps
    // the input history when the partitioning stays the same, so the new impulse applies to
    // past input too (the blocks a stage computed already play out with the old taps);
    // otherwise the state is cleared. Not for the processing path.
    void SetTaps(std::size_t length, const float* taps, bool reversed, bool keepState);
    std::size_t GetLength() const { return matrix_.GetLength(); }
    // Always 0: the output of a sample includes the impulse's first tap times that sample.
    std::size_t GetLatency() const { return 0; }

    // Clears the history: the next sample is convolved as if preceded by silence.
    void Reset() { matrix_.Reset(); }

    // out may equal in. Any frame count; nothing happens for 0.
    void Process(std::size_t frames, const float* in, float* out);
    void ProcessInPlace(std::size_t frames, float* buffer) { Process(frames, buffer, buffer); }

private:
    PartitionConvolutionMatrixNoLock matrix_;
};

}  // namespace dsp::convolution
