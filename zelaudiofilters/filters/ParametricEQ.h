#pragma once
// Parametric Equalizer: low and high shelves, five peaking bands, a high pass, a low pass and
// an output gain on up to 32 channels, one dsp::parametric::Parametric per channel (processed
// on the CPU task pool for blocks of 2048 frames or more), with a response curve and a
// spectrum analyser for the user interface.
//
// Values written from any thread go straight to every channel's processor (atomics there,
// applied at its next block). Constant Q decides whether the bands take their Q or their
// bandwidth; the other of the two is dropped. While settings load, values are recorded and
// applied together, Constant Q first.
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/parametric/Parametric.h"
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/MultithreadedComponentBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kParametricEQID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kParametricEQGuid;

class ZELAUDIOFILTERS_EXPORT ParametricEQ : public MultithreadedComponentBase<dsp::parametric::Parametric> {
public:
    static constexpr int kParameterCount = 45;
    static constexpr int kConstantQ = 25;
    static constexpr int kOriginalSampleRate = 31;
    static constexpr int kHighPassSlope = 39;
    static constexpr int kLowPassSlope = 42;
    static constexpr int kBypass = 43;

    ParametricEQ();
    ~ParametricEQ() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    int GetParameterCount() override;
    // Slopes (39, 42) arrive normalised at or below 1 (a tenth of the processor's value) and
    // as the processor's plain value above 1, as older settings store them.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    // The response in dB from 20 Hz rising logarithmically towards the Nyquist frequency.
    std::size_t GetCustomData(int which, std::size_t count, std::vector<float>& out) override;
    using MultithreadedComponentBase::GetCustomData;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadSettings(const PresetData& data) override;
    void StartLoadingSettings() override;
    void FinishLoadingSettings(bool success) override;
    void OnNumberOfChannelsChanged(std::size_t n) override;

    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return mSpectrumMeter; }
    bool GetMeterActive() const { return mMeterActive.load(std::memory_order_relaxed); }
    void SetMeterActive(bool active) { mMeterActive.store(active, std::memory_order_relaxed); }

private:
    void AddGenericParameterInfo(const char* nameKey, const wchar_t* unit, int unitCode, int index, bool flagA,
                                 bool flagB, bool exposed);
    void SetupParameterInfos();
    std::size_t Channels() const;

    std::atomic<std::size_t> mNumChannels;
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
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> mSpectrumMeter;
    std::atomic<bool> mMeterActive{false};
};

}  // namespace zelaudiofilters
