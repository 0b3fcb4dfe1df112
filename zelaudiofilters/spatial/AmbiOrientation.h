#pragma once
// What the ambisonic effects with a head orientation share: a first-order FuMa/maxN processor
// turned by that orientation, reset when the rate or block size changes; three parameters yaw
// ("Pan"), pitch ("Tilt") and roll in degrees (-180 .. 180), held for the processing side as
// atomics normalised to (degrees + 180) / 360; one factory program at 0, 0, 0; program changes
// carried to the processing thread by HXSetProgramMessage; and a 28-byte chunk of its own: the
// effect's signature (u64), count 3, version 1 and the three angles (f32).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "zelaudiodsp/ambi/AmbisonicsPanner.h"
#include "zelaudiofilterhost/AudioFilter.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/framework/MemoryStream.h"

namespace zelaudiofilters::ambisonics {

struct OrientationProgram {
    std::string name;
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;  // degrees, -180 .. 180
};

// The processors' sample rate: 0 for a rate that is not a positive finite number.
inline std::uint64_t ProcessorRateOf(float rate)
{
    return std::isfinite(rate) && rate > 0.0f ? static_cast<std::uint64_t>(rate) : 0;
}

// Effect derives from OrientationEffect<Effect, Base, Processor, its chunk signature>; Base is
// HXAudioFilterBase or a class derived from it; Processor is a dsp::ambi renderer.
template <class Effect, class Base, class Processor, std::uint64_t ChunkSignature>
class OrientationEffect : public Base {
public:
    using Program = OrientationProgram;
    static constexpr int kAngleCount = 3;
    static inline const Program kFactoryPresets[1] = {{"$$$/zelaudiofilters/DefaultPresetName=(Default)", 0.0f, 0.0f, 0.0f}};

    using Base::Base;

    void SetSampleRate(float rate) override
    {
        if (rate == this->GetSampleRate()) return;
        Base::SetSampleRate(rate);
        ResetProcessor();
    }
    void SetBlockSize(int frames) override
    {
        if (frames == this->GetBlockSize()) return;
        Base::SetBlockSize(frames);
        ResetProcessor();
    }
    int GetMaxProcessingBlockSize() override { return 8192; }
    void Resume() override
    {
        this->AudioFilter::Resume();
        if (dsp_) dsp_->Resume(GetHeadOrientation());
    }
    int GetInitialDelay() override { return dsp_ ? dsp_->GetSystemDelay() : 0; }

    float GetCurrentPresetVersion() override { return 1.0f; }
    bool ValidatePresetVersion(float version) override { return 1.0f >= version; }
    int GetNumFactoryPresets() override { return 1; }
    WString GetFactoryPresetName(int index) override
    {
        return index == 0 ? Localize(kFactoryPresets[0].name.c_str()) : WString();
    }
    void SetFactoryPreset(int index) override
    {
        if (index == 0) SetProgram(kFactoryPresets[0]);
    }

    bool SaveChunkData(PresetData& data) const override
    {
        utility::MemoryStream stream;
        stream.WriteU64(ChunkSignature);
        stream.WriteU32(kAngleCount);
        stream.WriteU32(1);
        for (int i = 0; i < kAngleCount; ++i) stream.WriteF32(this->GetUIParameter(i));
        data.SetPresetType(PresetData::kChunk);
        data.SetChunkData(stream.GetData(), stream.GetSize());
        data.SetVersion(1.0f);
        return true;
    }

    bool LoadChunkData(const PresetData& data) override
    {
        const auto& bytes = data.GetChunkData();
        if (bytes.size() <= 8 || bytes.size() > 0xFFFFFFFFu) return false;
        utility::MemoryStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (stream.ReadU64() != ChunkSignature) return false;
        // Every value is read before any is applied: a short chunk changes nothing.
        Program program;
        try {
            if (stream.ReadU32() != static_cast<std::uint32_t>(kAngleCount)) return false;
            if (stream.ReadU32() > 1u) return false;
            program.yaw = stream.ReadF32();
            program.pitch = stream.ReadF32();
            program.roll = stream.ReadF32();
        } catch (const std::domain_error&) {
            return false;
        }
        if (!std::isfinite(program.yaw) || !std::isfinite(program.pitch) || !std::isfinite(program.roll)) return false;
        SetProgram(program);
        return true;
    }

    void SetDSPParameter(int index, float degrees) override
    {
        if (!std::isfinite(degrees)) return;
        const float n = std::clamp(ToNormal(WrapDegrees(degrees)), 0.0f, 1.0f);
        switch (index) {
        case 0: yaw_.store(n, std::memory_order_relaxed); break;
        case 1: pitch_.store(n, std::memory_order_relaxed); break;
        case 2: roll_.store(n, std::memory_order_relaxed); break;
        default: break;
        }
    }

    float GetDSPParameter(int index) override
    {
        switch (index) {
        case 0: return ToDegrees(yaw_.load(std::memory_order_relaxed));
        case 1: return ToDegrees(pitch_.load(std::memory_order_relaxed));
        case 2: return ToDegrees(roll_.load(std::memory_order_relaxed));
        default: return 0.0f;
        }
    }

    // Main thread, not suspended: the UI values change at once and the processing side when the
    // posted message runs. Otherwise the processing side changes at once.
    void SetProgram(const Program& program)
    {
        if (!zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
            SetDSPProgram(program);
            return;
        }
        // Angles beyond a half turn (chunks bring any finite value) are kept as the same
        // orientation within -180 .. 180.
        this->SetUIParameter(0, WrapDegrees(program.yaw));
        this->SetUIParameter(1, WrapDegrees(program.pitch));
        this->SetUIParameter(2, WrapDegrees(program.roll));
        if (this->IsSuspended()) {
            SetDSPProgram(program);
            return;
        }
        if (!PostProgram(program)) SetDSPProgram(program);  // not owned by a shared pointer: apply directly
    }

    void SetDSPProgram(const Program& program)
    {
        SetDSPParameter(0, program.yaw);
        SetDSPParameter(1, program.pitch);
        SetDSPParameter(2, program.roll);
    }

    dsp::ambi::EulerAngle GetHeadOrientation() const
    {
        dsp::ambi::EulerAngle angle;
        angle.order = 0;
        angle.pitch = ToDegrees(pitch_.load(std::memory_order_relaxed));
        angle.yaw = ToDegrees(yaw_.load(std::memory_order_relaxed));
        angle.roll = ToDegrees(roll_.load(std::memory_order_relaxed));
        angle.degrees = true;
        return angle;
    }

protected:
    // The processor for the current sample rate and block size.
    void CreateProcessor()
    {
        dsp_ = std::make_unique<Processor>(ProcessorRateOf(this->GetSampleRate()), static_cast<std::uint32_t>(this->GetBlockSize()), 1,
                                           dsp::ambi::ChannelOrdering::kFuMa, dsp::ambi::Normalization::kMaxN);
    }
    void ResetProcessor()
    {
        if (dsp_) dsp_->Reset(ProcessorRateOf(this->GetSampleRate()), static_cast<std::uint32_t>(std::max(0, this->GetBlockSize())));
    }

    // The three angle parameters, named by the effect's localization keys.
    void SetupOrientationParameters(const char* const (&nameKeys)[kAngleCount])
    {
        zel::Vector<ParameterInfoPtr> infos;
        for (int i = 0; i < kAngleCount; ++i)
            infos.push_back(
                std::make_shared<GenericParameterInfo>(Localize(nameKeys[i]), L"\u00B0", 0, i, -180.0f, 180.0f, true, false, 1, 6));
        this->SwapParameterInfos(infos);
    }

    // Sends program to the processing thread; false when the effect is not owned by a shared
    // pointer and so cannot hand itself to a message.
    bool PostProgram(const Program& program)
    {
        auto self = std::dynamic_pointer_cast<Effect>(this->weak_from_this().lock());
        if (!self) return false;
        this->Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<Effect>, Program>>(self, program));
        return true;
    }

    // The same angle within -180 .. 180 (270 is -90, -200 is 160); NaN stays NaN.
    static float WrapDegrees(float degrees)
    {
        if (!std::isfinite(degrees) || (degrees >= -180.0f && degrees <= 180.0f)) return degrees;
        return static_cast<float>(std::remainder(double(degrees), 360.0));
    }

private:
    static float ToNormal(float degrees) { return (degrees + 180.0f) / 360.0f; }
    static float ToDegrees(float normal) { return normal * 360.0f - 180.0f; }

protected:
    std::unique_ptr<Processor> dsp_;

private:
    std::atomic<float> yaw_{0.5f}, pitch_{0.5f}, roll_{0.5f};
};

}  // namespace zelaudiofilters::ambisonics
