#pragma once
// General dynamics processor for up to 32 channels: compressor, expander, gate and limiter in
// one, whose static gain law is a transfer curve of up to seven input/output level points
// (straight segments or a smooth spline). A peak or RMS detector, read ahead of the output by
// the look-ahead, feeds a smoothed level through the curve; the resulting gain is smoothed
// again and applied, optionally only inside a band set by a low and a high cutoff (the rest
// passes unprocessed), with channel linking, a mono or stereo side chain that drives the gain
// instead of the main input, and an envelope-only output.
//
// Threads: SetParameter and the bus negotiation run on the main thread (automation may call
// SetParameter on the processing thread); they store plain values and raise pending flags,
// which the next Process acts on. Process and the meter getters run on the processing thread.
// Configuration (rate, channels, Resume) sizes every buffer, so Process never allocates.
#include <array>
#include <atomic>
#include <cstdint>

#include "zelaudiodsp/CBezier.h"
#include "zelaudiodsp/FIRFilter.h"
#include "zelaudiofilters/dynamics/DynamicsBandConvolver.h"
#include "zelcore/handover.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kDynamicsGuid;
extern ZELAUDIOFILTERS_EXPORT const WString kDynamicsID;

class ZELAUDIOFILTERS_EXPORT Dynamics : public MultiChannelAudioFilterBase {
public:
    static const int kMaxChannelCount;
    static const int kMaxSideChainChannelCount;
    static constexpr int kParameterCount = 32;
    static constexpr int kFactoryPresetCount = 33;
    static constexpr int kMaxPoints = 7;
    static constexpr int kGainTableSize = 8192;
    static constexpr int kMaxBandFilterHalfLength = 256;

    enum Parameter : int {
        kLevelAttack = 0, kLevelRelease, kGainAttack, kGainRelease, kLookahead, kInputGain, kOutputGain,
        kLowCutoff, kHighCutoff, kLockFilter, kPointCount, kLinkChannels, kPeakRMS, kEnvelopeOnly, kSplineCurves,
        kNoiseGating, kCurrentTab, kFirstPoint, kMakeupGain = 31
    };

    Dynamics();
    ~Dynamics() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    void SetParameter(int index, float normalized) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    using AudioFilter::GetCustomData;
    // Id 0: the transfer curve at count input levels from -100 dB to 0 dB, in dB.
    std::size_t GetCustomData(int id, std::size_t count, std::vector<float>& out) override;
    int GetNumFactoryPresets() override { return kFactoryPresetCount; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    int GetInitialDelay() override;
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    bool CanUseSideChaining() override { return true; }
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // Processing thread. The smallest gain applied since the last call (1 = none), then reset.
    float GetGainReduction();
    // Processing thread. Each channel's held peak since the last call (linear); the vector
    // must have one element per channel, else it is left alone.
    void GetInputLevels(zel::Vector<float>& levels);
    void GetOutputLevels(zel::Vector<float>& levels);

    // The total delay T = 2 H + 33 + L for the current parameters and rate, with the
    // look-ahead L and the band filter's half length H.
    int ComputeTotalDelay(int& lookahead, int& length, int& halfLength) const;
    // The plain value of a parameter.
    float GetPlainParameter(int index) const;
    int GetPointCount() const { return pointCount_.load(std::memory_order_relaxed); }
    int GetSideChainChannelsInUse() const { return sideChainChannelCount_; }
    bool IsBandFilterEnabled() const { return bandFilterEnabled_; }

private:
    // Butterworth low-pass of order 6 (three biquads, direct form I, double precision) on the
    // smoothed level; passes its input while disabled.
    class EnvelopeFilter {
    public:
        void Disable() { enabled_ = false; }
        void Design(double normalizedCutoff);
        double ProcessSample(double x);

    private:
        struct Section {
            double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        };
        bool enabled_ = false;
        std::array<Section, 3> sections_{};
    };

    static constexpr int kMaxProcessedChannels = 34;
    static constexpr int kMaxChunk = kMaxBandFilterHalfLength + 33;

    void SetupParameterInfos();
    void SampleRateDependentInitialization();
    void StorePlain(int index, float value) { parameters_[static_cast<std::size_t>(index)].store(value, std::memory_order_relaxed); }
    // The delay lines of one rate and main channel count, sized for the longest total delay;
    // built on the configuration thread and taken by Process at the start of a block.
    struct DelayLines {
        double rate = 44100.0;
        std::size_t mainChannels = 0;
        zel::Vector<float> inputRing, bandRing;
    };
    static int LookaheadCapacity(double rate);
    int ComputeTotalDelay(double rate, int& lookahead, int& length, int& halfLength) const;
    // Configuration thread: delay lines for the current rate and channel count.
    void OfferDelayLines();
    // Processing side: takes offered delay lines; answers whether they changed.
    bool AdoptDelayLines();
    void ResizeLevelVectors();
    // Fills points (2 x count values) from the parameters; answers the count.
    int CopyPoints(std::array<double, 2 * kMaxPoints>& points) const;
    static float CurveValue(const dsp::CBezier& curve, const std::array<double, 2 * kMaxPoints>& points, int count,
                            bool spline, double x);

    // Processing steps (processing thread, or Resume).
    void Initialize();
    void SetSimpleRuntimeParams();
    void SetRuntimeParams();
    void ProcessChunk(float** in, float** out, int nIn, int nOut, int position, int n, SilenceFlags inFlags);
    static void MeasurePeaks(float* const* planes, int planeCount, std::size_t channels, int frames,
                             SilenceFlags flags, zel::Vector<float>& levels, zel::Vector<float>& peaks, float decay);

    std::array<std::atomic<float>, kParameterCount> parameters_;
    std::atomic<int> pointCount_{3};
    dsp::CBezier processCurve_, displayCurve_;
    std::array<double, 2 * kMaxPoints> processPoints_{}, displayPoints_{};
    std::atomic<bool> displayCurveDirty_{true};
    std::atomic<bool> initializePending_{true}, runtimeParamsPending_{true}, simpleParamsPending_{true};
    std::size_t mainChannelCount_ = 2;
    int sideChainChannelCount_ = 0;

    zel::Vector<float> inputLevels_, inputLevelPeaks_, outputLevels_, outputLevelPeaks_;
    float gainReduction_ = 1.0f;

    // Processing state.
    int lookaheadSamples_ = 0, bandFilterLength_ = 7, bandFilterHalfLength_ = 3, totalDelay_ = 1;
    int writePosition_ = 0, muteRemaining_ = 0;
    int ringLength_ = 1 + kMaxChunk;  // samples per channel in the delay lines: totalDelay_ + kMaxChunk
    std::size_t processedChannels_ = 2;
    std::array<dsp::FIRFilter, kMaxProcessedChannels> bandFilters_;
    bool bandFilterEnabled_ = false;
    // Band filters of at least kMinConvolvedHalfLength (2 H + 1 taps) run as FFT convolutions
    // one block late; the band ring is then read bandLag_ samples later.
    static constexpr int kMinConvolvedHalfLength = 128;
    bool bandConvolved_ = false;
    int bandLag_ = 0;
    DynamicsBandKernel bandKernel_;
    std::array<DynamicsBandConvolver, kMaxProcessedChannels> bandConvolvers_;
    std::array<EnvelopeFilter, kMaxProcessedChannels> envelopeFilters_;
    bool envelopeFiltersEnabled_ = false;
    zel::Handover<DelayLines> delayLines_;
    // The rate and main channel count processing works at: those of the delay lines in use.
    double processRate_ = 44100.0;
    std::size_t processMainChannels_ = 0;
    float* inputRing_ = nullptr;
    float* bandRing_ = nullptr;
    std::array<double, kMaxProcessedChannels> detectorStates_{}, levelStates_{}, gainStates_{};
    zel::Vector<float> chunkInput_, detectorOutput_, levelTrack_, gainTrack_;
    zel::Vector<float> gainTable_;
    std::array<double, kGainTableSize> gainTableWide_{};  // gainTable_ as doubles
    // One chunk of two interleaved channels' smoothed levels, then of their gains.
    std::array<float, 4 * kMaxChunk> pairScratch_{};
    float makeupGain_ = 1.0f, detectorCoefficient_ = 0.92f;
    float levelRiseCoefficient_ = 0.0f, levelFallCoefficient_ = 0.0f;
    float gainFallCoefficient_ = 0.0f, gainRiseCoefficient_ = 0.0f;
    float inputGain_ = 1.0f, outputGain_ = 1.0f;
    bool linkChannels_ = false, rmsDetector_ = true, envelopeOnly_ = false;
};

}  // namespace zelaudiofilters
