/*
 * Shapes audio with separate curves for the positive and negative side, each given as control
 * points and turned into a table for a wave shaper. Changes made on the main thread while the
 * effect runs travel as messages to the processing thread; otherwise they are written to the
 * shaper directly. SetProgram is the meeting point for loaded presets: it sets the numeric state,
 * builds both tables and installs them. Saving writes the parameter fields and then the shaper's
 * own block with the curves, and ReadProgram takes them back in the same order.
 */
#include "zelaudiofilters/creative/Distortion.h"

#include <algorithm>
#include <stdexcept>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters::distortion {

const zel::utility::Guid kDistortionGuid(0x4BD48C7C, 0xBA7C, 0x42C0, 0x9F, 0x27, 0xC1, 0x6C, 0xAF, 0x23, 0x11, 0x7C);

namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/DistortionTitle=Distortion";
constexpr float kPresetVersion = 2.0f;

using zelaudiofilterhost::CurrentThreadIDIsMainThreadID;

bool IsOn(float value)
{
    // Flags travel as floats like the other parameters: 0.5 is on, 0.49 is off, and a NaN compares
    // false and so counts as off.
    return value >= 0.5f;
}

// The state of the shaper and the two flags, all at once.
class SetStateMessage final : public Message {
public:
    // Carries all seven values together, so the processing thread applies a complete set from one
    // message instead of seven separate changes.
    SetStateMessage(std::shared_ptr<Distortion> effect, float positiveSmoothing, float negativeSmoothing,
                    float timeSmoothing, float decibelRange, bool symmetric, bool linearScale, bool postFilterDCOffset)
        : effect_(std::move(effect)),
          positiveSmoothing_(positiveSmoothing),
          negativeSmoothing_(negativeSmoothing),
          timeSmoothing_(timeSmoothing),
          decibelRange_(decibelRange),
          symmetric_(symmetric),
          linearScale_(linearScale),
          postFilterDCOffset_(postFilterDCOffset)
    {
        // Counted up on creation and down once the state is applied, so the count covers the whole
        // time the message is under way. It must use effect_, as the parameter effect has already
        // been moved from.
        effect_->IncSetDSPStatePending();
    }
    bool ExecuteOnProcessThread() override
    {
        effect_->SetDSPState(positiveSmoothing_, negativeSmoothing_, timeSmoothing_, decibelRange_, symmetric_,
                             linearScale_, postFilterDCOffset_);
        // Comes after SetDSPState, so the count doesn't drop before the values have been handed
        // over.
        effect_->DecSetDSPStatePending();
        return false;
    }
    bool ExecuteOnMainThread() override
    {
        effect_->BumpParameterDirtyCount();
        return true;
    }

private:
    // The shared pointer keeps the effect alive until the message is destroyed, even if its other
    // owners let go in the meantime.
    std::shared_ptr<Distortion> effect_;
    float positiveSmoothing_, negativeSmoothing_, timeSmoothing_, decibelRange_;
    bool symmetric_, linearScale_, postFilterDCOffset_;
};

// Tables computed on the main thread; the processing thread only copies them into the shaper.
class SetTablesMessage final : public Message {
public:
    // Takes the tables by value and moves them in, so the message owns its data and the sender has
    // nothing left that could change it while the processing thread reads.
    SetTablesMessage(std::shared_ptr<Distortion> effect, zel::Vector<float> positive, float positiveSmoothing,
                     zel::Vector<float> negative, float negativeSmoothing)
        : effect_(std::move(effect)),
          positive_(std::move(positive)),
          positiveSmoothing_(positiveSmoothing),
          negative_(std::move(negative)),
          negativeSmoothing_(negativeSmoothing)
    {
        effect_->IncSetDSPStatePending();
    }
    bool ExecuteOnProcessThread() override
    {
        // The tables are passed by reference and stay in the message, so their memory is released
        // when the message is destroyed, not during this call.
        effect_->SetDSPTables(positive_, positiveSmoothing_, negative_, negativeSmoothing_);
        effect_->DecSetDSPStatePending();
        return false;
    }
    bool ExecuteOnMainThread() override
    {
        effect_->BumpParameterDirtyCount();
        // Listeners are told here, on the main thread, rather than from the processing thread.
        effect_->SendTablesChanged();
        return true;
    }

private:
    std::shared_ptr<Distortion> effect_;
    zel::Vector<float> positive_;
    float positiveSmoothing_;
    zel::Vector<float> negative_;
    float negativeSmoothing_;
};

// The name is held as a raw key, which lets the table be constexpr; SetupParameterInfos localizes
// it when an effect is built.
struct InfoRow {
    const char* name;
    const wchar_t* unit;
    int unitCode;
    float lo, hi;
    bool flag;
};
// Row i describes parameter i, because SetupParameterInfos passes the loop counter as the index,
// so the rows must follow the Parameter enum. A missing row would still compile, but be
// zero-filled with a null name.
constexpr InfoRow kInfoRows[Distortion::kParameterCount] = {
    {"$$$/zelaudiofilters/Distortion/PositiveSmoothing=Positive Smoothing", L"%", 4, 0.0f, 100.0f, true},
    {"$$$/zelaudiofilters/Distortion/NegativeSmoothing=Negative Smoothing", L"%", 4, 0.0f, 100.0f, true},
    {"$$$/zelaudiofilters/Distortion/TimeSmoothing=Time Smoothing", L"%", 4, 0.0f, 100.0f, true},
    {"$$$/zelaudiofilters/Distortion/dBRange=dB Range", L"dB", 2, -120.0f, -30.0f, true},
    {"$$$/zelaudiofilters/Distortion/Symmetric=Symmetric", L"", 3, 0.0f, 1.0f, true},
    {"$$$/zelaudiofilters/Distortion/LinearScale=Linear Scale", L"", 3, 0.0f, 1.0f, true},
    {"$$$/zelaudiofilters/Distortion/PostFilterDCOffset=Post-Filter DC Offset", L"", 3, 0.0f, 1.0f, false},
};

// The points are flat pairs, so twelve numbers make six points. The symmetric, linear scale and DC
// offset fields aren't set here and keep the defaults of Program.
Distortion::Program MakeProgram(const char* nameKey, zel::Vector<float> positive, zel::Vector<float> negative,
                                float positiveSmoothing, float negativeSmoothing, float timeSmoothing,
                                float decibelRange)
{
    Distortion::Program p;
    p.nameKey = nameKey;
    p.positivePoints = std::move(positive);
    p.negativePoints = std::move(negative);
    p.positiveSmoothing = positiveSmoothing;
    p.negativeSmoothing = negativeSmoothing;
    p.timeSmoothing = timeSmoothing;
    p.decibelRange = decibelRange;
    return p;
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor(
        {.titleKey = kTitleKey, .category = 40, .mono = true, .stereo = true, .surround51 = true, .multi = true},
        kHalvexDistortionID, kDistortionGuid);
}

}  // namespace

// Each row has the positive curve, the negative curve, then positive, negative and time smoothing
// in percent and the range in dB. In every curve the first number of each pair rises from 0 to
// 250. Pairs one unit apart make steps: 30, 0 followed by 31, 250 in the second preset goes from
// one end to the other at once.
const Distortion::Program Distortion::kFactoryPresets[10] = {
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset1Name=GreenRoom-Tirun",
                {0, 203, 44, 131, 118, 117, 148, 70, 173, 46, 250, 26},
                {0, 250, 30, 161, 97, 53, 140, 57, 221, 55, 250, 106}, 52.4f, 41.7f, 55.5f, -60.0f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset2Name=Infinite Distortion",
                {0, 250, 1, 0, 30, 0, 31, 250, 48, 250, 49, 0, 69, 0, 70, 250, 99, 250, 100, 0,
                 115, 0, 116, 250, 138, 250, 139, 0, 178, 0, 179, 250, 213, 250, 214, 0, 250, 0},
                {0, 250, 129, 250, 130, 0, 250, 0}, 0.0f, 0.0f, 2.0f, -109.9f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset3Name=Knickerbocker-Tirun",
                {0, 250, 27, 134, 91, 61, 161, 39, 165, 27, 250, 0}, {0, 250, 38, 76, 101, 81, 150, 82, 250, 22},
                35.0f, 22.3f, 25.2f, -84.1f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset4Name=Maximum Pain", {0, 250, 1, 0, 51, 0, 250, 0},
                {0, 250, 1, 0, 51, 0, 250, 0}, 0.0f, 0.0f, 0.0f, -120.0f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset5Name=Pick Skraper",
                {0, 250, 33, 219, 70, 203, 110, 115, 153, 51, 250, 27}, {0, 208, 81, 188, 156, 27, 250, 81}, 20.4f,
                32.0f, 10.9f, -85.2f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset6Name=RingMode Bitsmasher",
                {0, 226, 42, 47, 109, 41, 172, 11, 250, 146}, {0, 164, 10, 209, 67, 155, 76, 29, 169, 22, 250, 126},
                23.3f, 36.9f, 3.4f, -82.6f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset7Name=Snakeskin",
                {0, 250, 89, 156, 134, 73, 202, 39, 231, 26, 250, 43}, {0, 214, 75, 161, 121, 108, 138, 55, 250, 24},
                25.2f, 14.6f, 7.6f, -63.7f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset8Name=Swamp Thing", {0, 250, 159, 56, 250, 0},
                {0, 250, 105, 190, 250, 0}, 33.3f, 29.8f, 19.3f, -86.2f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset9Name=Tape Drive", {0, 250, 106, 26, 250, 0},
                {0, 250, 21, 140, 250, 0}, 0.0f, 29.8f, 80.2f, -61.1f),
    MakeProgram("$$$/zelaudiofilters/DistortionPresets/Preset10Name=Ultimate Failure", {0, 250, 249, 250, 250, 0},
                {0, 250, 1, 0, 250, 0}, 81.0f, 11.9f, 100.0f, -30.0f),
};

Distortion::Distortion() : HXEffect(kHalvexDistortionID, Localize(kTitleKey), 2, kParameterCount, true)
{
    // Made first, since the methods of this class use shaper_ without a null check. The qualified
    // AudioFilter calls below reach only the base version, which is why the shaper is given its
    // rate separately.
    shaper_ = std::make_shared<waveshaper::WaveShaper>(44100.0f, 2, kTableSize, kMaxPoints, kRange);
    AudioFilter::SetSampleRate(44100.0f);
    shaper_->SetSampleRate(44100.0f);
    SetupParameterInfos();
    AudioFilter::SetBlockSize(kMaxProcessingBlockSize);
    // No parameter is set in this constructor, so the values in force here are those the shaper
    // and the two flags start with.
    SynchronizeUIParameters();
}

Distortion::~Distortion() = default;

void Distortion::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    for (int i = 0; i < kParameterCount; ++i) {
        const InfoRow& r = kInfoRows[i];
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(r.name), WString(r.unit), r.unitCode, i, r.lo,
                                                               r.hi, r.flag, false, 1, 6));
    }
    SwapParameterInfos(infos);
}

void Distortion::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    shaper_->SetSampleRate(rate);
}

void Distortion::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // Only the planes both sides of the host have are shaped; other outputs carry silence.
    const int outputs = std::max(0, GetNumberOfOutputChannels());
    // With one input, two outputs and a two-channel shaper, the minimum is 1: channel 0 is shaped
    // and output 1 is cleared below. The outer max turns a negative count into no channels at all.
    const int channels = std::max(0, std::min({GetNumberOfInputChannels(), outputs, shaper_->GetChannelCount()}));
    // Called even when channels is 0 or the block is empty, so the shaper gets to deal with
    // outFlags in those cases too.
    shaper_->Process(in, out, frames, channels, inFlags, outFlags);
    // A negative frame count must not get past this point: the cast to size_t below would turn it
    // into a huge length.
    if (frames <= 0 || !out) return;
    for (int c = channels; c < outputs; ++c)
        if (out[c]) accelerate::Zero(std::size_t(frames), out[c]);
}

void Distortion::Resume()
{
    AudioFilter::Resume();
    shaper_->Reset();
}

void Distortion::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // The cap of 65536 keeps the conversion from size_t to int in range, whatever count comes in.
    shaper_->SetChannelCount(int(std::min<std::size_t>(count, 1u << 16)));
}

// Writes one value at once, without a message and without touching the UI values. Symmetric and
// the DC offset flag are kept in atomics of the effect; the other five values live in the shaper.
// Unknown indices are ignored.
void Distortion::SetDSPParameter(int index, float value)
{
    switch (index) {
    case kPositiveSmoothing: shaper_->SetPositiveSmoothingPercent(value); break;
    case kNegativeSmoothing: shaper_->SetNegativeSmoothingPercent(value); break;
    case kTimeSmoothing: shaper_->SetTimeSmoothingPercent(value); break;
    case kDecibelRange: shaper_->SetDecibelRange(value); break;
    case kSymmetric: symmetric_.store(IsOn(value), std::memory_order_relaxed); break;
    case kLinearScale: shaper_->SetLinearScale(IsOn(value)); break;
    case kPostFilterDCOffset: postFilterDCOffset_.store(IsOn(value), std::memory_order_relaxed); break;
    default: break;
    }
}

// The const counterpart of GetDSPParameter, needed because SaveChunkData is const. Flags come back
// as exactly 1 or 0, which IsOn reads as the same state again.
float Distortion::DSPValue(int index) const
{
    switch (index) {
    case kPositiveSmoothing: return shaper_->GetPositiveSmoothingPercent();
    case kNegativeSmoothing: return shaper_->GetNegativeSmoothingPercent();
    case kTimeSmoothing: return shaper_->GetTimeSmoothingPercent();
    case kDecibelRange: return shaper_->GetDecibelRange();
    case kSymmetric: return symmetric_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    case kLinearScale: return shaper_->GetLinearScale() ? 1.0f : 0.0f;
    case kPostFilterDCOffset: return postFilterDCOffset_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

float Distortion::GetDSPParameter(int index)
{
    return DSPValue(index);
}

// On the main thread the UI value is stored first; a running effect then gets its new state by
// message. When the effect is suspended, or on another thread, the single value goes straight to
// SetDSPParameter.
void Distortion::DoSetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount) return;
    if (CurrentThreadIDIsMainThreadID()) {
        SetUIParameter(index, value);
        if (!IsSuspended()) {
            // The whole state is rebuilt from the UI values, not from the shaper, because earlier
            // messages may still be waiting. Say smoothing was just changed and the dB range
            // follows: reading the shaper could pick up the old smoothing, and this message would
            // then undo the first change.
            PostState(GetUIParameter(kPositiveSmoothing), GetUIParameter(kNegativeSmoothing),
                      GetUIParameter(kTimeSmoothing), GetUIParameter(kDecibelRange), IsOn(GetUIParameter(kSymmetric)),
                      IsOn(GetUIParameter(kLinearScale)), IsOn(GetUIParameter(kPostFilterDCOffset)));
            return;
        }
    }
    SetDSPParameter(index, value);
}

// Runs from SetStateMessage on the processing thread, or directly when no message can or need be
// sent. It handles the numbers only; tables and control points are installed separately.
void Distortion::SetDSPState(float positiveSmoothing, float negativeSmoothing, float timeSmoothing,
                             float decibelRange, bool symmetric, bool linearScale, bool postFilterDCOffset)
{
    shaper_->SetPositiveSmoothingPercent(positiveSmoothing);
    shaper_->SetNegativeSmoothingPercent(negativeSmoothing);
    shaper_->SetTimeSmoothingPercent(timeSmoothing);
    shaper_->SetDecibelRange(decibelRange);
    symmetric_.store(symmetric, std::memory_order_relaxed);
    shaper_->SetLinearScale(linearScale);
    postFilterDCOffset_.store(postFilterDCOffset, std::memory_order_relaxed);
}

void Distortion::SetDSPTables(const zel::Vector<float>& positiveTable, float positiveSmoothing,
                              const zel::Vector<float>& negativeTable, float negativeSmoothing)
{
    // The tables arrive finished, with smoothing values that should be the ones they were computed
    // with.
    shaper_->SetTables(positiveTable, positiveSmoothing, negativeTable, negativeSmoothing);
}

void Distortion::SendTablesChanged()
{
    // An index of -1 lies outside the parameter range, so the signal stands for a change of the
    // curves and not of one parameter.
    SendAutomatedParameterChangeSignal(-1, 0.0f);
}

void Distortion::PostState(float positiveSmoothing, float negativeSmoothing, float timeSmoothing, float decibelRange,
                           bool symmetric, bool linearScale, bool postFilterDCOffset)
{
    // The lock gives null while no shared_ptr owns the effect, for example during construction. A
    // message would then have nothing to keep alive, so the state is applied on the spot.
    auto self = std::static_pointer_cast<Distortion>(weak_from_this().lock());
    if (!self) {
        SetDSPState(positiveSmoothing, negativeSmoothing, timeSmoothing, decibelRange, symmetric, linearScale,
                    postFilterDCOffset);
        return;
    }
    Post(std::make_shared<SetStateMessage>(std::move(self), positiveSmoothing, negativeSmoothing, timeSmoothing,
                                           decibelRange, symmetric, linearScale, postFilterDCOffset));
}

bool Distortion::PostTables(ShaperTables&& tables, float positiveSmoothing, float negativeSmoothing)
{
    auto self = std::static_pointer_cast<Distortion>(weak_from_this().lock());
    // Returns before anything is moved: despite the rvalue reference, the caller's tables are
    // intact when the result is false. SetUITables relies on this for its fallback.
    if (!self) return false;
    Post(std::make_shared<SetTablesMessage>(std::move(self), std::move(tables.positive), positiveSmoothing,
                                            std::move(tables.negative), negativeSmoothing));
    return true;
}

// Fills out with the control points in the shaper's layout and one table per side, but installs
// nothing. On false, out may be partly filled, so callers must not use it.
bool Distortion::BuildShaperTables(const zel::Vector<float>& positivePoints, float positiveSmoothing,
                                   const zel::Vector<float>& negativePoints, float negativeSmoothing,
                                   float decibelRange, bool linearScale, ShaperTables& out) const
{
    // A curve may fill its whole half (100 pairs); then the half needs no terminator.
    const std::size_t half = 2 * std::size_t(shaper_->GetMaxPoints());
    // Too long a curve is refused before out is touched, which also guarantees that the copies
    // below stay within their halves.
    if (positivePoints.size() > half || negativePoints.size() > half) return false;
    // With 100 points per side a half is 200 numbers. A six-point positive curve fills 0 to 11 and
    // has its -1 at 12; the negative curve starts at 200. An empty curve has the -1 in its first
    // place.
    out.controlPoints.assign(2 * half, 0.0f);
    std::copy(positivePoints.begin(), positivePoints.end(), out.controlPoints.begin());
    if (positivePoints.size() < half) out.controlPoints[positivePoints.size()] = -1.0f;
    std::copy(negativePoints.begin(), negativePoints.end(), out.controlPoints.begin() + std::ptrdiff_t(half));
    if (negativePoints.size() < half) out.controlPoints[half + negativePoints.size()] = -1.0f;

    // Both tables get their full size before ComputeTable receives them.
    out.positive.assign(shaper_->GetTableSize(), 0.0f);
    out.negative.assign(shaper_->GetTableSize(), 0.0f);
    // The division by 2 turns a count of numbers into a count of points. If the positive table
    // fails, the negative one isn't computed.
    return shaper_->ComputeTable(unsigned(positivePoints.size() / 2), out.controlPoints.data(), out.positive,
                                 positiveSmoothing, decibelRange, linearScale) &&
           shaper_->ComputeTable(unsigned(negativePoints.size() / 2), out.controlPoints.data() + half, out.negative,
                                 negativeSmoothing, decibelRange, linearScale);
}

// Takes over a complete program. The UI values are set whenever this runs on the main thread, also
// when the effect is suspended and the shaper is then written directly.
void Distortion::SetProgram(const Program& p)
{
    if (CurrentThreadIDIsMainThreadID()) {
        for (const auto& f : kProgramFields) SetUIParameter(f.parameter, f.Get(p));
        // Ownership is checked up front, so that an effect without a shared_ptr takes the direct
        // path below for the state and the tables alike.
        if (!IsSuspended() && !weak_from_this().expired()) {
            PostState(p.positiveSmoothing, p.negativeSmoothing, p.timeSmoothing, p.decibelRange, p.symmetric,
                      p.linearScale, p.postFilterDCOffset);
            ShaperTables tables;
            // If the build fails, the numeric values still take effect and the curves installed
            // before stay in use.
            if (BuildShaperTables(p.positivePoints, p.positiveSmoothing, p.negativePoints, p.negativeSmoothing,
                                  p.decibelRange, p.linearScale, tables)) {
                // The points are stored now, ahead of the message, so a listener woken by
                // SendTablesChanged can already fetch the new curves through GetControlPoints.
                shaper_->SetUserControlPoints(tables.controlPoints);
                PostTables(std::move(tables), p.positiveSmoothing, p.negativeSmoothing);
            }
            return;
        }
    }
    SetDSPState(p.positiveSmoothing, p.negativeSmoothing, p.timeSmoothing, p.decibelRange, p.symmetric,
                p.linearScale, p.postFilterDCOffset);
    ShaperTables tables;
    if (BuildShaperTables(p.positivePoints, p.positiveSmoothing, p.negativePoints, p.negativeSmoothing,
                          p.decibelRange, p.linearScale, tables)) {
        shaper_->SetTables(tables.positive, p.positiveSmoothing, tables.negative, p.negativeSmoothing);
        shaper_->SetUserControlPoints(tables.controlPoints);
    }
}

// Installs edited curves with their smoothing and leaves the other parameters alone. The range
// comes from its UI value and the scale flag from the shaper.
bool Distortion::SetUITables(const zel::Vector<float>& positivePoints, float positiveSmoothing,
                             const zel::Vector<float>& negativePoints, float negativeSmoothing)
{
    ShaperTables tables;
    // Building comes before any change, so a refused curve leaves the UI values, points and tables
    // as they were.
    if (!BuildShaperTables(positivePoints, positiveSmoothing, negativePoints, negativeSmoothing,
                           GetUIParameter(kDecibelRange), shaper_->GetLinearScale(), tables))
        return false;
    SetUIParameter(kPositiveSmoothing, positiveSmoothing);
    SetUIParameter(kNegativeSmoothing, negativeSmoothing);
    shaper_->SetUserControlPoints(tables.controlPoints);
    // The std::move is only a cast; the tables are still filled here when PostTables returns
    // false.
    if (!PostTables(std::move(tables), positiveSmoothing, negativeSmoothing))
        shaper_->SetTables(tables.positive, positiveSmoothing, tables.negative, negativeSmoothing);
    return true;
}

void Distortion::GetControlPoints(zel::Vector<float>& positive, zel::Vector<float>& negative) const
{
    shaper_->GetUserControlPoints(positive, negative);
}

void Distortion::GetLevels(zel::Vector<float>& levels)
{
    // The caller must pass a vector of exactly two elements; any other size is left untouched.
    // Nothing is resized here.
    if (levels.size() != 2) return;
    float up = 0.0f, down = 0.0f;
    // A suspended effect reports 0 for both levels instead of the last ones measured.
    if (!IsSuspended()) shaper_->GetLevels(up, down);
    levels[0] = up;
    levels[1] = down;
}

// The order written here, header, fields, block length, block, is the one ReadProgram depends on;
// a change has to be made in both.
bool Distortion::SaveChunkData(PresetData& data) const
{
    const PresetChunkRow& row = Row();
    const bool mainThread = CurrentThreadIDIsMainThreadID();
    utility::MemoryStream stream;
    WritePresetChunkHeader(stream, row, row.CountWordFor(kParameterCount));
    // On the main thread the UI values are saved, as they already include changes whose messages
    // haven't run yet. Other threads save what the shaper and flags hold.
    WriteProgramFields<Program>(stream, kProgramFields,
                                [&](int i) { return mainThread ? GetUIParameter(i) : DSPValue(i); });
    const std::uint32_t n = shaper_->GetNumExtraParamBytes();
    zel::Vector<std::uint8_t> block(n);
    shaper_->GetExtraParamBytes(n, block.data());
    stream.WriteU32(n);
    stream.Write(block.data(), n);
    StorePresetChunk(data, stream, kPresetVersion);
    return true;
}

// Fills only the program passed in and changes nothing in the effect, so a failed read leaves the
// running sound alone. The stream must already stand behind the header.
bool Distortion::ReadProgram(utility::MemoryStream& stream, Program& program) const
{
    ReadProgramFields<Program>(stream, kProgramFields, program);
    const std::uint32_t n = stream.ReadU32();
    // Only the shaper's own block size carries two curves; anything else is refused before
    // a buffer is made, so a malformed block never installs empty curves.
    if (n != shaper_->GetNumExtraParamBytes()) return false;
    zel::Vector<std::uint8_t> block(n);
    stream.Read(block.data(), n);
    return shaper_->GetControlPointsFromExtraParamBytes(n, block.data(), program.positivePoints,
                                                        program.negativePoints);
}

bool Distortion::LoadChunkData(const PresetData& data)
{
    const PresetChunkRow& row = Row();
    // The first callback reads a chunk whose header matched, the second gets the raw payload and
    // an offset. Both end in SetProgram, and only after a complete read.
    return LoadPresetChunk(
        data, row, row.CountWordFor(kParameterCount), GetPresetMagic(),
        [this](utility::MemoryStream& stream) {
            Program program;
            if (!ReadProgram(stream, program)) return false;
            SetProgram(program);
            return true;
        },
        [this](const zel::Vector<std::uint8_t>& payload, std::size_t offset) {
            return DoLoadLegacyChunkData(payload, offset);
        });
}

bool Distortion::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
{
    // The first test keeps the subtraction from wrapping: with 100 bytes and an offset of 120 it
    // refuses at once. The second makes the cast to 32 bits below lossless.
    if (offset > payload.size() || payload.size() - offset > 0xFFFFFFFFu) return false;
    Program program;
    try {
        utility::MemoryStream stream(payload.data() + offset, std::uint32_t(payload.size() - offset));
        if (!ReadProgram(stream, program)) return false;
    } catch (const std::domain_error&) {
        return false;
    }
    SetProgram(program);
    return true;
}

// Stands last so that the GUID and factory presets above are initialized before the effect is
// registered; within one source file, initialization follows the order of definition.
const AudioFilterRegistrar sDistortionRegistrar(CreateDescriptor, CreateEffect<Distortion>);

}  // namespace zelaudiofilters::distortion
