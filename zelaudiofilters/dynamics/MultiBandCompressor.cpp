/*
 * Splits the input into four bands with a linear-phase crossover, compresses each band in place,
 * sums the bands that solo leaves audible and runs the sum through a maximizer, with optional
 * spectrum and level metering on the way. Parameters are addressed by index: some go straight to a
 * component or a flag, the rest are only kept as numbers. Cutoffs take a detour through atomics
 * and a flag, so that the filters are redesigned at the start of a block. Factory presets and old
 * binary payloads both become a Program and enter through SetProgram. Channel count, sample rate
 * and block size must be passed on to the components whenever the base class changes them.
 */
#include "zelaudiofilters/dynamics/MultiBandCompressor.h"

#include <algorithm>
#include <cstring>

#include "zelaccelerate/denormal.h"
#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/PresetChunk.h"

namespace zelaudiofilters {

const zel::utility::Guid kMultiBandCompressorGuid(0xE48C1BE2, 0x2CFF, 0x4DAA, 0xA1, 0xD5, 0x66, 0x3E, 0xF6, 0x82, 0xE3,
                                                  0xBE);

namespace {

using Program = MultiBandCompressor::Program;

// Used for both the descriptor and the constructor, so the registered title and the effect's own
// name agree.
constexpr const char* kTitleKey = "$$$/zelaudiofilters/MultiBandCompressorTitle=Multiband Compressor";
constexpr float kInitialRate = 44100.0f;
constexpr int kInitialBlock = 1024;
constexpr float kInitialCutoffs[3] = {120.0f, 2000.0f, 10000.0f};
// Covers every read of DoLoadLegacyChunkData, which consumes 157 bytes: 4 for output gain, 80 for
// the five band rows, 8 for the switches, 8 skipped, 12 for cutoffs, 16 skipped, 8 for threshold
// and margin, 4 skipped, 8 for attack and release, 1 for bypass, 4 skipped and 4 for the mode.
constexpr std::size_t kLegacyPayloadBytes = 161;

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 28, .mono = true, .stereo = true, .surround51 = true,
                           .multi = true},
                          kHalvexMultiBandCompressorID, kMultiBandCompressorGuid);
}

// One band's settings: threshold dB, ratio, attack ms, release ms, gain dB.
struct BandRow {
    float threshold, ratio, attack, release, gain;
};
// The maximizer's: threshold dB, margin dB, attack ms, release ms, mode.
struct MaximizerRow {
    float threshold, margin, attack, release;
    std::uint32_t mode;
};

// Turns the compact table rows, grouped by band, into a Program, grouped by setting. Output gain,
// band bypass and maximizer bypass have no argument here and keep the defaults of Program.
Program MakeProgram(const char* keyRest, std::array<float, 3> cutoffs, std::array<BandRow, 4> bands, MaximizerRow m,
                    std::array<bool, 4> solo = {})
{
    Program p;
    // A key that starts with '$' is complete and used as it is. Others get the preset prefix:
    // "Drums=Drums" becomes "$$$/zelaudiofilters/MultiBandCompressorPresets/Drums=Drums".
    p.nameKey = keyRest[0] == '$' ? keyRest : std::string("$$$/zelaudiofilters/MultiBandCompressorPresets/") + keyRest;
    p.cutoffs = cutoffs;
    for (std::size_t b = 0; b < 4; ++b) {
        p.threshold[b] = bands[b].threshold;
        p.ratio[b] = bands[b].ratio;
        p.attack[b] = bands[b].attack;
        p.release[b] = bands[b].release;
        p.gain[b] = bands[b].gain;
    }
    p.solo = solo;
    p.maximizerThreshold = m.threshold;
    p.maximizerMargin = m.margin;
    p.maximizerAttack = m.attack;
    p.maximizerRelease = m.release;
    p.maximizerMode = m.mode;
    return p;
}

// A ratio of 1 means no compression, whatever the level, so only the attack and release times
// remain as values for later editing.
constexpr BandRow kFlat{0, 1, 10, 100, 0};
// Sets threshold and margin to 0 dB but does not bypass the maximizer, which still runs and still
// adds its delay.
constexpr MaximizerRow kMaxOff{0, 0, 4, 500, 0};

// Per-parameter names: the key rest after "$$$/zelaudiofilters/MultiBandCompressor/"; a '#'
// stands for the digit that counts the row's indices from 1.
struct ParameterRow {
    // A row covers the indices first to first + count - 1, all with the same unit, range and
    // automation flag. The range only describes the parameter; SetDSPParameter does not clamp to
    // it.
    int first, count;
    const char* keyRest;
    const wchar_t* unit;
    int unitCode;
    float lo, hi;
    bool automatable;
};
// Together with the five spectrum groups, which fill 59 to 93, these rows cover 0 to 103 without a
// gap or an overlap. An index left out would keep an empty info pointer in SetupParameterInfos.
// The indices are also written out in HasDSPSide, SetDSPParameter, GetDSPParameter and SetProgram,
// so moving a row means changing those too.
constexpr ParameterRow kParameterRows[] = {
    {0, 1, "OutputGain=Output Gain", L"dB", 2, -18, 18, true},
    {1, 4, "Threshold#=Threshold #", L"dB", 2, -60, 0, true},
    {5, 4, "Ratio#=Ratio #", L":1", 0, 1, 30, true},
    {9, 4, "Attack#=Attack #", L"ms", 5, 0, 500, true},
    {13, 4, "Release#=Release #", L"ms", 5, 0, 5000, true},
    {17, 4, "Gain#=Gain #", L"dB", 2, -18, 18, true},
    {21, 1, "GlobalSpectrum=Global spectrum", L"", 0, 0, 1, false},
    {22, 1, "InputSpectrum=Input spectrum", L"", 0, 0, 1, false},
    {23, 1, "LinkBandControls=Link band controls", L"", 0, 0, 1, true},
    {24, 4, "Bypass#=Bypass #", L"", 0, 0, 1, true},
    {28, 4, "Solo#=Solo #", L"", 0, 0, 1, true},
    {32, 1, "CrossOverQ=CrossOver Q", L"", 0, 1, 40, false},
    {33, 3, "CrossOverCutoff#=Cutoff #", L"Hz", 1, 20, 20000, true},
    {36, 4, "CrossOverBandBypass#=Band # Bypass", L"", 0, 0, 1, false},
    {40, 4, "CrossOverBandMute#=Band # Mute", L"", 0, 0, 1, false},
    {44, 1, "CrossOverType=Type", L"", 6, 0, 2, false},
    {45, 1, "CrossOverNumberOfBands=Number of Bands", L"", 6, 1, 4, false},
    {46, 1, "BufferSize=Buffer Size", L"", 0, 0, 1, false},
    {47, 1, "LMAXThreshold=LMAX: Threshold", L"dB", 2, -20, 0, true},
    {48, 1, "LMAXMargin=LMAX: Margin", L"dB", 2, -5, 0, true},
    {49, 1, "LMAXRatio=LMAX Ratio", L"", 0, 1, 25, false},
    {50, 1, "LMAXAttack=LMAX: Attack", L"ms", 5, 1, 5, true},
    {51, 1, "LMAXRelease=LMAX: Release", L"ms", 5, 10, 500, true},
    {52, 1, "LMAXBypass=LMAX: Bypass", L"", 0, 0, 1, true},
    {53, 1, "LMAXEnableHistogram=LMAX: Enable Histogram", L"", 0, 0, 1, false},
    {54, 1, "LMAXEnableGainReductionMeter=LMAX: Enable Gain Reduction Meter", L"", 0, 0, 1, false},
    {55, 1, "LMAXShowGainReductionMeterPeakHold=LMAX: Show Gain Reduction Meter Peak Hold", L"", 0, 0, 1, false},
    {56, 1, "LMAXIntersampleClipDetect=LMAX: Intersample Clip Detect", L"", 0, 0, 1, false},
    {57, 1, "LMAXMode=LMAX: Mode", L"", 6, 0, 4, true},
    {58, 1, "LMAXPeakHoldTime=LMAX: Gain Reduction Meter Peak Hold Time", L"", 0, 0, 6, false},
    {94, 1, "LevelMeterEnable=Level Meter Enable", L"", 0, 0, 1, false},
    {95, 1, "LevelMeterShowPeakHold=Level Meter Show Peak Hold", L"", 0, 0, 1, false},
    {96, 1, "LevelMeterDetectInterSamplePeaks=Level Meter Detect Inter-Sample Peaks", L"", 0, 0, 1, false},
    {97, 1, "LevelMeterType=Level Meter Type", L"", 6, 0, 1, false},
    {98, 1, "LevelMeterScaleType=Level Meter Scale Type", L"", 6, 0, 1, false},
    {99, 1, "LevelMeterKSystemScaleType=Level Meter K-System Scale Type", L"", 0, 0, 1, false},
    {100, 1, "LevelMeterSource=Level Meter Source", L"", 0, 0, 1, false},
    {101, 1, "LevelMeterRMSTime=Level Meter RMS Time", L"", 0, 0, 1, false},
    {102, 1, "LevelMeterPeakHoldTime=Level Meter Peak Hold Time", L"", 0, 0, 1, false},
    {103, 1, "LevelMeterReadoutType=Level Meter Readout Type", L"", 0, 0, 1, false},
};
// Spectrum group m (1 .. 5) holds indices 52 + 7m .. 58 + 7m; '#' stands for m.
constexpr ParameterRow kSpectrumRows[] = {
    {0, 1, "SpectrumShowPeakHold#=Spectrum Show Peak Hold", L"", 0, 0, 1, false},
    {1, 1, "SpectrumFlipChannelPhase#=Spectrum Flip Channel Phase", L"", 0, 0, 1, false},
    {2, 1, "SpectrumType#=Spectrum Type", L"", 6, 0, 2, false},
    {3, 1, "SpectrumWindowSize#=Window Size", L"", 6, 0, 5, false},
    {4, 1, "SpectrumOverlap#=Overlap", L"", 6, 0, 5, false},
    {5, 1, "SpectrumWindowType#=WindowType", L"", 6, 0, 4, false},
    {6, 1, "SpectrumPeakHoldTime#=Peak Hold Time", L"ms", 5, 0, 1, false},
};

// The localized key with each '#' replaced by the digit.
WString RowName(const char* keyRest, int digit)
{
    // With digit 3, "Threshold#=Threshold #" ends as "Threshold3=Threshold 3". The digit is a
    // single character, so a row can count to 9 at most. The spectrum rows have '#' only before
    // the '=', so their five groups differ in key but share the same text.
    std::string key = "$$$/zelaudiofilters/MultiBandCompressor/";
    for (const char* p = keyRest; *p; ++p) key += *p == '#' ? static_cast<char>('0' + digit) : *p;
    return Localize(key.c_str());
}

// Tells which indices have a branch in SetDSPParameter; the others, such as 32, 36 to 46 and 49,
// live in stored_. The two must change together: an index accepted here without a branch there
// would be dropped silently.
bool HasDSPSide(int i)
{
    return (i >= 0 && i <= 31) || (i >= 33 && i <= 35) || i == 47 || i == 48 || (i >= 50 && i <= 52) || i == 57;
}

// A little-endian cursor over a legacy payload; the caller has checked the length.
struct Cursor {
    // Borrowed, not owned: the payload must outlive the cursor.
    const std::uint8_t* p;
    std::uint32_t U32()
    {
        // Builds the value byte by byte, so neither the machine's byte order nor the alignment of
        // p matters. The casts keep the shifts unsigned; a top byte of 0x80 or more shifted as an
        // int would reach the sign bit.
        const std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
        p += 4;
        return v;
    }
    float F32()
    {
        const std::uint32_t bits = U32();
        float v;
        // Copies the bits instead of casting the pointer, which would break the aliasing rules.
        // The bytes 00 00 80 3F give the bits 0x3F800000, which is 1.0.
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A switch takes one byte, and every non-zero value counts as on.
    bool U8() { return *p++ != 0; }
    void Skip(std::size_t n) { p += n; }
};

}  // namespace

// The position in this table is the preset index, so inserting a row in the middle renumbers those
// after it. Each band list starts with a typed element, BandRow{...} or kFlat. With a bare brace
// first, the compiler would take it for the array inside std::array and reject the other three as
// excess. Only the last two presets use solo: Toy keeps the second and third band, Walkie Talkie
// the second alone.
const Program MultiBandCompressor::kFactoryPresets[19] = {
    MakeProgram("$$$/zelaudiofilters/DefaultPresetName=(Default)", {120, 2000, 10000},
                {BandRow{0, 2, 10, 100, 0}, {0, 2, 10, 100, 0}, {0, 2, 10, 100, 0}, {0, 2, 10, 100, 0}}, kMaxOff),
    MakeProgram("Broadcast=Broadcast", {137, 1147, 6910},
                {BandRow{-20.2f, 3, 1, 100, 1}, {-17.6f, 2, 1, 100, 0}, {-24.8f, 2, 1, 100, 0}, {-25, 3, 1, 100, 3}},
                {-10, -0.1f, 4, 500, 1}),
    MakeProgram("ClassicalMaster=Classical Master", {120, 2000, 10000},
                {BandRow{-20, 1.5f, 10, 100, 0}, {-18, 1.4f, 10, 100, 0}, {-18, 1.4f, 10, 100, 0},
                 {-25, 1.6f, 10, 100, 0}},
                kMaxOff),
    MakeProgram("DeEsser=De-Esser", {54.8f, 4000, 10153}, {kFlat, kFlat, BandRow{-25, 4, 10, 100, 0}, kFlat},
                {0, -5, 4, 500, 0}),
    MakeProgram("Drums=Drums", {120, 2050, 10000},
                {BandRow{-19, 3, 20, 150, 3}, {-22.2f, 4, 20, 150, 2}, {-23, 4, 20, 150, 0}, {-33, 2, 20, 150, 3}},
                {-1, -3, 10, 500, 0}),
    MakeProgram("EnhanceHighs=Enhance Highs", {120, 4500, 10000},
                {BandRow{-10, 2.5f, 10, 100, -2}, {-10, 2, 10, 100, -2}, {-20, 1.8f, 10, 100, 5}, {-22, 2, 10, 100, 5}},
                kMaxOff),
    MakeProgram("EnhanceLows=Enhance Lows", {80, 250, 10000},
                {BandRow{-20, 2.5f, 1, 200, 6}, {-18, 2, 1, 200, 6}, kFlat, kFlat}, kMaxOff),
    MakeProgram("FullReset=Full Reset", {120, 1200, 6000},
                {BandRow{0, 1, 10, 120, 0}, {0, 1, 10, 120, 0}, {0, 1, 10, 120, 0}, {0, 1, 10, 120, 0}}, kMaxOff),
    MakeProgram("HeavyGuitar=Heavy Guitar", {800, 1200, 8000},
                {BandRow{-14.5f, 2, 1, 100, 4}, {-17.6f, 3, 1, 100, 0}, {-19.1f, 3, 1, 100, 0}, {0, 1, 1, 100, 0}},
                kMaxOff),
    MakeProgram("HissReduction=Hiss Reduction", {120, 2000, 10000}, {kFlat, kFlat, kFlat, BandRow{-50, 6, 10, 100, 0}},
                kMaxOff),
    MakeProgram("IndieLoFi=Indie Lo-Fi", {120, 1200, 6000},
                {BandRow{-30, 4, 10, 120, 0}, {-18, 1.2f, 10, 120, 4}, {-18, 1.4f, 10, 120, 4}, {-40, 4, 10, 120, 0}},
                {-10, -2, 4, 500, 1}),
    MakeProgram("InternetDelivery=Internet Delivery", {120, 1200, 10000},
                {BandRow{-20, 4, 10, 100, 0}, kFlat, {0, 1, 10, 100, 4}, {-40, 3, 10, 100, 14}}, {-12, 0, 4, 500, 1}),
    MakeProgram("KillTheHarshness=Kill the Harshness", {120, 2764, 4000},
                {kFlat, kFlat, BandRow{-28, 3, 10, 100, 0}, {-20, 2, 10, 100, 0}}, {-4, -1, 4, 500, 0}),
    MakeProgram("PopMaster=Pop Master", {120, 2000, 10000},
                {BandRow{-22, 2.3f, 2, 100, 0}, {-22, 2.6f, 3, 100, 0}, {-22, 2.6f, 2.5f, 100, 0}, {-30, 3, 3, 100, 0}},
                {-12, -1, 2, 500, 1}),
    MakeProgram("RaiseVocals=Raise Vocals", {400, 2100, 6000},
                {kFlat, BandRow{-18, 4, 1, 200, 6}, {-20, 4, 1, 200, 7}, kFlat}, kMaxOff),
    MakeProgram("SnareChunk=Snare Chunk", {220, 450, 10000}, {kFlat, BandRow{-25, 6, 10, 100, 8}, kFlat, kFlat},
                kMaxOff),
    MakeProgram("TighterBase=Tighter Bass", {60, 150, 10000},
                {BandRow{0, 1, 1, 100, 0}, {-20, 3, 1, 100, 4}, kFlat, kFlat}, {-6, -2, 4, 500, 1}),
    MakeProgram("Toy=Toy", {921, 1781, 4000},
                {BandRow{-60, 20, 10, 100, -18}, {-30, 3, 10, 100, 0}, kFlat, {-60, 20, 10, 100, 0}},
                {-20, -2, 4, 500, 1}, {false, true, true, false}),
    MakeProgram("WalkieTalkie=Walkie Talkie", {991, 2569, 10000},
                {kFlat, BandRow{-30, 4, 10, 100, 18}, kFlat, kFlat}, {0, -5, 4, 500, 0}, {false, true, false, false}),
};

// Builds all components at the initial rate, block size and two channels, then brings them in line
// with what the base class holds. The calls to virtual methods made here reach this class's
// versions, not those of a derived class.
MultiBandCompressor::MultiBandCompressor()
    : HXAudioFilterBase(kHalvexMultiBandCompressorID, Localize(kTitleKey), kMaxChannels, kParameterCount, true)
{
    dsp_ = std::make_shared<MultiBandCompressorDSP>(kInitialRate, 2u, static_cast<unsigned>(kInitialBlock));
    crossover_.reset(new dsp::crossover::CrossOver(kInitialBlock, kInitialRate, 2, nullptr, 4,
                                                   dsp::crossover::kCrossOverTypeLinearPhase, kInitialCutoffs));
    maximizer_.reset(new dsp::MaximizerDSP(kInitialBlock, kInitialRate, 2, false));
    global_.reset(new dsp::spectrummeter::SpectrumMeterDSP(kInitialRate, 2));
    levelMeter_ = std::make_shared<LevelMeterDSP>(kInitialBlock, kInitialRate, 2, 1u);
    // Parameters without a DSP side start at 0, not at the low end of their range.
    for (auto& v : stored_) v.store(0.0f, std::memory_order_relaxed);
    for (std::size_t k = 0; k < 3; ++k) cutoffs_[k].store(kInitialCutoffs[k], std::memory_order_relaxed);
    silence_.assign(static_cast<std::size_t>(kInitialBlock), 0.0f);
    SetupParameterInfos();
    SetSampleRate(kInitialRate);
    // Called by hand because the base constructor cannot reach this class's
    // OnNumberOfChannelsChanged while it runs.
    UpdateChannelCount(GetNumChannels());
    // SetSampleRate passes a rate on only when it differs from the current one, so this call makes
    // sure the components get the rate even if the base already had it.
    UpdateSampleRate(GetSampleRate());
    SetBlockSize(kInitialBlock);
    crossover_->clearHistoryOnCutoffChange = true;
    // Created after the updates above, whose loops over bandMeters_ therefore found nothing to do.
    for (unsigned b = 0; b < kBands; ++b)
        bandMeters_.emplace_back(new dsp::spectrummeter::SpectrumMeterDSP(kInitialRate, 2));
    ZeroUIParameters();
    SynchronizeUIParameters();
}

// Gives up the effect's references. A band meter handed out by GetSpectrumMeter lives on until its
// last holder lets go.
MultiBandCompressor::~MultiBandCompressor()
{
    levelMeter_.reset();
    global_.reset();
    bandMeters_.clear();
    maximizer_.reset();
    crossover_.reset();
    dsp_.reset();
}

// Fills a local list first and hands it over complete, so that no half-filled list is ever
// installed.
void MultiBandCompressor::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos(kParameterCount);
    const auto add = [&](int index, const WString& name, const ParameterRow& row) {
        infos[static_cast<std::size_t>(index)] = std::make_shared<GenericParameterInfo>(
            name, WString(row.unit), row.unitCode, index, row.lo, row.hi, row.automatable, false, 1, 6);
    };
    for (const auto& row : kParameterRows)
        for (int k = 0; k < row.count; ++k) add(row.first + k, RowName(row.keyRest, k + 1), row);
    // Group 1 lands on 59 to 65 and group 5 on 87 to 93, just below the level meter rows that
    // start at 94.
    for (int m = 1; m <= 5; ++m)
        for (const auto& row : kSpectrumRows) add(52 + 7 * m + row.first, RowName(row.keyRest, m), row);
    SwapParameterInfos(infos);
}

WString MultiBandCompressor::GetFactoryPresetName(int index)
{
    // An index outside the table gives an empty string; SetFactoryPreset ignores such an index and
    // leaves the settings alone.
    if (index < 0 || index >= GetNumFactoryPresets()) return {};
    return Localize(kFactoryPresets[index].nameKey.c_str());
}

void MultiBandCompressor::SetFactoryPreset(int index)
{
    if (index >= 0 && index < GetNumFactoryPresets()) SetProgram(kFactoryPresets[index]);
}

void MultiBandCompressor::SetSampleRate(float rate)
{
    // Read before the base call, which takes over the new rate; afterwards there would be nothing
    // left to compare with.
    const float before = GetSampleRate();
    AudioFilter::SetSampleRate(rate);
    if (rate != before) UpdateSampleRate(rate);
}

void MultiBandCompressor::UpdateSampleRate(float rate)
{
    // Written as a negated comparison so that NaN is refused as well as zero and negative rates;
    // isfinite then stops infinity. On refusal the components stay at their last usable rate.
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    for (auto& meter : bandMeters_) meter->SetSampleRate(rate);
    dsp_->SetSampleRate(rate);
    crossover_->SetSampleRate(rate);
    maximizer_->SetSampleRate(rate);
    global_->SetSampleRate(rate);
    levelMeter_->SetSampleRate(rate);
}

// The components grow with the block size and never shrink.
void MultiBandCompressor::SetBlockSize(int frames)
{
    // Read before the base call replaces it. A host that goes from 1024 to 512 frames then returns
    // early, and the components keep their room.
    const int before = GetBlockSize();
    AudioFilter::SetBlockSize(frames);
    if (frames <= before) return;
    crossover_->SetMaxProcessingBlockSize(frames);
    maximizer_->SetMaxProcessingBlockSize(frames);
    levelMeter_->SetMaxProcessingBlockSize(frames);
    dsp_->SetMaxBlockSize(static_cast<unsigned>(frames));
    // Compared with the buffer's own size, since the base's block size may have gone down in
    // between: after 1024, 512 and 768 frames the 1024 zeros are still there and stay.
    if (static_cast<std::size_t>(frames) > silence_.size()) silence_.assign(static_cast<std::size_t>(frames), 0.0f);
}

void MultiBandCompressor::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // Uses the count the base class holds after its own handling, not the argument.
    UpdateChannelCount(GetNumChannels());
}

void MultiBandCompressor::UpdateChannelCount(std::size_t channels)
{
    // The same cap as in Process, whose pointer arrays have room for kMaxChannels. ProcessPiece
    // takes its channel count from dsp_, so a larger value here would make it read past those
    // arrays.
    const auto n = static_cast<int>(std::min<std::size_t>(channels, ProcessorPlanes::kMaxChannels));
    for (auto& meter : bandMeters_) meter->SetChannelCount(n);
    dsp_->SetChannelCount(static_cast<unsigned>(n));
    crossover_->SetChannelCount(n);
    maximizer_->SetChannelCount(n);
    global_->SetChannelCount(n);
    levelMeter_->SetChannelCount(n);
}

// Clears delay lines, envelopes and meter state, so that audio from before the pause does not come
// out at the start of the new run.
void MultiBandCompressor::Resume()
{
    AudioFilter::Resume();
    dsp_->Reset();
    crossover_->Reset();
    maximizer_->Reset();
    for (auto& meter : bandMeters_) meter->Reset();
    global_->Reset();
    levelMeter_->ResetState();
}

int MultiBandCompressor::GetInitialDelay()
{
    // The three stages run one after the other, so their delays add up.
    return static_cast<int>(dsp_->GetLatency() + maximizer_->GetSystemDelay() + crossover_->GetSystemDelay());
}

void MultiBandCompressor::SetMeterActive(bool on)
{
    // Two gates have to move together: meterActive_ decides whether ProcessPiece feeds any meter,
    // and the level meter has its own enable switch.
    meterActive_.store(on, std::memory_order_relaxed);
    levelMeter_->SetEnable(on);
}

boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> MultiBandCompressor::GetSpectrumMeter(int band) const
{
    // The cast turns a negative band into a huge number, -1 into 4294967295, so one comparison
    // rejects both ends and gives a null pointer. The returned pointer shares ownership, so the
    // caller may keep it beyond the life of the effect.
    const auto b = static_cast<unsigned>(band);
    return b < bandMeters_.size() ? bandMeters_[b] : nullptr;
}

// Takes a plain value, not a normalized one, and routes it by index to a component, a flag, the
// cutoffs or stored_. Indices out of range are ignored. Values are not clamped here apart from the
// mode.
void MultiBandCompressor::SetDSPParameter(int i, float v)
{
    if (i < 0 || i >= kParameterCount) return;
    // This also protects the cutoff branch below. Index 32 would otherwise fall into the test for
    // i <= 35 and be turned into position -1.
    if (!HasDSPSide(i)) {
        // Kept as set, so that the value survives the timer tick's refresh of the UI copy.
        if (std::isfinite(v)) stored_[static_cast<std::size_t>(i)].store(v, std::memory_order_relaxed);
        return;
    }
    if (i == 0) {
        dsp_->SetOutputGain(v);
    } else if (i <= 20) {
        // Five settings of four bands lie in a row from index 1. Index 14 gives 13 / 4 = 3, the
        // release, and 13 % 4 = 1, the second band, which matches "Release 2" in the table.
        const auto band = static_cast<unsigned>((i - 1) % 4);
        switch ((i - 1) / 4) {
        case 0: dsp_->SetThreshold(band, v); break;
        case 1: dsp_->SetRatio(band, v); break;
        case 2: dsp_->SetAttack(band, v); break;
        case 3: dsp_->SetRelease(band, v); break;
        default: dsp_->SetGain(band, v); break;
        }
    } else if (i == 21) {
        // Switches are on from 0.5 upwards. NaN fails the comparison and so means off.
        globalSpectrum_.store(v >= 0.5f, std::memory_order_relaxed);
    } else if (i == 22) {
        inputSpectrum_.store(v >= 0.5f, std::memory_order_relaxed);
    } else if (i == 23) {
        link_.store(v >= 0.5f, std::memory_order_relaxed);
    } else if (i <= 27) {
        dsp_->SetBypass(static_cast<unsigned>(i - 24), v >= 0.5f);
    } else if (i <= 31) {
        dsp_->SetSolo(static_cast<unsigned>(i - 28), v >= 0.5f);
    } else if (i <= 35) {
        // A NaN or infinity is dropped here, since it would otherwise go into the filter design.
        if (std::isfinite(v)) SetCutoffs(static_cast<std::size_t>(i - 33), 1, &v);
    } else if (i == 47) {
        maximizer_->SetThreshold(v);
    } else if (i == 48) {
        maximizer_->SetMargin(v);
    } else if (i == 50) {
        maximizer_->SetAttack(v);
    } else if (i == 51) {
        maximizer_->SetRelease(v);
    } else if (i == 52) {
        maximizer_->SetBypass(v >= 0.5f);
    } else if (i == 57) {
        // Capped at 4, the highest mode in the parameter table, so a value of 7 selects mode 4.
        maximizer_->SetMode(static_cast<int>(std::min(TruncateToUnsigned(v), 4u)));
    }
}

// The mirror of SetDSPParameter, reading each value from where that method put it. An index out of
// range gives 0.
float MultiBandCompressor::GetDSPParameter(int i)
{
    if (i < 0 || i >= kParameterCount) return 0.0f;
    if (i == 0) return dsp_->GetOutputGain();
    if (i <= 20) {
        const auto band = static_cast<unsigned>((i - 1) % 4);
        switch ((i - 1) / 4) {
        case 0: return dsp_->GetThreshold(band);
        case 1: return dsp_->GetRatio(band);
        case 2: return dsp_->GetAttack(band);
        case 3: return dsp_->GetRelease(band);
        default: return dsp_->GetGain(band);
        }
    }
    if (i == 21) return globalSpectrum_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    if (i == 22) return inputSpectrum_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    if (i == 23) return GetLinkBandControls() ? 1.0f : 0.0f;
    if (i >= 24 && i <= 27) return dsp_->GetBypass(static_cast<unsigned>(i - 24)) ? 1.0f : 0.0f;
    if (i >= 28 && i <= 31) return dsp_->GetSolo(static_cast<unsigned>(i - 28)) ? 1.0f : 0.0f;
    // Read from the atomics and not from the crossover, so a new cutoff shows at once even if no
    // block has taken it up yet.
    if (i >= 33 && i <= 35) return cutoffs_[static_cast<std::size_t>(i - 33)].load(std::memory_order_relaxed);
    switch (i) {
    case 47: return maximizer_->GetThreshold();
    case 48: return maximizer_->GetMargin();
    case 50: return maximizer_->GetAttack();
    case 51: return maximizer_->GetRelease();
    case 52: return maximizer_->GetBypass() ? 1.0f : 0.0f;
    case 57: return static_cast<float>(maximizer_->GetMode());
    // Reached by the indices that HasDSPSide refuses. An index with a DSP side but no case above
    // would read an unused slot here.
    default: return stored_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    }
}

// The crossover's filters are designed anew once per block at most: a change while running is
// recorded and taken by the next Process, one made while suspended at once.
void MultiBandCompressor::SetCutoffs(std::size_t first, std::size_t count, const float* values)
{
    // The values are stored before the flag. The release store of the flag pairs with the acquire
    // load in Process, so a block that sees the flag also sees these values.
    for (std::size_t k = 0; k < count; ++k) cutoffs_[first + k].store(values[k], std::memory_order_relaxed);
    if (IsSuspended())
        ApplyCutoffs();
    else
        cutoffsChanged_.store(true, std::memory_order_release);
}

void MultiBandCompressor::ApplyCutoffs()
{
    // Cleared before the values are read, so that a change made after the reads raises the flag
    // again for the next block. Clearing it last would wipe out that request.
    cutoffsChanged_.store(false, std::memory_order_relaxed);
    const float values[3] = {cutoffs_[0].load(std::memory_order_relaxed), cutoffs_[1].load(std::memory_order_relaxed),
                             cutoffs_[2].load(std::memory_order_relaxed)};
    crossover_->SetCutoffs(values, 3);
}

// On the main thread the UI copy is updated first, so the controls show the program without
// waiting for the audio side. A running effect then gets the program as a message; otherwise it is
// applied directly. Off the main thread the UI copy is not touched here. Parameters outside
// Program, such as the spectrum switches and band linking, keep their values.
void MultiBandCompressor::SetProgram(const Program& p)
{
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        SetUIParameter(0, p.outputGain);
        for (int b = 0; b < 4; ++b) {
            const auto k = static_cast<std::size_t>(b);
            SetUIParameter(1 + b, p.threshold[k]);
            SetUIParameter(5 + b, p.ratio[k]);
            SetUIParameter(9 + b, p.attack[k]);
            SetUIParameter(13 + b, p.release[k]);
            SetUIParameter(17 + b, p.gain[k]);
            SetUIParameter(24 + b, p.bypass[k] ? 1.0f : 0.0f);
            SetUIParameter(28 + b, p.solo[k] ? 1.0f : 0.0f);
        }
        for (int c = 0; c < 3; ++c) SetUIParameter(33 + c, p.cutoffs[static_cast<std::size_t>(c)]);
        SetUIParameter(47, p.maximizerThreshold);
        SetUIParameter(48, p.maximizerMargin);
        SetUIParameter(50, p.maximizerAttack);
        SetUIParameter(51, p.maximizerRelease);
        SetUIParameter(52, p.maximizerBypass ? 1.0f : 0.0f);
        SetUIParameter(57, static_cast<float>(p.maximizerMode));
        if (!IsSuspended()) {
            // The message takes a shared pointer and a Program, so it can keep the effect alive
            // until it is handled. If no shared pointer owns the effect, lock gives null and the
            // program is applied directly below.
            if (auto self = std::static_pointer_cast<MultiBandCompressor>(weak_from_this().lock())) {
                Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<MultiBandCompressor>, Program>>(
                    std::move(self), p));
                return;
            }
        }
    }
    SetDSPProgram(p);
}

void MultiBandCompressor::SetDSPProgram(const Program& p)
{
    dsp_->SetOutputGain(p.outputGain);
    for (unsigned b = 0; b < kBands; ++b) dsp_->SetThreshold(b, p.threshold[b]);
    for (unsigned b = 0; b < kBands; ++b) dsp_->SetRatio(b, p.ratio[b]);
    for (unsigned b = 0; b < kBands; ++b) dsp_->SetAttack(b, p.attack[b]);
    for (unsigned b = 0; b < kBands; ++b) dsp_->SetRelease(b, p.release[b]);
    for (unsigned b = 0; b < kBands; ++b) dsp_->SetGain(b, p.gain[b]);
    for (unsigned b = 0; b < kBands; ++b) dsp_->SetSolo(b, p.solo[b]);
    for (unsigned b = 0; b < kBands; ++b) dsp_->SetBypass(b, p.bypass[b]);
    // One call for all three cutoffs, so a suspended effect designs its filters once instead of
    // three times.
    SetCutoffs(0, 3, p.cutoffs.data());
    maximizer_->SetThreshold(p.maximizerThreshold);
    maximizer_->SetMargin(p.maximizerMargin);
    maximizer_->SetAttack(p.maximizerAttack);
    maximizer_->SetRelease(p.maximizerRelease);
    maximizer_->SetBypass(p.maximizerBypass);
    // The cap comes before the cast to int. A mode of 0xFFFFFFFF from an old payload thus becomes
    // 4 and not -1.
    maximizer_->SetMode(static_cast<int>(std::min(p.maximizerMode, 4u)));
}

bool MultiBandCompressor::SaveChunkData(PresetData& data) const
{
    // The cast is there because DoGetParameter is called on a non-const object; this method only
    // reads values through it.
    auto& self = const_cast<MultiBandCompressor&>(*this);
    SaveParameterRowChunk(data, GetPresetChunkRow(PresetChunkUser::kMultiBandCompressor), kParameterCount,
                          kParameterCount, 2.0f, [&](int i) { return self.DoGetParameter(i); });
    return true;
}

bool MultiBandCompressor::LoadChunkData(const PresetData& data)
{
    // Parameters that are read one by one go through DoSetParameter, while the old binary layout
    // goes to DoLoadLegacyChunkData as a whole. The last callback accepts nothing.
    return LoadParameterRowChunk(
        data, GetPresetChunkRow(PresetChunkUser::kMultiBandCompressor), kParameterCount, kParameterCount,
        GetPresetMagic(), [this](int i, float v) { DoSetParameter(i, v); },
        [this](const zel::Vector<std::uint8_t>& payload, std::size_t offset) {
            return DoLoadLegacyChunkData(payload, offset);
        },
        [](const zel::Vector<std::uint8_t>&) { return false; });
}

// Reads the fixed layout into a local Program and applies it only at the end, so a payload that is
// too short returns false with the effect unchanged. The order of the reads is the format: moving
// one shifts all that follow.
bool MultiBandCompressor::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
{
    if (!LegacyPayloadHolds(payload, offset, kLegacyPayloadBytes)) return false;
    Cursor in{payload.data() + offset};
    Program p;
    p.nameKey.clear();
    p.outputGain = in.F32();
    for (auto& v : p.threshold) v = in.F32();
    for (auto& v : p.ratio) v = in.F32();
    for (auto& v : p.attack) v = in.F32();
    for (auto& v : p.release) v = in.F32();
    for (auto& v : p.gain) v = in.F32();
    for (auto& v : p.bypass) v = in.U8();
    for (auto& v : p.solo) v = in.U8();
    // Skipped fields have no place in Program but must still be stepped over. Here the cursor
    // moves from byte 92 to byte 100, where the cutoffs start.
    in.Skip(2 * 4);
    for (auto& v : p.cutoffs) v = in.F32();
    in.Skip(4 + 3 * 4);
    p.maximizerThreshold = in.F32();
    p.maximizerMargin = in.F32();
    in.Skip(4);
    p.maximizerAttack = in.F32();
    p.maximizerRelease = in.F32();
    // This single byte leaves the mode at byte 153, off any 4-byte boundary, which the bytewise
    // cursor does not mind.
    p.maximizerBypass = in.U8();
    in.Skip(4);
    p.maximizerMode = in.U32();
    // Takes the same way as a factory preset, so the UI copy and a running effect are handled
    // alike.
    SetProgram(p);
    return true;
}

// A channel flagged silent is read as zeros. Every channel is processed whatever its flag: the
// crossover, the band delays and the maximizer carry earlier audio, so the output of a silent
// block still holds the delayed end of what came before, and no output is reported silent.
void MultiBandCompressor::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    // Decaying filter and envelope tails would otherwise reach denormal numbers, which are very
    // slow to compute with on many processors.
    const accelerate::ScopedNoDenormals noDenormals;
    // Done once before the block is cut up, so all its pieces run with the same filters.
    if (cutoffsChanged_.load(std::memory_order_acquire)) ApplyCutoffs();
    const std::size_t channels = std::min<std::size_t>(GetNumChannels(), ProcessorPlanes::kMaxChannels);
    planes_.Process(channels, in, out, frames, GetNumberOfInputChannels(), GetNumberOfOutputChannels(),
                    [&](const float* const* i, float* const* o, int n) {
                        // Cuts the block so that no call exceeds kMaxProcessingBlockSize. A block
                        // of twice that limit plus 10 frames runs as three pieces, the last of 10
                        // frames.
                        for (int done = 0; done < n;) {
                            const int piece = std::min(n - done, kMaxProcessingBlockSize);
                            const float* ip[ProcessorPlanes::kMaxChannels];
                            float* op[ProcessorPlanes::kMaxChannels];
                            for (std::size_t c = 0; c < channels; ++c) {
                                // The zeros are read from their start for each piece, without
                                // adding done, so the buffer needs room for one piece and not for
                                // the whole block.
                                ip[c] = inFlags.IsSet(c) ? silence_.data() : i[c] + done;
                                op[c] = o[c] + done;
                            }
                            ProcessPiece(ip, op, static_cast<std::size_t>(piece), inFlags);
                            done += piece;
                        }
                    });
    outFlags = SilenceFlags();
}

void MultiBandCompressor::ProcessPiece(const float* const* in, float* const* out, std::size_t frames,
                                       SilenceFlags inFlags)
{
    // Set by UpdateChannelCount with the same cap that Process applies, so it matches the pointer
    // arrays filled there.
    const std::size_t channels = dsp_->GetChannelCount();
    if (!channels || !frames) return;
    const auto n = static_cast<unsigned>(frames);
    // The three switches are read once per piece because another thread may change them. If input
    // flipped between the two tests in the band loop, a band could be metered twice or not at all.
    const bool active = GetMeterActive();
    const bool global = globalSpectrum_.load(std::memory_order_relaxed);
    const bool input = inputSpectrum_.load(std::memory_order_relaxed);
    // The two switches choose one of four taps: global with input meters the raw input, global
    // alone the final output, input alone each band before compression, and neither each band
    // after it.
    if (active && global && input) global_->Process(in, static_cast<int>(n), inFlags);

    // The last read of in. Nothing has been written to out so far, so the two may share buffers.
    crossover_->Process(n, in, inFlags);
    for (unsigned b = 0; b < kBands; ++b) {
        // This is the crossover's own buffer. ProcessBand works on it in place, and the summing
        // loop below reads the result from the same place.
        float* const* band = crossover_->GetCrossOverOutput(b);
        if (active && !global && input) bandMeters_[b]->Process(band, static_cast<int>(n), inFlags);
        dsp_->ProcessBand(b, n, band);
        // No silence flags here: the compressor delays the band, so it can hold earlier audio even
        // when the input is silent.
        if (active && !global && !input) bandMeters_[b]->Process(band, static_cast<int>(n), SilenceFlags());
    }
    for (std::size_t c = 0; c < channels; ++c) {
        float* o = out[c];
        bool written = false;
        for (unsigned b = 0; b < kBands; ++b) {
            // Solo takes effect only in the sum. Every band has been compressed above whatever its
            // solo state, so its envelope and delay are up to date when it becomes audible again.
            if (dsp_->IsMutedBySolo(b)) continue;
            const float* band = crossover_->GetCrossOverOutput(b, static_cast<unsigned>(c));
            // The first audible band is copied and later ones are added, which overwrites old
            // buffer content without a clearing pass.
            if (written)
                accelerate::Add_InPlace(frames, band, o);
            else
                accelerate::Copy(frames, band, o);
            written = true;
        }
        // With no band audible nothing has been written, and stale samples would otherwise go into
        // the maximizer.
        if (!written) accelerate::Zero(frames, o);
    }
    // Works in place on the sum, and gets no silence flags because the sum may still hold delayed
    // audio.
    maximizer_->Process(n, out, SilenceFlags());
    if (active) {
        if (global && !input) global_->Process(out, static_cast<int>(n), SilenceFlags());
        // Comes after the maximizer, so the level meter shows what leaves the effect.
        levelMeter_->Process(n, out);
    }
}

namespace {
// A static object whose constructor runs when the module is initialized. Nothing refers to it by
// name, so it must stay even though it looks unused.
const AudioFilterRegistrar sMultiBandCompressorRegistrar(CreateDescriptor, CreateEffect<MultiBandCompressor>);
}  // namespace

}  // namespace zelaudiofilters
