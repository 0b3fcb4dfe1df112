#include "zelaudiofilters/creative/Flanger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters {

const WString kFlangerID =
    zel::utility::Guid(0xD30B6731, 0x3E00, 0x4A11, 0x96, 0x50, 0xE8, 0x16, 0xF5, 0x8A, 0x9D, 0x12).AsString();

namespace {

const zel::utility::Guid kFlangerGuid(0xBD93B7EF, 0x65C0, 0x44CA, 0xB0, 0xD7, 0xED, 0xCF, 0xAF, 0x22, 0xCB, 0xCB);
constexpr const char* kTitleKey = "$$$/zelaudiofilters/FlangerTitle=Flanger";

// Line layout: the write index starts 10082 samples in, the centre lies 5082 and the output
// slot 10082 behind it; after the block that reaches the threshold everything moves back by
// the span. A line holds one span beyond the threshold.
constexpr int kLineLength = 410082;
constexpr int kGuard = 16;
constexpr int kStartIndex = 10082;
constexpr int kOutputOffset = 10082;
constexpr int kRewindThreshold = 210082;
constexpr int kRewindSpan = 200000;
constexpr int kPhases = 240;
constexpr int kTaps = 32;
// Blocks are walked in pieces of this size, well inside the span a line can take.
constexpr std::size_t kPiece = 4096;
// The sine sweep advances by rotation and is recomputed from its phase this often (frames
// counted from initialization, so the result does not depend on how blocks are cut).
constexpr std::uint64_t kSweepResync = 256;
constexpr double kPi = std::numbers::pi;

struct PresetRow {
    const char* name;
    float values[Flanger::kParameterCount];
};
constexpr PresetRow kPresets[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)",
     {0.0f, 0.208f, 0.0777778f, 0.00385006f, 0.4f, 0.6f, 0.251256f, 0.251256f, 0.251256f, 0.00429375f}},
    {"$$$/zelaudiofilters/FlangerPresets/Aural=Aural",
     {0.0f, 0.208f, 0.0777778f, 0.00385007f, 0.4f, 0.6f, 0.0f, 1.0f, 1.0f, 0.00429375f}},
    {"$$$/zelaudiofilters/FlangerPresets/Buzzed=Buzzed",
     {0.6f, 0.75f, 0.5f, 0.0499841f, 0.45f, 1.0f, 0.0f, 1.0f, 1.0f, 0.000316674f}},
    {"$$$/zelaudiofilters/FlangerPresets/CrazyClock=Crazy Clock of Doom",
     {1.0f, 0.95f, 0.0833333f, 0.0166503f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.000983351f}},
    {"$$$/zelaudiofilters/FlangerPresets/PimsGuitar=Pim's Guitar",
     {0.779663f, 0.947753f, 0.941792f, 0.159384f, 0.4f, 0.940449f, 0.0f, 1.0f, 1.0f, 8.78963e-05f}},
    {"$$$/zelaudiofilters/FlangerPresets/FlangeVerb=FlangeVerb",
     {0.395f, 0.15f, 0.0f, 0.179986f, 0.4f, 0.8f, 0.251256f, 0.251256f, 0.251256f, 7.59289e-05f}},
    {"$$$/zelaudiofilters/FlangerPresets/GuitarFlange=Guitar Flange",
     {0.0f, 0.208f, 0.25f, 0.0249838f, 0.5f, 0.8f, 0.251256f, 0.251256f, 0.251256f, 0.000650012f}},
    {"$$$/zelaudiofilters/FlangerPresets/HaightAshbury=Haight-Ashbury",
     {0.0f, 0.2f, 0.0777778f, 0.00165003f, 0.8f, 0.35f, 0.251256f, 0.251256f, 0.251256f, 0.0099835f}},
    {"$$$/zelaudiofilters/FlangerPresets/HeavyFlange=Heavy Flange",
     {0.0f, 0.208f, 0.0777778f, 0.00381673f, 0.4f, 0.6f, 0.0f, 1.0f, 1.0f, 0.00433123f}},
    {"$$$/zelaudiofilters/FlangerPresets/HellsChorus=Hell's Chorus",
     {0.0f, 0.311f, 0.5f, 0.116652f, 0.45f, 0.0f, 0.0f, 1.0f, 1.0f, 0.000126194f}},
    {"$$$/zelaudiofilters/FlangerPresets/Tosko=Tosko",
     {0.01f, 0.15f, 0.430556f, 0.0133168f, 0.4f, 0.8f, 0.0f, 1.0f, 1.0f, 0.00123336f}},
    {"$$$/zelaudiofilters/FlangerPresets/LightFlange=Light Flange",
     {0.0f, 0.208f, 0.0777778f, 0.00384992f, 0.25f, 0.6f, 0.0f, 1.0f, 1.0f, 0.00429391f}},
    {"$$$/zelaudiofilters/FlangerPresets/Robotic=Robotic",
     {1.0f, 1.0f, 1.0f, 0.333322f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f, 3.33356e-05f}},
    {"$$$/zelaudiofilters/FlangerPresets/YoYo=Synthetic YO-YO",
     {0.0f, 0.025f, 0.269444f, 0.0166503f, 0.65f, 1.0f, 0.0f, 1.0f, 1.0f, 0.000983351f}},
    {"$$$/zelaudiofilters/FlangerPresets/Teleport=Teleport",
     {0.2f, 0.05f, 0.0833333f, 0.133319f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.000108337f}},
    {"$$$/zelaudiofilters/FlangerPresets/TonalSadness=Tonal Sadness",
     {0.3f, 0.3f, 0.269444f, 0.0333172f, 0.65f, 0.8f, 0.0f, 1.0f, 1.0f, 0.000483343f}},
    {"$$$/zelaudiofilters/FlangerPresets/TooManyPills=Too Many Pills",
     {0.185f, 0.1f, 0.233333f, 0.496659f, 1.0f, 0.68f, 0.0f, 1.0f, 1.0f, 1.68923e-05f}},
    {"$$$/zelaudiofilters/FlangerPresets/VocalFlange=Vocal Flange",
     {0.0f, 0.208f, 0.0777778f, 0.00384992f, 0.2f, 0.6f, 0.0f, 1.0f, 1.0f, 0.00429391f}},
};
constexpr int kPresetCount = static_cast<int>(std::size(kPresets));

struct GenericRow {
    int index;
    const char* name;
    const wchar_t* unit;
    float lo, hi;
    bool flag;
};
constexpr GenericRow kGenericRows[] = {
    {0, "$$$/zelaudiofilters/Flanger/InitialDelayTime=Initial Delay Time", L"ms", 0.0f, 20.0f, true},
    {1, "$$$/zelaudiofilters/Flanger/FinalDelayTime=Final Delay Time", L"ms", 0.0f, 20.0f, true},
    {2, "$$$/zelaudiofilters/Flanger/StereoPhasing=Stereo Phasing", L"\u00B0", 0.0f, 360.0f, true},
    {3, "$$$/zelaudiofilters/Flanger/ModRateFreq=Modulation Rate (Frequency)", L"Hz", 0.001f, 60.0f, true},
    {4, "$$$/zelaudiofilters/Flanger/Mix=Mix", L"%", 0.0f, 100.0f, true},
    {5, "$$$/zelaudiofilters/Flanger/Feedback=Feedback", L"%", 0.0f, 100.0f, true},
    {9, "$$$/zelaudiofilters/Flanger/ModRateBeats=Modulation Rate (Beats)", L"beats", 0.03333f, 2000.0f, false},
};
constexpr struct {
    int index;
    const char* name;
} kSwitchRows[] = {
    {6, "$$$/zelaudiofilters/Flanger/Inverted=Inverted Mode"},
    {7, "$$$/zelaudiofilters/Flanger/SpecialFX=Special Effects Mode"},
    {8, "$$$/zelaudiofilters/Flanger/Sinusoidal=Sinusoidal Mode"},
};
constexpr float kStartValues[Flanger::kParameterCount] = {0.0f, 4.16f, 28.0f, 0.232f, 40.0f,
                                                          60.0f, 0.0f, 0.0f, 0.0f, 8.62069034f};

double Clamp1(double v)
{
    return std::min(1.0, std::max(-1.0, v));
}
float Clamp1(float v)
{
    return std::min(1.0f, std::max(-1.0f, v));
}

// A delay that can index the lines: within 0 to the largest delay, NaN taken as 0.
double SafeDelay(double d)
{
    return d >= 0.0 ? std::min(d, Flanger::kMaxDelay) : 0.0;
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 36, .mono = true, .stereo = true}, kFlangerID,
                          kFlangerGuid);
}

}  // namespace

Flanger::Flanger()
    : MultiChannelAudioFilterBase(kFlangerID, Localize(kTitleKey), 2),
      leftStorage_(std::size_t(kGuard + kLineLength), 0.0f),
      rightStorage_(std::size_t(kGuard + kLineLength), 0.0f),
      table_(std::size_t(kPhases * kTaps), 0.0f),
      silence_(kPiece, 0.0f),
      discard_(kPiece, 0.0f)
{
    left_ = leftStorage_.data() + kGuard;
    right_ = rightStorage_.data() + kGuard;
    channelCount_.store(std::size_t(std::max(0, GetNumberOfOutputChannels())), std::memory_order_relaxed);

    for (const auto& row : kGenericRows)
        AddParameterInfo(std::size_t(row.index),
                         std::make_shared<GenericParameterInfo>(Localize(row.name), WString(row.unit), 0, row.index,
                                                                row.lo, row.hi, row.flag, false, 1, 6));
    const WString on = Localize("$$$/zelaudiofilters/Flanger/On=On");
    const WString off = Localize("$$$/zelaudiofilters/Flanger/Off=Off");
    for (const auto& row : kSwitchRows)
        AddParameterInfo(std::size_t(row.index),
                         std::make_shared<BoolParameterInfo>(Localize(row.name), WString(), on, off, true));

    for (std::size_t i = 0; i < plain_.size(); ++i) plain_[i].store(kStartValues[i], std::memory_order_relaxed);

    // The interpolation table: a raised-cosine window times a sinc, one row of 32 taps per
    // phase. It depends on nothing else, so it is built once here.
    for (int p = 0; p < kPhases; ++p) {
        for (int k = 0; k < kTaps; ++k) {
            const double t = double(k) - double(p) / 240.0;
            const double x = ((t - 15.0) / 15.0) * kPi * 31.0 / 2.16;
            const double s = x == 0.0 ? 1.0 : std::sin(x) / x;
            const double h = std::cos((30.0 - t) / 15.0 * kPi);
            table_[std::size_t(p * kTaps + k)] = float((0.5001 - 0.4999 * h) * s / 1.08);
        }
    }
    pairTable_.resize(std::size_t(kPhases * kTaps * 2));
    for (int a = 0; a < kPhases; ++a) {
        const int b = (a + 1) % kPhases;
        float* group = pairTable_.data() + a * kTaps * 2;
        for (int k = 0; k < kTaps; k += 2, group += 4) {
            group[0] = table_[std::size_t(a * kTaps + k)];
            group[1] = table_[std::size_t(a * kTaps + k + 1)];
            group[2] = table_[std::size_t(b * kTaps + k)];
            group[3] = table_[std::size_t(b * kTaps + k + 1)];
        }
    }
    needsInitialize_.store(true, std::memory_order_relaxed);
    parametersChanged_.store(true, std::memory_order_relaxed);
}

Flanger::~Flanger() = default;

void Flanger::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    needsInitialize_.store(true, std::memory_order_relaxed);
    parametersChanged_.store(true, std::memory_order_relaxed);
}

void Flanger::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    if (count == channelCount_.load(std::memory_order_relaxed)) return;
    channelCount_.store(count, std::memory_order_relaxed);
    needsInitialize_.store(true, std::memory_order_relaxed);
    parametersChanged_.store(true, std::memory_order_relaxed);
}

void Flanger::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    if (inputs.size() != 1 || outputs.size() != 1) return;
    const std::size_t count = inputs[0].size();
    if (count != outputs[0].size() || count > 2) return;
    ClearBusConfiguration();
    const bool mono = count == 1;
    AddInputBus(AudioBusDescription(mono ? L"Mono In" : L"Stereo In", inputs[0], AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(mono ? L"Mono Out" : L"Stereo Out", inputs[0], AudioBusDescription::kMain));
    OnNumberOfChannelsChanged(count);
}

void Flanger::Suspend()
{
    AudioFilter::Suspend();
}

void Flanger::Resume()
{
    Initialize();
    UpdateModulation(false);
    AudioFilter::Resume();
}

int Flanger::GetParameterCount()
{
    return kParameterCount;
}

float Flanger::GetPlainValue(int index) const
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return plain_[std::size_t(index)].load(std::memory_order_relaxed);
}

void Flanger::SetParameter(int index, float value)
{
    const auto info = index < kParameterCount ? GetParameterInfo(index) : nullptr;
    if (!info) {
        AudioFilter::SetParameter(index, value);
        return;
    }
    if (std::isnan(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    float plain = info->FromNormalized(value);
    if (index >= 6 && index <= 8) plain = plain < 0.5f ? 0.0f : 1.0f;

    auto& slot = plain_[std::size_t(index)];
    if (plain != slot.load(std::memory_order_relaxed)) {
        slot.store(plain, std::memory_order_relaxed);
        if (index == 9) {
            // The beats set the frequency (clamped to its range); the frequency does not write back.
            plain_[3].store(std::clamp(2.0f / plain, 0.001f, 60.0f), std::memory_order_relaxed);
            rateChanged_.store(true, std::memory_order_relaxed);
            parametersChanged_.store(true, std::memory_order_relaxed);
        } else if (index == 3) {
            plain_[9].store(2.0f / plain, std::memory_order_relaxed);
            rateChanged_.store(true, std::memory_order_relaxed);
        } else {
            parametersChanged_.store(true, std::memory_order_relaxed);
        }
    }
    AudioFilter::SetParameter(index, value);
}

float Flanger::GetParameter(int index)
{
    if (index >= kParameterCount) return 0.0f;
    const auto info = GetParameterInfo(index);
    return info ? info->ToNormalized(GetPlainValue(index)) : 0.0f;
}

ParameterInfoPtr Flanger::GetParameterInfo(int index)
{
    return MultiChannelAudioFilterBase::GetParameterInfo(index);
}

WString Flanger::GetParameterString(int index)
{
    return MultiChannelAudioFilterBase::GetParameterString(index);
}

int Flanger::GetNumFactoryPresets()
{
    return kPresetCount;
}

WString Flanger::GetFactoryPresetName(int index)
{
    if (index < 0 || index >= kPresetCount) return {};
    return Localize(kPresets[index].name);
}

void Flanger::SetFactoryPreset(int index)
{
    if (index < 0 || index >= kPresetCount) return;
    for (int j = 0; j < kParameterCount; ++j) SetParameterAutomated(j, kPresets[index].values[j]);
}

int Flanger::GetInitialDelay()
{
    return kLatency;
}

void Flanger::Initialize()
{
    needsInitialize_.store(false, std::memory_order_relaxed);
    accelerate::Zero(leftStorage_.size(), leftStorage_.data());
    accelerate::Zero(rightStorage_.size(), rightStorage_.data());
    w_ = kStartIndex;
    rewindThreshold_ = kRewindThreshold;
    leftPhase_ = -kPi / 2.0;
    sweepFrame_ = 0;
    resyncSweep_ = true;
}

void Flanger::UpdateModulation(bool rateOnly)
{
    // The flags are cleared before the values are read, so a change made meanwhile is seen
    // now or by the next block, never lost.
    parametersChanged_.store(false, std::memory_order_relaxed);
    if (rateOnly) rateChanged_.store(false, std::memory_order_relaxed);

    double P[kParameterCount];
    for (std::size_t i = 0; i < plain_.size(); ++i) P[i] = plain_[i].load(std::memory_order_relaxed);
    const double sr = GetSampleRate();

    rightPhase_ = P[2] / 180.0 * kPi + leftPhase_;
    phaseIncrement_ = P[3] * 2.0 * kPi / sr;
    mode_ = (P[7] != 0.0 ? 1u : 0u) + (P[8] != 0.0 ? 2u : 0u);
    resyncSweep_ = true;
    if (rateOnly) {
        const double s2 = 2.0 * (upperBound_ - lowerBound_) * P[3] / sr;
        leftStep_ = leftStep_ >= 0.0 ? s2 : -s2;
        rightStep_ = rightStep_ >= 0.0 ? s2 : -s2;
        return;
    }

    const double a = sr * P[0] / 1000.0;
    const double b = sr * P[1] / 1000.0;
    startDelay_ = std::min(std::max(a, 1.0), kMaxDelay);
    endDelay_ = std::min(std::max(b, 1.0), kMaxDelay);
    delaySpan_ = endDelay_ - startDelay_;

    const float mix = float(P[4]) / 100.0f;
    const double sign = P[6] != 0.0 ? -1.0 : 1.0;
    dryGain_ = 1.0 - double(mix);
    feedback_ = float(P[5] * sign / 100.0);
    wetGain_ = P[7] != 0.0 ? double(mix * float(sign)) : double(mix * 0.5f);
    secondWetGain_ = wetGain_ * sign;

    const double s2 = 2.0 * (b - a) * P[3] / sr;
    leftStep_ = leftStep_ >= 0.0 ? s2 : -s2;
    rightStep_ = rightStep_ >= 0.0 ? s2 : -s2;

    lowerBound_ = std::min(a, kMaxDelay);
    upperBound_ = std::min(b, kMaxDelay);
    leftPosition_ = lowerBound_;
    rightPosition_ = std::sin((P[2] - 90.0) / 180.0 * kPi) * (upperBound_ - lowerBound_) * 0.5 +
                     (upperBound_ + lowerBound_) * 0.5;
    if (rightPosition_ > upperBound_) {
        rightPosition_ = 2.0 * upperBound_ - rightPosition_;
        rightStep_ = -rightStep_;
    }
    if (lowerBound_ > upperBound_) std::swap(lowerBound_, upperBound_);
}

void Flanger::Rewind()
{
    // The guard takes the samples just before the moved range, so windows that reach in
    // front of index 0 read the true history.
    const std::size_t from = std::size_t(kGuard + kRewindSpan - kGuard);
    const std::size_t count = std::size_t(w_ - kRewindSpan + kGuard);
    std::copy(leftStorage_.begin() + std::ptrdiff_t(from), leftStorage_.begin() + std::ptrdiff_t(from + count),
              leftStorage_.begin());
    std::copy(rightStorage_.begin() + std::ptrdiff_t(from), rightStorage_.begin() + std::ptrdiff_t(from + count),
              rightStorage_.begin());
    w_ -= kRewindSpan;
}

inline Flanger::TapRead Flanger::PrepareRead(double fraction, const float* p) const
{
    const float s = float(fraction * 240.0);
    const int ph = int(s);
    TapRead read;
    read.fraction = s - float(ph);
    const float* q = p;
    int a = ph;
    if (ph >= kPhases) {
        q = p + 1;
        a = ph - kPhases;
    }
    // Rows a and b = a + 1; after the last phase b is phase 0 of the next position.
    read.taps = pairTable_.data() + a * kTaps * 2;
    read.lineA = q - 15;
    read.lineB = a + 1 == kPhases ? read.lineA + 1 : read.lineA;
    return read;
}

template <int N>
inline void Flanger::ReadInterpolated(const TapRead (&reads)[N], float (&results)[N])
{
    // Each read keeps one four-lane accumulator: the even and odd sums of row a and of row b,
    // every lane adding its products in rising k, exactly as four scalar sums would. The reads
    // of a frame are independent, so their chains run side by side.
    float lanes[N][4];
#if defined(__SSE2__)
    __m128 sum[N];
    for (int r = 0; r < N; ++r) sum[r] = _mm_setzero_ps();
    bool sameLine = true;
    for (int r = 0; r < N; ++r) sameLine = sameLine && reads[r].lineB == reads[r].lineA;
    if (sameLine) {
        // Rows a and b read the same window (every phase but the last): one load serves
        // both rows at the steps k and k + 2.
        for (int k = 0; k < kTaps; k += 4) {
            for (int r = 0; r < N; ++r) {
                const __m128 a = _mm_loadu_ps(reads[r].lineA + k);
                sum[r] = _mm_add_ps(sum[r], _mm_mul_ps(_mm_loadu_ps(reads[r].taps + 2 * k), _mm_movelh_ps(a, a)));
                sum[r] = _mm_add_ps(sum[r], _mm_mul_ps(_mm_loadu_ps(reads[r].taps + 2 * k + 4), _mm_movehl_ps(a, a)));
            }
        }
    } else {
        for (int k = 0; k < kTaps; k += 4) {
            for (int r = 0; r < N; ++r) {
                const __m128 a = _mm_loadu_ps(reads[r].lineA + k);
                const __m128 b = _mm_loadu_ps(reads[r].lineB + k);
                sum[r] = _mm_add_ps(sum[r], _mm_mul_ps(_mm_loadu_ps(reads[r].taps + 2 * k), _mm_movelh_ps(a, b)));
                sum[r] = _mm_add_ps(sum[r], _mm_mul_ps(_mm_loadu_ps(reads[r].taps + 2 * k + 4), _mm_movehl_ps(b, a)));
            }
        }
    }
    for (int r = 0; r < N; ++r) _mm_storeu_ps(lanes[r], sum[r]);
#else
    for (int r = 0; r < N; ++r) {
        float* l = lanes[r];
        l[0] = l[1] = l[2] = l[3] = 0.0f;
        const float* t = reads[r].taps;
        for (int k = 0; k < kTaps; k += 2, t += 4) {
            l[0] += t[0] * reads[r].lineA[k];
            l[1] += t[1] * reads[r].lineA[k + 1];
            l[2] += t[2] * reads[r].lineB[k];
            l[3] += t[3] * reads[r].lineB[k + 1];
        }
    }
#endif
    for (int r = 0; r < N; ++r) {
        const float SA = lanes[r][0] + lanes[r][1];
        const float SB = lanes[r][2] + lanes[r][3];
        results[r] = SA * (1.0f - reads[r].fraction) + SB * reads[r].fraction;
    }
}

void Flanger::ResyncSweep()
{
    leftSine_ = {std::sin(leftPhase_), std::cos(leftPhase_)};
    rightSine_ = {std::sin(rightPhase_), std::cos(rightPhase_)};
    rotation_ = {std::sin(phaseIncrement_), std::cos(phaseIncrement_)};
    resyncSweep_ = false;
}

void Flanger::Rotate(std::array<double, 2>& sine) const
{
    const double s = sine[0] * rotation_[1] + sine[1] * rotation_[0];
    const double c = sine[1] * rotation_[1] - sine[0] * rotation_[0];
    sine = {s, c};
}

template <unsigned Mode, bool Stereo>
void Flanger::ProcessPiece(const float* inL, const float* inR, float* outL, float* outR, std::size_t frames)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The same code in the three-operand AVX2 encoding where the processor has it: no
    // register copies around the shuffles. The arithmetic, and so the output, is the same.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        ProcessPieceAvx2<Mode, Stereo>(inL, inR, outL, outR, frames);
        return;
    }
#endif
    ProcessPieceBody<Mode, Stereo>(inL, inR, outL, outR, frames);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <unsigned Mode, bool Stereo>
__attribute__((target("avx2"))) void Flanger::ProcessPieceAvx2(const float* inL, const float* inR, float* outL,
                                                               float* outR, std::size_t frames)
{
    ProcessPieceBody<Mode, Stereo>(inL, inR, outL, outR, frames);
}
#endif

template <unsigned Mode, bool Stereo>
inline void Flanger::ProcessPieceBody(const float* inL, const float* inR, float* outL, float* outR, std::size_t frames)
{
    float* L = left_;
    float* R = right_;
    int w = w_;
    double dL = 0.0, dR = 0.0;
    for (std::size_t s = 0; s < frames; ++s) {
        L[w] = inL[s];
        R[w] = Stereo ? inR[s] : inL[s];
        if constexpr (Mode < 2) {
            if (resyncSweep_ || (sweepFrame_ & (kSweepResync - 1)) == 0) ResyncSweep();
            dL = (leftSine_[0] + 1.0) * delaySpan_ * 0.5 + startDelay_;
            leftPhase_ += phaseIncrement_;
            dR = (rightSine_[0] + 1.0) * delaySpan_ * 0.5 + startDelay_;
            rightPhase_ += phaseIncrement_;
            Rotate(leftSine_);
            Rotate(rightSine_);
            ++sweepFrame_;
        } else {
            auto sweep = [this](double& position, double& step) {
                position += step;
                if (position > upperBound_) {
                    position = upperBound_ - (position - upperBound_);
                    step = -step;
                }
                if (position < lowerBound_) {
                    position = lowerBound_ + (lowerBound_ - position);
                    step = -step;
                }
                return position;
            };
            dL = sweep(leftPosition_, leftStep_);
            dR = sweep(rightPosition_, rightStep_);
        }
        const int c = w - kLatency;
        const int o = w - kOutputOffset;
        const double sL = SafeDelay(dL), sR = SafeDelay(dR);
        const int iL = int(sL), iR = int(sR);
        const double fL = sL - double(iL), fR = sR - double(iR);
        const float mL = L[c], mR = R[c];
        if constexpr (Mode == 1 || Mode == 3) {
            // One tap added to the dry signal.
            float x[2];
            ReadInterpolated<2>({PrepareRead(1.0 - fL, L + c - iL), PrepareRead(1.0 - fR, R + c - iR)}, x);
            L[o] = float(Clamp1(double(x[0]) * wetGain_ + double(mL) * dryGain_));
            L[c] = Clamp1(x[0] * feedback_ + mL);
            R[o] = float(Clamp1(double(x[1]) * wetGain_ + double(mR) * dryGain_));
            R[c] = Clamp1(x[1] * feedback_ + mR);
        } else {
            // Two taps on both sides of the centre, subtracted.
            float x[4];
            ReadInterpolated<4>({PrepareRead(1.0 - fL, L + c - iL), PrepareRead(fL, L + c + iL),
                                 PrepareRead(1.0 - fR, R + c - iR), PrepareRead(fR, R + c + iR)},
                                x);
            L[o] = float(Clamp1(double(mL) * dryGain_ - double(x[0]) * wetGain_ - double(x[1]) * secondWetGain_));
            L[c] = Clamp1(mL - x[0] * feedback_);
            R[o] = float(Clamp1(double(mR) * dryGain_ - double(x[2]) * wetGain_ - double(x[3]) * secondWetGain_));
            R[c] = Clamp1(mR - x[2] * feedback_);
        }
        if constexpr (Stereo) {
            outL[s] = L[o];
            outR[s] = R[o];
        } else {
            outL[s] = (R[o] + L[o]) * 0.5f;
        }
        ++w;
    }
    w_ = w;
    if (frames) lastDelay_ = {dL, dR};
}

void Flanger::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags& outFlags)
{
    if (needsInitialize_.load(std::memory_order_relaxed)) Initialize();
    if (parametersChanged_.load(std::memory_order_relaxed))
        UpdateModulation(false);
    else if (rateChanged_.load(std::memory_order_relaxed))
        UpdateModulation(true);

    // The output is the input delayed and mixed: no channel is silent just because its input is.
    outFlags = SilenceFlags();
    if (frames <= 0) return;
    const auto n = std::size_t(frames);
    const std::size_t channels = channelCount_.load(std::memory_order_relaxed);
    const auto inputs = std::size_t(std::max(0, GetNumberOfInputChannels()));
    const auto outputs = std::size_t(std::max(0, GetNumberOfOutputChannels()));
    auto input = [&](std::size_t c) -> const float* { return in && c < inputs ? in[c] : nullptr; };
    auto output = [&](std::size_t c) -> float* { return out && c < outputs ? out[c] : nullptr; };

    const bool stereo = channels == 2;
    if (channels == 1 || channels == 2) {
        const float* inL = input(0);
        const float* inR = stereo ? input(1) : nullptr;
        float* outL = output(0);
        float* outR = stereo ? output(1) : nullptr;
        for (std::size_t done = 0; done < n;) {
            const std::size_t piece = std::min(kPiece, n - done);
            const float* l = inL ? inL + done : silence_.data();
            const float* r = inR ? inR + done : (stereo ? silence_.data() : l);
            float* ol = outL ? outL + done : discard_.data();
            float* orr = outR ? outR + done : discard_.data();
            switch (mode_ + (stereo ? 4u : 0u)) {
            case 0: ProcessPiece<0, false>(l, r, ol, orr, piece); break;
            case 1: ProcessPiece<1, false>(l, r, ol, orr, piece); break;
            case 2: ProcessPiece<2, false>(l, r, ol, orr, piece); break;
            case 3: ProcessPiece<3, false>(l, r, ol, orr, piece); break;
            case 4: ProcessPiece<0, true>(l, r, ol, orr, piece); break;
            case 5: ProcessPiece<1, true>(l, r, ol, orr, piece); break;
            case 6: ProcessPiece<2, true>(l, r, ol, orr, piece); break;
            default: ProcessPiece<3, true>(l, r, ol, orr, piece); break;
            }
            if (w_ >= rewindThreshold_) Rewind();
            done += piece;
        }
    }
    // Planes this configuration does not produce carry silence.
    const std::size_t produced = stereo ? 2 : (channels == 1 ? 1 : 0);
    for (std::size_t c = produced; c < outputs; ++c)
        if (float* o = output(c)) accelerate::Zero(n, o);
}

const AudioFilterRegistrar sFlangerRegistrar(CreateDescriptor, CreateEffect<Flanger>);

}  // namespace zelaudiofilters
