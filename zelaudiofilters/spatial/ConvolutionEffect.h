#pragma once
// The host-facing shell shared by the convolution reverbs around one ConvolutionReverbDSP:
// whole programs for every change (so one change reloads the impulse at most once), the custom
// impulse file, and the chunk's path block after the values.
//
// An effect derives from ConvolutionEffect<Effect, Program> and provides, besides what
// HXEffect asks (kFactoryPresets, kProgramFields with the impulse as its last u32 field,
// kPresetChunkUser, SetDSPParameter, GetDSPParameter):
//   static constexpr int kImpulseParameter;                    // index of the Impulse parameter
//   static WString DecodeLegacyPath(const char* text, std::size_t length);
// The Program record has members nameKey, impulse (u32) and customPath (WString).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/spatial/ConvolutionReverbDSP.h"
#include "zelcore/strings.h"

namespace zelaudiofilters::convolutionreverb {

// The path cut to its first 4096 UTF-16 units (a unit pair is never split).
WString CutToPathLimit(const WString& path);

template <class Effect, class TProgram>
class ConvolutionEffect : public HXEffect<Effect, TProgram, ImpulseResponseAudioFilterBase> {
    using Base = HXEffect<Effect, TProgram, ImpulseResponseAudioFilterBase>;

public:
    using Program = TProgram;
    static constexpr std::uint32_t kPathBlockBytes = 8192;
    static constexpr float kCustomImpulse = static_cast<float>(kImpulseTableSize);

    ConvolutionEffect(const WString& id, const WString& title, int maxChannels, std::size_t parameterCount,
                      bool surround)
        : Base(id, title, maxChannels, parameterCount),
          // The effect starts suspended and is configured before its first Resume, which loads.
          engine_(ConvolutionReverbDSP::Create(surround, 44100.0f, zelmediatypes::CreateStereoChannelLayout(), true)),
          silence_(ConvolutionReverbDSP::kMaxFrames), scratch_(ConvolutionReverbDSP::kMaxFrames)
    {
        AudioFilter::SetSampleRate(44100.0f);
        engine_->SetSampleRate(44100.0f);
    }
    // A queued load holds its own reference to the engine and returns at once once aborted.
    ~ConvolutionEffect() override { engine_->Abort(); }

    void SetSampleRate(float rate) override
    {
        AudioFilter::SetSampleRate(rate);
        engine_->SetSampleRate(rate);
    }
    void Resume() override
    {
        AudioFilter::Resume();
        engine_->Reset();
    }
    // A reload requested off the main thread is posted at once here (the engines' load poller
    // posts it within a millisecond anyway).
    void OnUITimerTick() override
    {
        engine_->PostPendingLoad();
        Base::OnUITimerTick();
    }
    void OnChannelLayoutChanged(const ChannelLayout& layout) override
    {
        Base::OnChannelLayoutChanged(layout);
        engine_->SetChannelLayout(layout);
    }

    // The host's planes as the engine's: inputs the host lacks read silence (flagged silent),
    // outputs it lacks go to scratch, and host outputs beyond the engine's channels are zeroed.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override
    {
        outFlags = inFlags;
        if (frames <= 0) return;
        constexpr std::size_t kPlanes = ConvolutionReverbDSP::kMaxChannels;
        const auto nIn = static_cast<std::size_t>(std::max(this->GetNumberOfInputChannels(), 0));
        const auto nOut = static_cast<std::size_t>(std::max(this->GetNumberOfOutputChannels(), 0));
        const auto total = static_cast<std::size_t>(frames);
        SilenceFlags flags = inFlags;
        for (std::size_t c = nIn; c < kPlanes; ++c) flags.Set(c);
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min<std::size_t>(total - done, ConvolutionReverbDSP::kMaxFrames);
            std::array<const float*, kPlanes> inPlanes{};
            std::array<float*, kPlanes> outPlanes{};
            for (std::size_t c = 0; c < kPlanes; ++c) {
                inPlanes[c] = c < nIn && in && in[c] ? in[c] + done : silence_.data();
                outPlanes[c] = c < nOut && out && out[c] ? out[c] + done : scratch_.data();
                if (inPlanes[c] == silence_.data()) flags.Set(c);
            }
            engine_->Process(inPlanes.data(), outPlanes.data(), static_cast<std::uint32_t>(n), flags, outFlags);
            done += n;
        }
        for (std::size_t c = engine_->GetChannelCount(); c < nOut; ++c) {
            if (out && out[c]) std::fill(out[c], out[c] + total, 0.0f);
            outFlags.Set(c);
        }
    }

    // Every change made on the main thread while running travels as a whole program.
    void DoSetParameter(int index, float value) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= this->GetUIParameterCount()) return;
        if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
            this->SetUIParameter(index, value);
            if (!this->IsSuspended() && PostProgram(ProgramFromUI(GetCustomPath()))) return;
        }
        this->Self().SetDSPParameter(index, value);
    }

    void SetProgram(const Program& program)
    {
        if (zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
            for (const auto& f : Effect::kProgramFields) this->SetUIParameter(f.parameter, f.Get(program));
            SetCustomPath(program.customPath);
            if (!this->IsSuspended() && PostProgram(program)) return;
        }
        SetDSPProgram(program);
    }

    // All values, then the impulse and its path, with reloads held so that a whole program
    // reloads at most once.
    void SetDSPProgram(const Program& program)
    {
        const std::shared_ptr<ConvolutionReverbDSP> engine = engine_;
        engine->SetUpdatesHeld(true);
        try {
            for (const auto& f : Effect::kProgramFields) this->Self().SetDSPParameter(f.parameter, f.Get(program));
            engine->SetCustomImpulsePath(program.customPath);
        } catch (...) {
            engine->SetUpdatesHeld(false);
            throw;
        }
        engine->SetUpdatesHeld(false);
    }

    ImpulseResponseAudioFilterBase::FileFormats GetFileFormats() override
    {
        return ConvolutionReverbDSP::GetFileFormats();
    }

    void SetCustomImpulseFile(const zel::filesupport::File& file) override
    {
        ImpulseResponseAudioFilterBase::SetCustomImpulseFile(file);
        const WString path = CutToPathLimit(file.FullPath());
        SetCustomPath(path);
        if (!zelaudiofilterhost::CurrentThreadIDIsMainThreadID()) {
            engine_->SetCustomImpulsePath(path);
            return;
        }
        this->SetUIParameter(Effect::kImpulseParameter, kCustomImpulse);
        this->BumpParameterDirtyCount();
        if (!this->IsSuspended() && PostProgram(ProgramFromUI(path))) return;
        engine_->SetCustomImpulsePath(path);
        this->Self().SetDSPParameter(Effect::kImpulseParameter, kCustomImpulse);
    }
    zel::filesupport::File GetCustomImpulseFile() override { return zel::filesupport::File(GetCustomPath(), 0); }
    bool HasCustomImpulseFile() override { return !GetCustomPath().empty(); }
    bool HasCustomImpulseFileLoadError(WString& text) override { return engine_->HasLoadError(text); }
    bool IsCustomImpulseSelected() override { return this->GetUIParameter(Effect::kImpulseParameter) == kCustomImpulse; }

    // A current chunk that ends inside its fields is refused.
    bool LoadChunkData(const PresetData& data) override
    {
        try {
            return Base::LoadChunkData(data);
        } catch (const std::domain_error&) {
            return false;
        }
    }

    // The values as DoGetParameter gives them: the user-interface copy on the main thread, the
    // engine's elsewhere, so that a chunk saved off the main thread holds what plays. (The
    // getter is not const but reads only.)
    bool SaveChunkData(PresetData& data) const override
    {
        auto& self = const_cast<ConvolutionEffect&>(*this);
        const PresetChunkRow& row = Base::Row();
        utility::MemoryStream stream;
        WritePresetChunkHeader(stream, row, row.CountWordFor(this->GetUIParameterCount()));
        WriteProgramFields<Program>(stream, Base::ChunkFields(), [&self](int i) { return self.DoGetParameter(i); });
        WritePresetChunkExtra(stream);
        StorePresetChunk(data, stream, Base::kCurrentPresetVersion);
        return true;
    }

    // After the values: u32 8192 and the path as UTF-16LE, zero-padded to 8192 bytes.
    void WritePresetChunkExtra(utility::MemoryStream& stream) const
    {
        std::vector<std::uint8_t> block(kPathBlockBytes, 0);
        const std::vector<std::uint8_t> path = zel::string::ToUTF16LE(CutToPathLimit(GetCustomPath()));
        std::copy_n(path.begin(), std::min(path.size(), block.size()), block.begin());
        stream.WriteU32(kPathBlockBytes);
        stream.Write(block.data(), kPathBlockBytes);
    }
    // u32 n, then n bytes of UTF-16LE path up to its first zero unit. n is checked against the
    // bytes left before anything is allocated.
    void ReadPresetChunkExtra(utility::MemoryStream& stream, Program& program)
    {
        const std::uint32_t n = stream.ReadU32();
        std::vector<std::uint8_t> bytes(TakeBytes(stream, n));
        std::size_t units = n / 2;
        for (std::size_t i = 0; i < n / 2; ++i)
            if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) {
                units = i;
                break;
            }
        program.customPath = zel::string::FromUTF16LE(bytes.data(), 2 * units);
    }

    const ConvolutionReverbDSP& GetEngine() const { return *engine_; }
    WString GetCustomPath() const
    {
        std::lock_guard lock(pathMutex_);
        return customPath_;
    }

protected:
    // One linear parameter info: localized name key, unit text and code, range, automation.
    struct InfoRow {
        const char* key;
        const wchar_t* unit;
        int code;
        float lo, hi;
        bool automatable;
    };
    // Installs one info per row, the row's position as its index.
    void SetupInfosFromRows(const InfoRow* rows, int count)
    {
        zel::Vector<ParameterInfoPtr> infos;
        for (int i = 0; i < count; ++i) {
            const InfoRow& r = rows[i];
            infos.push_back(std::make_shared<GenericParameterInfo>(Localize(r.key), r.unit, r.code, i, r.lo, r.hi,
                                                                   r.automatable, false, 1, 6));
        }
        this->SwapParameterInfos(infos);
    }

    // The older payload: the fields, u32 n and n bytes of 8-bit path text up to its first zero.
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override
    {
        if (offset > payload.size()) return false;
        try {
            utility::MemoryStream stream(payload.data() + offset, static_cast<std::uint32_t>(payload.size() - offset));
            Program program{};
            ReadProgramFields<Program>(stream, Base::ChunkFields(), program);
            const std::uint32_t n = stream.ReadU32();
            const std::vector<std::uint8_t> text = TakeBytes(stream, n);
            const auto end = std::find(text.begin(), text.end(), std::uint8_t(0));
            program.customPath = Effect::DecodeLegacyPath(reinterpret_cast<const char*>(text.data()),
                                                          static_cast<std::size_t>(end - text.begin()));
            this->Self().SetProgram(program);
            return true;
        } catch (const std::domain_error&) {
            return false;
        }
    }

    std::shared_ptr<ConvolutionReverbDSP> engine_;

private:
    static std::vector<std::uint8_t> TakeBytes(utility::MemoryStream& stream, std::uint32_t n)
    {
        std::uint32_t position = 0;
        stream.Tell(&position);
        if (std::uint64_t(position) + n > stream.GetSize()) throw std::domain_error("read past memory buffer");
        std::vector<std::uint8_t> bytes(n);
        if (n) stream.Read(bytes.data(), n);
        return bytes;
    }

    Program ProgramFromUI(const WString& path) const
    {
        Program program{};
        for (const auto& f : Effect::kProgramFields) {
            const float v = this->GetUIParameter(f.parameter);
            if (f.type == ChunkValueType::kU32)
                program.*(f.u32) = TruncateToUnsigned(v);
            else
                program.*(f.f32) = v;
        }
        program.customPath = path;
        return program;
    }

    bool PostProgram(const Program& program)
    {
        auto self = std::static_pointer_cast<Effect>(this->weak_from_this().lock());
        if (!self) return false;
        using ProgramMessage = HXSetProgramMessage<std::shared_ptr<Effect>, Program>;
        this->Post(std::make_shared<ProgramMessage>(std::move(self), program));
        return true;
    }

    void SetCustomPath(const WString& path)
    {
        std::lock_guard lock(pathMutex_);
        customPath_ = path;
    }

    mutable std::mutex pathMutex_;  // main-thread operations and SetCustomImpulseFile from elsewhere
    WString customPath_;
    accelerate::AlignedBuffer silence_, scratch_;
};

}  // namespace zelaudiofilters::convolutionreverb
