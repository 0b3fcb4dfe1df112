#include "zelaudiodsp/guitar/DistortionModel.h"

#include <cmath>

namespace dsp::guitarsuite {
namespace {

constexpr double kDesignRate = 44100.0;
constexpr double kDriveDBPerUnit = 6.0;

double DBToGain(double dB) { return std::pow(10.0, dB / 20.0); }

inline double SoftClip(double x)
{
    if (x > 3.0) return 1.0;
    if (x < -3.0) return -1.0;
    const double x2 = x * x;
    return x * (27.0 + x2) / (27.0 + 9.0 * x2);
}

}  // namespace

DistortionModel::DistortionModel(const ChannelLayout& layout, Shape shape) : GuitarProcessor(layout), shape_(shape)
{
    // Pre-shaper high pass and tone low pass, by model.
    switch (shape_) {
    case Shape::kGarageFuzz:
        pre_ = filters::DesignFirstOrder(true, 90.0, kDesignRate);
        tone_ = filters::DesignBiquad(filters::BiquadType::kLowPass, 3800.0, kDesignRate, 0.8);
        break;
    case Shape::kSmoothOverdrive:
        pre_ = filters::DesignFirstOrder(true, 160.0, kDesignRate);
        tone_ = filters::DesignBiquad(filters::BiquadType::kLowPass, 5500.0, kDesignRate, 0.7071);
        break;
    case Shape::kStraightFuzz:
        pre_ = filters::DesignFirstOrder(true, 110.0, kDesignRate);
        tone_ = filters::DesignBiquad(filters::BiquadType::kLowPass, 7000.0, kDesignRate, 0.7071);
        break;
    }
    SetAudioChannelLayout(layout);
    Update();
}

void DistortionModel::SetAudioChannelLayout(const ChannelLayout& layout)
{
    channels_ = ChannelCountOf(layout);
    state_.assign(channels_, State{});
    for (State& s : state_) {
        s.preFilter.SetCoefficients(pre_);
        s.toneFilter.SetCoefficients(tone_);
    }
}

void DistortionModel::Reset()
{
    for (State& s : state_) {
        s.preFilter.Reset();
        s.toneFilter.Reset();
        s.dcIn = s.dcOut = s.envelope = 0.0;
    }
}

void DistortionModel::SetInputGain(float dB)
{
    if (!std::isfinite(dB)) return;
    inputGainDB_ = std::clamp(dB, -40.0f, 40.0f);
    Update();
}

void DistortionModel::SetOverdrive(float amount)
{
    if (!std::isfinite(amount)) return;
    overdrive_ = std::clamp(amount, 0.0f, 8.0f);
    Update();
}

void DistortionModel::SetTrash(float amount)
{
    if (!std::isfinite(amount)) return;
    trash_ = std::clamp(amount, 0.0f, 2.0f);
    Update();
}

void DistortionModel::SetMixPercent(float percent)
{
    if (!std::isfinite(percent)) return;
    mixPercent_ = std::clamp(percent, 0.0f, 100.0f);
    Update();
}

void DistortionModel::SetOutputGain(float dB)
{
    if (!std::isfinite(dB)) return;
    outputGainDB_ = std::clamp(dB, -60.0f, 40.0f);
    Update();
}

void DistortionModel::Update()
{
    drive_ = DBToGain(static_cast<double>(inputGainDB_) + kDriveDBPerUnit * static_cast<double>(overdrive_));
    outputGain_ = DBToGain(outputGainDB_);
    wet_ = static_cast<double>(mixPercent_) * 0.01;
    dry_ = 1.0 - wet_;
    bias_ = static_cast<double>(trash_);
}

float DistortionModel::ShapeSample(double x, State& s) const
{
    switch (shape_) {
    case Shape::kGarageFuzz: {
        // The bias sags with the level (a starved transistor), which sputters on decays.
        s.envelope += (std::fabs(x) - s.envelope) * 0.002;
        const double v = x + bias_ * (0.25 - 0.5 * std::min(s.envelope, 1.0));
        return static_cast<float>(v >= 0.0 ? 1.0 - std::exp(-v) : -0.6 * (1.0 - std::exp(v / 0.6)));
    }
    case Shape::kSmoothOverdrive: {
        const double b = 0.2 * bias_;
        return static_cast<float>(SoftClip(x + b) - SoftClip(b));
    }
    case Shape::kStraightFuzz: {
        const double clipped = SoftClip(1.5 * std::clamp(x, -2.0, 2.0));
        const double t = std::min(0.5, 0.3 * bias_);
        return static_cast<float>((1.0 - t) * clipped + t * (2.0 * std::fabs(clipped) - 1.0));
    }
    }
    return static_cast<float>(x);
}

void DistortionModel::ProcessInPlace(std::uint32_t frames, float** planes, SilenceFlags silence)
{
    if (planes == nullptr) return;
    constexpr double kDCPole = 0.995;
    for (std::size_t c = 0; c < channels_; ++c) {
        if (silence.IsSet(c) || planes[c] == nullptr) continue;
        float* plane = planes[c];
        State& s = state_[c];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double dry = plane[i];
            const double pre = s.preFilter.ProcessSample(static_cast<float>(dry * drive_));
            const double shaped = s.toneFilter.ProcessSample(ShapeSample(pre, s));
            // DC blocker: the asymmetric shapers leave an offset.
            const double blocked = shaped - s.dcIn + kDCPole * s.dcOut;
            s.dcIn = shaped;
            s.dcOut = blocked;
            plane[i] = static_cast<float>(dry_ * dry + wet_ * outputGain_ * blocked);
        }
        if (std::fabs(s.dcOut) < 1e-30) s.dcOut = 0.0;
        if (s.envelope < 1e-30) s.envelope = 0.0;
    }
}

}  // namespace dsp::guitarsuite
