/*
 * Wraps a bank of harmonic filters as a host effect with six parameters. Each setting exists
 * twice: as a UI value owned by the main thread and as the bank's own value used while filtering.
 * A main-thread change updates the UI value, designs the coefficients of the harmonics in use and
 * posts one message with the complete state, which the processing thread copies into the bank.
 * Changes from another thread, or while suspended, reach the bank directly. Loading a preset takes
 * the same two routes, and saving reads whichever copy belongs to the calling thread.
 */
#include "zelaudiofilters/restoration/DeHummer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters {
namespace {

constexpr const char* kTitleKey = "$$$/zelaudiofilters/DeHummerTitle=DeHummer";
// Upper limit for the bank's work buffer, in frames. Larger host blocks are still accepted,
// because the bank splits them.
constexpr std::uint32_t kBankBlockSize = 8192;

// The static is initialised on the first call, so localisation runs once and later calls return
// the same string. The constructor relies on this to hand the title to the base class.
const WString& Title()
{
    static const WString title = Localize(kTitleKey);
    return title;
}

// Turns a float parameter into a switch: exactly 0.5 is still off, and so is NaN, because the
// comparison is false for it.
bool IsOn(float value)
{
    return value > 0.5f;
}

// Held inside lo..hi; NaN takes the low end.
float Clamp(float value, float lo, float hi)
{
    if (!(value >= lo)) return lo;
    return value > hi ? hi : value;
}

// Assembles a little-endian word byte by byte, so it works at unaligned offsets and on a host of
// either byte order. The bytes 08 00 00 00 give 8.
std::uint32_t ReadU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

float ReadF32(const std::uint8_t* p)
{
    const std::uint32_t bits = ReadU32(p);
    float value;
    // The copy reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
    // NaN and infinity can come out of a damaged payload; SetProgram clamps them.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The bank's own processing signature over the host planes.
struct BankPlanes {
    // Held by reference, so this adapter must not outlive the bank. Process builds a fresh one on
    // the stack for each call.
    DeHummerDSP& bank;
    std::size_t GetChannelCount() const { return bank.GetChannelCount(); }
    void Process(const float* const* in, float* const* out, int frames, SilenceFlags flags)
    {
        // Only the low 32 silence bits are passed on, one per channel. This matches the cap of 32
        // channels in OnNumberOfChannelsChanged.
        bank.Process(in, out, static_cast<std::uint32_t>(frames), static_cast<std::uint32_t>(flags.Get() & 0xFFFFFFFFu));
    }
};

}  // namespace

const zel::utility::Guid kDeHummerGuid(0x0A2C6F1F, 0x284F, 0x4658, 0xBE, 0x22, 0x32, 0x2A, 0x8C, 0x71, 0x40, 0xDD);

// One whole state for the bank, designed on the main thread.
class DeHummer::SetStateMessage : public Message {
public:
    // The message takes ownership of the finished table and shares ownership of the effect, so the
    // effect stays alive while the message waits in the queue.
    SetStateMessage(std::shared_ptr<DeHummer> owner, float base, float gain, float q, float slope, bool humOnly,
                    std::uint32_t count, DeHummerDSP::CoefficientTable table)
        : owner_(std::move(owner)), base_(base), gain_(gain), q_(q), slope_(slope), humOnly_(humOnly), count_(count),
          table_(std::move(table))
    {
    }
    bool ExecuteOnProcessThread() override
    {
        // Store the state first and lower the pending count second; the other way round, the count
        // could reach zero while the bank still has its old settings.
        owner_->SetDSPState(base_, gain_, q_, slope_, humOnly_, count_, table_);
        owner_->DecSetDSPStatePending();
        return true;
    }

private:
    std::shared_ptr<DeHummer> owner_;
    float base_, gain_, q_, slope_;
    bool humOnly_;
    std::uint32_t count_;
    DeHummerDSP::CoefficientTable table_;
};

// The numbers are base frequency, Q, gain, slope, hum-only and harmonic count, in the member order
// of DeHummerProgram; aggregate initialisation depends on that order. In the rows with a count of
// 1 the slope of 50 has no effect, since a single harmonic gets the plain gain. In the default row
// the gain runs from -60 dB at the first harmonic to -30 dB at the eighth.
const DeHummer::Program DeHummer::kFactoryPresets[9] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 60, 60, -60, 50, false, 8},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ1000=1000 Hz Resonance", 1000, 30, -60, 50, true, 1},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ120=120 Hz Notch", 120, 60, -60, 50, false, 1},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ120Super=120 Hz Notch (Super Narrow)", 120, 3000, -60, 50, false, 1},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ200=200 Hz Notch", 200, 60, -60, 50, false, 1},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ200Super=200 Hz Notch (Super Narrow)", 200, 3000, -60, 50, false, 1},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ400=Remove 400 Hz and Harmonics", 400, 60, -60, 50, false, 8},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ50=Remove 50 Hz and Harmonics", 50, 60, -60, 50, false, 8},
    {"$$$/zelaudiofilters/DeHummerPresets/HZ60=Remove 60 Hz and Harmonics", 60, 60, -60, 50, false, 8},
};

// Bank and meter start at 44100 Hz with two channels and keep that until the setters below bring
// other values. The effect's block size and the bank's both start at kBankBlockSize.
DeHummer::DeHummer()
    : HXEffect(kHalvexDeHummerID, Title(), 32, kParameterCount, true),
      bank_(std::make_unique<DeHummerDSP>(44100.0f, 2, kBankBlockSize)),
      meter_(new dsp::spectrummeter::SpectrumMeterDSP(44100.0f, 2))
{
    SetupParameterInfos();
    AudioFilter::SetBlockSize(static_cast<int>(kBankBlockSize));
    bank_->SetBlockSize(kBankBlockSize);
    ZeroUIParameters();
    SynchronizeUIParameters();
}

DeHummer::~DeHummer() = default;

void DeHummer::SetupParameterInfos()
{
    // Entries are added in the order of the Parameter enum. The ranges here must agree with the
    // limits in SetProgram, which clamps on its own and does not read these infos.
    zel::Vector<ParameterInfoPtr> infos;
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/DeHummer/HarmonicBaseFreq=Harmonic Base Frequency",
                                             L"Hz", 1, kBaseFrequency, 20, 20000));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/DeHummer/HarmonicBaseQ=Harmonic Base Q", L"", 0, kQ, 30,
                                             3000));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/DeHummer/HarmonicBaseGain=Harmonic Base Gain", L"dB", 2,
                                             kGain, -80, 5));
    infos.push_back(
        MakeGenericParameterInfo("$$$/zelaudiofilters/DeHummer/HarmonicSlope=Harmonic Slope", L"%", 4, kSlope, 0, 100));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/DeHummer/OutputHumOnly=Output Hum Only", L"", 3,
                                             kOutputHumOnly, 0, 1));
    infos.push_back(MakeGenericParameterInfo("$$$/zelaudiofilters/DeHummer/NumHarmonics=Num Harmonics", L"", 6,
                                             kHarmonicCount, 1, 8));
    SwapParameterInfos(infos);
}

// All three rates must move together: the main thread designs tables from the effect's rate, while
// the bank redesigns from its own. If they differed, the same setting would give different filters
// depending on the route it took.
void DeHummer::SetSampleRate(float rate)
{
    AudioFilter::SetSampleRate(rate);
    bank_->SetSampleRate(rate);
    meter_->SetSampleRate(rate);
}

void DeHummer::SetBlockSize(int frames)
{
    AudioFilter::SetBlockSize(frames);
    // The bank's work buffer never needs more than the largest block the host hands over; it
    // filters longer ones in pieces.
    bank_->SetBlockSize(static_cast<std::uint32_t>(std::clamp(frames, 1, static_cast<int>(kBankBlockSize))));
}

void DeHummer::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    BankPlanes planes{*bank_};
    ProcessWith(planes, in, out, frames, inFlags, outFlags);
    // The meter runs after the filters and so sees the processed output. An empty block, a missing
    // output array or an inactive meter skips it.
    if (frames > 0 && meterActive_.load(std::memory_order_relaxed) && out) {
        const int outputs = std::max(0, GetNumberOfOutputChannels());
        // The meter must not read planes that do not exist or that the bank did not write, hence
        // the smaller of the two counts. With six outputs and a two-channel bank it looks at two.
        meter_->SetChannelCount(std::min(outputs, static_cast<int>(bank_->GetChannelCount())));
        meter_->Process(out, frames, inFlags);
    }
    // A silent channel is written with zeros by the bank, so its input flag also holds for the
    // output.
    outFlags = inFlags;
}

void DeHummer::Resume()
{
    AudioFilter::Resume();
    // Clears the filter memory, so that audio from before the pause does not ring into the first
    // block after it. The coefficients stay.
    bank_->Reset();
}

void DeHummer::OnNumberOfChannelsChanged(std::size_t count)
{
    HXAudioFilterBase::OnNumberOfChannelsChanged(count);
    // The count is read back after the base class has handled the change. The cap of 32 is the
    // width of the bank's silence mask; beyond it two channels would share a bit.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(GetNumChannels(), 32));
    bank_->SetChannelCount(n);
    meter_->SetChannelCount(static_cast<int>(n));
}

// The direct route into the bank. Each setter only stores its value and marks a rebuild, so
// several calls between two blocks cost one redesign. Unknown indices are ignored.
void DeHummer::SetDSPParameter(int index, float value)
{
    switch (index) {
    case kBaseFrequency: bank_->SetBaseFrequency(value); break;
    case kQ: bank_->SetQ(value); break;
    case kGain: bank_->SetGain(value); break;
    case kSlope: bank_->SetSlope(value); break;
    case kOutputHumOnly: bank_->SetOutputHumOnly(IsOn(value)); break;
    case kHarmonicCount: bank_->SetHarmonicCount(TruncateToUnsigned(value)); break;
    default: break;
    }
}

// Reads the bank's atomics, which is allowed on any thread. The switch and the count are turned
// back into floats, the reverse of SetDSPParameter.
float DeHummer::BankValue(int index) const
{
    switch (index) {
    case kBaseFrequency: return bank_->GetBaseFrequency();
    case kQ: return bank_->GetQ();
    case kGain: return bank_->GetGain();
    case kSlope: return bank_->GetSlope();
    case kOutputHumOnly: return bank_->GetOutputHumOnly() ? 1.0f : 0.0f;
    case kHarmonicCount: return static_cast<float>(bank_->GetHarmonicCount());
    default: return 0.0f;
    }
}

float DeHummer::GetDSPParameter(int index)
{
    return BankValue(index);
}

// On the main thread the UI value is the newer one, because a posted state may not have reached
// the bank yet. Other threads get what the bank holds.
float DeHummer::PlainValue(int index) const
{
    return zelaudiofilterhost::CurrentThreadIDIsMainThreadID() ? GetUIParameter(index) : BankValue(index);
}

DeHummerDSP::CoefficientTable DeHummer::DesignTable(float base, float gain, float q, float slope, bool humOnly,
                                                    std::uint32_t count) const
{
    // At most eight rows, one per harmonic in use. The loop passes the full count on, since the
    // gain interpolation depends on it, and stores harmonic k in row k - 1.
    DeHummerDSP::CoefficientTable table(std::min(count, DeHummerDSP::kMaxHarmonics));
    for (std::uint32_t k = 1; k <= table.size(); ++k)
        ComputeHarmonicCoefficients(GetSampleRate(), k, base, gain, q, slope, humOnly, count, table[k - 1]);
    return table;
}

// Does the costly design on the calling thread, so that the processing thread only has to copy
// taps.
void DeHummer::PostState(float base, float gain, float q, float slope, bool humOnly, std::uint32_t count)
{
    auto table = DesignTable(base, gain, q, slope, humOnly, count);
    auto self = std::static_pointer_cast<DeHummer>(weak_from_this().lock());
    if (!self) {
        // Not owned by a host: nothing can carry a message, so the state applies at once.
        SetDSPState(base, gain, q, slope, humOnly, count, table);
        return;
    }
    // Raised before posting: the processing thread may run the message at once, and its decrement
    // must not come before this increment.
    IncSetDSPStatePending();
    Post(std::make_shared<SetStateMessage>(std::move(self), base, gain, q, slope, humOnly, count, std::move(table)));
}

void DeHummer::DoSetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount) return;
    if (!zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        SetDSPParameter(index, value);
        return;
    }
    // The UI value is stored first because the state posted below is read back from the UI values
    // and has to contain this change.
    SetUIParameter(index, value);
    if (IsSuspended()) {
        SetDSPParameter(index, value);
        return;
    }
    // All six values travel together, so each message is complete in itself and the last one to
    // run decides the whole state.
    PostState(GetUIParameter(kBaseFrequency), GetUIParameter(kGain), GetUIParameter(kQ), GetUIParameter(kSlope),
              IsOn(GetUIParameter(kOutputHumOnly)), TruncateToUnsigned(GetUIParameter(kHarmonicCount)));
}

// Applies six settings as one state. Values are clamped first, because older presets arrive here
// with whatever their bytes contain: a count of 0 becomes 1, and a NaN frequency becomes 20 Hz.
void DeHummer::SetProgram(const Program& program)
{
    const float base = Clamp(program.base, 20.0f, 20000.0f);
    const float gain = Clamp(program.gain, -80.0f, 5.0f);
    const float q = Clamp(program.q, 30.0f, 3000.0f);
    const float slope = Clamp(program.slope, 0.0f, 100.0f);
    const std::uint32_t count = std::clamp<std::uint32_t>(program.count, 1, DeHummerDSP::kMaxHarmonics);
    const bool humOnly = program.humOnly;
    if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
        SetUIParameter(kBaseFrequency, base);
        SetUIParameter(kQ, q);
        SetUIParameter(kGain, gain);
        SetUIParameter(kSlope, slope);
        SetUIParameter(kOutputHumOnly, humOnly ? 1.0f : 0.0f);
        SetUIParameter(kHarmonicCount, static_cast<float>(count));
        if (!IsSuspended()) {
            PostState(base, gain, q, slope, humOnly, count);
            return;
        }
    }
    // Reached while suspended on the main thread, or from any other thread; in the second case
    // this method leaves the UI values alone.
    SetDSPState(base, gain, q, slope, humOnly, count, DesignTable(base, gain, q, slope, humOnly, count));
}

void DeHummer::SetDSPState(float base, float gain, float q, float slope, bool humOnly, std::uint32_t count,
                           const DeHummerDSP::CoefficientTable& table)
{
    bank_->SetState(base, gain, q, slope, humOnly, count, table);
}

void DeHummer::GetFilterUICoefficients(std::uint32_t i, std::vector<double>& out) const
{
    // Checked before adding 1, because the design function leaves its output untouched above
    // harmonic 8 and the caller would keep stale taps.
    if (i >= DeHummerDSP::kMaxHarmonics) {
        out.assign({1, 0, 0, 1, 0, 0});
        return;
    }
    // Hum-only is passed as false, so the editor draws the removal curve even while that mode is
    // on.
    ComputeHarmonicCoefficients(GetSampleRate(), i + 1, GetUIParameter(kBaseFrequency), GetUIParameter(kGain),
                                GetUIParameter(kQ), GetUIParameter(kSlope), false,
                                TruncateToUnsigned(GetUIParameter(kHarmonicCount)), out);
}

float DeHummer::GetActiveUIHarmonicGain(std::uint32_t i) const
{
    return GetHarmonicGain(i, GetUIParameter(kSlope), GetUIParameter(kGain),
                           TruncateToUnsigned(GetUIParameter(kHarmonicCount)));
}

bool DeHummer::SaveChunkData(PresetData& data) const
{
    // Values come through PlainValue, so a save on the main thread includes changes that are still
    // waiting in the message queue.
    const PresetChunkRow& row = Row();
    SaveParameterRowChunk(data, row, row.CountWordFor(kParameterCount), kParameterCount, kCurrentPresetVersion,
                          [this](int i) { return PlainValue(i); });
    return true;
}

// A current chunk is applied value by value through DoSetParameter, while the two older layouts
// are read by the methods below and applied as one program.
bool DeHummer::LoadChunkData(const PresetData& data)
{
    const PresetChunkRow& row = Row();
    try {
        return LoadParameterRowChunk(
            data, row, row.CountWordFor(kParameterCount), kParameterCount, GetPresetMagic(),
            [this](int i, float value) { DoSetParameter(i, value); },
            [this](const zel::Vector<std::uint8_t>& payload, std::size_t offset) {
                return DoLoadLegacyChunkData(payload, offset);
            },
            [this](const zel::Vector<std::uint8_t>& payload) { return DoLoadChunkData(payload); });
    } catch (const std::domain_error&) {
        // A current chunk that ends before its sixth value; nothing was applied.
        return false;
    }
}

bool DeHummer::DoLoadChunkData(const zel::Vector<std::uint8_t>& payload)
{
    // The last field is the four-byte count at offset 29, so 29 + 4 = 33 bytes are needed. A
    // shorter payload is refused before anything changes.
    if (payload.size() < 33) return false;
    const std::uint8_t* p = payload.data();
    Program program;
    program.nameKey.clear();
    program.base = ReadF32(p + 12);
    program.q = ReadF32(p + 16);
    program.gain = ReadF32(p + 20);
    program.slope = ReadF32(p + 24);
    program.humOnly = p[28] != 0;
    program.count = ReadU32(p + 29);
    SetProgram(program);
    return true;
}

bool DeHummer::DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t)
{
    // Every field lies four bytes later than in DoLoadChunkData, so the minimum is 33 + 4 = 37
    // bytes. Slope is at 24 and gain at 28; swapping these reads would exchange the two settings.
    if (payload.size() < 37) return false;
    const std::uint8_t* p = payload.data();
    Program program;
    program.base = ReadF32(p + 16);
    program.q = ReadF32(p + 20);
    program.slope = ReadF32(p + 24);
    program.gain = ReadF32(p + 28);
    program.humOnly = p[32] != 0;
    program.count = ReadU32(p + 33);
    SetProgram(program);
    return true;
}

namespace {

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    EffectDescription d{kTitleKey, 37};
    d.mono = d.stereo = d.surround51 = d.multi = true;
    return MakeDescriptor(d, kHalvexDeHummerID, kDeHummerGuid);
}

std::shared_ptr<AudioFilter> CreateFilter(const WString& id)
{
    return CreateEffect<DeHummer>(id);
}

// Constructed during static initialisation, which hands both factory functions to the registrar
// without any call from elsewhere in this code.
const AudioFilterRegistrar sDeHummerRegistrar(CreateDescriptor, CreateFilter);

}  // namespace

}  // namespace zelaudiofilters
