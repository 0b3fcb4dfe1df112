/*
 * Turns a drawn gain curve into a spectrum and runs audio through it by convolution. Parameter
 * changes land in SetParameter as normalised values, are stored as plain ones and set mDirty; once
 * Lock is off, UpdateDSP copies the points, CalculateFilter samples the curve bin by bin, and the
 * result is installed directly while suspended or posted as a message while running. Changes from
 * other threads are parked in mAutomated until ApplyAutomation replays them. Presets and chunks
 * take the same parameter route, bracketed by Lock so that a whole set costs one design. The main
 * thread keeps its own record of the engine last handed over, because mEngine and mFilter belong
 * to processing while audio runs.
 */
#include "zelaudiofilters/filters/FFTFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelaccelerate/vector.h"
#include "zelaudiodsp/CBezier.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/framework/ParameterInfos.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

// Both identifiers must stay above the registrar at the end of the file: CreateDescriptor reads
// them, and objects in one source file are initialised from top to bottom.
const WString kFFTFilterID =
    zel::utility::Guid(0x4F327230, 0xF04C, 0x4C34, 0x9E, 0xA5, 0xA9, 0x98, 0xB4, 0x45, 0x92, 0x21).AsString();
const zel::utility::Guid kFFTFilterGuid(0x5FEBA524, 0xB672, 0x48CD, 0xAA, 0xA0, 0xFF, 0x29, 0x7D, 0xB3, 0xFE, 0x58);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/FFTFilterTitle=FFT Filter";
constexpr float kPresetVersion = 2.0f;
// Stands in for the sample rate until a positive one is set. Its Nyquist frequency is 192000 Hz,
// so the default preset's second point lands exactly on X = 1.
constexpr double kUnknownRate = 384000.0;
constexpr int kMinFilterLength = 32;
constexpr int kMaxFilterLength = 32768;
// Sample rate, eight normalised parameters and the point count. The total equals kFirstPoint,
// which is why LoadChunkData can use parameter indices to address points in the chunk.
constexpr int kChunkHeaderFloats = 10;

bool IsPowerOfTwo(int n)
{
    // Clearing the lowest set bit leaves 0 only for a power of two: 2048 & 2047 is 0, while 2785 &
    // 2784 is not. The test n > 0 keeps 0 from passing.
    return n > 0 && (n & (n - 1)) == 0;
}

// Truncation of a plain value already known to be finite, held in [lo, hi].
int TruncateInto(float plain, int lo, int hi)
{
    // The clamp is done in float, before the cast, because converting a float outside the range of
    // int is undefined.
    return static_cast<int>(std::clamp(std::trunc(plain), static_cast<float>(lo), static_cast<float>(hi)));
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 32, .mono = true, .stereo = true}, kFFTFilterID,
                          kFFTFilterGuid);
}

using P = FFTFilter::FactoryPresetData::Point;

}  // namespace

// Rescales a normalised size so that 32 + x * 23968 on the old scale and 32 + x * 32736 on the
// current one give the same length. For example, 1.0 becomes about 0.732, which is 24000 on both.
float ConvertFFTFilterLegacyFFTSize(float x)
{
    return x * 23968.0f / 32736.0f;
}

// The position in this list is the preset index, and the constructor loads entry 0, so the list
// must not be empty. Points are in Hz and dB, in rising frequency; SetPresetData converts them for
// the current sample rate.
const std::vector<FFTFilter::FactoryPresetData> FFTFilter::kFactoryPresets = {
    {"$$$/zelaudiofilters/FFTFilterPreset/Default=(Default)", {P{20.0f, 0.0f}, P{192000.0f, 0.0f}}, 2048, 3, true,
     false, 384000.0},
    {"$$$/zelaudiofilters/FFTFilterPreset/CMajorTriad=C Major Triad",
     {P{20.0f, -300.0f},    P{61.76f, -300.0f},   P{65.4f, 0.0f},       P{68.25f, -300.0f},   P{92.58f, -300.0f},
      P{97.25f, 0.0f},      P{102.31f, -300.0f},  P{155.72f, -300.0f},  P{164.8f, 0.0f},      P{172.09f, -300.0f},
      P{249.95f, -300.0f},  P{261.6f, 0.0f},      P{273.79f, -300.0f},  P{374.55f, -300.0f},  P{392.0f, 0.0f},
      P{410.27f, -300.0f},  P{629.85f, -300.0f},  P{659.2f, 0.0f},      P{689.92f, -300.0f},  P{999.81f, -300.0f},
      P{1046.4f, 0.0f},     P{1095.16f, -300.0f}, P{1498.19f, -300.0f}, P{1568.0f, 0.0f},     P{1641.06f, -300.0f},
      P{2519.41f, -300.0f}, P{2636.8f, 0.0f},     P{2759.66f, -300.0f}, P{3999.26f, -300.0f}, P{4185.6f, 0.0f},
      P{4380.63f, -300.0f}, P{22050.0f, -300.0f}},
     8192, 0, true, false, 44100.0},
    {"$$$/zelaudiofilters/FFTFilterPreset/CassetteTapeFrequencyResponse=Cassette Tape Frequency Response",
     {P{20.0f, -2.7f}, P{29.76f, 0.0f}, P{59.6f, 0.0f}, P{7980.23f, 0.0f}, P{15847.3f, -7.5f}, P{22050.0f, -7.5f}}, 8192,
     0, true, true, 44100.0},
    {"$$$/zelaudiofilters/FFTFilterPreset/DeEsser=De-Esser",
     {P{20.0f, 0.0f}, P{6998.29f, 0.0f}, P{7003.67f, -9.0f}, P{9991.41f, -9.0f}, P{9996.79f, 0.0f}, P{22050.0f, 0.0f}},
     8192, 0, false, true, 44100.0},
    {"$$$/zelaudiofilters/FFTFilterPreset/KillTheMicRumble=Kill The Mic Rumble",
     {P{20.0f, -300.0f}, P{80.0f, -300.0f}, P{100.0f, 0.0f}, P{22050.0f, 0.0f}}, 8192, 0, true, false, 44100.0},
};

// The infos must exist before the preset is loaded, since SetParameter ignores an index without
// one. No shared_ptr owns the object yet, so a design made here takes the direct path in
// UpdateDSP.
FFTFilter::FFTFilter()
    : MultiChannelAudioFilterBase(kFFTFilterID, Localize(kTitleKey), kMaxChannels),
      mFader(std::min(0.9, 0.75), 15.0),
      // Prepared when the meter is first switched on: most instances never show it.
      mSpectrumMeter(new dsp::spectrummeter::SpectrumMeterDSP(44100.0f, 2, dsp::spectrummeter::DeferPreparation()))
{
    for (auto& v : mValues) v.store(0.0f, std::memory_order_relaxed);
    // NaN marks an empty slot. It cannot be confused with a recorded value because SetParameter
    // turns away values that are not finite.
    for (auto& v : mAutomated) v.store(std::nanf(""), std::memory_order_relaxed);
    SetupParameterInfos();
    SetPresetData(kFactoryPresets[0]);
}

FFTFilter::~FFTFilter() = default;

// Infos go to the base class and to mInfos, which Info() reads by position, so the add calls must
// follow the numeric order of the indices without a gap. Ten fixed parameters and 128 pairs make
// 10 + 256 = 266, matching kParameterCount.
void FFTFilter::SetupParameterInfos()
{
    ClearParameterInfos();
    mInfos.clear();
    const WString on = Localize("$$$/Effects/FFTFilter/On=On"), off = Localize("$$$/Effects/FFTFilter/Off=Off");
    auto generic = [](const WString& name, const wchar_t* unit, int code, int index, float lo, float hi) {
        return std::make_shared<GenericParameterInfo>(name, WString(unit), code, index, lo, hi, false, false, 1, 6);
    };
    auto add = [this](int index, ParameterInfoPtr info) {
        AddParameterInfo(static_cast<std::size_t>(index), info);
        mInfos.push_back(std::move(info));
    };
    add(kSplines, std::make_shared<BoolParameterInfo>(Localize("$$$/Effects/FFTFilter/Splines=Splines"), WString(), on, off, false));
    add(kFFTSize, generic(Localize("$$$/Effects/FFTFilter/FFTSize=FFT Size"), L"", 0, kFFTSize, 32.0f, 32768.0f));
    add(kWindowType, generic(Localize("$$$/Effects/FFTFilter/WindowType=Window Type"), L"", 0, kWindowType, 0.0f, 8.0f));
    auto lock = std::make_shared<BoolParameterInfo>(Localize("$$$/Effects/FFTFilter/Lock=Lock"), WString(), on, off, false);
    // Lock is a passing state used to group changes, so it is not kept with the settings.
    // SaveChunkData leaves it out as well.
    lock->SetIsPersisted(false);
    add(kLock, lock);
    add(kScale, std::make_shared<BoolParameterInfo>(Localize("$$$/Effects/FFTFilter/Scale=Scale"), WString(),
                                                    Localize("$$$/Effects/FFTFilter/Linear=Linear"),
                                                    Localize("$$$/Effects/FFTFilter/Logarithmic=Logarithmic"), false));
    add(kFrequencyStart, generic(Localize("$$$/Effects/FFTFilter/FrequencyStart=Frequency Start"), L"Hz", 1, kFrequencyStart, 0.0f, 1.0f));
    add(kFrequencyEnd, generic(Localize("$$$/Effects/FFTFilter/FrequencyEnd=Frequency End"), L"Hz", 1, kFrequencyEnd, 0.0f, 1.0f));
    add(kGainStart, generic(Localize("$$$/Effects/FFTFilter/GainStart=Gain Start"), L"dB", 2, kGainStart, 0.0f, 1.0f));
    add(kGainEnd, generic(Localize("$$$/Effects/FFTFilter/GainEnd=Gain End"), L"dB", 2, kGainEnd, 0.0f, 1.0f));
    add(kNumberOfPairs, generic(Localize("$$$/Effects/FFTFilter/NumberOfPairs=Number of X/Y pairs"), L"", 0, kNumberOfPairs, 0.0f, 128.0f));
    for (int i = 0; i < kMaxPoints; ++i) {
        const WString number = zel::string::IntToString(i + 1);
        add(kFirstPoint + 2 * i, generic(FormatLocalizedString("$$$/Effects/FFTFilter/XCoord_NUM=X @0", number), L"", 0,
                                         kFirstPoint + 2 * i, 0.0f, 1.0f));
        add(kFirstPoint + 2 * i + 1, generic(FormatLocalizedString("$$$/Effects/FFTFilter/YCoord_NUM=Y @0", number), L"", 0,
                                             kFirstPoint + 2 * i + 1, 0.0f, 1.0f));
    }
}

const AudioFilterParameterInfo* FFTFilter::Info(int index) const
{
    // The cast turns a negative index into a very large one, so a single comparison rejects both
    // ends of the range.
    return static_cast<unsigned>(index) < mInfos.size() ? mInfos[static_cast<std::size_t>(index)].get() : nullptr;
}

int FFTFilter::GetParameterCount()
{
    return kParameterCount;
}

float FFTFilter::GetParameter(int index)
{
    // Reads the applied plain value, so a change recorded by another thread shows up here only
    // after ApplyAutomation has run.
    const auto* info = Info(index);
    return info ? info->ToNormalized(Value(index)) : 0.0f;
}

// Takes a normalised value; mValues holds the plain one. The switch updates the derived members
// (filter length, window type, point count), then the value is stored and a design follows unless
// Lock or batching holds it back.
void FFTFilter::SetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount) return;
    const auto* info = Info(index);
    if (!info) return;
    // A value that is not a number has no plain value to store or truncate.
    if (!std::isfinite(value)) return;
    if (!zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        // One slot per parameter: a later value overwrites an earlier one that has not been
        // applied. The value is written before the release store of the flag, so the thread that
        // takes the flag with acquire sees it.
        mAutomated[static_cast<std::size_t>(index)].store(value, std::memory_order_relaxed);
        mAutomationPending.store(true, std::memory_order_release);
        AudioFilter::SetParameter(index, value);
        return;
    }
    float plain = info->FromNormalized(value);
    if (!std::isfinite(plain)) return;
    switch (index) {
    case kSplines:
    case kLock: plain = plain < 0.5f ? 0.0f : 1.0f; break;
    case kFFTSize: {
        // mFilterLength gets the whole number, while the plain value stored further down keeps its
        // fraction.
        const int n = TruncateInto(plain, kMinFilterLength, kMaxFilterLength);
        // While a chunk older than 2.0 loads, only sizes of a power of two are taken.
        if ((IsPowerOfTwo(n) || !mLegacyLoad) && n != mFilterLength) {
            mFilterLength = n;
            mDirty = true;
        }
        break;
    }
    case kWindowType:
        // Truncated, not rounded, and written back so that the stored value and mWindowType agree.
        mWindowType = TruncateInto(plain, 0, 8);
        plain = static_cast<float>(mWindowType);
        break;
    case kNumberOfPairs: {
        const int count = TruncateInto(plain, 0, kMaxPoints);
        const int old = mNumPoints;
        // Raising the count exposes slots that may hold old or zero coordinates. With a last point
        // at X = 0.8, an exposed slot at 0 moves to 0.8 and takes its Y, so the curve does not run
        // backwards; slots at 0.8 or beyond keep their values. Callers that set many points write
        // them before the count for this reason.
        if (count > old && old >= 1) {
            // New points left of the old last point join it.
            const float lastX = Value(kFirstPoint + 2 * (old - 1));
            const float lastY = Value(kFirstPoint + 2 * (old - 1) + 1);
            for (int j = old; j < count; ++j) {
                const int x = kFirstPoint + 2 * j;
                if (Value(x) < lastX) {
                    StoreValue(x, lastX);
                    StoreValue(x + 1, lastY);
                }
            }
        }
        mNumPoints = count;
        break;
    }
    default: break;
    }
    // The store must come before the Lock test below: when Lock itself is switched off, its new
    // value is what lets the pending design through. Switching Lock also counts as a change, so
    // unlocking designs even if nothing else moved.
    if (plain != Value(index)) {
        StoreValue(index, plain);
        mDirty = true;
    }
    // While suspended the design happens here too, so that a host that processes before it
    // runs messages hears the new filter (Lock batches a whole configuration into one design).
    if (mDirty && Value(kLock) < 0.5f && !mBatching) {
        UpdateDSP();
        mDirty = false;
    }
    AudioFilter::SetParameter(index, value);
}

// At least 1, so an engine can be built before the host has set any output, and at most the 32
// channels supported.
int FFTFilter::EngineChannelsWanted() const
{
    return std::clamp(GetNumberOfOutputChannels(), 1, kMaxChannels);
}

// Picks one of two routes for a new design. While running, the work is done in the message's
// constructor on this thread and only the finished result travels; while suspended, mFilter and
// mEngine are written here.
void FFTFilter::UpdateDSP()
{
    // CurveValue and CalculateFilter read mPoints, not the atomics, so this copy has to precede
    // both routes.
    for (int i = 0; i < mNumPoints; ++i) {
        const auto p = static_cast<std::size_t>(i);
        mPoints[p][0] = Value(kFirstPoint + 2 * i);
        mPoints[p][1] = Value(kFirstPoint + 2 * i + 1);
    }
    std::shared_ptr<FFTFilter> self;
    // Locking the weak pointer gives the message a share in the filter, which keeps it alive until
    // the message is gone.
    if (!IsSuspended()) self = std::static_pointer_cast<FFTFilter>(weak_from_this().lock());
    if (!self) {
        // Suspended (or not yet owned, as while constructing): nothing processes, so the
        // spectrum and the engine are replaced here.
        std::vector<double> spectrum;
        CalculateFilter(spectrum);
        // The engine in place, not the one a message still on its way carries (that message
        // is dropped: this design comes after it).
        const bool keep = mEngine && spectrum.size() == static_cast<std::size_t>(mEngine->GetFFTSize()) &&
                          mEngine->GetFilterLength() == mFilterLength && mEngine->GetChannelCount() == EngineChannelsWanted();
        mFilter.swap(spectrum);
        mFilterSize = mFilter.size();
        // Messages numbered up to this value become stale. If designs 5 and 6 are still on their
        // way and this one is 7, both are dropped when they run, so they cannot bring back an
        // older engine or spectrum.
        mDirectDesign.store(mDesignCount.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_release);
        if (!keep) {
            // These records must match the engine built below, because the next message compares
            // against them to decide whether it needs a new one.
            mEngineFilterLength = mFilterLength;
            mEngineChannels = EngineChannelsWanted();
            mHasEngine = true;
            mEngine = std::make_unique<FFTConvolutionEngine>(mFilterLength, mEngineChannels);
        }
        return;
    }
    Post(std::make_shared<SetFFTFilterRenderDataMessage>(std::move(self)));
}

// Returns a fader position, not dB. Uses the spline when one is given, otherwise straight lines
// between neighbouring points; segment is an optional cursor for callers whose x only rises.
double FFTFilter::CurveValue(double x, bool splines, const dsp::CBezier* spline, int* segment) const
{
    const int n = mNumPoints;
    // Without points the curve stays at unity gain.
    if (n < 1) return mFader.GetUnityPosition();
    if (splines && spline) {
        // Left of the first point the curve is held flat at that point's Y.
        if (x < mPoints[0][0]) return mPoints[0][1];
        return spline->GetBezier(x);
    }
    // The first point from 1 on whose X is at least x; for rising x it never moves back, so a
    // caller walking up the axis passes its position along.
    int i = segment ? std::max(1, *segment) : 1;
    while (i < n && mPoints[static_cast<std::size_t>(i)][0] < x) ++i;
    if (segment) *segment = i;
    // Past the last point i equals n, and both ends become the last point.
    const auto& a = mPoints[static_cast<std::size_t>(i < n ? i - 1 : n - 1)];
    const auto& b = mPoints[static_cast<std::size_t>(i < n ? i : n - 1)];
    if (a[0] == 0.0 && b[0] == 0.0) return 0.0;
    // Covers x beyond the last point, where the average of one point with itself is its own Y, and
    // two first points sharing an X, where it gives their midpoint. It also keeps the division
    // below from having a zero divisor.
    if (a[0] == b[0]) return 0.5 * (a[1] + b[1]);
    // Clamping holds the curve flat left of the first point, where i is still 1. Between (0.1,
    // 0.75) and (0.5, 0.25), x = 0.2 gives 0.75 + 0.1 / 0.4 * -0.5 = 0.625, and x = 0.05 gives
    // 0.75.
    const double t = std::clamp(x, std::min(a[0], b[0]), std::max(a[0], b[0]));
    return a[1] + (t - a[0]) / (b[0] - a[0]) * (b[1] - a[1]);
}

// Reads mPoints, so UpdateDSP must have refreshed them first. Each bin goes from curve position to
// dB to linear gain, and the gains are then designed into a linear-phase spectrum.
void FFTFilter::CalculateFilter(std::vector<double>& spectrum) const
{
    const bool splines = Value(kSplines) >= 0.5f;
    dsp::CBezier spline;
    // Passes the points as one flat run of X, Y pairs, which relies on the nested arrays of
    // mPoints being contiguous.
    if (splines) spline.SetPoints(mNumPoints, &mPoints[0][0]);
    const int M = mFilterLength;
    const int h = M / 2;
    // Bins from 0 to Nyquist, both included: a length of 2048 needs 1025 gains, and bin 512 sits
    // at X = 0.5.
    std::vector<double> gains(static_cast<std::size_t>(h) + 1);
    int segment = 1;
    for (int k = 0; k <= h; ++k) {
        // Bin k of the design transform lies at 2 k / M of the Nyquist frequency; points hold
        // their frequency in Hz, so the curve is read there whatever its last point's X.
        const double x = 2.0 * k / M;
        const double position = static_cast<float>(CurveValue(x, splines, &spline, &segment));
        const double dB = mFader.GetDecibelValue(position);
        // A level of 0 dB gives 1 and -20 dB gives 0.1. A level that is not finite, as minus
        // infinity for silence, becomes a gain of 0.
        gains[static_cast<std::size_t>(k)] = std::isfinite(dB) ? std::pow(10.0, dB / 20.0) : 0.0;
    }
    dsp::DesignLinearPhaseSpectrum(gains.data(), M, mWindowType, spectrum);
}

void FFTFilter::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags&)
{
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const int outputs = std::max(0, GetNumberOfOutputChannels());
    const int inputs = std::max(0, GetNumberOfInputChannels());
    int done = 0;
    // The engine and its spectrum must agree in size before they are used together. They can
    // differ for a moment when a message has delivered its engine but not its spectrum; done then
    // stays 0 and the outputs are cleared.
    if (mEngine && mFilter.size() == static_cast<std::size_t>(mEngine->GetFFTSize())) {
        done = std::min({inputs, outputs, mEngine->GetChannelCount()});
        mEngine->Process(in, out, done, frames, mFilter.data());
    }
    for (int c = done; c < outputs; ++c)
        if (out[c]) accelerate::Zero(n, out[c]);
    // The meter sees the filtered output. The acquire load pairs with the release store in
    // SetMeterActive, so the preparation done there is visible here.
    if (mMeterActive.load(std::memory_order_acquire)) mSpectrumMeter->Process(out, frames, inFlags);
}

void FFTFilter::Suspend()
{
    AudioFilter::Suspend();
}

void FFTFilter::OnUITimerTick()
{
    AudioFilter::OnUITimerTick();
    ApplyAutomation();
}

// Has to run on the main thread, since elsewhere SetParameter would merely record the values
// again.
void FFTFilter::ApplyAutomation()
{
    // The flag is cleared before the slots are scanned. A value that arrives during the scan
    // raises it again and is picked up now or on the next pass.
    if (!mAutomationPending.exchange(false, std::memory_order_acquire)) return;
    // One design for everything that arrived.
    mBatching = true;
    // Ascending order applies the point count before the points, so recorded coordinates replace
    // whatever the count change put into newly exposed slots.
    for (int i = 0; i < kParameterCount; ++i) {
        // Reading and emptying the slot is one atomic step, so a value written at the same moment
        // is either taken now or left for later, not lost.
        const float v = mAutomated[static_cast<std::size_t>(i)].exchange(std::nanf(""), std::memory_order_relaxed);
        if (!std::isnan(v)) SetParameter(i, v);
    }
    mBatching = false;
    // While suspended, mDirty is left set for Resume, which designs right after calling this.
    if (mDirty && Value(kLock) < 0.5f && !IsSuspended()) {
        UpdateDSP();
        mDirty = false;
    }
}

void FFTFilter::Resume()
{
    // A change still waiting (a new rate or channel count) is designed before the host's
    // Resume, still suspended: the filter is in place directly, not by a message, so the
    // first block after Resume is already filtered.
    ApplyAutomation();
    // With Lock on, the change stays pending and is designed when Lock is turned off.
    if (mDirty && Value(kLock) < 0.5f) {
        UpdateDSP();
        mDirty = false;
    }
    AudioFilter::Resume();
}

// Marks the design as outdated without making it. The old rate is read first because moving the
// points needs both rates.
void FFTFilter::SetSampleRate(float rate)
{
    const float old = GetSampleRate();
    if (rate == old) return;
    AudioFilter::SetSampleRate(rate);
    UpdateGraphPoints(old, rate);
    mDirty = true;
    mSpectrumMeter->SetSampleRate(rate);
}

// Keeps points at their frequency in Hz by scaling X with old rate / new rate. From 44100 to
// 88200, X = 0.5 (11025 Hz) becomes 0.25. All 128 slots are scaled, used or not, up to the first
// that reaches Nyquist.
void FFTFilter::UpdateGraphPoints(float oldRate, float newRate)
{
    if (!(newRate > 0.0f) || !std::isfinite(newRate)) return;
    // An unknown old rate is replaced by the same rate that SetPresetData assumed when it placed
    // the points.
    const float ratio = (oldRate > 0.0f ? oldRate : static_cast<float>(kUnknownRate)) / newRate;
    bool closed = false;
    for (int i = 0; i < kMaxPoints && !closed; ++i) {
        const int index = kFirstPoint + 2 * i;
        float x = Value(index) * ratio;
        // The first point at or beyond Nyquist is pinned to X = 1 and ends the loop. From 88200 to
        // 44100, X = 0.6 would become 1.2 and so is stored as 1.
        if (x >= 0.9999f) {
            x = 1.0f;
            closed = true;
        }
        StoreValue(index, x);
    }
    if (!closed) StoreValue(kFirstPoint + 2 * (kMaxPoints - 1), 1.0f);
    const float start = 20.0f / (newRate / 2.0f - 20.0f);
    // At 44100 Hz the start is 20 / 22030, about 0.0009. For very low rates the formula turns
    // negative, infinite or reaches 1 and more (60 Hz gives 2), and 0 is used instead.
    StoreValue(kFrequencyStart, start > 0.0f && start < 1.0f ? start : 0.0f);
    StoreValue(kFrequencyEnd, 1.0f);
}

int FFTFilter::GetInitialDelay()
{
    // Follows the length now set on the main thread, which may be ahead of the engine in use while
    // a message is on its way.
    return FFTConvolutionEngine::LatencyFor(mFilterLength);
}

float FFTFilter::GetCurrentPresetVersion()
{
    return kPresetVersion;
}

bool FFTFilter::DoPresetsUseChunkData()
{
    return true;
}

bool FFTFilter::ValidatePresetVersion(float version)
{
    return version <= kPresetVersion;
}

void FFTFilter::OnNumberOfChannelsChanged(std::size_t n)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(n);
    // The engine's channel count is fixed when it is built, so a new count needs a new design.
    // Until then Process filters the channels that both have.
    mDirty = true;
    mSpectrumMeter->SetChannelCount(static_cast<int>(std::min<std::size_t>(n, kMaxChannels)));
}

float FFTFilter::GetLargestXValue() const
{
    if (mNumPoints < 1) return 0.0f;
    return Value(kFirstPoint + 2 * (mNumPoints - 1));
}

int FFTFilter::GetNumFactoryPresets()
{
    return static_cast<int>(kFactoryPresets.size());
}

WString FFTFilter::GetFactoryPresetName(int index)
{
    if (static_cast<unsigned>(index) >= kFactoryPresets.size()) return {};
    return Localize(kFactoryPresets[static_cast<std::size_t>(index)].name);
}

void FFTFilter::SetFactoryPreset(int index)
{
    if (static_cast<unsigned>(index) >= kFactoryPresets.size()) return;
    SetPresetData(kFactoryPresets[static_cast<std::size_t>(index)]);
}

// Lock is held from the first change to the last, so the preset is designed once, when it is
// released at the end.
void FFTFilter::SetPresetData(const FactoryPresetData& preset)
{
    SetParameter(kLock, 1.0f);
    const double rate = GetSampleRate() > 0.0f ? static_cast<double>(GetSampleRate()) : kUnknownRate;
    int count = 0;
    bool closed = false;
    for (std::size_t i = 0; i < preset.points.size() && i < kMaxPoints && !closed; ++i) {
        const auto& p = preset.points[i];
        // The frequency over the current Nyquist frequency.
        const double ratio = static_cast<double>(p.frequency) / (preset.referenceRate / 2.0) * preset.referenceRate / rate;
        // The reference rate cancels out, leaving 2 * frequency / rate: 11025 Hz at 44100 gives
        // 0.5.
        float x = static_cast<float>(ratio);
        if (static_cast<double>(x) > 0.9999) x = 1.0f;
        // Ends the loop at the first point on or above Nyquist. At 32000 Hz the de-esser's 22050
        // Hz point gives 1.378, becomes 1 and closes the curve.
        closed = x == 1.0f;
        const auto y = static_cast<float>(mFader.GetNormalizedValue(p.gain));
        const int index = kFirstPoint + 2 * static_cast<int>(i);
        SetParameterAutomated(index, x);
        SetParameterAutomated(index + 1, y);
        count = static_cast<int>(i) + 1;
    }
    // Extends the curve to Nyquist at the gain of the preset's last point. At 48000 Hz the C major
    // preset ends at 22050 / 24000 = 0.919, so a 33rd point is added at X = 1.
    if (!closed && count < kMaxPoints) {
        const float y = preset.points.empty() ? 0.75f : static_cast<float>(mFader.GetNormalizedValue(preset.points.back().gain));
        SetParameterAutomated(kFirstPoint + 2 * count, 1.0f);
        SetParameterAutomated(kFirstPoint + 2 * count + 1, y);
        ++count;
    }
    // Set after the points, so that raising the count finds them in place and does not pull them
    // onto the old last point.
    SetParameterAutomated(kNumberOfPairs, static_cast<float>(count) / 128.0f);
    // Undoes the 32 to 32768 range of the parameter: 2048 is stored as 2016 / 32736, about 0.0616.
    SetParameterAutomated(kFFTSize, static_cast<float>(preset.fftSize - kMinFilterLength) / 32736.0f);
    SetParameterAutomated(kSplines, preset.splines ? 1.0f : 0.0f);
    SetParameterAutomated(kScale, preset.logarithmic ? 0.0f : 1.0f);
    // One eighth per type, the inverse of the 0 to 8 range. Type 3 gives exactly 0.375, so
    // truncation in SetParameter returns 3.
    SetParameterAutomated(kWindowType, static_cast<float>(preset.windowType) * 0.125f);
    SetParameter(kLock, 0.0f);
}

// Writes a flat run of floats: rate, eight normalised parameters, plain point count, then plain X,
// Y pairs. Two points make 14 floats, or 56 bytes.
bool FFTFilter::SaveChunkData(PresetData& data) const
{
    std::vector<float> floats;
    const int n = mNumPoints;
    floats.reserve(static_cast<std::size_t>(kChunkHeaderFloats + 2 * n));
    auto normalized = [this](int index) {
        return Info(index)->ToNormalized(Value(index));
    };
    floats.push_back(GetSampleRate());
    // The order is part of the stored format. Leaving out Lock while putting the rate in front
    // makes positions 4 to 8 equal the parameter indices, which LoadChunkData relies on.
    for (int index : {kSplines, kFFTSize, kWindowType, kScale, kFrequencyStart, kFrequencyEnd, kGainStart, kGainEnd})
        floats.push_back(normalized(index));
    floats.push_back(static_cast<float>(n));
    for (int i = 0; i < 2 * n; ++i) floats.push_back(Value(kFirstPoint + i));
    data.SetPresetType(PresetData::kChunk);
    data.SetChunkData(reinterpret_cast<const std::uint8_t*>(floats.data()), floats.size() * sizeof(float));
    data.SetVersion(kPresetVersion);
    return true;
}

// The size and count checks come before the first parameter change, so a rejected chunk leaves the
// filter as it was.
bool FFTFilter::LoadChunkData(const PresetData& data)
{
    const auto& bytes = data.GetChunkData();
    const std::size_t available = bytes.size() / sizeof(float);
    if (available < static_cast<std::size_t>(kChunkHeaderFloats)) return false;
    std::vector<float> f(available);
    // Copied rather than cast, since a byte buffer need not be aligned for float. Bytes beyond the
    // last whole float are ignored.
    std::memcpy(f.data(), bytes.data(), available * sizeof(float));
    // The stored count must be a whole number of points that the chunk holds.
    if (!(f[9] >= 0.0f) || f[9] > static_cast<float>(kMaxPoints)) return false;
    const int stored = static_cast<int>(f[9]);
    if (static_cast<std::size_t>(kChunkHeaderFloats + 2 * stored) > available) return false;

    mLegacyLoad = data.GetVersion() < 2.0f;
    SetParameter(kLock, 1.0f);
    SetParameterAutomated(kSplines, f[1]);
    float size = f[2];
    if (mLegacyLoad) {
        // An older chunk's size is first read on the current scale and kept if that gives a power
        // of two. A stored 0.0841 reads as 2785, which is none, so it is converted to about
        // 0.0616, that is 2048.
        const float plain = Info(kFFTSize)->FromNormalized(size);
        if (!std::isfinite(plain) || !IsPowerOfTwo(TruncateInto(plain, 0, kMaxFilterLength))) size = ConvertFFTFilterLegacyFFTSize(size);
    }
    SetParameterAutomated(kFFTSize, size);
    SetParameterAutomated(kWindowType, f[3]);
    SetParameterAutomated(kScale, f[4]);
    for (int index = kFrequencyStart; index <= kGainEnd; ++index) SetParameterAutomated(index, f[static_cast<std::size_t>(index)]);

    const double rate = GetSampleRate() > 0.0f ? static_cast<double>(GetSampleRate()) : kUnknownRate;
    // Saved at 96000 and loaded at 48000 the ratio is 2, so X = 0.3 becomes 0.6, and 0.7 is capped
    // at 1 and closes the curve. A saved rate that is zero, negative or not finite leaves X as
    // stored.
    const double savedRate = f[0];
    // Points keep their frequency in Hz: X scales by the saved rate over the current one.
    const double ratio = std::isfinite(savedRate) && savedRate > 0.0 ? savedRate / rate : 1.0;
    int read = 0;
    bool closed = false;
    float lastX = 0.0f, lastY = 0.75f;
    for (int i = 0; i < stored && i < kMaxPoints && !closed; ++i) {
        const float x = static_cast<float>(std::min(1.0, ratio * f[static_cast<std::size_t>(kFirstPoint + 2 * i)]));
        const float y = f[static_cast<std::size_t>(kFirstPoint + 2 * i + 1)];
        SetParameterAutomated(kFirstPoint + 2 * i, x);
        SetParameterAutomated(kFirstPoint + 2 * i + 1, y);
        lastX = x;
        lastY = y;
        ++read;
        closed = x == 1.0f;
    }
    int count = read;
    if (!closed) {
        // A curve that does not reach Nyquist gets a closing point with the last Y. With all 128
        // slots filled there is no room for another, so slot 127 is overwritten instead.
        const int j = read < kMaxPoints ? read : kMaxPoints - 1;
        SetParameterAutomated(kFirstPoint + 2 * j, 1.0f);
        SetParameterAutomated(kFirstPoint + 2 * j + 1, read > 0 ? lastY : 0.75f);
        count = j + 1;
    }
    (void)lastX;
    SetParameterAutomated(kNumberOfPairs, static_cast<float>(count) / 128.0f);
    SetParameter(kLock, 0.0f);
    return true;
}

// Samples the curve at count positions for display, as fader positions. The result is built in a
// local vector and swapped into out at the end. Nothing is produced for another selector, without
// points or for a count of 0.
std::size_t FFTFilter::GetCustomData(int which, std::size_t count, std::vector<float>& out)
{
    const int n = mNumPoints;
    if (which != 0 || n < 1 || count == 0) return 0;
    std::array<double, 2 * kMaxPoints> xy{};
    for (int i = 0; i < 2 * n; ++i) xy[static_cast<std::size_t>(i)] = Value(kFirstPoint + i);
    dsp::CBezier spline;
    spline.SetPoints(n, xy.data());
    const double lo = GetParameter(kFrequencyStart), hi = GetParameter(kFrequencyEnd);
    std::vector<float> curve;
    if (!(hi - lo > 0.0)) {
        out.swap(curve);
        return count;
    }
    curve.reserve(count);
    const bool splines = Value(kSplines) >= 0.5f;
    const bool linear = Value(kScale) >= 0.5f;
    const double nyquist = GetSampleRate() > 0.0f ? GetSampleRate() / 2.0 : kUnknownRate / 2.0;
    // Intervals between samples, so the first and last fall on the ends of the axis; a single
    // sample uses 1 to avoid dividing by zero.
    const double steps = count > 1 ? static_cast<double>(count - 1) : 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        double x;
        if (linear) {
            x = lo + static_cast<double>(i) * (hi - lo) / steps;
        } else {
            // Equal steps in i multiply the frequency by an equal factor, from 20 Hz up to
            // Nyquist. With three samples at 44100 Hz the middle one is 20 * sqrt(1102.5), about
            // 664 Hz, or X = 0.030.
            const double f = 20.0 * std::pow(nyquist / 20.0, static_cast<double>(i) / steps);
            x = std::min(1.0, f / nyquist);
        }
        curve.push_back(static_cast<float>(CurveValue(x, splines, &spline, nullptr)));
    }
    out.swap(curve);
    return count;
}

// Does the costly part, the design and any engine build, on the thread that posts. It compares
// with the filter's main-side records, which describe the engine last handed over even if that
// message has not run yet, so two messages in a row do not both build the same engine.
SetFFTFilterRenderDataMessage::SetFFTFilterRenderDataMessage(std::shared_ptr<FFTFilter> owner) : mOwner(std::move(owner))
{
    FFTFilter& f = *mOwner;
    f.CalculateFilter(mFilter);
    const int channels = f.EngineChannelsWanted();
    bool rebuild = true;
    if (f.mHasEngine) {
        // The latency follows the filter length alone.
        mLatencyChanged = FFTConvolutionEngine::LatencyFor(f.mEngineFilterLength) !=
                          FFTConvolutionEngine::LatencyFor(f.mFilterLength);
        // An engine with a matching length, spectrum size and channel count is reused, and the
        // message then carries a spectrum alone.
        rebuild = f.mEngineFilterLength != f.mFilterLength || mFilter.size() != f.mFilterSize ||
                  f.mEngineChannels != channels;
    }
    f.mFilterSize = mFilter.size();
    mDesign = f.mDesignCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (rebuild) {
        f.mEngineFilterLength = f.mFilterLength;
        f.mEngineChannels = channels;
        f.mHasEngine = true;
        mEngine = std::make_unique<FFTConvolutionEngine>(f.mFilterLength, channels);
    }
}

SetFFTFilterRenderDataMessage::~SetFFTFilterRenderDataMessage() = default;

// Only exchanges pointers and buffers, so nothing is allocated or freed on the processing thread.
// The replaced engine and spectrum end up in this message.
bool SetFFTFilterRenderDataMessage::ExecuteOnProcessThread()
{
    // Made before a direct design: that design replaced everything this message carries.
    if (mDesign <= mOwner->mDirectDesign.load(std::memory_order_acquire)) return false;
    if (mEngine) std::swap(mEngine, mOwner->mEngine);
    // Overtaken by a later message, whose spectrum follows: only the engine counts.
    if (mDesign != mOwner->mDesignCount.load(std::memory_order_acquire)) return false;
    // An empty spectrum would disable filtering, so the current one stays in use.
    if (mFilter.empty()) return false;
    mFilter.swap(mOwner->mFilter);
    return false;
}

// Frees what the swaps brought back. Swapping with a temporary releases the vector's memory,
// whereas clear() would keep its capacity.
bool SetFFTFilterRenderDataMessage::ExecuteOnMainThread()
{
    mEngine.reset();
    std::vector<double>().swap(mFilter);
    // Decided when the message was made, by comparing the latency of the previous and the new
    // filter length; the first engine does not count as a change.
    if (mLatencyChanged && zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) mOwner->SendLatencyChanged();
    return true;
}

namespace {
const AudioFilterRegistrar sFFTFilterRegistrar(CreateDescriptor, CreateEffect<FFTFilter>);
}  // namespace

}  // namespace zelaudiofilters
