#include "zelaudiofilters/creative/Flanger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

// Where the four taps of step j (k = 2j and 2j + 1 of rows a and b) lie in a row of the pair
// table: steps in blocks of four, each block ordered j, j + 2, j + 1, j + 3, so that one
// 256-bit load takes the taps of steps j and j + 2 and the next those of j + 1 and j + 3.
constexpr int GroupOffset(int step)
{
    constexpr int kOrder[4] = {0, 8, 4, 12};
    return step / 4 * 16 + kOrder[step % 4];
}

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
      leftStorage_(std::make_unique_for_overwrite<float[]>(std::size_t(kGuard + kLineLength))),
      rightStorage_(std::make_unique_for_overwrite<float[]>(std::size_t(kGuard + kLineLength))),
      table_(std::size_t(kPhases * kTaps), 0.0f),
      silence_(kPiece, 0.0f),
      discard_(kPiece, 0.0f)
{
    left_ = leftStorage_.get() + kGuard;
    right_ = rightStorage_.get() + kGuard;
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
        for (int k = 0; k < kTaps; k += 2) {
            float* group = pairTable_.data() + a * kTaps * 2 + GroupOffset(k / 2);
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
    // Every read lies behind the write index, and every slot from the start index on is
    // written with the input before a read reaches it: only the guard and the slots before
    // the start index are read as they are left here.
    accelerate::Zero(std::size_t(kGuard + kStartIndex), leftStorage_.get());
    accelerate::Zero(std::size_t(kGuard + kStartIndex), rightStorage_.get());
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
    std::copy(leftStorage_.get() + from, leftStorage_.get() + from + count, leftStorage_.get());
    std::copy(rightStorage_.get() + from, rightStorage_.get() + from + count, rightStorage_.get());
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
                sum[r] = _mm_add_ps(sum[r],
                                    _mm_mul_ps(_mm_loadu_ps(reads[r].taps + GroupOffset(k / 2)), _mm_movelh_ps(a, a)));
                sum[r] = _mm_add_ps(sum[r], _mm_mul_ps(_mm_loadu_ps(reads[r].taps + GroupOffset(k / 2 + 1)),
                                                       _mm_movehl_ps(a, a)));
            }
        }
    } else {
        for (int k = 0; k < kTaps; k += 4) {
            for (int r = 0; r < N; ++r) {
                const __m128 a = _mm_loadu_ps(reads[r].lineA + k);
                const __m128 b = _mm_loadu_ps(reads[r].lineB + k);
                sum[r] = _mm_add_ps(sum[r],
                                    _mm_mul_ps(_mm_loadu_ps(reads[r].taps + GroupOffset(k / 2)), _mm_movelh_ps(a, b)));
                sum[r] = _mm_add_ps(sum[r], _mm_mul_ps(_mm_loadu_ps(reads[r].taps + GroupOffset(k / 2 + 1)),
                                                       _mm_movehl_ps(b, a)));
            }
        }
    }
    for (int r = 0; r < N; ++r) _mm_storeu_ps(lanes[r], sum[r]);
#else
    for (int r = 0; r < N; ++r) {
        float* l = lanes[r];
        l[0] = l[1] = l[2] = l[3] = 0.0f;
        for (int k = 0; k < kTaps; k += 2) {
            const float* t = reads[r].taps + GroupOffset(k / 2);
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
#if defined(__SSE2__)
[[gnu::flatten]]
#endif
void Flanger::ProcessPiece(const float* inL, const float* inR, float* outL, float* outR, std::size_t frames)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The same code with the reads in 256-bit AVX2 registers where the processor has them.
    // The lanes do the same operations in the same order, and so give the same output.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        ProcessPieceAvx2<Mode, Stereo>(inL, inR, outL, outR, frames);
        return;
    }
#endif
#if defined(__SSE2__)
    ProcessPieceLanes<Mode, Stereo, false>(inL, inR, outL, outR, frames);
#else
    ProcessPieceBody<Mode, Stereo>(inL, inR, outL, outR, frames);
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
template <unsigned Mode, bool Stereo>
__attribute__((target("avx2"), flatten)) void Flanger::ProcessPieceAvx2(const float* inL, const float* inR,
                                                                        float* outL, float* outR, std::size_t frames)
{
    ProcessPieceLanes<Mode, Stereo, true>(inL, inR, outL, outR, frames);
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

#if defined(__SSE2__)
namespace {

// Min and max in the operand order that gives std::min(hi, std::max(lo, v)) lane by lane,
// NaN included (it becomes lo).
inline __m128d Clamp1(__m128d v)
{
    return _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-1.0)), _mm_set1_pd(1.0));
}
inline __m128 Clamp1(__m128 v)
{
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}

#if defined(__x86_64__) && defined(__GNUC__)
// Interpolated reads with 256-bit loads: per read one four-lane accumulator as in
// ReadInterpolated (the even and odd sums of row a and of row b), fed two steps at a time
// from one multiplication, its low half (step j) added before its high half (j + 2), so
// every lane adds its products in rising k. Only for reads whose rows a and b share the
// window (b is not phase 0 of the next position). Returns the results in read order.
template <int N>
__attribute__((target("avx2"))) inline __m128 ReadAvx2(const float* const (&line)[N], const float* const (&taps)[N],
                                                       __m128 fraction)
{
    __m128 sum[N];
    for (int r = 0; r < N; ++r) sum[r] = _mm_setzero_ps();
    for (int k = 0; k < kTaps; k += 8) {
        for (int r = 0; r < N; ++r) {
            // Line k, k + 1 twice (step j) and k + 4, k + 5 twice (step j + 2); then the same
            // from k + 2 (steps j + 1 and j + 3).
            const __m256 near = _mm256_castpd_ps(_mm256_movedup_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(line[r] + k))));
            const __m256 far = _mm256_castpd_ps(_mm256_movedup_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(line[r] + k + 2))));
            const __m256 first = _mm256_mul_ps(_mm256_loadu_ps(taps[r] + 2 * k), near);
            const __m256 second = _mm256_mul_ps(_mm256_loadu_ps(taps[r] + 2 * k + 8), far);
            sum[r] = _mm_add_ps(sum[r], _mm256_castps256_ps128(first));
            sum[r] = _mm_add_ps(sum[r], _mm256_castps256_ps128(second));
            sum[r] = _mm_add_ps(sum[r], _mm256_extractf128_ps(first, 1));
            sum[r] = _mm_add_ps(sum[r], _mm256_extractf128_ps(second, 1));
        }
    }
    // SA and SB of each read, weighted by 1 - fr and fr, then added.
    const __m128 rest = _mm_sub_ps(_mm_set1_ps(1.0f), fraction);
    if constexpr (N == 4) {
        const __m128 low = _mm_mul_ps(_mm_hadd_ps(sum[0], sum[1]), _mm_unpacklo_ps(rest, fraction));
        const __m128 high = _mm_mul_ps(_mm_hadd_ps(sum[2], sum[3]), _mm_unpackhi_ps(rest, fraction));
        return _mm_hadd_ps(low, high);
    } else {
        const __m128 both = _mm_mul_ps(_mm_hadd_ps(sum[0], sum[1]), _mm_unpacklo_ps(rest, fraction));
        return _mm_hadd_ps(both, both);
    }
}
#endif

}  // namespace

template <unsigned Mode, bool Stereo, bool Wide>
inline void Flanger::ProcessPieceLanes(const float* inL, const float* inR, float* outL, float* outR,
                                       std::size_t frames)
{
    // Lane 0 is the left line, lane 1 the right one, in every pair of doubles below. Each
    // lane computes what ProcessPieceBody computes for its side, in the same order.
    constexpr bool kOneTap = Mode == 1 || Mode == 3;
    constexpr int kReads = kOneTap ? 2 : 4;
    float* const lines[2] = {left_, right_};
    const float* const table = pairTable_.data();
    int w = w_;

    __m128d sine = _mm_set_pd(rightSine_[0], leftSine_[0]);
    __m128d cosine = _mm_set_pd(rightSine_[1], leftSine_[1]);
    __m128d phase = _mm_set_pd(rightPhase_, leftPhase_);
    const __m128d increment = _mm_set1_pd(phaseIncrement_);
    __m128d rotationSine = _mm_set1_pd(rotation_[0]), rotationCosine = _mm_set1_pd(rotation_[1]);
    const __m128d span = _mm_set1_pd(delaySpan_), start = _mm_set1_pd(startDelay_);
    std::uint64_t frame = sweepFrame_;
    bool resync = resyncSweep_;
    double leftPosition = leftPosition_, rightPosition = rightPosition_;
    double leftStep = leftStep_, rightStep = rightStep_;
    const double lower = lowerBound_, upper = upperBound_;

    const __m128d dry = _mm_set1_pd(dryGain_), wet = _mm_set1_pd(wetGain_), secondWet = _mm_set1_pd(secondWetGain_);
    const __m128 feedback = _mm_set1_ps(feedback_);
    const __m128d maxDelay = _mm_set1_pd(kMaxDelay);
    __m128d d = _mm_setzero_pd();

    // Runs of frames in three passes. No read of a run reaches the slots its inputs go to
    // (the farthest tap ends 75 samples before the write index), so the inputs go in
    // first; the sweep and the read positions depend on nothing the frames write, so they
    // are worked out for the whole run before the frames that read, mix and feed back.
    constexpr std::size_t kRun = 64;
    alignas(16) int firsts[kRun][4], rows[kRun][4];
    alignas(16) float fractions[kRun][4];
    int lastRows[kRun];
    for (std::size_t done = 0; done < frames;) {
        const std::size_t run = std::min(kRun, frames - done);
        std::copy(inL + done, inL + done + run, lines[0] + w);
        std::copy((Stereo ? inR : inL) + done, (Stereo ? inR : inL) + done + run, lines[1] + w);

        for (std::size_t j = 0; j < run; ++j) {
            if constexpr (Mode < 2) {
                if (resync || (frame & (kSweepResync - 1)) == 0) {
                    _mm_storel_pd(&leftPhase_, phase);
                    _mm_storeh_pd(&rightPhase_, phase);
                    ResyncSweep();
                    resync = false;
                    sine = _mm_set_pd(rightSine_[0], leftSine_[0]);
                    cosine = _mm_set_pd(rightSine_[1], leftSine_[1]);
                    rotationSine = _mm_set1_pd(rotation_[0]);
                    rotationCosine = _mm_set1_pd(rotation_[1]);
                }
                d = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_add_pd(sine, _mm_set1_pd(1.0)), span), _mm_set1_pd(0.5)),
                               start);
                phase = _mm_add_pd(phase, increment);
                const __m128d s2 = _mm_add_pd(_mm_mul_pd(sine, rotationCosine), _mm_mul_pd(cosine, rotationSine));
                cosine = _mm_sub_pd(_mm_mul_pd(cosine, rotationCosine), _mm_mul_pd(sine, rotationSine));
                sine = s2;
                ++frame;
            } else {
                auto sweep = [lower, upper](double& position, double& step) {
                    position += step;
                    if (position > upper) {
                        position = upper - (position - upper);
                        step = -step;
                    }
                    if (position < lower) {
                        position = lower + (lower - position);
                        step = -step;
                    }
                };
                sweep(leftPosition, leftStep);
                sweep(rightPosition, rightStep);
                // From registers: a load of the two just stored would wait for both stores.
                d = _mm_set_pd(rightPosition, leftPosition);
            }
            const int c = w + int(j) - kLatency;

            // The delays held to the lines, NaN as 0; their whole samples and fractions.
            const __m128d held = _mm_and_pd(_mm_cmpge_pd(d, _mm_setzero_pd()), _mm_min_pd(d, maxDelay));
            const __m128i whole = _mm_cvttpd_epi32(held);
            const __m128d fraction = _mm_sub_pd(held, _mm_cvtepi32_pd(whole));
            const __m128d rest = _mm_sub_pd(_mm_set1_pd(1.0), fraction);
            // The reads' fractions g times 240 as floats (1 - f, and f with two taps, per side)
            // and the positions their windows are read around.
            __m128 scaled;
            __m128i offset;
            if constexpr (kOneTap) {
                scaled = _mm_cvtpd_ps(_mm_mul_pd(rest, _mm_set1_pd(240.0)));
                offset = _mm_sub_epi32(_mm_set1_epi32(c), whole);
            } else {
                scaled = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_unpacklo_pd(rest, fraction), _mm_set1_pd(240.0))),
                                       _mm_cvtpd_ps(_mm_mul_pd(_mm_unpackhi_pd(rest, fraction), _mm_set1_pd(240.0))));
                // c - i and c + i per side.
                const __m128i both = _mm_shuffle_epi32(whole, _MM_SHUFFLE(1, 1, 0, 0));
                const __m128i negate = _mm_set_epi32(0, -1, 0, -1);
                offset = _mm_add_epi32(_mm_set1_epi32(c), _mm_sub_epi32(_mm_xor_si128(both, negate), negate));
            }
            const __m128i phases = _mm_cvttps_epi32(scaled);
            _mm_store_ps(fractions[j], _mm_sub_ps(scaled, _mm_cvtepi32_ps(phases)));
            // Past the last phase: phase 0 of the next position.
            const __m128i over = _mm_cmpgt_epi32(phases, _mm_set1_epi32(kPhases - 1));
            const __m128i row = _mm_add_epi32(phases, _mm_and_si128(over, _mm_set1_epi32(-kPhases)));
            static_assert(kTaps * 2 == 1 << 6, "a row of the pair table is 64 floats");
            _mm_store_si128(reinterpret_cast<__m128i*>(rows[j]), _mm_slli_epi32(row, 6));
            _mm_store_si128(reinterpret_cast<__m128i*>(firsts[j]),
                            _mm_add_epi32(_mm_sub_epi32(offset, over), _mm_set1_epi32(-15)));
            lastRows[j] = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(row, _mm_set1_epi32(kPhases - 1)))) &
                          ((1 << kReads) - 1);
        }

        for (std::size_t j = 0; j < run; ++j, ++w) {
            const int c = w - kLatency;
            const int o = w - kOutputOffset;
            const float* line[kReads];
            const float* taps[kReads];
            for (int r = 0; r < kReads; ++r) {
                line[r] = lines[r * 2 / kReads] + firsts[j][r];
                taps[r] = table + rows[j][r];
            }
            const __m128 fr = _mm_load_ps(fractions[j]);
            __m128 x;  // the reads' results in read order
#if defined(__x86_64__) && defined(__GNUC__)
            if (Wide && !lastRows[j]) {
                x = ReadAvx2<kReads>(line, taps, fr);
            } else
#endif
            {
                TapRead reads[kReads];
                for (int r = 0; r < kReads; ++r)
                    reads[r] = {taps[r], line[r], lastRows[j] & (1 << r) ? line[r] + 1 : line[r], fractions[j][r]};
                alignas(16) float results[4] = {};
                ReadInterpolated<kReads>(reads, *reinterpret_cast<float(*)[kReads]>(results));
                x = _mm_load_ps(results);
            }

            const __m128 m = _mm_set_ps(0.0f, 0.0f, lines[1][c], lines[0][c]);
            const __m128d md = _mm_cvtps_pd(m);
            __m128d mixed;
            __m128 fed;
            if constexpr (kOneTap) {
                // One tap added to the dry signal.
                mixed = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(x), wet), _mm_mul_pd(md, dry));
                fed = _mm_add_ps(_mm_mul_ps(x, feedback), m);
            } else {
                // Two taps on both sides of the centre, subtracted: x is x1L, x2L, x1R, x2R.
                const __m128 x1 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 2, 0));  // x1L, x1R, x2L, x2R
                mixed = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(md, dry), _mm_mul_pd(_mm_cvtps_pd(x1), wet)),
                                   _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x1, x1)), secondWet));
                fed = _mm_sub_ps(m, _mm_mul_ps(x1, feedback));
            }
            const __m128 out = _mm_cvtpd_ps(Clamp1(mixed));
            fed = Clamp1(fed);
            const float outLeft = _mm_cvtss_f32(out);
            const float outRight = _mm_cvtss_f32(_mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
            lines[0][o] = outLeft;
            lines[0][c] = _mm_cvtss_f32(fed);
            lines[1][o] = outRight;
            lines[1][c] = _mm_cvtss_f32(_mm_shuffle_ps(fed, fed, _MM_SHUFFLE(1, 1, 1, 1)));
            if constexpr (Stereo) {
                outL[done + j] = outLeft;
                outR[done + j] = outRight;
            } else {
                outL[done + j] = (outRight + outLeft) * 0.5f;
            }
        }
        done += run;
    }

    w_ = w;
    if constexpr (Mode < 2) {
        _mm_storel_pd(&leftPhase_, phase);
        _mm_storeh_pd(&rightPhase_, phase);
        _mm_storel_pd(&leftSine_[0], sine);
        _mm_storeh_pd(&rightSine_[0], sine);
        _mm_storel_pd(&leftSine_[1], cosine);
        _mm_storeh_pd(&rightSine_[1], cosine);
        sweepFrame_ = frame;
        resyncSweep_ = resync;
    } else {
        leftPosition_ = leftPosition;
        rightPosition_ = rightPosition;
        leftStep_ = leftStep;
        rightStep_ = rightStep;
    }
    if (frames) {
        _mm_storel_pd(&lastDelay_[0], d);
        _mm_storeh_pd(&lastDelay_[1], d);
    }
}
#endif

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
