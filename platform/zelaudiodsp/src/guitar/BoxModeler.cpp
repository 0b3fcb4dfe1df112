#include "zelaudiodsp/guitar/BoxModeler.h"

#include <cmath>

namespace dsp::guitarsuite::boxmodeler {
namespace {

using filters::BiquadCoefficients;
using filters::BiquadType;

struct Section {
    BiquadType type;
    double frequency, q, gainDB;
};

constexpr Section kIdentity{BiquadType::kPeaking, 1000.0, 1.0, 0.0};

// Six sections per model: high pass, low resonance, two colourations, top resonance, low pass.
constexpr Section kModels[BoxModeler::kModelCount][BoxModeler::kModelSections] = {
    // Classic British Stack: closed 4x12, thumping low end, upper-mid bark.
    {{BiquadType::kHighPass, 70, 0.9, 0}, {BiquadType::kPeaking, 110, 1.4, 4}, {BiquadType::kPeaking, 500, 1.0, -2},
     {BiquadType::kPeaking, 1800, 1.5, 3}, {BiquadType::kPeaking, 3000, 2.0, 2}, {BiquadType::kLowPass, 4500, 0.9, 0}},
    // Classic American Combo: open-back 2x12, scooped and sparkly.
    {{BiquadType::kHighPass, 90, 0.8, 0}, {BiquadType::kPeaking, 120, 1.2, 2}, {BiquadType::kPeaking, 500, 0.9, -3},
     {BiquadType::kPeaking, 2500, 1.3, 4}, {BiquadType::kPeaking, 4200, 2.0, 1}, {BiquadType::kLowPass, 5500, 0.8, 0}},
    // Clean American Jazz: 1x15, round and dark.
    {{BiquadType::kHighPass, 60, 0.7, 0}, {BiquadType::kPeaking, 200, 1.0, 2}, {BiquadType::kPeaking, 800, 1.0, 1},
     {BiquadType::kPeaking, 2500, 1.0, -2}, kIdentity, {BiquadType::kLowPass, 4000, 0.7, 0}},
    // Classic Warm: vintage 1x12, warm low mids.
    {{BiquadType::kHighPass, 80, 0.8, 0}, {BiquadType::kPeaking, 250, 1.0, 3}, {BiquadType::kPeaking, 1200, 1.2, 1},
     {BiquadType::kPeaking, 2800, 1.5, 1}, kIdentity, {BiquadType::kLowPass, 3500, 0.8, 0}},
    // Bass Cabinet: 8x10, deep lows, scooped low mids.
    {{BiquadType::kHighPass, 40, 0.8, 0}, {BiquadType::kPeaking, 80, 1.0, 5}, {BiquadType::kPeaking, 400, 1.0, -4},
     {BiquadType::kPeaking, 2000, 1.4, 2}, kIdentity, {BiquadType::kLowPass, 5000, 0.8, 0}},
    // Dual Chorus: 2x12 with wide, clean highs.
    {{BiquadType::kHighPass, 75, 0.8, 0}, {BiquadType::kPeaking, 150, 1.0, 2}, {BiquadType::kPeaking, 700, 1.0, -1},
     {BiquadType::kPeaking, 3500, 1.2, 3}, kIdentity, {BiquadType::kLowPass, 7000, 0.7, 0}},
    // 1960's American: 4x10, snappy.
    {{BiquadType::kHighPass, 90, 0.8, 0}, {BiquadType::kPeaking, 180, 1.2, 3}, {BiquadType::kPeaking, 1200, 1.0, 2},
     {BiquadType::kPeaking, 3200, 2.0, 1}, kIdentity, {BiquadType::kLowPass, 5000, 0.8, 0}},
    // 1970's Hard Rock: 4x12, big low resonance and aggressive presence.
    {{BiquadType::kHighPass, 80, 0.9, 0}, {BiquadType::kPeaking, 100, 1.5, 5}, {BiquadType::kPeaking, 600, 1.0, -4},
     {BiquadType::kPeaking, 2800, 1.4, 6}, {BiquadType::kPeaking, 4000, 3.0, 2}, {BiquadType::kLowPass, 5200, 0.9, 0}},
    // Deep 4x12: oversized closed cabinet.
    {{BiquadType::kHighPass, 55, 0.9, 0}, {BiquadType::kPeaking, 90, 1.3, 7}, {BiquadType::kPeaking, 700, 0.9, -5},
     {BiquadType::kPeaking, 2500, 1.3, 3}, kIdentity, {BiquadType::kLowPass, 4000, 0.9, 0}},
    // Non-Amp: Clock Radio: tiny speaker, no lows, honky mids.
    {{BiquadType::kHighPass, 400, 1.5, 0}, {BiquadType::kPeaking, 800, 2.0, 3}, {BiquadType::kPeaking, 1500, 2.0, 6},
     kIdentity, kIdentity, {BiquadType::kLowPass, 3000, 1.2, 0}},
    // Non-Amp: Metal Bowl: narrow metallic resonances.
    {{BiquadType::kHighPass, 200, 0.8, 0}, {BiquadType::kPeaking, 900, 12.0, 12}, {BiquadType::kPeaking, 2300, 14.0, 10},
     {BiquadType::kPeaking, 4700, 16.0, 8}, kIdentity, {BiquadType::kLowPass, 8000, 0.7, 0}},
    // Non-Amp: Tin Can: thin and ringing.
    {{BiquadType::kHighPass, 600, 2.0, 0}, {BiquadType::kPeaking, 1800, 8.0, 9}, {BiquadType::kPeaking, 3800, 6.0, 6},
     kIdentity, kIdentity, {BiquadType::kLowPass, 5000, 1.0, 0}},
    // Special Fx: Glassy High End: thin lows, lifted top.
    {{BiquadType::kHighPass, 300, 0.7, 0}, {BiquadType::kHighShelf, 5000, 0.7, 8}, {BiquadType::kPeaking, 9000, 1.0, 4},
     kIdentity, kIdentity, {BiquadType::kLowPass, 16000, 0.7, 0}},
    // Special Fx: Sharp Transients: upper-mid attack, trimmed low mids.
    {{BiquadType::kHighPass, 120, 0.7, 0}, {BiquadType::kPeaking, 200, 1.0, -3}, {BiquadType::kPeaking, 3000, 0.8, 6},
     kIdentity, kIdentity, {BiquadType::kLowPass, 12000, 0.7, 0}},
    // Special Fx: Resonant Tone Sweeps: three strong resonances that drift up and down.
    {{BiquadType::kHighPass, 150, 0.7, 0}, {BiquadType::kPeaking, 700, 10.0, 10}, {BiquadType::kPeaking, 1900, 10.0, 9},
     {BiquadType::kPeaking, 3300, 10.0, 8}, kIdentity, {BiquadType::kLowPass, 6000, 0.7, 0}},
};

constexpr std::uint32_t kSweepModel = 14;
constexpr double kSweepHz = 0.25;          // cycles per second
constexpr double kSweepOctaves = 0.6;      // peak-to-centre excursion
constexpr std::uint32_t kSweepUpdate = 64; // frames between coefficient updates

BiquadCoefficients Design(const Section& s, double fs, double frequencyScale)
{
    const double f = s.frequency * frequencyScale;
    if (s.type == BiquadType::kPeaking && s.gainDB == 0.0) return {};
    if (s.type == BiquadType::kHighShelf || s.type == BiquadType::kLowShelf)
        return filters::DesignShelf(s.type == BiquadType::kHighShelf, f, fs, s.gainDB, s.q / 0.7071);
    return filters::DesignBiquad(s.type, f, fs, s.q, s.gainDB);
}

double Magnitude(const BiquadCoefficients* c, std::size_t n, double f, double fs)
{
    double m = 1.0;
    for (std::size_t i = 0; i < n; ++i) m *= std::abs(c[i].Response(f, fs));
    return m;
}

}  // namespace

BoxModeler::BoxModeler(float sampleRate, const ChannelLayout& layout, int /*maxBlockSize*/)
    : GuitarProcessor(layout), sampleRate_(UsableSampleRate(sampleRate))
{
    SetAudioChannelLayout(layout);
}

void BoxModeler::SetSampleRate(float rate)
{
    sampleRate_ = UsableSampleRate(rate);
    dirty_ = true;
}

void BoxModeler::SetAudioChannelLayout(const ChannelLayout& layout)
{
    channels_ = ChannelCountOf(layout);
    channelState_.assign(channels_, Channel{});
    dirty_ = true;
}

void BoxModeler::Update()
{
    if (!dirty_) return;
    Configure();
    dirty_ = false;
}

void BoxModeler::Reset()
{
    for (Channel& c : channelState_)
        for (auto& s : c.section) s.Reset();
    sweepPhase_ = 0.0;
    sweepCountdown_ = 0;
}

void BoxModeler::SetBoxModel(std::uint32_t model)
{
    model = std::min(model, kModelCount - 1);
    if (model == model_) return;
    model_ = model;
    dirty_ = true;
}

void BoxModeler::SetMixPercent(float percent)
{
    if (std::isfinite(percent)) mixPercent_ = std::clamp(percent, 0.0f, 100.0f);
}

void BoxModeler::SetMicSeparation(float separation)
{
    if (!std::isfinite(separation)) return;
    separation_ = std::clamp(separation, 0.0f, 1.0f);
    dirty_ = true;
}

void BoxModeler::SetMicSpread(float spread)
{
    if (!std::isfinite(spread)) return;
    spread_ = std::clamp(spread, 0.0f, 1.0f);
    dirty_ = true;
}

void BoxModeler::SetMicType(std::uint32_t type)
{
    micType_ = std::min<std::uint32_t>(type, 2);
    dirty_ = true;
}

void BoxModeler::DesignModel(double sweep, BiquadCoefficients* out) const
{
    const Section* model = kModels[model_];
    for (std::size_t i = 0; i < kModelSections; ++i) {
        // The sweeping model moves its three resonances, each with its own phase.
        double scale = 1.0;
        if (model_ == kSweepModel && i >= 1 && i <= 3)
            scale = std::exp2(kSweepOctaves * std::sin(sweep + 2.1 * static_cast<double>(i)));
        out[i] = Design(model[i], sampleRate_, scale);
    }
}

void BoxModeler::DesignMicrophone(std::size_t channel, BiquadCoefficients* out) const
{
    const double fs = sampleRate_;
    const double sep = separation_;
    // Type.
    switch (micType_) {
    case 0: out[0] = filters::DesignBiquad(BiquadType::kPeaking, 4500.0, fs, 1.0, 3.0); break;
    case 1: out[0] = filters::DesignShelf(true, 10000.0, fs, 2.0, 1.0); break;
    default: out[0] = filters::DesignShelf(true, 6000.0, fs, -5.0, 1.0); break;
    }
    // Separation: proximity bass when close, less of it and a softer top when far.
    out[1] = filters::DesignShelf(false, 150.0, fs, 4.0 - 7.0 * sep, 1.0);
    double topDB = -4.0 * sep;
    // Spread: the left microphone moves on axis, the right one off axis.
    if (channels_ >= 2 && channel < 2) topDB += (channel == 0 ? 2.0 : -2.0) * spread_;
    out[2] = filters::DesignShelf(true, 3500.0, fs, topDB, 1.0);
}

void BoxModeler::Configure()
{
    BiquadCoefficients model[kModelSections];
    DesignModel(sweepPhase_, model);
    // Level: the same average power over 100 Hz .. 5 kHz for every model (at its centre
    // position for the sweeping one).
    BiquadCoefficients centre[kModelSections];
    for (std::size_t i = 0; i < kModelSections; ++i) centre[i] = Design(kModels[model_][i], sampleRate_, 1.0);
    double power = 0.0;
    constexpr int kPoints = 48;
    for (int p = 0; p < kPoints; ++p) {
        const double f = 100.0 * std::pow(50.0, (p + 0.5) / kPoints);
        const double m = Magnitude(centre, kModelSections, f, sampleRate_);
        power += m * m;
    }
    modelGain_ = 1.0 / std::sqrt(std::max(power / kPoints, 1e-12));

    for (std::size_t c = 0; c < channels_; ++c) {
        BiquadCoefficients mic[kMicSections];
        DesignMicrophone(c, mic);
        Channel& ch = channelState_[c];
        for (std::size_t i = 0; i < kModelSections; ++i) ch.section[i].SetCoefficients(model[i]);
        for (std::size_t i = 0; i < kMicSections; ++i) ch.section[kModelSections + i].SetCoefficients(mic[i]);
    }
    sweepStep_ = 2.0 * M_PI * kSweepHz * kSweepUpdate / sampleRate_;
}

void BoxModeler::ApplySweep()
{
    BiquadCoefficients model[kModelSections];
    DesignModel(sweepPhase_, model);
    for (Channel& ch : channelState_)
        for (std::size_t i = 1; i <= 3; ++i) ch.section[i].SetCoefficients(model[i]);
}

double BoxModeler::GetMagnitude(std::size_t channel, double frequency)
{
    Update();
    if (channel >= channels_) return 0.0;
    BiquadCoefficients c[kSections];
    for (std::size_t i = 0; i < kSections; ++i) c[i] = channelState_[channel].section[i].GetCoefficients();
    return modelGain_ * Magnitude(c, kSections, frequency, sampleRate_);
}

void BoxModeler::ProcessInPlace(std::uint32_t frames, float** planes, SilenceFlags silence)
{
    if (planes == nullptr) return;
    Update();
    const float wet = static_cast<float>(mixPercent_ * 0.01 * modelGain_);
    const float dry = 1.0f - mixPercent_ * 0.01f;
    std::uint32_t done = 0;
    while (done < frames) {
        // The sweeping model updates its resonances every kSweepUpdate frames.
        std::uint32_t n = frames - done;
        if (model_ == kSweepModel) {
            if (sweepCountdown_ == 0) {
                ApplySweep();
                sweepPhase_ = std::fmod(sweepPhase_ + sweepStep_, 2.0 * M_PI);
                sweepCountdown_ = kSweepUpdate;
            }
            n = std::min(n, sweepCountdown_);
            sweepCountdown_ -= n;
        }
        for (std::size_t c = 0; c < channels_; ++c) {
            if (silence.IsSet(c) || planes[c] == nullptr) continue;
            float* plane = planes[c] + done;
            Channel& ch = channelState_[c];
            for (std::uint32_t i = 0; i < n; ++i) {
                const float x = plane[i];
                float y = x;
                for (auto& s : ch.section) y = s.ProcessSample(y);
                plane[i] = dry * x + wet * y;
            }
        }
        done += n;
    }
}

}  // namespace dsp::guitarsuite::boxmodeler
