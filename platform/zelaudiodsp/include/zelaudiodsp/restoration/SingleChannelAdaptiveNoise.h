#pragma once
// Adaptive noise reduction of one channel in the short-time Fourier domain.
//
// Frames of the FFT size, square-root Hann windows on analysis and synthesis, a hop of a
// quarter frame (an eighth in high-quality mode). Per bin, a noise power estimate follows the
// input where no signal is present: a smoothed periodogram is compared with its tracked
// minimum, the resulting signal-presence probability slows the noise average down (MCRA).
// The gain is the log-spectral-amplitude MMSE estimator with a decision-directed a priori SNR,
// weighted by the conditional signal-presence probability (OM-LSA) and held above the
// reduction floor; it may fall no faster than the spectral decay rate.
//
// The latency is the FFT size: an input that needs no reduction comes out delayed by exactly
// that. Parameters may be set from any thread (they are atomics read when a frame starts); a
// new FFT size restarts the analysis. Process allocates nothing; every transform size is
// planned at construction.
#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>

#include "zelcore/allocator.h"

namespace accelerate {
class RealFFT;
}

namespace dsp {

class SingleChannelAdaptiveNoise {
public:
    enum ParameterID : int {
        kReduceNoiseBy = 0,          // dB, the reduction floor
        kNoiseFloorOffset = 1,       // dB added to the noise estimate
        kSignalThreshold = 2,        // dB, above the tracked minimum a bin counts as signal
        kNoisiness = 4,              // %, prior probability that a bin holds only noise
        kBroadbandPreservation = 6,  // Hz, frequency smoothing of the signal detection
        kFFTSize = 7,                // samples, a power of two in 256..16384
        kSpectralDecayRate = 10,     // ms for the gain to fall by 60 dB
        kHighQuality = 11,           // on: twice the overlap (87.5 % instead of 75 %)
        kIsProcessing = 13,          // read only: 1 while the last frame was reduced by 1 dB or more
    };
    static constexpr std::size_t kMinFFTSize = 256;
    static constexpr std::size_t kMaxFFTSize = 16384;

    SingleChannelAdaptiveNoise();
    ~SingleChannelAdaptiveNoise();
    SingleChannelAdaptiveNoise(const SingleChannelAdaptiveNoise&) = delete;
    SingleChannelAdaptiveNoise& operator=(const SingleChannelAdaptiveNoise&) = delete;

    void SetSampleRate(int rate);
    int GetLatency() const;
    // Values are held inside the bounds; a value that is not a number is ignored. Unknown ids
    // and the read-only status do nothing.
    void SetParameter(int id, float value);
    float GetParameter(int id) const;
    void GetBounds(int id, float& low, float& high) const;
    void Suspend() {}
    // Clears the analysis: buffers, noise estimate and gains.
    void Resume();
    // Any frame count; in place allowed. Allocates nothing.
    void Process(const float* in, float* out, int frames);

private:
    struct Settings {
        std::size_t size = 512;
        int rate = 44100;
        bool highQuality = false;
        float reduce = 20, offset = 0, threshold = 1.5f, noisiness = 30, broadband = 100, decay = 150;
        bool operator==(const Settings&) const = default;
    };
    Settings ReadSettings() const;
    void Configure(const Settings& s);
    void Restart();
    void ProcessFrame();
    // Updates the estimates and gains from the frame's finite spectrum (total power `before`)
    // and applies the gains to it.
    void ReduceFrame(double before);

    std::atomic<int> rate_{44100};
    std::atomic<float> reduce_{20}, offset_{0}, threshold_{1.5f}, noisiness_{30}, broadband_{100}, decay_{150};
    std::atomic<int> size_{512};
    std::atomic<bool> highQuality_{false};
    std::atomic<float> isProcessing_{0};
    std::atomic<bool> restart_{false};

    std::array<std::unique_ptr<accelerate::RealFFT>, 7> ffts_;
    accelerate::RealFFT* fft_ = nullptr;
    Settings active_;
    bool configured_ = false;
    std::size_t n_ = 0, hop_ = 0, bins_ = 0, fill_ = 0, frames_ = 0;
    std::size_t smoothBins_ = 0, toneBins_ = 3;
    // Derived per-frame constants.
    float floorGain_ = 0.1f, offsetGain_ = 1, delta_ = 4, priorAbsence_ = 0.3f, decayStep_ = 0.5f;
    float alphaP_ = 0.7f, gammaMin_ = 0.998f, betaMin_ = 0.96f, alphaPresence_ = 0.2f, alphaNoise_ = 0.85f,
          alphaDD_ = 0.98f;
    float olaScale_ = 0.5f;

    zel::Vector<float> window_, input_, ola_, output_, frame_;
    zel::Vector<std::complex<float>> spectrum_;
    zel::Vector<float> power_, local_, smooth_, minimum_, presence_, noise_, lastClean_, gain_, boxed_, xi_, v_, half_;
};

}  // namespace dsp
