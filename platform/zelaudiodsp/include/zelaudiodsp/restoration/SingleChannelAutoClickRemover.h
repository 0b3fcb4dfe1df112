#pragma once
// Automatic click removal of one channel: detection by linear prediction, repair by
// autoregressive interpolation.
//
// The input is analysed in blocks of 1024 samples inside a 2048-sample window (512 repaired
// samples before the block, 512 ahead). An autoregressive model is fitted to the window
// (autocorrelation method, Levinson-Durbin); a sample is damaged where both its forward and
// its backward prediction errors exceed the threshold times a robust deviation of the block's
// errors (1.4826 x their median). Damaged samples closer together than the fusion distance form
// one run. A longer click, whose inside the model predicts well, is found by its edges: a large
// backward error just before a forward error of three limits, and within the longest click a
// backward error of three limits followed by a large forward error; the run spans them. A run
// whose gap to the one before holds only large errors is joined to it. Runs longer than the
// longest click (a transient, not a click) are left alone. Each run is replaced by the values
// that minimise the model's prediction error over it and the model order of samples after it
// (least-squares AR interpolation), solved by a banded Cholesky factorisation; runs found by
// their edges are filled in again after each refit of the model.
//
// Threshold (1..100) sets the detection factor, lower finds more; complexity (1..100) the model
// order (8..48) and the longest run repaired (0.8..2.5 ms; 45 samples at 44.1 kHz by default).
// Audio without clicks comes out as the input delayed by exactly the latency (1536 samples).
// Parameters may be set from any thread.
// Process allocates nothing.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zelcore/allocator.h"

namespace dsp {

class SingleChannelAutoClickRemover {
public:
    enum ParameterID : int {
        kThreshold = 0,
        kComplexity = 1,
        kIsProcessing = 2,  // read only: 1 while a click was repaired within the last half second
        kReset = 3,         // a rise above 0.5 clears the click count and the status
    };
    static constexpr std::size_t kBlock = 1024;
    static constexpr std::size_t kContext = 512;
    static constexpr std::size_t kWindow = kBlock + 2 * kContext;
    static constexpr std::size_t kMaxOrder = 48;
    static constexpr std::size_t kMaxRun = 256;

    SingleChannelAutoClickRemover();

    void SetSampleRate(int rate);
    int GetLatency() const { return static_cast<int>(kBlock + kContext); }
    void SetParameter(int id, float value);
    float GetParameter(int id) const;
    void GetBounds(int id, float& low, float& high) const;
    void Suspend() {}
    // Clears the buffers: the next block starts from silence.
    void Resume();
    // Any frame count; in place allowed. Allocates nothing.
    void Process(const float* in, float* out, int frames);

    // Click runs repaired since construction or the last reset.
    std::size_t GetRepairedClickCount() const { return repaired_.load(std::memory_order_relaxed); }

private:
    void Restart();
    void ProcessBlock();
    bool FitModel(std::size_t order);
    void PredictionErrors(std::size_t order, std::size_t to);
    bool Interpolate(std::size_t start, std::size_t length, std::size_t order);

    std::atomic<int> rate_{44100};
    std::atomic<float> threshold_{30}, complexity_{16}, reset_{0};
    std::atomic<bool> restart_{false};
    std::atomic<std::size_t> repaired_{0};
    std::atomic<float> isProcessing_{0};
    float lastReset_ = 0;
    std::size_t sinceRepair_ = SIZE_MAX / 2;  // samples since the last repair

    zel::Vector<double> x_;         // the analysis window
    zel::Vector<float> output_;     // the block being played out
    std::size_t fill_ = 0;
    std::size_t repairedUntil_ = 0;  // window index before which samples are final
    std::size_t countedUntil_ = 0;   // window index before which repaired runs are counted
    double level_ = 0.0;
    zel::Vector<double> windowed_, forward_, backward_, deviation_;
    zel::Vector<double> model_, reflection_, scratch_;
    zel::Vector<double> band_, rhs_, residual_, saved_;
    // Runs repaired in the current block's passes, filled in again after each refit.
    struct Run {
        std::size_t start = 0, length = 0;
    };
    std::array<Run, 64> runs_{};
    std::size_t runCount_ = 0;
};

}  // namespace dsp
