/*
 * Drives a chorus device and a flanger device in parallel and presents them as one effect. A
 * change comes in through SetDSPParameter and goes to a setter, which stores the plain value in an
 * atomic and passes it, scaled where needed, to both devices. Process then reads the mode and runs
 * the block through one of them. Rate, channel layout and reset also go to both, so the idle
 * device stays ready for a switch. The registrar at the end makes the effect known to the
 * framework.
 */
#include "zelaudiofilters/creative/ChorusFlanger.h"

#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::chorusflanger {
namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/ChorusFlangerTitle=Chorus/Flanger";

const WString& Title()
{
    // Localized on the first call instead of at load time; the language makes this initialization
    // thread-safe, and later calls return the same string.
    static const WString title = Localize(kTitleKey);
    return title;
}

// Percent to the devices' scale, in single precision with the division first.
float Scaled(float percent, float scale)
{
    // A width of 65 with scale 6 gives 0.65 * 6 = 3.9. Nothing is clamped, so 200 percent would
    // give 12.
    return ((percent - 0.0f) / 100.0f) * scale + 0.0f;
}

// The second key of the pair must stay equal to the name key of the second factory preset below.
constexpr PresetNameMigration kMigrations[] = {
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset2Name_Legacy=Female Voice#{comment}Not visible on the user "
     "interface.",
     "$$$/zelaudiofilters/ChorusFlangerPresets/Preset2Name=High Voice"},
};

}  // namespace

const zel::utility::Guid kChorusFlangerGuid(0xEEB83090, 0x0C0A, 0x4891, 0x88, 0x47, 0xD9, 0x2A, 0x58, 0xCC, 0x29, 0xD9);

// Columns follow ChorusFlangerProgram, not the Parameter enum: name, mode, speed in Hz, then
// width, intensity and transience in percent. The first row is thus a flanger (mode 1) at 2.71 Hz
// with 86 % width, 87 % intensity and 52.2 % transience.
const ChorusFlanger::Program ChorusFlanger::kFactoryPresets[12] = {
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset1Name=Aggressive Flange", 1, 2.71f, 86, 87, 52.2f},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset2Name=High Voice", 0, 2.15f, 32.67f, 58.67f, 0},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset3Name=Heavy Chorus", 0, 3.94f, 16.33f, 100, 80.9f},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset4Name=Metallic Vibrato", 1, 10, 16.67f, 100, 0},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset5Name=Mild Tension", 0, 1.38f, 75.83f, 69.33f, 66.3f},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset6Name=Smooth Chorus", 0, 0.1f, 100, 83.33f, 30},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset7Name=Springy Flanger", 1, 5.1f, 83.33f, 33.33f, 20},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset8Name=Subtle Flanger", 1, 2.08f, 16.67f, 32.67f, 0},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset9Name=Swirl Pool", 0, 0.1f, 100, 89.33f, 70.2f},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset10Name=Thick Chorus", 0, 6.04f, 47.33f, 100, 0},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset11Name=Vocal Thickening", 0, 2.01f, 100, 36.67f, 0},
    {"$$$/zelaudiofilters/ChorusFlangerPresets/Preset12Name=Water Flange", 1, 0.88f, 57.83f, 72.5f, 86},
};

// Both devices are built before the body runs, because the setters called there dereference them
// without a check. Their first argument, 0 or 1, matches the mode value that selects them.
ChorusFlanger::ChorusFlanger()
    : HXEffect(kHalvexChorusFlangerID, Title(), 2, kParameterCount, true),
      chorus_(new dsp::chorusflanger::ChorusFlangerDevice(0, 44100.0f, zelmediatypes::CreateStereoChannelLayout(), 8192)),
      flanger_(new dsp::chorusflanger::ChorusFlangerDevice(1, 44100.0f, zelmediatypes::CreateStereoChannelLayout(), 8192))
{
    mode_.store(0, std::memory_order_relaxed);
    AudioFilter::SetSampleRate(44100.0f);
    chorus_->SetSampleRate(44100.0f);
    flanger_->SetSampleRate(44100.0f);
    SetupParameterInfos();
    AudioFilter::SetBlockSize(8192);
    // Start values go through the setters so that the atomics and both devices agree; transience,
    // for one, is kept as 20 and reaches the devices as 2.
    SetSpeed(2.0f);
    SetWidth(65.0f);
    SetIntensity(50.0f);
    SetTransientEnhancement(20.0f);
    // Has to follow the setters: until they have run, GetDSPParameter answers 0 for speed, width,
    // intensity and transience.
    SynchronizeUIParameters();
    RegisterPresetNameMigrations(kMigrations);
}

ChorusFlanger::~ChorusFlanger()
{
    flanger_.reset();
    chorus_.reset();
}

void ChorusFlanger::SetupParameterInfos()
{
    // The entry keys are the mode values themselves: 0 is what Process tests for the chorus.
    EnumParameterInfo::Entries modes;
    modes.emplace(0, Localize("$$$/zelaudiofilters/ChorusFlanger/Mode/Chorus=Chorus"));
    modes.emplace(1, Localize("$$$/zelaudiofilters/ChorusFlanger/Mode/Flanger=Flanger"));
    zel::Vector<ParameterInfoPtr> infos;
    // The infos are pushed in the order of the Parameter enum, with Mode last, and the two must
    // stay in step. Speed starts at 0.1 Hz, not 0; two factory presets sit exactly on that limit
    // and one on the upper limit of 10.
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/ChorusFlanger/Speed=Speed", L"Hz", 1, kSpeed, 0.1f, 10));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/ChorusFlanger/Width=Width", L"%", 4, kWidth, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/ChorusFlanger/Intensity=Intensity", L"%", 4, kIntensity, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/ChorusFlanger/Transience=Transience", L"%", 4, kTransience, 0, 100));
    infos.push_back(std::make_shared<EnumParameterInfo>(Localize("$$$/zelaudiofilters/ChorusFlanger/Mode=Mode"), L"",
                                                        modes, true));
    SwapParameterInfos(infos);
}

void ChorusFlanger::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    chorus_->SetSampleRate(rate);
    flanger_->SetSampleRate(rate);
}

void ChorusFlanger::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // The mode is read once, so a change during the call can't split a block between devices. Only
    // 0 selects the chorus; any other value runs the flanger.
    auto& device = mode_.load(std::memory_order_relaxed) == 0 ? *chorus_ : *flanger_;
    ProcessWith(device, in, out, frames, inFlags, outFlags);
}

void ChorusFlanger::Resume()
{
    AudioFilter::Resume();
    chorus_->Reset();
    flanger_->Reset();
}

void ChorusFlanger::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // The layout is built from GetNumChannels() after the base class has handled the change, not
    // from count directly.
    const ChannelLayout layout = MonoOrStereoLayout(GetNumChannels());
    chorus_->SetAudioChannelLayout(layout);
    flanger_->SetAudioChannelLayout(layout);
}

void ChorusFlanger::SetSpeed(float hz)
{
    // Hertz reach the devices unscaled, unlike the percent values below.
    speed_.store(hz, std::memory_order_relaxed);
    chorus_->SetSpeed(hz);
    flanger_->SetSpeed(hz);
}

void ChorusFlanger::SetWidth(float percent)
{
    width_.store(percent, std::memory_order_relaxed);
    const float w = Scaled(percent, 6.0f);
    chorus_->SetWidth(w);
    flanger_->SetWidth(w);
}

void ChorusFlanger::SetIntensity(float percent)
{
    intensity_.store(percent, std::memory_order_relaxed);
    const float w = Scaled(percent, 6.0f);
    chorus_->SetIntensity(w);
    flanger_->SetIntensity(w);
}

void ChorusFlanger::SetTransientEnhancement(float percent)
{
    transience_.store(percent, std::memory_order_relaxed);
    // The factor is 10 here, against 6 for width and intensity.
    const float w = Scaled(percent, 10.0f);
    chorus_->SetTransientEnhancement(w);
    flanger_->SetTransientEnhancement(w);
}

void ChorusFlanger::SetMode(unsigned mode)
{
    // No device call is needed, since both already hold the current settings; the next Process
    // call picks up the new mode.
    mode_.store(mode, std::memory_order_relaxed);
}

void ChorusFlanger::SetDSPParameter(int index, float value)
{
    switch (index) {
    case kSpeed: SetSpeed(value); break;
    case kWidth: SetWidth(value); break;
    case kIntensity: SetIntensity(value); break;
    case kTransience: SetTransientEnhancement(value); break;
    case kMode: SetMode(TruncateToUnsigned(value)); break;
    default: break;
    }
}

float ChorusFlanger::GetDSPParameter(int index)
{
    // Answers come from the atomics, not the devices, so a width set to 65 reads back as 65 and
    // not 3.9. An unknown index gives 0.
    switch (index) {
    case kSpeed: return speed_.load(std::memory_order_relaxed);
    case kWidth: return width_.load(std::memory_order_relaxed);
    case kIntensity: return intensity_.load(std::memory_order_relaxed);
    case kTransience: return transience_.load(std::memory_order_relaxed);
    case kMode: return static_cast<float>(mode_.load(std::memory_order_relaxed));
    default: return 0.0f;
    }
}

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 36};
    d.mono = d.stereo = d.surround51 = d.multi = true;
    return MakeDescriptor(d, kHalvexChorusFlangerID, kChorusFlangerGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<ChorusFlanger>(id);
}

// Being a namespace-scope object, it registers during static initialization. It stands below
// kChorusFlangerGuid so that the GUID is initialized before CreateDescriptor can need it.
const AudioFilterRegistrar sChorusFlangerRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

}  // namespace zelaudiofilters::chorusflanger
