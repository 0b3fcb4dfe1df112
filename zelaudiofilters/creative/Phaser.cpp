/*
 * Runs one complex phaser processor behind the effect framework's parameter, preset and audio
 * calls. A parameter write becomes one or two setter calls on that processor, and a read converts
 * the processor's own setting back to the parameter's scale, so the two switches must stay exact
 * inverses. Audio passes from Process to the same processor, and rate, layout and reset calls
 * reach it after the base class has handled them. Legacy chunks are decoded into a local program,
 * adjusted and then applied through SetProgram.
 */
#include "zelaudiofilters/creative/Phaser.h"

#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters::phaser {
namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/PhaserTitle=Phaser";

// The title is localised on the first call and kept from then on, so the lookup runs once however
// many phasers are created.
const WString& Title()
{
    static const WString title = Localize(kTitleKey);
    return title;
}

}  // namespace

// Objects at namespace scope in one source file are initialised from top to bottom. This one
// therefore exists before the registrar at the end of the file, whose CreateDescriptor reads it.
const zel::utility::Guid kPhaserGuid(0x282F2D8F, 0x39D7, 0x4B10, 0xB5, 0x7A, 0x43, 0x72, 0x80, 0x49, 0x3C, 0xC6);

// Record order: Stages, Intensity, Depth, Mod Rate, Phase Difference, Upper Freq, Feedback, Mix, Gain.
const Phaser::Program Phaser::kFactoryPresets[18] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 3, 95, 70, 0.25f, 0, 14000, 0, 50, 0},
    {"$$$/zelaudiofilters/PhaserPresets/Preset1Name=Over and Under", 6, 95, 96.6f, 0.51f, 45, 16314, 45, 86, 0.9f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset2Name=Phase80", 6, 64, 97.6f, 0.75f, 94, 4967, 64, 93, 0.6f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset3Name=Shimmer Phase", 6, 94, 87.4f, 0.17f, 110, 14000, 31, 84, 1},
    {"$$$/zelaudiofilters/PhaserPresets/Preset4Name=Underwater", 6, 86, 76.2f, 4.47f, -31, 2251, 53, 87, 0.6f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset5Name=Mox Tarvin", 6, 71, 89.8f, 0.24f, 94, 9913, -83, 83, 0.6f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset6Name=Crystalline Enmity", 6, 66.6f, 86.5f, 1.5f, -60, 2250, 83, 50, 0},
    {"$$$/zelaudiofilters/PhaserPresets/Preset7Name=Landing Lights", 3, 82.9f, 31.5f, 3.82f, -135, 4700, -70, 50, 1},
    {"$$$/zelaudiofilters/PhaserPresets/Preset8Name=Magic Feather", 5, 25.1f, 72.4f, 0.77f, 60, 13000, 33, 50, 0},
    {"$$$/zelaudiofilters/PhaserPresets/Preset9Name=Ostrel's Brother", 2, 100, 37.8f, 0.6f, 92, 2180, -90, 50, 0},
    {"$$$/zelaudiofilters/PhaserPresets/Preset10Name=A Cup of Water", 4, 100, 22.5f, 2.88f, -180, 2265, -90, 100, 3},
    {"$$$/zelaudiofilters/PhaserPresets/Preset11Name=Bubble Popper", 2, 100, 83.8f, 0.86f, -60, 1216, -61, 100, -1},
    {"$$$/zelaudiofilters/PhaserPresets/Preset12Name=Cartoon Effect", 5, 94.6f, 100, 0.5f, -180, 18793, 90, 78, -4.8f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset13Name=Lo-Fi Phasing", 2, 100, 72, 2.43f, 41, 54, 64, 100, -3.3f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset14Name=Log Drummer", 6, 100, 0.9f, 0, 180, 101, 88, 83, -2},
    {"$$$/zelaudiofilters/PhaserPresets/Preset15Name=MegaPlexzor", 5, 100, 86.5f, 1.44f, -128, 2265, 90, 100, -12.6f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset16Name=Brainball", 5, 94.6f, 100, 3.15f, -28, 18793, 87, 78, -4.8f},
    {"$$$/zelaudiofilters/PhaserPresets/Preset17Name=Rubber Monster", 4, 100, 75, 4.91f, -138, 129, -56, 100, 0.2f},
};

// The processor is created in the initialiser list, so it exists before the body starts to
// configure it.
Phaser::Phaser()
    : HXEffect(kHalvexPhaserID, Title(), 2, kParameterCount, true),
      dsp_(new dsp::complexphaser::ComplexPhaser(44100.0f, zelmediatypes::CreateStereoChannelLayout()))
{
    AudioFilter::SetSampleRate(44100.0f);
    dsp_->SetSampleRate(44100.0f);
    SetupParameterInfos();
    AudioFilter::SetBlockSize(8192);
    dsp_->SetSweepShape(0);
    dsp_->SetSweepStep(1);
    dsp_->SetSyncChannelsEnable(true);
    dsp_->SetGain(0.0f);
    // Dry and wet are set as a pair that adds up to 100, the same rule the Mix parameter follows.
    // These two calls stand for a Mix of 50.
    dsp_->SetDryoutPercent(50.0f);
    dsp_->SetWetOutPercent(0, 50.0f);
    dsp_->SetFeedbackPercent(0, 0.0f);
    dsp_->SetPhaseDiff(0.0f);
    dsp_->SetFreq(0, 14000.0f);
    // This is the radius for an Intensity of 95 under the mapping in SetDSPParameter: 95 / 100 *
    // 0.96 + 0.02 = 0.932.
    dsp_->SetR(0, 0.932f);
    dsp_->SetDepth(0, 70.0f);
    dsp_->SetRate(0, 0.25f);
    dsp_->SetNumStages(2);
    // Comes last, when the parameter ranges and the processor's starting values are both in place.
    SynchronizeUIParameters();
}

Phaser::~Phaser() = default;

void Phaser::SetupParameterInfos()
{
    // Entries are pushed in the order of the Parameter enum, so a position in the list equals the
    // parameter index. A new parameter has to take the same place in both.
    zel::Vector<ParameterInfoPtr> infos;
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/Gain=Gain", L"dB", 2, kGain, -18, 6));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/Mix=Mix", L"%", 4, kMix, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/Feedback=Feedback", L"%", 4, kFeedback, -90, 90));
    infos.push_back(
        MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/PhaseDifference=Phase Difference", L"rad", 0, kPhaseDifference, -180, 180));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/UpperFreq=Upper Freq", L"Hz", 1, kUpperFreq, 20, 20000));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/Intensity=Intensity", L"%", 4, kIntensity, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/Depth=Depth", L"%", 4, kDepth, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/ModRate=Mod Rate", L"Hz", 1, kModRate, 0, 5));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/Phaser/Stages=Stages", L"", 6, kStages, 1, 6));
    SwapParameterInfos(infos);
}

void Phaser::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    dsp_->SetSampleRate(rate);
}

void Phaser::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    ProcessWith(*dsp_, in, out, frames, inFlags, outFlags);
}

void Phaser::Resume()
{
    AudioFilter::Resume();
    dsp_->Reset();
}

// The base call goes first because GetNumChannels is read right after it to choose the processor's
// layout.
void Phaser::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    dsp_->SetAudioChannelLayout(MonoOrStereoLayout(GetNumChannels()));
}

// Values arrive in the plain units of the parameter list, not normalised. An index without a case
// changes nothing.
void Phaser::SetDSPParameter(int index, float value)
{
    switch (index) {
    case kGain: dsp_->SetGain(value); break;
    case kMix:
        // One value drives both parts so that they always total 100: a Mix of 86 gives 14 percent
        // dry and 86 percent wet.
        dsp_->SetDryoutPercent(100.0f - value);
        dsp_->SetWetOutPercent(0, value);
        break;
    case kFeedback: dsp_->SetFeedbackPercent(0, value); break;
    case kPhaseDifference: dsp_->SetPhaseDiff(value); break;
    case kUpperFreq: dsp_->SetFreq(0, value); break;
    // Maps 0 to 100 percent onto a radius from 0.02 to 0.98, which keeps it off both 0 and 1. An
    // Intensity of 50 gives 0.5.
    case kIntensity: dsp_->SetR(0, ((value - 0.0f) / 100.0f) * 0.96f + 0.02f); break;
    case kDepth: dsp_->SetDepth(0, value); break;
    case kModRate: dsp_->SetRate(0, value); break;
    // The fraction is dropped, not rounded: 3.9 selects 3 stages.
    case kStages: dsp_->SetNumStages(TruncateToUnsigned(value)); break;
    default: break;
    }
}

float Phaser::GetDSPParameter(int index)
{
    switch (index) {
    case kGain: return dsp_->GetGain();
    // Reading the wet part alone is enough, because the dry part is written as its complement.
    case kMix: return dsp_->GetWetOutPercent(0);
    case kFeedback: return dsp_->GetFeedbackPercent(0);
    case kPhaseDifference: return dsp_->GetPhaseDiff();
    case kUpperFreq: return dsp_->GetFreq(0);
    // Undoes the Intensity mapping: a radius of 0.932 gives (0.932 - 0.02) / 0.96 * 100 = 95, up
    // to float rounding. Change the two constants here and in SetDSPParameter together.
    case kIntensity: return ((dsp_->GetR(0) - 0.02f) / 0.96f) * 100.0f + 0.0f;
    case kDepth: return dsp_->GetDepth(0);
    case kModRate: return dsp_->GetRate(0);
    case kStages: return static_cast<float>(dsp_->GetNumStages());
    default: return 0.0f;
    }
}

bool Phaser::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
{
    // The payload is read into a local program, so a failed read returns before SetProgram and the
    // current settings stay.
    Program program{};
    if (!ReadLegacyProgram<Program>(payload, offset, ChunkFields(), program)) return false;
    // A stored 0 becomes 1 and a stored 5 becomes 6. A stored 6 stays as it is, so the shift
    // cannot push it past the top of the Stages range.
    if (program.stages < 6) ++program.stages;
    SetProgram(program);
    return true;
}

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 36};
    d.mono = d.stereo = d.surround51 = d.multi = true;
    return MakeDescriptor(d, kHalvexPhaserID, kPhaserGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<Phaser>(id);
}

// Never called by name: constructing this object during static initialisation hands the two
// functions to the registration code.
const AudioFilterRegistrar sPhaserRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

}  // namespace zelaudiofilters::phaser
