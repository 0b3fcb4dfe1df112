#pragma once
// Spectrum analyser: the channels are mixed (summed and divided by the channel count; with
// the phase flip, odd channels enter inverted), cut into overlapping windowed frames and
// transformed; each band value is the amplitude of one FFT bin, averaged over the last few
// frames. Amplitudes are scaled by the window's coherent gain so that a full-scale sine on a
// bin centre reads 1 (0 dB). Process only reads the planes it is given.
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"

namespace accelerate {
class RealFFT;
}

namespace dsp::spectrummeter {

// Index of an FFT length: 0 512, 1 1024, 2 2048, 3 4096, 4 8192.
enum FFTSize : unsigned { kFFTSize512, kFFTSize1024, kFFTSize2048, kFFTSize4096, kFFTSize8192 };
// 0 amplitude in dB (floor -200 dB), 1 linear amplitude, 2 linear power.
enum SpectrumType : unsigned { kSpectrumTypeDecibel, kSpectrumTypeLinear, kSpectrumTypePower };
enum FFTWindow : unsigned { kWindowRectangular, kWindowHann, kWindowHamming, kWindowBlackman, kWindowBlackmanHarris };
// Hop between frames: 0 none (hop = size), 1 25 %, 2 50 %, 3 75 %, 4 87.5 %, 5 93.75 %.
enum FFTOverlap : unsigned { kOverlapNone, kOverlap25, kOverlap50, kOverlap75, kOverlap87, kOverlap94 };
// Frames averaged: 1, 2, 4, 8, 16, 32 (running mean of the amplitudes).
enum AverageWindowSize : unsigned { kAverage1, kAverage2, kAverage4, kAverage8, kAverage16, kAverage32 };

// Tag of the constructor that leaves the analyser unprepared.
struct DeferPreparation {};

class SpectrumMeterDSP : public zel::RefCounted {
public:
    // Prepared at once (Prepare below).
    SpectrumMeterDSP(float sampleRate, int channels);
    // Allocates and plans nothing until Prepare, for owners that use the analyser only on
    // demand; until then Process ignores its input.
    SpectrumMeterDSP(float sampleRate, int channels, DeferPreparation);
    ~SpectrumMeterDSP() override;

    // Allocates the buffers and plans the transform of the current size, once; later calls do
    // nothing. Not for the processing thread.
    void Prepare();
    bool IsPrepared() const { return prepared_.load(std::memory_order_acquire); }

    void SetSampleRate(float rate);
    float GetSampleRate() const { return sampleRate_; }
    void SetChannelCount(int channels) { channels_ = channels > 0 ? static_cast<std::size_t>(channels) : 0; }
    int GetChannelCount() const { return static_cast<int>(channels_); }

    // Analyses frames of every channel whose silence bit is clear (a silent channel adds
    // zeros). Allocates nothing; does nothing while unprepared.
    void Process(const float* const* planes, int frames, zel::utility::Flags<std::uint64_t> silence);
    void Reset();

    unsigned GetFFTBlockSize() const { return GetFFTBlockSize(size_); }
    static unsigned GetFFTBlockSize(FFTSize size);
    // Writes GetFFTBlockSize() / 2 + 1 values (bin k at k x rate / size Hz). Answers false,
    // writing nothing, while no frame has been analysed, or when onlyNew is set and no frame
    // was completed since the last answer.
    bool GetBands(float* bands, unsigned& bandCount, SpectrumType& type, bool onlyNew);

    // Settings; out-of-range values are ignored. A new size, window or overlap restarts the
    // analysis; its tables are rebuilt once, at the next Process, however many changes came
    // before it (until then GetBands answers false).
    // A size not used before plans its transform (allocates) unless PlanAllSizes ran: callers
    // that change the size on the processing thread plan every size first.
    void SetFFTSize(FFTSize size);
    void PlanAllSizes();
    FFTSize GetFFTSize() const { return size_; }
    void SetSpectrumType(SpectrumType type);
    SpectrumType GetSpectrumType() const { return type_; }
    void SetFFTWindow(FFTWindow window);
    FFTWindow GetFFTWindow() const { return window_; }
    void SetFFTOverlap(FFTOverlap overlap);
    FFTOverlap GetFFTOverlap() const { return overlap_; }
    void SetAverageWindow(AverageWindowSize average);
    AverageWindowSize GetAverageWindow() const { return average_; }
    void SetFlipChannelPhase(bool flip) { flip_ = flip; }
    bool GetFlipChannelPhase() const { return flip_; }

private:
    void Configure();
    void Analyse();

    float sampleRate_;
    std::size_t channels_;
    // Settings may be read on another thread while the processing thread changes them.
    std::atomic<FFTSize> size_{kFFTSize4096};
    std::atomic<SpectrumType> type_{kSpectrumTypeDecibel};
    std::atomic<FFTWindow> window_{kWindowBlackmanHarris};
    std::atomic<FFTOverlap> overlap_{kOverlap50};
    std::atomic<AverageWindowSize> average_{kAverage1};
    std::atomic<bool> flip_{false};

    std::unique_ptr<accelerate::RealFFT> ffts_[5];
    zel::Vector<float> ring_;      // mixed input, length of the current size
    std::size_t ringPosition_ = 0;
    std::size_t sinceFrame_ = 0;   // samples since the last frame
    std::size_t filled_ = 0;       // samples in the ring, up to the size
    zel::Vector<float> windowTable_;
    float windowGain_ = 1.0f;
    zel::Vector<float> frame_;
    zel::Vector<std::complex<float>> bins_;
    zel::Vector<float> history_;   // the last 32 amplitude spectra
    std::size_t historyCount_ = 0, historyHead_ = 0;
    zel::Vector<float> mean_;
    bool haveBands_ = false, newBands_ = false;
    std::atomic<bool> configurePending_{false};
    std::atomic<bool> prepared_{false};
};

}  // namespace dsp::spectrummeter
