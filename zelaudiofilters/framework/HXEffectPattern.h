#pragma once
// The pattern shared by the HX effects with programs: a Program record, a static table of
// factory programs, program changes carried to the processing thread by HXSetProgramMessage,
// and chunk presets in the shared layout (PresetChunk.h).
//
// An effect derives from HXEffect<Effect, Program> and provides:
//   struct Program { std::string nameKey; ...members... };      // defined before the effect
//   static const Program kFactoryPresets[N];                     // row i is factory preset i
//   static constexpr std::array<ProgramField<Program>, P> kProgramFields = {
//       Field(0, &Program::dryOut), ..., Field(6, &Program::mode)};  // parameter order
//   static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kAnalogDelay;
//   void SetDSPParameter(int, float) override; float GetDSPParameter(int) override;
// Optional:
//   static constexpr std::array<ProgramField<Program>, K> kChunkFields   // chunk order, when it
//                                                                        // differs from kProgramFields
//   void WritePresetChunkExtra(utility::MemoryStream&) const;            // bytes after the values
//   void ReadPresetChunkExtra(utility::MemoryStream&, Program&);
//   bool DoLoadLegacyChunkData(payload, offset) override;               // other legacy readers
//   void SetProgram(const Program&);  // hides the pattern's one (an effect with own messages)
// The constructor follows the fixed sequence: title, base, processors at 44100 Hz, the rate on
// host and processors, SetupParameterInfos, the block size, own start values on the
// processors, SynchronizeUIParameters, and last RegisterPresetNameMigrations when names moved.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "zelaudiofilters/framework/PresetChunk.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

// A parameter value truncated toward zero to an unsigned integer: NaN and negative values
// give 0, values beyond the range the largest unsigned.
inline unsigned TruncateToUnsigned(float value)
{
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<unsigned>(value);
}

// Mono for one channel, stereo otherwise: the layouts the two-channel processors take.
inline ChannelLayout MonoOrStereoLayout(std::size_t channels)
{
    return channels == 1 ? zelmediatypes::CreateMonoChannelLayout() : zelmediatypes::CreateStereoChannelLayout();
}

// A factory program renamed since older projects were stored: both are localization keys.
struct PresetNameMigration {
    const char* oldKey;
    const char* newKey;
};

// Runs a processor that handles its own channel count over the host's planes, never reading or
// writing past them: channels the host lacks read silence and write into scratch, outputs the
// processor does not reach are zeroed, and blocks beyond the prepared size go in pieces.
class ProcessorPlanes {
public:
    static constexpr int kMaxFrames = 8192;
    static constexpr std::size_t kMaxChannels = 32;

    ProcessorPlanes() : silence_(kMaxFrames, 0.0f), scratch_(kMaxFrames, 0.0f) {}

    // process(const float* const* in, float* const* out, int frames) runs the processor.
    template <class Run>
    void Process(std::size_t processorChannels, float** in, float** out, int frames, int inChannels, int outChannels,
                 Run&& process)
    {
        if (frames <= 0) return;
        const std::size_t nIn = static_cast<std::size_t>(std::max(inChannels, 0));
        const std::size_t nOut = static_cast<std::size_t>(std::max(outChannels, 0));
        const std::size_t n = std::min(processorChannels, kMaxChannels);
        const auto total = static_cast<std::size_t>(frames);
        for (std::size_t done = 0; done < total;) {
            const std::size_t piece = std::min<std::size_t>(total - done, kMaxFrames);
            for (std::size_t c = 0; c < n; ++c) {
                inPlanes_[c] = c < nIn && in && in[c] ? in[c] + done : silence_.data();
                outPlanes_[c] = c < nOut && out && out[c] ? out[c] + done : scratch_.data();
            }
            process(static_cast<const float* const*>(inPlanes_.data()), static_cast<float* const*>(outPlanes_.data()),
                    static_cast<int>(piece));
            done += piece;
        }
        for (std::size_t c = n; c < nOut; ++c)
            if (out && out[c]) std::fill(out[c], out[c] + total, 0.0f);
    }

private:
    zel::Vector<float> silence_, scratch_;
    std::array<const float*, kMaxChannels> inPlanes_{};
    std::array<float*, kMaxChannels> outPlanes_{};
};

// Base: HXAudioFilterBase, or a class derived from it (ImpulseResponseAudioFilterBase).
template <class Effect, class TProgram, class Base = HXAudioFilterBase>
class HXEffect : public Base {
public:
    using Program = TProgram;
    static constexpr float kCurrentPresetVersion = 2.0f;
    static constexpr int kMaxProcessingBlockSize = 8192;

    using Base::Base;

    int GetMaxProcessingBlockSize() override { return kMaxProcessingBlockSize; }
    float GetCurrentPresetVersion() override { return kCurrentPresetVersion; }
    // A NaN compares false and is refused.
    bool ValidatePresetVersion(float version) override { return this->GetCurrentPresetVersion() >= version; }

    int GetNumFactoryPresets() override { return static_cast<int>(std::size(Effect::kFactoryPresets)); }
    WString GetFactoryPresetName(int index) override
    {
        if (!IsFactoryIndex(index)) return {};
        return Localize(Effect::kFactoryPresets[static_cast<std::size_t>(index)].nameKey.c_str());
    }
    void SetFactoryPreset(int index) override
    {
        if (IsFactoryIndex(index)) Self().SetProgram(Effect::kFactoryPresets[static_cast<std::size_t>(index)]);
    }

    // Main thread, not suspended: the UI values change at once and the processors when the
    // posted message runs. Otherwise the processors change at once and the UI values follow at
    // the next timer tick.
    void SetProgram(const Program& program)
    {
        if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
            for (const auto& f : Effect::kProgramFields) this->SetUIParameter(f.parameter, f.Get(program));
            if (!this->IsSuspended()) {
                // An effect not owned by a shared pointer cannot hand itself to a message.
                if (auto self = std::static_pointer_cast<Effect>(this->weak_from_this().lock())) {
                    using ProgramMessage = HXSetProgramMessage<std::shared_ptr<Effect>, Program>;
                    // The message's constructor counts it as pending.
                    this->Post(std::make_shared<ProgramMessage>(std::move(self), program));
                    return;
                }
            }
        }
        Self().SetDSPProgram(program);
    }

    // Every parameter in index order, whatever the order of the program's members.
    void SetDSPProgram(const Program& program)
    {
        static_assert(FieldsInParameterOrder(Effect::kProgramFields), "kProgramFields must be in parameter order");
        for (const auto& f : Effect::kProgramFields) Self().SetDSPParameter(f.parameter, f.Get(program));
    }

    bool SaveChunkData(PresetData& data) const override
    {
        const PresetChunkRow& row = Row();
        utility::MemoryStream stream;
        WritePresetChunkHeader(stream, row, row.CountWordFor(this->GetUIParameterCount()));
        WriteProgramFields<Program>(stream, ChunkFields(), [this](int i) { return this->GetUIParameter(i); });
        if constexpr (requires(const Effect& e) { e.WritePresetChunkExtra(stream); })
            static_cast<const Effect&>(*this).WritePresetChunkExtra(stream);
        StorePresetChunk(data, stream, kCurrentPresetVersion);
        return true;
    }

    bool LoadChunkData(const PresetData& data) override
    {
        const PresetChunkRow& row = Row();
        return LoadPresetChunk(
            data, row, row.CountWordFor(this->GetUIParameterCount()), GetPresetMagic(),
            [this](utility::MemoryStream& stream) {
                Program program{};
                ReadProgramFields<Program>(stream, ChunkFields(), program);
                if constexpr (requires(Effect& e) { e.ReadPresetChunkExtra(stream, program); })
                    Self().ReadPresetChunkExtra(stream, program);
                Self().SetProgram(program);
                return true;
            },
            [this](const zel::Vector<std::uint8_t>& payload, std::size_t offset) {
                return DoLoadLegacyChunkData(payload, offset);
            });
    }

protected:
    // The catch reader: the chunk's fields from the offset into a program with an empty name
    // key, applied by SetProgram; a short payload applies nothing and answers false.
    virtual bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset)
    {
        Program program{};
        if (!ReadLegacyProgram<Program>(payload, offset, ChunkFields(), program)) return false;
        Self().SetProgram(program);
        return true;
    }
    virtual std::uint32_t GetPresetMagic() const { return Row().magic; }

    static const PresetChunkRow& Row() { return GetPresetChunkRow(Effect::kPresetChunkUser); }
    static std::span<const ProgramField<Program>> ChunkFields()
    {
        if constexpr (requires { Effect::kChunkFields; })
            return Effect::kChunkFields;
        else
            return Effect::kProgramFields;
    }

    void RegisterPresetNameMigrations(std::span<const PresetNameMigration> migrations)
    {
        for (const auto& m : migrations) this->RegisterPresetNameMigration(Localize(m.oldKey), Localize(m.newKey));
    }

    // The single-processor Process: the processor over the host's planes, a copy of the input
    // flags for it, and the input flags as output flags.
    template <class Processor>
    void ProcessWith(Processor& processor, float** in, float** out, int frames, SilenceFlags inFlags,
                     SilenceFlags& outFlags)
    {
        planes_.Process(processor.GetChannelCount(), in, out, frames, this->GetNumberOfInputChannels(),
                        this->GetNumberOfOutputChannels(), [&](const float* const* i, float* const* o, int n) {
                            processor.Process(i, o, n, inFlags);
                        });
        outFlags = inFlags;
    }

    Effect& Self() { return static_cast<Effect&>(*this); }

private:
    static bool IsFactoryIndex(int index)
    {
        return index >= 0 && static_cast<std::size_t>(index) < std::size(Effect::kFactoryPresets);
    }

    ProcessorPlanes planes_;
};

}  // namespace zelaudiofilters
