#pragma once
// Notch Filter: six tunable peaking notches (a gain from -96 to +96 dB each) applied in series
// to 1 to 32 channels. Each notch is one to three identical sections ("Notch Width" + 1) that
// share its gain, so a wider setting cuts deeper and broader with the same total gain.
//
// Threads: SetParameter (main thread, or automation on the processing thread) only writes
// values and raises flags; the sections are rebuilt and set up at the start of the next
// Process (or in Resume), never in the middle of a block. The response curve for the user
// interface runs on a bank of its own.
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/notch/fNotch.h"
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {
extern ZELAUDIOFILTERS_EXPORT const WString kNotchFilterID;
}

namespace zelaudiofilters::notchfilter {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kNotchFilterGuid;

// The sections of one channel, notch by notch (the S sections of notch 1, then notch 2, ...).
using NotchFilterSet = std::vector<dsp::fNotch>;

class ZELAUDIOFILTERS_EXPORT NotchFilter : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 29;
    static constexpr std::size_t kMaxChannels = 32;
    static constexpr int kNotchCount = 6;
    enum Index : int {
        kFrequency1 = 0,
        kGain1 = 6,
        kEnable1 = 12,
        kFixedGain = 18,
        kDTMFLowerAttenuation = 19,
        kDTMFUpperAttenuation = 20,
        kNotchWidth = 21,
        kAmplifyAll = 22,
        kDTMFLower = 23,
        kDTMFUpper = 24,
        kUltraQuiet = 25,
        kOriginalSampleRate = 26,
        kRangeStart = 27,
        kRangeEnd = 28,
    };

    NotchFilter();
    ~NotchFilter() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    // The response in dB at count frequencies rising logarithmically over the horizontal range.
    std::size_t GetCustomData(int which, std::size_t count, std::vector<float>& out) override;
    using MultiChannelAudioFilterBase::GetCustomData;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    // The stored list is applied through the loading bracket: recorded, then applied together
    // by FinishLoadingSettings with the frequencies kept in Hz across rates.
    bool LoadSettings(const PresetData& data) override;
    void StartLoadingSettings() override;
    void FinishLoadingSettings(bool success) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t n) override;

    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return mSpectrumMeter; }
    bool GetMeterActive() const { return mMeterActive.load(std::memory_order_relaxed); }
    void SetMeterActive(bool active) { mMeterActive.store(active, std::memory_order_relaxed); }

    // Sections per channel in use (for tests and displays).
    std::size_t GetSectionCount() const { return mNotchSets[0].size(); }
    // The linear magnitude of the notches at frequency (Hz).
    float CalculateFilterResponse(float frequency) const;

private:
    void SetupParameterInfos();
    void Initialize();
    void InitializeNotchFilters(NotchFilterSet (&sets)[kMaxChannels]);
    void SetRuntimeParams(NotchFilterSet (&sets)[kMaxChannels]);
    void SetRuntimeParams();
    void SampleRateDependentInitialization();
    float Value(int index) const { return mValues[static_cast<std::size_t>(index)].load(std::memory_order_relaxed); }
    void StoreValue(int index, float v) { mValues[static_cast<std::size_t>(index)].store(v, std::memory_order_relaxed); }
    float Nyquist() const;

    zel::Vector<ParameterInfoPtr> mParameterInfos;
    std::atomic<std::size_t> mNumChannels;
    std::array<std::atomic<float>, kParameterCount> mValues;
    // A float that automation on the processing thread may record while the main thread
    // loads settings (relaxed atomic loads and stores).
    struct PendingValue {
        std::atomic<float> value{0.0f};
        operator float() const { return value.load(std::memory_order_relaxed); }
        PendingValue& operator=(float v)
        {
            value.store(v, std::memory_order_relaxed);
            return *this;
        }
    };
    std::array<PendingValue, kParameterCount> mPendingValues{};
    NotchFilterSet mNotchSets[kMaxChannels];
    NotchFilterSet mResponseSets[kMaxChannels];
    std::atomic<bool> mNeedsInit{true};
    std::atomic<bool> mParamsChanged{true};
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> mSpectrumMeter;
    std::atomic<bool> mMeterActive{false};
    bool mApplyingLoaded = false;  // FinishLoadingSettings is applying stored values
};

}  // namespace zelaudiofilters::notchfilter
