/*
 * Registers two compressor effects that share one class and one kind of engine; a constructor flag
 * tells them apart by ID, title and magic number. The engine holds the working parameter values,
 * and the numbered parameters reach it through a pair of switches, so the parameter table, those
 * switches and the chunk code must agree on indices 0 to 5. Audio passes through the plane helper
 * into the engine, which also supplies the latency. Factory programs and stored chunks are applied
 * parameter by parameter.
 */
#include "zelaudiofilters/dynamics/SingleBandCompressor.h"

#include <cstring>

#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"

namespace zelaudiofilters {

const zel::utility::Guid kSingleBandCompressorGuid(0xF475E195, 0xC26E, 0x41EB, 0xA5, 0x32, 0x75, 0xC7, 0x8E, 0x3B, 0x71, 0x58);
const zel::utility::Guid kTubeModeledCompressorGuid(0xE68606FD, 0xD17C, 0x4FE0, 0x94, 0xE0, 0xDF, 0xE2, 0xD6, 0x94, 0x2A, 0x76);

namespace {

// Each title key serves both the descriptor and the constructor, so the registered title and the
// effect's own title come from the same string.
constexpr const char* kPlainTitleKey = "$$$/zelaudiofilters/SingleBandCompressorTitle=Single-band Compressor";
constexpr const char* kTubeTitleKey = "$$$/zelaudiofilters/TubeModeledCompressorTitle=Tube-modeled Compressor";
constexpr int kParameterCount = 6;
// Five 4-byte floats and one switch byte: 5 * 4 + 1 = 21.
constexpr std::size_t kLegacyValueBytes = 21;

struct ParameterRow {
    const char* nameKey;
    const wchar_t* unitLabel;
    int unit;
    float lo, hi;
    bool automatable;
};

// A row's position is its parameter index, so reordering rows without the switches in
// SetDSPParameter and GetDSPParameter would attach names and ranges to the wrong engine settings.
// The last row is an on/off switch carried as a float from 0 to 1.
constexpr ParameterRow kParameters[kParameterCount] = {
    {"$$$/zelaudiofilters/SingleBandCompressor/Gain=Gain", L"dB", 2, -30.0f, 30.0f, true},
    {"$$$/zelaudiofilters/SingleBandCompressor/Threshold=Threshold", L"dB", 2, -60.0f, 0.0f, true},
    {"$$$/zelaudiofilters/SingleBandCompressor/Ratio=Ratio", L":1", 0, 1.0f, 30.0f, true},
    {"$$$/zelaudiofilters/SingleBandCompressor/Attack=Attack", L"ms", 5, 0.0f, 500.0f, true},
    {"$$$/zelaudiofilters/SingleBandCompressor/Release=Release", L"ms", 5, 0.0f, 5000.0f, true},
    {"$$$/zelaudiofilters/SingleBandCompressor/AutoMakeupGain=Auto Makeup Gain", L"", 3, 0.0f, 1.0f, false},
};

// Only the channel count is known here, so six channels are taken as 5.1 whatever their real
// arrangement. Counts without a case of their own, such as 4 or 8, get the generic layout.
ChannelLayout EngineLayout(std::size_t channels)
{
    switch (channels) {
    case 1: return zelmediatypes::CreateMonoChannelLayout();
    case 2: return zelmediatypes::CreateStereoChannelLayout();
    case 6: return zelmediatypes::Create51ChannelLayout();
    default: return zelmediatypes::CreateMultichannelLayout(channels);
    }
}

// Builds the word by shifts, so the result does not depend on the host's byte order or on the
// alignment of the pointer. The bytes 00 00 80 3F give 0x3F800000, which is 1.0f. The caller must
// ensure that four bytes are readable.
float ReadLittleF32(const std::uint8_t* bytes)
{
    const std::uint32_t word = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                               std::uint32_t(bytes[3]) << 24;
    float value;
    // Copying the bits avoids the undefined behaviour of reading an integer through a float
    // pointer.
    std::memcpy(&value, &word, sizeof value);
    return value;
}

std::shared_ptr<AudioFilterDescriptor> CreatePlainDescriptor()
{
    return MakeDescriptor({.titleKey = kPlainTitleKey, .category = 28, .surround51 = true, .multi = true},
                          kHalvexSingleBandCompressorID, kSingleBandCompressorGuid);
}

std::shared_ptr<AudioFilterDescriptor> CreateTubeDescriptor()
{
    return MakeDescriptor({.titleKey = kTubeTitleKey, .category = 28, .surround51 = true, .multi = true},
                          kHalvexTubeModeledCompressorID, kTubeModeledCompressorGuid);
}

std::shared_ptr<AudioFilter> CreatePlain(const WString&) { return std::make_shared<SingleBandCompressor>(false); }
std::shared_ptr<AudioFilter> CreateTube(const WString&) { return std::make_shared<SingleBandCompressor>(true); }

}  // namespace

// Adjacent string literals join at compile time, so the macro only adds the common prefix. The
// default program's key has a different prefix and is spelled out in full.
#define SBC_PRESET(key) "$$$/zelaudiofilters/SingleBandCompressorPresets/" key
const SingleBandCompressor::Program SingleBandCompressor::kFactoryPresets[17] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", false, 0.0f, 0.0f, 1.0f, 10.0f, 100.0f},
    {SBC_PRESET("BlissfulBass=Blissful Bass"), false, 3.0f, -12.9f, 4.6f, 13.4f, 200.0f},
    {SBC_PRESET("BrickwallLimiter=Brickwall Limiter"), false, 10.0f, -10.0f, 20.0f, 3.3f, 24.0f},
    {SBC_PRESET("GenerousAllowance=Generous Allowance"), false, 0.0f, -20.0f, 2.0f, 13.0f, 360.0f},
    {SBC_PRESET("GuitarCharmer=Guitar Charmer"), false, 0.0f, -17.0f, 3.0f, 26.0f, 220.0f},
    {SBC_PRESET("LighMastering=Light Mastering"), false, 2.0f, -3.6f, 2.5f, 3.3f, 24.0f},
    {SBC_PRESET("LowMidEnhancer=Low-Mid Enhancer"), false, 8.98f, -9.83f, 9.19f, 87.57f, 1355.93f},
    {SBC_PRESET("MetalFace=Metal Face"), false, 15.0f, -33.0f, 30.0f, 0.5f, 450.0f},
    {SBC_PRESET("MorePunch=More Punch"), false, 4.24f, -22.71f, 18.86f, 56.5f, 3361.58f},
    {SBC_PRESET("PadTreatment=Pad Treatment"), false, 15.0f, -25.0f, 5.0f, 50.0f, 1000.0f},
    {SBC_PRESET("PancakeBatter=Pancake Batter"), false, 5.0f, -25.0f, 5.0f, 1.0f, 500.0f},
    {SBC_PRESET("RadioLeveler=Radio Leveler"), false, 4.92f, -12.54f, 4.93f, 62.15f, 2146.89f},
    {SBC_PRESET("VocalAttacker=Vocal Attacker"), false, 20.85f, -27.12f, 21.15f, 0.0f, 3587.57f},
    {SBC_PRESET("VocalBooster=Vocal Booster"), false, 10.34f, -10.85f, 11.81f, 93.22f, 3559.32f},
    {SBC_PRESET("VoiceLeveler=Voice Leveler"), false, 0.0f, -10.0f, 12.0f, 0.0f, 100.0f},
    {SBC_PRESET("VoiceOver=Voice Over"), false, 4.0f, -16.0f, 8.0f, 5.0f, 100.0f},
    {SBC_PRESET("VoiceThickener=Voice Thickener"), false, 12.0f, -25.0f, 4.0f, 0.0f, 200.0f},
};
#undef SBC_PRESET

// The engine starts at 44100 Hz in stereo for both variants; SetSampleRate and
// OnNumberOfChannelsChanged replace these starting values.
SingleBandCompressor::SingleBandCompressor(bool tubeModeled)
    : HXEffect(tubeModeled ? kHalvexTubeModeledCompressorID : kHalvexSingleBandCompressorID,
               Localize(tubeModeled ? kTubeTitleKey : kPlainTitleKey), 32, kParameterCount, true),
      engine_(new dsp::dynamics::SingleBandCompressorDSP(44100.0, zelmediatypes::CreateStereoChannelLayout())),
      magic_(tubeModeled ? kTubeModeledMagic : kPlainMagic)
{
    SetupParameterInfos();
    AudioFilter::SetBlockSize(8192);
    SynchronizeUIParameters();
}

SingleBandCompressor::~SingleBandCompressor() { engine_.reset(); }

// The list is filled completely before it is swapped in, and the loop counter supplies both the
// table row and the parameter index.
void SingleBandCompressor::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    for (int i = 0; i < kParameterCount; ++i) {
        const ParameterRow& p = kParameters[i];
        infos.push_back(std::make_shared<GenericParameterInfo>(Localize(p.nameKey), p.unitLabel, p.unit, i, p.lo, p.hi,
                                                               p.automatable, false, 1, 6));
    }
    SwapParameterInfos(infos);
}

void SingleBandCompressor::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    // The engine keeps its own rate and would stay at its previous one if only the base class were
    // told.
    engine_->SetSampleRate(rate);
}

void SingleBandCompressor::Resume()
{
    AudioFilter::Resume();
    engine_->Reset();
}

// Asked of the engine on every call, so there is no stored copy here to go stale after a change of
// rate or layout.
int SingleBandCompressor::GetInitialDelay() { return static_cast<int>(engine_->GetLatency()); }

void SingleBandCompressor::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // Process takes its channel count from the engine, so the engine's layout has to follow each
    // change of the effect's channels.
    engine_->SetAudioChannelLayout(EngineLayout(count));
}

void SingleBandCompressor::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    planes_.Process(engine_->GetNumChannels(), in, out, frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) {
                        // The lambda uses the pointers and length it is handed, not in, out and
                        // frames, because the helper decides what each engine call covers. The
                        // casts only fit the engine's parameter types.
                        engine_->Process(const_cast<float**>(i), const_cast<float**>(o), static_cast<std::uint32_t>(n),
                                         inFlags);
                    });
    // The output is the look-ahead-delayed signal: a silent input block still carries the end
    // of earlier audio, so no output channel is reported silent.
    outFlags = SilenceFlags();
}

// Values go to the engine without clamping here, and an unknown index is ignored.
void SingleBandCompressor::SetDSPParameter(int index, float value)
{
    switch (index) {
    case 0: engine_->SetOutputGain(value); break;
    case 1: engine_->SetThreshold(value); break;
    case 2: engine_->SetRatio(value); break;
    case 3: engine_->SetAttack(value); break;
    case 4: engine_->SetRelease(value); break;
    // The comparison is strict: 0.5 is off and 0.51 is on.
    case 5: engine_->SetAutoMakeupGain(value > 0.5f); break;
    default: break;
    }
}

float SingleBandCompressor::GetDSPParameter(int index)
{
    switch (index) {
    case 0: return engine_->GetOutputGain();
    case 1: return engine_->GetThreshold();
    case 2: return engine_->GetRatio();
    case 3: return engine_->GetAttack();
    case 4: return engine_->GetRelease();
    case 5: return engine_->GetAutoMakeupGain() ? 1.0f : 0.0f;
    // An unknown index reads as 0, which a caller cannot tell from a real zero such as a threshold
    // of 0 dB.
    default: return 0.0f;
    }
}

// Goes through DoSetParameter, the same route as a loaded chunk. The pairing of fields with
// parameter indices lives in kProgramFields, which SetDSPProgram shares.
void SingleBandCompressor::SetProgram(const Program& program)
{
    for (const auto& f : kProgramFields) DoSetParameter(f.parameter, f.Get(program));
}

// Writes straight to the engine's setters, bypassing DoSetParameter and anything it does beyond
// them.
void SingleBandCompressor::SetDSPProgram(const Program& program)
{
    for (const auto& f : kProgramFields) SetDSPParameter(f.parameter, f.Get(program));
}

bool SingleBandCompressor::SaveChunkData(PresetData& data) const
{
    // The cast lets this const method call DoGetParameter; the lambda only reads values.
    auto& self = const_cast<SingleBandCompressor&>(*this);
    SaveParameterRowChunk(data, Row(), Row().countWord, kParameterCount, kCurrentPresetVersion,
                          [&](int i) { return self.DoGetParameter(i); });
    return true;
}

// The six values are read before any is applied: a chunk that ends inside them raises the
// stream's error with the effect unchanged.
bool SingleBandCompressor::LoadChunkData(const PresetData& data)
{
    // The first callback applies one value by index, the second tries the older fixed layout at
    // the given offset, and the third declines every payload.
    return LoadParameterRowChunk(
        data, Row(), Row().countWord, kParameterCount, GetPresetMagic(),
        [this](int i, float value) { DoSetParameter(i, value); },
        [this](const zel::Vector<std::uint8_t>& payload, std::size_t offset) {
            return DoLoadLegacyChunkData(payload, offset);
        },
        [](const zel::Vector<std::uint8_t>&) { return false; });
}

// Reads the older layout: gain, threshold, ratio, attack and release as little-endian floats at
// offsets 0, 4, 8, 12 and 16, then the switch at 20. With an offset of 8, the values occupy
// payload bytes 8 to 28.
bool SingleBandCompressor::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
{
    // The length check comes before any read, and a refusal leaves every parameter as it was.
    if (!LegacyPayloadHolds(payload, offset, kLegacyValueBytes)) return false;
    const std::uint8_t* bytes = payload.data() + offset;
    Program program;
    program.gain = ReadLittleF32(bytes);
    program.threshold = ReadLittleF32(bytes + 4);
    program.ratio = ReadLittleF32(bytes + 8);
    program.attack = ReadLittleF32(bytes + 12);
    program.release = ReadLittleF32(bytes + 16);
    // Any nonzero byte counts as on.
    program.autoMakeupGain = bytes[20] != 0;
    SetProgram(program);
    return true;
}

namespace {
// Each registrar pairs a descriptor with the factory for the same variant; crossing them would
// list one effect and create the other. Namespace-scope objects in a source file are initialized
// from top to bottom, so these stay below the GUIDs their descriptors use.
const AudioFilterRegistrar sSingleBandCompressorRegistrar(CreatePlainDescriptor, CreatePlain);
const AudioFilterRegistrar sTubeModeledCompressorRegistrar(CreateTubeDescriptor, CreateTube);
}  // namespace

}  // namespace zelaudiofilters
