#pragma once
// Band-split filter bank whose bands add up to the input delayed by GetSystemDelay().
//
// Type 0 is a zero-latency tree of eighth-order Linkwitz-Riley splits (48 dB per octave):
// band 0 is the low pass of the input, every further band the low pass of what the lower
// cutoffs' high passes left, the last band the remainder; each band below a cutoff also passes
// that cutoff's all-pass, so all bands share one phase and add up to the input through a
// cascade of all-passes: flat in magnitude (an exact sum would need latency). With the low
// and high bands skipped only band 1 is computed (the others hold zeros).
// Types 1 and 2 are linear-phase: each cutoff is a
// windowed-sinc low pass of odd length 2M + 1 (type 1 M = 256, type 2 M = 1024, both at
// 48 kHz and below, doubled per doubling of the rate), run by uniformly partitioned FFT
// convolution in blocks of 256 frames (transforms of 512 points; the last of the 2M / 256
// kernel partitions holds 257 taps, which a 512-point transform of two blocks still convolves
// without wrap-around); a band is the difference of two neighbouring low passes and the last
// band the delayed input minus the top low pass. Their latency is 256 + M frames.
//
// Cutoffs are kept as set (GetCutoff answers them) and used sorted and held inside
// 10 Hz .. 0.49 x rate. Every channel is split whatever its silence flag.
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "zelaudiodsp/filters/Biquad.h"
#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"

namespace accelerate {
class PackedRealFFT;
}

namespace dsp {
class FIR;
}

namespace dsp::crossover {

enum CrossOverType : unsigned {
    kCrossOverTypeComplementaryIIR = 0,
    kCrossOverTypeShortLinearPhase = 1,
    kCrossOverTypeLinearPhase = 2,
};

class CrossOver : public zel::RefCounted {
public:
    static constexpr unsigned kMaxBands = 8;

    // cutoffs holds bandCount - 1 values (may be null: 1 kHz spaced defaults). The FIR object
    // is not used: the linear-phase kernels are designed here.
    CrossOver(int maxBlockSize, float sampleRate, int channels, FIR* fir, unsigned bandCount, CrossOverType type,
              const float* cutoffs);
    // The type as a plain number (0 .. 2; others as 2).
    CrossOver(int maxBlockSize, float sampleRate, int channels, FIR* fir, unsigned bandCount, unsigned type,
              const float* cutoffs)
        : CrossOver(maxBlockSize, sampleRate, channels, fir, bandCount,
                    type <= kCrossOverTypeLinearPhase ? static_cast<CrossOverType>(type) : kCrossOverTypeLinearPhase,
                    cutoffs)
    {
    }
    ~CrossOver() override;

    // Configuration: may allocate. A new rate, channel count or type clears the state (so does
    // setting the channel count in use, without allocating).
    void SetSampleRate(float rate);
    void SetChannelCount(int channels);
    // Grows the band planes to n frames; never shrinks them.
    void SetMaxProcessingBlockSize(int n);
    void SetCrossoverType(CrossOverType type);
    void SetCrossoverType(unsigned type) { SetCrossoverType(static_cast<CrossOverType>(type)); }
    CrossOverType GetCrossoverType() const { return type_; }
    // 1 .. kMaxBands; the cutoffs already set are kept.
    void SetNumBands(unsigned bands);
    unsigned GetNumBands() const { return bands_; }

    // count cutoffs (count + 1 bands, at most kMaxBands); allocation-free, so it may be called
    // on the processing thread. Non-finite values are ignored.
    void SetCutoffs(const float* cutoffs, std::size_t count);
    void SetCutoffs(std::initializer_list<float> cutoffs, std::size_t count);
    float GetCutoff(std::size_t i) const { return i < kMaxBands - 1 ? cutoffs_[i].load(std::memory_order_relaxed) : 0.0f; }
    // For callers that read only the middle band: type 0 then computes band 1 alone (with at
    // least three bands); the linear-phase types keep every band valid.
    void SetSkipLowHighBands(bool skip) { skipLowHigh_ = skip; }
    bool GetSkipLowHighBands() const { return skipLowHigh_; }

    void Reset();
    // Splits frames samples of every channel into the band planes. At most the maximum block
    // size is processed; in may be one of the caller's planes that it later overwrites.
    void Process(unsigned frames, const float* const* in, zel::utility::Flags<std::uint64_t> flags);
    float* const* GetCrossOverOutput(unsigned band);
    float* GetCrossOverOutput(unsigned band, unsigned channel);
    unsigned GetSystemDelay() const;

    // Frequency responses for a display: the grid (Hz) and the magnitude (dB) of one band
    // at each grid frequency. Not for the processing thread.
    void SetFreqsGrid(const float* frequencies, std::size_t count);
    bool GetBandFreqResponse(unsigned band, float* magnitudesDB) const;

    // When set, changing the cutoffs of a linear-phase type clears the convolution history
    // instead of letting the old spectra fade through the new kernels.
    bool clearHistoryOnCutoffChange = false;

private:
    struct Channel;
    bool IsLinearPhase() const { return type_ != kCrossOverTypeComplementaryIIR; }
    std::size_t HalfLength() const;  // M of the current linear-phase type
    std::size_t PartitionCount() const;
    void Allocate(bool kernels);
    void DesignFilters();
    void ProcessIIR(std::size_t frames, const float* const* in);
    void ProcessFIR(std::size_t frames, const float* const* in);
    void RunBlock(Channel& ch);
    double SortedCutoff(std::size_t i) const { return sorted_[i]; }

    float sampleRate_;
    std::size_t channels_;
    std::size_t maxBlock_;
    // Read by a user interface while the processing thread may set them.
    std::atomic<unsigned> bands_;
    std::atomic<CrossOverType> type_;
    std::atomic<float> cutoffs_[kMaxBands - 1];
    double sorted_[kMaxBands - 1];
    std::atomic<bool> skipLowHigh_{false};

    // Band planes: band-major, then channel.
    zel::Vector<float> bandData_;
    zel::Vector<float*> bandPlanes_;

    zel::Vector<Channel> state_;
    // Kernel spectra, split into real and imaginary parts: [filter][partition][re | im][bin],
    // for the longest kernel of the current rate, scaled by the inverse transform's 1 / 512.
    zel::Vector<float> kernels_;
    zel::Vector<double> kernelTime_;
    zel::Vector<float> scratchTime_;
    zel::Vector<float> scratchLow_;
    zel::Vector<float> scratchBins_;  // one split spectrum
    std::unique_ptr<accelerate::PackedRealFFT> fft_;
    std::size_t maxPartitions_ = 0;
    // The cutoff (sorted) and length each kernel slot was designed for.
    bool designed_[kMaxBands - 1] = {};
    double designedCutoff_[kMaxBands - 1] = {};
    std::size_t designedHalf_ = 0;

    zel::Vector<float> grid_;
};

}  // namespace dsp::crossover
