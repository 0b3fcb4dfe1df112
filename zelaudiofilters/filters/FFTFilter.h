#pragma once
// FFT Filter: a gain curve drawn with up to 128 points, applied to 1 to 32 channels as a
// linear-phase FIR of a chosen length (the "FFT Size", 32 to 32768) by FFT convolution.
//
// A point's X is a frequency as a fraction of the current Nyquist frequency, its Y a fader
// position that the fader law turns into dB. Every change designs a new spectrum and, when
// the length or the channel count changed, a new convolution engine, on the thread that made
// the change; both reach the processing thread whole through SetFFTFilterRenderDataMessage,
// and the old ones are deleted back on the main thread. While Lock is on, changes wait and
// turning it off designs once.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/fft/FFTConvolutionEngine.h"
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"
#include "zelcore/FaderTranslator.h"

namespace dsp {
class CBezier;
}

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kFFTFilterID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kFFTFilterGuid;

using dsp::FFTConvolutionEngine;

// A stored FFT size on the scale of chunks older than 2.0 (span 23968) brought to the current
// one (span 32736).
ZELAUDIOFILTERS_EXPORT float ConvertFFTFilterLegacyFFTSize(float x);

class ZELAUDIOFILTERS_EXPORT FFTFilter : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 266;
    static constexpr int kMaxPoints = 128;
    static constexpr int kMaxChannels = 32;
    enum Index : int {
        kSplines = 0,
        kFFTSize = 1,
        kWindowType = 2,
        kLock = 3,
        kScale = 4,
        kFrequencyStart = 5,
        kFrequencyEnd = 6,
        kGainStart = 7,
        kGainEnd = 8,
        kNumberOfPairs = 9,
        kFirstPoint = 10,  // X of point i at 10 + 2 i, Y at 11 + 2 i
    };

    struct FactoryPresetData {
        struct Point {
            float frequency;  // Hz
            float gain;       // dB
        };
        const char* name;
        std::vector<Point> points;
        int fftSize;
        int windowType;
        bool logarithmic;
        bool splines;
        double referenceRate;
    };
    static const std::vector<FactoryPresetData> kFactoryPresets;

    FFTFilter();
    ~FFTFilter() override;

    void SetSampleRate(float rate) override;
    // Processing thread. Filters the channels that the engine, the input and the output all
    // have; other outputs are zeroed, and so is every output while no engine has arrived.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    // On the main thread a change designs at once (unless Lock is on). Automation from any
    // other thread only records the value; the main thread applies what was recorded on its
    // next timer tick (or Resume), so the processing thread never designs or allocates.
    void SetParameter(int index, float value) override;
    void OnUITimerTick() override;
    float GetParameter(int index) override;
    std::size_t GetCustomData(int which, std::size_t count, std::vector<float>& out) override;
    using MultiChannelAudioFilterBase::GetCustomData;
    float GetCurrentPresetVersion() override;
    bool DoPresetsUseChunkData() override;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    int GetInitialDelay() override;
    bool ValidatePresetVersion(float version) override;
    void OnNumberOfChannelsChanged(std::size_t n) override;

    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return mSpectrumMeter; }
    bool GetMeterActive() const { return mMeterActive.load(std::memory_order_acquire); }
    // The analyser is prepared (allocated and planned) the first time the meter is switched on,
    // here on the caller's thread, before Process can see the flag.
    void SetMeterActive(bool active)
    {
        if (active) mSpectrumMeter->Prepare();
        mMeterActive.store(active, std::memory_order_release);
    }
    // X of the last point in use; 0 without points.
    float GetLargestXValue() const;

    int GetFilterLength() const { return mFilterLength.load(std::memory_order_relaxed); }
    int GetWindowType() const { return mWindowType; }
    int GetNumPoints() const { return mNumPoints; }

private:
    friend class SetFFTFilterRenderDataMessage;

    void CalculateFilter(std::vector<double>& spectrum) const;
    // The curve's fader position at x (a fraction of the Nyquist frequency).
    double CurveValue(double x, bool splines, const dsp::CBezier* spline, int* segment) const;
    void SetPresetData(const FactoryPresetData& preset);
    void SetupParameterInfos();
    void UpdateDSP();
    void UpdateGraphPoints(float oldRate, float newRate);
    void SampleRateDependentInitialization() {}
    const AudioFilterParameterInfo* Info(int index) const;
    int EngineChannelsWanted() const;
    void ApplyAutomation();
    float Value(int index) const { return mValues[static_cast<std::size_t>(index)].load(std::memory_order_relaxed); }
    void StoreValue(int index, float v) { mValues[static_cast<std::size_t>(index)].store(v, std::memory_order_relaxed); }

    // Plain values; written on the main thread, readable from any.
    std::array<std::atomic<float>, kParameterCount> mValues{};
    // Normalised values automated from other threads, NaN when none waits.
    std::array<std::atomic<float>, kParameterCount> mAutomated;
    std::atomic<bool> mAutomationPending{false};
    std::array<std::array<double, 2>, kMaxPoints> mPoints{};
    zel::utility::FaderTranslator<double> mFader;
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> mSpectrumMeter;
    std::vector<double> mFilter;  // processing side: the spectrum in use
    // Main side: the length of the spectrum handed over last (the processing side's mFilter
    // is not read from other threads).
    std::size_t mFilterSize = 0;
    int mEngineFilterLength = 0;
    int mEngineChannels = 0;
    bool mHasEngine = false;
    // Designs are numbered as they are made (main side). A direct design while suspended
    // replaces the engine and spectrum at once, so messages made before it are dropped whole;
    // a message overtaken by a later one hands over only its engine, which the later one's
    // spectrum was made for.
    std::atomic<unsigned> mDesignCount{0};
    std::atomic<unsigned> mDirectDesign{0};
    std::unique_ptr<FFTConvolutionEngine> mEngine;
    std::atomic<int> mFilterLength{2048};
    int mNumPoints = 2;
    int mWindowType = 3;
    std::atomic<bool> mMeterActive{false};
    bool mDirty = true;
    bool mLegacyLoad = false;
    bool mBatching = false;  // applying recorded automation: design once at the end
    zel::Vector<ParameterInfoPtr> mInfos;
};

// Hands a new spectrum, and a new engine when one was made, to the processing thread.
class ZELAUDIOFILTERS_EXPORT SetFFTFilterRenderDataMessage : public Message {
public:
    explicit SetFFTFilterRenderDataMessage(std::shared_ptr<FFTFilter> owner);
    ~SetFFTFilterRenderDataMessage() override;
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

    bool LatencyChanged() const { return mLatencyChanged; }

private:
    std::shared_ptr<FFTFilter> mOwner;
    std::unique_ptr<FFTConvolutionEngine> mEngine;
    std::vector<double> mFilter;
    unsigned mDesign = 0;
    bool mLatencyChanged = false;
};

}  // namespace zelaudiofilters
