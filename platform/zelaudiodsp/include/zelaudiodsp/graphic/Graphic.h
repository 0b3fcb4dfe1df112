#pragma once
// Graphic equaliser of 10, 20 or 30 bands (one, one half or one third of an octave apart,
// centred on 1 kHz: 31.25 Hz to 16 kHz, 22.1 Hz to 16 kHz, 24.8 Hz to 20.2 kHz) as one
// linear-phase FIR filter run by uniformly partitioned FFT convolution on every channel.
//
// The response is drawn through the band gains on a logarithmic frequency axis (a raised-
// cosine blend between neighbouring band centres, flat beyond the outer bands), sampled on a
// fine transform grid and turned into a windowed (Kaiser, beta 3) zero-phase FIR. Correction
// rounds move the curve's nodes so that the windowed filter meets the set gains at the band
// centres despite the window's smoothing.
//
// Length: the accuracy in points, but never shorter than the bands need at the rate: twice
// the rate over the spacing of the two lowest band centres (6.4 Hz for 30 bands), so that the
// lowest bands are resolved at any accuracy (14884 taps for 30 bands at 48 kHz). The latency
// is the FIR's centre plus one partition: h - 1 + B frames, B the partition (1/8 of the length
// rounded up to a power of two, 256 to 8192 frames).
//
// Parameters (plain values): 0 accuracy (FIR length in points, 512..16384, taken at Resume),
// 1 gain (dB, -32..32, added to every band), 2 range (dB, 1..80: band gains are held within
// +-range / 2), 3 reset (0..1: 0.5 or more sets every band to 0 dB), 4 .. 3 + bands: the band
// gains (dB, -35..35). Other indices are ignored.
//
// Threads: SetParameter (but accuracy) may come from any thread while ProcessOneSample runs;
// the filter follows within 2048 frames, redesigned on the processing thread without
// allocation. SetChannels, Resume and a new accuracy allocate: main thread, not while
// processing. A rate change while resumed redesigns at the length in use (the bands' own
// minimum at the new rate is taken at the next Resume). Latency (frames) and FFT size follow
// the length and channel count in use.
#include <array>
#include <atomic>
#include <complex>
#include <memory>
#include <vector>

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
    // Takes on the accuracy, rate and channel count (allocating as needed) and designs the
    // filter for the current settings.
    void Resume();
    bool IsSuspended() const { return suspended_.load(std::memory_order_relaxed); }
    // Redesigns for the current rate and settings; allocates nothing once resumed.
    void UpdateImpulses();

    // One frame: in[c] to out[c] for every channel. Silence until the first Resume.
    void ProcessOneSample(const float* in, float* out);

    int GetLatency() const;
    // The transform size of one partition (2 B).
    int GetFFTSize() const;
    // The FIR length in use (even; the filter has one tap fewer).
    int GetFilterLength() const { return filterLength_; }
    // The FIR length for an accuracy (points) at a rate with this band layout.
    int LengthFor(float accuracy, int rate) const;
    static int PartitionFor(int filterLength);

private:
    static constexpr int kParameterCapacity = kFirstBand + kMaxBands;
    void Prepare();
    void MapBins();
    // Two correction rounds from the set gains: the same filter for the same settings.
    void Design();
    void SampleCurve(const double* nodes, double masterDb);
    // Transforms the FIR in fir_ (zero-phase, wrapped) into the partitions' spectra.
    void LoadPartitions();
    // The gain (dB) of the FIR in fir_ at band b's centre.
    double Realised(int band) const;
    void TransformBlock();

    int bandCount_;
    int centreIndex_;  // the band at 1 kHz
    double spacing_;   // octaves between bands
    std::array<std::atomic<float>, kParameterCapacity> params_;
    std::atomic<int> rate_{44100};
    std::atomic<bool> suspended_{true};
    std::atomic<bool> dirty_{true};
    int channels_ = 2;
    int filterLength_;

    // Design: the curve on an N-point grid (N >= 2 M) and its windowed FIR; per band centre
    // the cosine weights of the FIR's h taps, to measure the gain there.
    std::unique_ptr<accelerate::RealFFT> fft_;
    std::vector<float> time_, fir_, window_, centreCos_;
    std::vector<std::complex<float>> bins_;
    // Per grid bin: the curve segment (band below) and its blend weight.
    std::vector<int> segment_;
    std::vector<float> weight_;
    int mappedRate_ = 0;
    int framesSinceDesign_ = 0;
    bool flat_ = true;  // the output is the input delayed, exactly

    // Convolution: partitions of B taps, transforms of 2 B, a frequency-domain delay line of
    // P input spectra per channel (overlap-save).
    bool prepared_ = false;
    int engineChannels_ = 0;
    int block_ = 0, partitions_ = 0, bins2_ = 0;
    int position_ = 0;  // frames into the current block
    int slot_ = 0;      // delay-line slot the next block's spectrum goes to
    std::unique_ptr<accelerate::RealFFT> blockFFT_;
    std::vector<float> filterRe_, filterIm_;    // P partitions of B + 1 bins, scaled by 1 / 2B
    std::vector<float> historyRe_, historyIm_;  // per channel P spectra
    std::vector<float> input_;                  // per channel 2 B: the last two blocks
    std::vector<float> output_;                 // per channel B: the block being played
    std::vector<float> accRe_, accIm_, work_;
    // The exact delay used while the setting is flat: per channel one ring of the latency.
    std::vector<float> delay_;
    int delayLength_ = 0, delayPos_ = 0;
};

}  // namespace dsp
