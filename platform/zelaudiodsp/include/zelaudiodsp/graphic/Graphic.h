#pragma once
// Graphic equaliser of 10, 20 or 30 bands (one, one half or one third of an octave apart,
// centred on 1 kHz: 31.25 Hz to 16 kHz, 22.1 Hz to 16 kHz, 19.7 Hz to 20.2 kHz) as one
// linear-phase FIR filter run by FFT overlap-add convolution on every channel.
//
// The response is drawn through the band gains on a logarithmic frequency axis (a raised-
// cosine blend between neighbouring band centres, flat beyond the outer bands), sampled on the
// transform's grid and turned into a windowed (Blackman) zero-phase FIR of the accuracy's
// length. Correction rounds move the curve's nodes so that the windowed filter meets the set
// gains at the band centres despite the window's smoothing.
//
// Parameters (plain values): 0 accuracy (FIR length in points, 512..16384, taken at Resume),
// 1 gain (dB, -32..32, added to every band), 2 range (dB, 1..80: band gains are held within
// +-range / 2), 3 reset (0..1: 0.5 or more sets every band to 0 dB), 4 .. 3 + bands: the band
// gains (dB, -35..35). Other indices are ignored.
//
// Threads: SetParameter (but accuracy) may come from any thread while ProcessOneSample runs;
// the filter follows within 2048 frames, redesigned on the processing thread without
// allocation. SetChannels, Resume and a new accuracy allocate: main thread, not while
// processing. Latency (frames) and FFT size follow the accuracy and channel count in use.
#include <array>
#include <atomic>
#include <complex>
#include <memory>
#include <vector>

#include "zelaudiodsp/fft/FFTConvolutionEngine.h"

namespace accelerate {
class RealFFT;
}

namespace dsp {

class Graphic {
public:
    static constexpr int kMaxChannels = 32;
    static constexpr int kMaxBands = 30;
    static constexpr int kFirstBand = 4;

    // 10, 20 or 30 bands (other counts take the nearest of these).
    explicit Graphic(int bandCount);
    ~Graphic();
    Graphic(const Graphic&) = delete;
    Graphic& operator=(const Graphic&) = delete;

    int GetBandCount() const { return bandCount_; }
    // Centre of band b (0-based), Hz.
    double GetBandFrequency(int band) const;

    void GetBounds(int index, float& lo, float& hi) const;
    // Held within the bounds; NaN is ignored.
    void SetParameter(int index, float value);
    float GetParameter(int index) const;

    void SetSampleRate(int rate);
    int GetSampleRate() const { return rate_.load(std::memory_order_relaxed); }
    void SetChannels(int channels);
    int GetChannels() const { return channels_; }

    void Suspend() { suspended_.store(true, std::memory_order_relaxed); }
    // Takes on the accuracy and channel count (allocating as needed) and designs the filter
    // for the current settings.
    void Resume();
    bool IsSuspended() const { return suspended_.load(std::memory_order_relaxed); }
    // Redesigns for the current rate and settings; allocates nothing once resumed.
    void UpdateImpulses();

    // One frame: in[c] to out[c] for every channel. Silence until the first Resume.
    void ProcessOneSample(const float* in, float* out);

    int GetLatency() const;
    int GetFFTSize() const;
    // The FIR length in use (even; the filter has one tap fewer).
    int GetFilterLength() const { return filterLength_; }

private:
    static constexpr int kParameterCapacity = kFirstBand + kMaxBands;
    void Prepare();
    void MapBins();
    // full: three correction rounds from scratch (main thread); otherwise one round from the
    // last corrections.
    void Design(bool full);
    void SampleCurve(const double* nodes, double masterDb);
    double Realised(double frequency) const;
    static int LengthFor(float accuracy);

    int bandCount_;
    int centreIndex_;  // the band at 1 kHz
    double spacing_;   // octaves between bands
    std::array<std::atomic<float>, kParameterCapacity> params_;
    std::atomic<int> rate_{44100};
    std::atomic<bool> suspended_{true};
    std::atomic<bool> dirty_{true};
    int channels_ = 2;
    int filterLength_;

    std::unique_ptr<FFTConvolutionEngine> engine_;
    std::unique_ptr<accelerate::RealFFT> fft_;
    std::vector<double> spectrum_;
    std::vector<float> time_, fir_, window_;
    std::vector<std::complex<float>> bins_;
    // Per transform bin: the curve segment (band below) and its blend weight.
    std::vector<int> segment_;
    std::vector<float> weight_;
    int mappedRate_ = 0;
    std::array<double, kMaxBands> correction_{};
    int refinements_ = 0;
    int framesSinceDesign_ = 0;
    std::array<const float*, kMaxChannels> inPlanes_{};
    std::array<float*, kMaxChannels> outPlanes_{};
    const float* lastIn_ = nullptr;
    float* lastOut_ = nullptr;
};

}  // namespace dsp
