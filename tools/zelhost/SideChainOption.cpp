// --sidechain FILE: a second input fed to the side-chain bus of an effect that has one.
//
// The effect negotiates its side-chain bus as it does for any host (usually stereo beside a
// stereo main bus, mono otherwise); FILE's channels are mapped onto it: one to one, a mono file
// to every bus channel, a file of more channels onto a mono bus as their mean, and otherwise
// bus channel k from file channel k mod FILE's count. Past FILE's end the side chain is silent.
#include <algorithm>
#include <memory>

#include "Job.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"

namespace zelhost {
namespace {

struct SideChain {
    std::unique_ptr<InputFile> file;
    std::size_t mainChannels = 0, busChannels = 0;
    dsp::AudioBuffer scratch;
};

const JobOptionRegistrar kSideChainOption(
    {"--sidechain", "FILE",
     "a second WAVE or AIFF input fed to the effect's side-chain bus, at IN's rate; silence\n"
     "past its end (an effect without a side-chain input refuses it)",
     {"apply", "measure"}});

// Fills side-chain planes main .. main + bus - 1 of buffer with frames [p, p + n) of the file.
bool ReadSideChain(SideChain& s, std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer)
{
    const auto frames = static_cast<std::size_t>(n);
    const std::size_t fileChannels = s.file->channels;
    if (s.scratch.GetNumChannels() < fileChannels || s.scratch.GetNumFrames() < frames)
        s.scratch.Init(fileChannels, std::max<std::size_t>(frames, 1));
    const std::int64_t inside = std::clamp<std::int64_t>(s.file->frames - p, 0, n);
    s.scratch.Zero();
    if (inside > 0 && !s.file->Read(p, inside, s.scratch)) return false;
    for (std::size_t k = 0; k < s.busChannels; ++k) {
        if (s.mainChannels + k >= buffer.GetNumChannels()) break;
        float* dst = buffer.GetChannel(s.mainChannels + k);
        if (s.busChannels == 1 && fileChannels > 1) {
            std::fill(dst, dst + frames, 0.0f);
            for (std::size_t c = 0; c < fileChannels; ++c) {
                const float* src = s.scratch.GetChannel(c);
                for (std::size_t i = 0; i < frames; ++i) dst[i] += src[i];
            }
            const float scale = 1.0f / static_cast<float>(fileChannels);
            for (std::size_t i = 0; i < frames; ++i) dst[i] *= scale;
        } else {
            const float* src = s.scratch.GetChannel(k % fileChannels);
            std::copy(src, src + frames, dst);
        }
    }
    return true;
}

const JobStepRegistrar kOpenSideChain(JobStage::kInputOpened, [](Job& job) {
    const std::string* path = job.options.Value("--sidechain");
    if (!path) return;
    if (!job.options.out.empty() && zelaudiofilters::scripting::IsSameFile(Wide(*path), Wide(job.options.out)))
        Usage(job.options.out + ": the output would overwrite the side-chain input");
    auto state = std::make_shared<SideChain>();
    state->file = std::make_unique<InputFile>(*path);
    for (const auto& warning : state->file->warnings) job.context.err << "zelhost: warning: " << warning << '\n';
    if (state->file->rate != job.input->rate)
        Processing(*path + ": sample rate " + std::to_string(state->file->rate) + " Hz differs from " + job.options.in +
                   " (" + std::to_string(job.input->rate) + " Hz)");
    if (state->file->channels == 0) Processing(*path + ": no channels");
    state->mainChannels = job.channels;

    job.prepare = [state, prepare = job.prepare](Job& j) {
        prepare(j);
        int bus = 0;
        for (const auto& b : j.filter->GetInputBuses())
            if (b.GetType() == zelmediatypes::AudioBusDescription::kSideChain) bus += b.GetChannelCount();
        if (bus <= 0) Usage(j.effectName + ": the effect has no side-chain input (--sidechain)");
        state->busChannels = static_cast<std::size_t>(bus);
        // The side-chain planes follow the main ones in every block the pass hands the effect.
        j.channels = state->mainChannels + state->busChannels;
        j.filter->SetSideChainTargetBusChannelCount(bus);
    };
    job.read = [state, read = job.read](std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer) {
        return read(p, n, buffer) && ReadSideChain(*state, p, n, buffer);
    };
});

const JobStepRegistrar kCheckSideChain(JobStage::kEffectCreated, [](Job& job) {
    if (job.options.Value("--sidechain") && !job.filter->CanUseSideChaining())
        Usage(job.effectName + ": the effect has no side-chain input (--sidechain)");
});

}  // namespace
}  // namespace zelhost
