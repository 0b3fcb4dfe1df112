/*
 * Presents the analog delay DSP to the host as an effect with seven parameters. The host's
 * settings arrive through SetDSPParameter and are read back through GetDSPParameter, with the DSP
 * object holding the values. Sample rate, block size and channel count are each given to the base
 * class first and then to the DSP, so both sides work with the same figures. Audio takes the path
 * from Process through ProcessWith into the DSP. The registrar at the end makes the descriptor and
 * the factory function known to the framework.
 */
#include "zelaudiofilters/creative/AnalogDelay.h"

#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::analogdelay {
namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/AnalogDelayTitle=Analog Delay";

const WString& Title()
{
    // The text is localised on the first call and kept for the life of the program, so the
    // returned reference stays valid and a later language change does not alter it.
    static const WString title = Localize(kTitleKey);
    return title;
}

}  // namespace

const zel::utility::Guid kAnalogDelayGuid(0xCB7DF1E9, 0x8580, 0x4552, 0xA3, 0xF1, 0xFC, 0xE2, 0x69, 0x3C, 0x4B, 0xAC);

// Values in parameter order on the right of the name: Dry Out, Wet Out, Delay, Feedback, Trash,
// Spread, with Mode first as the record holds it.
const AnalogDelay::Program AnalogDelay::kFactoryPresets[21] = {
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset0Name=(Default)", 0, 70, 30, 200, 20, 25, 100},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset1Name=50's Slapback", 2, 100, 36.94f, 160, 0, 92, 0},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset2Name=Call of Tesmar", 2, 100, 100, 427, 82, 40, 168},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset3Name=Canyon Echoes", 0, 100, 55, 749, 25, 58, 72},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset4Name=Crazy Train", 2, 100, 55, 333, 22, 67, 87},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset5Name=Vorrak Lives!", 1, 100, 66, 1999, 160, 60, 0},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset6Name=Delay to Wash", 1, 33.97f, 61.78f, 1751.41f, 132.05f, 100, 0},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset7Name=Drain Pipe", 0, 100, 72, 56, 35, 71, 173},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset8Name=Dub Delay", 2, 100, 70.06f, 214.87f, 73.08f, 85, 0},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset9Name=Guitar Pedal", 1, 64.1f, 61.78f, 550, 79.49f, 66, 92},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset10Name=Hot Fusion", 1, 0, 81, 875, 170, 80, 164},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset11Name=Idling Semi", 1, 100, 12, 125, 142, 89, 79},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset12Name=Jellyphone", 0, 80, 65, 250, 12, 93, 50},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset13Name=Monster Truck Rally", 2, 100, 50, 125, 30, 59, 150},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset14Name=Nightmare Steps", 2, 19, 76, 500, 85, 59, 160},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset15Name=Plastic 1968s", 2, 100, 71, 795, 9, 16, 161},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset16Name=Public Address", 1, 100, 55, 149, 20, 85, 87},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset17Name=Quagmire 120", 0, 0, 100, 8000, 89, 90, 0},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset18Name=Robot Voice", 0, 100, 61.78f, 50, 33.33f, 100, 0},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset19Name=Round-robin Delay", 0, 100, 80, 1800, 50, 50, 100},
    {"$$$/zelaudiofilters/AnalogDelayPresets/Preset20Name=Triplet Refrain", 2, 50, 53, 333, 50, 20, 140},
};

// Starts from 44100 Hz, two channels and blocks of 8192 frames until the host says otherwise. The
// base class and the DSP are each told the rate and block size, just as the two setters below do.
// SynchronizeUIParameters comes last, when the infos are in place and the DSP is configured.
AnalogDelay::AnalogDelay()
    : HXEffect(kHalvexAnalogDelayID, Title(), 32, kParameterCount, true),
      dsp_(new dsp::analogdelay::AnalogDelayDSP(44100.0f, 2, 8192, false, false))
{
    AudioFilter::SetSampleRate(44100.0f);
    dsp_->SetSampleRate(44100.0f);
    SetupParameterInfos();
    AudioFilter::SetBlockSize(8192);
    dsp_->SetBlockSize(8192);
    SynchronizeUIParameters();
}

AnalogDelay::~AnalogDelay() = default;

void AnalogDelay::SetupParameterInfos()
{
    // The keys are the mode numbers the presets store and SetDistortionMode receives. The default
    // preset starts with 0, so it selects Tape.
    EnumParameterInfo::Entries modes;
    modes.emplace(0, Localize("$$$/zelaudiofilters/AnalogDelay/Mode/Tape=Tape"));
    modes.emplace(1, Localize("$$$/zelaudiofilters/AnalogDelay/Mode/TapeTube=Tape/Tube"));
    modes.emplace(2, Localize("$$$/zelaudiofilters/AnalogDelay/Mode/Analog=Analog"));
    zel::Vector<ParameterInfoPtr> infos;
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/AnalogDelay/DryOut=Dry Out", L"%", 4, kDryOut, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/AnalogDelay/WetOut=Wet Out", L"%", 4, kWetOut, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/AnalogDelay/Delay=Delay", L"ms", 5, kDelay, 10, 8000));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/AnalogDelay/Feedback=Feedback", L"%", 4, kFeedback, 0, 200));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/AnalogDelay/Trash=Trash", L"%", 4, kTrash, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/AnalogDelay/Spread=Spread", L"%", 4, kSpread, 0, 200));
    // Mode is appended last here, while a preset record holds it first, so a field's position in
    // the record is not its parameter index.
    infos.push_back(
        std::make_shared<EnumParameterInfo>(Localize("$$$/zelaudiofilters/AnalogDelay/Mode=Mode"), L"", modes, true));
    // The list is complete before it is handed over, so a repeated call replaces the infos instead
    // of adding to them.
    SwapParameterInfos(infos);
}

void AnalogDelay::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    dsp_->SetSampleRate(rate);
}

void AnalogDelay::SetBlockSize(int frames)
{
    AudioFilter::SetBlockSize(frames);
    dsp_->SetBlockSize(frames);
}

void AnalogDelay::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // No parameter work is needed here, because SetDSPParameter has already passed the values to
    // the DSP.
    ProcessWith(*dsp_, in, out, frames, inFlags, outFlags);
}

void AnalogDelay::Resume()
{
    AudioFilter::Resume();
    // Each resume puts the DSP back to its reset state, after the base class has done its own
    // part.
    dsp_->Reset();
}

void AnalogDelay::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // The count is read back from the base class rather than taken from the argument, so the base
    // call has to come first.
    dsp_->SetChannelCount(static_cast<int>(GetNumChannels()));
}

void AnalogDelay::SetDSPParameter(int index, float value)
{
    // Values go to the DSP unscaled, in the units the infos show: 200 for the delay means 200 ms,
    // not a fraction of the range. An unknown index changes nothing.
    switch (index) {
    case kDryOut: dsp_->SetDryOutPercent(value); break;
    case kWetOut: dsp_->SetWetOutPercent(value); break;
    case kDelay: dsp_->SetDelay(value); break;
    case kFeedback: dsp_->SetFeedback(value); break;
    case kTrash: dsp_->SetTrash(value); break;
    case kSpread: dsp_->SetSpread(value); break;
    // Mode travels as a float like the other parameters and becomes an unsigned number only here.
    // GetDSPParameter casts it back.
    case kMode: dsp_->SetDistortionMode(TruncateToUnsigned(value), true); break;
    default: break;
    }
}

float AnalogDelay::GetDSPParameter(int index)
{
    // Mirrors the switch in SetDSPParameter, so a new parameter needs a case in both. An unknown
    // index reads as 0.
    switch (index) {
    case kDryOut: return dsp_->GetDryOutPercent();
    case kWetOut: return dsp_->GetWetOutPercent();
    case kDelay: return dsp_->GetDelay();
    case kFeedback: return dsp_->GetFeedback();
    case kTrash: return dsp_->GetTrash();
    case kSpread: return dsp_->GetSpread();
    case kMode: return static_cast<float>(dsp_->GetDistortionMode());
    default: return 0.0f;
    }
}

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 30};
    // Every layout is offered. The two channels given in the constructor are only a starting
    // point, since OnNumberOfChannelsChanged adjusts the DSP.
    d.mono = d.stereo = d.surround51 = d.multi = true;
    return MakeDescriptor(d, kHalvexAnalogDelayID, kAnalogDelayGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<AnalogDelay>(id);
}

// Constructed during static initialisation. It has to stay below kAnalogDelayGuid: objects in one
// source file are initialised in order, so the GUID is ready whenever CreateDescriptor is called.
const AudioFilterRegistrar sAnalogDelayRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

}  // namespace zelaudiofilters::analogdelay
