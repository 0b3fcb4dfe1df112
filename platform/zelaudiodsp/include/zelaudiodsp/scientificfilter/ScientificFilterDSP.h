#pragma once
// The scientific filter: a Butterworth, Chebyshev I, Chebyshev II or elliptic low pass, high
// pass, band pass or band stop, of a fixed order or of the least order that meets the pass and
// stop edges, designed in double precision and run as a cascade of second-order sections with
// double state.
//
// Parameters (plain values):
//   0 filter type   0 Butterworth, 1 Chebyshev I, 2 Chebyshev II, 3 elliptic
//   1 filter mode   0 low pass, 1 high pass, 2 band pass, 3 band stop
//   2 order value   1..40 (0 counts as 1); band modes have twice as many poles
//   3 order mode    >= 0.5: the order value is used; below: the order is estimated
//   4 stop attenuation (dB): the stop-band loss asked of Chebyshev II and elliptic designs
//     and of the order estimate
//   5..8 edges (Hz), in ascending frequency: low pass: pass, stop; high pass: stop, pass;
//     band pass: stop, pass, pass, stop; band stop: pass, stop, stop, pass
//   9 pass ripple (dB): the pass-band loss the order estimate allows; 0 takes the value of 10
//   10 actual ripple (dB): the pass-band ripple of Chebyshev I and elliptic designs
//   11 gain (dB) applied to the output
//   12 original sample rate (Hz): the rate the settings were made at; stored only
// A fixed order designs at the pass edge(s) (Chebyshev II: at the stop edges); an estimated
// one at the natural edges the estimate gives. Edges beyond the running rate's Nyquist
// frequency are held just below it.
//
// Threads: parameter writes and ParamsHaveBeenUpdated may come from any thread, also while
// Process runs on the processing thread; designing allocates nothing, and a new design is
// handed to Process without a lock. The analysis queries belong to one (user-interface)
// thread. SetChannels, SetSampleRate, Suspend and Resume come while Process does not run.
#include <array>
#include <atomic>
#include <cstddef>

#include "zelaudiodsp/scientificfilter/FilterDesign.h"

namespace dsp::scientificfilter {

class ScientificFilterDSP {
public:
    static constexpr int kParameterCount = 13;
    static constexpr int kMaxChannels = 32;
    enum Parameter {
        kType,
        kMode,
        kOrderValue,
        kOrderEnabled,
        kStopAttenuation,
        kEdge1,
        kEdge2,
        kEdge3,
        kEdge4,
        kPassRipple,
        kActualRipple,
        kGain,
        kOriginalSampleRate,
    };

    ScientificFilterDSP();
    ScientificFilterDSP(const ScientificFilterDSP&) = delete;
    ScientificFilterDSP& operator=(const ScientificFilterDSP&) = delete;

    void SetChannels(int channels);
    int GetChannels() const { return channels_; }
    void SetSampleRate(int rate);
    int GetSampleRate() const { return rate_.load(std::memory_order_relaxed); }

    // Values are held inside the bounds; NaN is ignored, as is an index outside 0..12.
    void SetParameter(int index, float value);
    float GetParameter(int index) const;
    static void GetBounds(int index, float& lo, float& hi);
    // Designs the filter for the current parameters and hands it to the processing.
    void ParamsHaveBeenUpdated();

    // Planar float audio, channel c of in to channel c of out for every configured channel
    // (in == out allowed). Allocates nothing.
    void Process(const float* const* in, float* const* out, int frames);
    // The first min(channels, GetChannels()) channels only.
    void Process(const float* const* in, float* const* out, int frames, int channels);
    void Suspend() {}
    // Clears the filter state.
    void Resume();

    // Response of the current design at frequency (Hz): magnitude (linear), phase (radians)
    // and group delay (samples).
    void GetAnalysisData(double frequency, double& magnitude, double& phase, double& groupDelay);
    // Largest pass-band loss of the current design below its pass-band peak (dB).
    double QueryActualRipple();
    // The order in use: the order value, or the estimate.
    double QueryOrderValues();

    // The design the current parameters give (for tests and analysis); the ripple is
    // measured only when asked for.
    struct Design {
        SectionDesign sections;
        int order = 0;
        double actualRipple = 0.0;
        // Type, mode and order: designs of one structure carry the filter state over.
        int structure = -1;
    };
    void MakeDesign(Design& out, bool withRipple) const;

private:
    static constexpr int kStateSize = kMaxChannels * kMaxSections * 2;
    struct Slot {
        SectionDesign sections;
        int order = 0;
        int structure = -1;
    };
    void Publish();
    void RefreshAnalysis();

    std::array<std::atomic<float>, kParameterCount> params_;
    std::atomic<int> rate_{44100};
    int channels_ = 2;

    // Designs pass from writers to Process through three slots: the writer fills its back
    // slot and exchanges it with the middle one; Process exchanges its front slot with the
    // middle one when a fresh design is there.
    static constexpr int kFresh = 4;
    std::array<Slot, 3> slots_{};
    std::atomic<int> middle_{1};
    int back_ = 2;
    int front_ = 0;
    std::atomic<int> pendingDesigns_{0};
    std::atomic<unsigned> generation_{0};

    std::array<double, kStateSize> state_{};
    int stateStructure_ = -1;

    Design analysis_;
    unsigned analysisGeneration_ = ~0u;
};

}  // namespace dsp::scientificfilter
