/*
 * Carries one effect run from opening the input to the last written block. OpenJobInput fills the
 * job and installs default read, prepare and run functions, SetUpJobEffect prepares and sets the
 * effect, and RunJob makes the pass, in that order. Steps registered by other files run at fixed
 * points between these and may replace or wrap the functions, which is why the code calls them
 * through the job.
 */
#include "Job.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

#include "Progress.h"

namespace zelhost {
namespace {

// A local static, so it is built on first use even when a registrar in another file runs during
// static initialisation.
std::multimap<JobStage, std::function<void(Job&)>>& Steps()
{
    static std::multimap<JobStage, std::function<void(Job&)>> steps;
    return steps;
}

// A multimap keeps equal keys in insertion order, so steps of one stage run as they were
// registered. Across source files that order is not fixed, and steps should not depend on it.
void RunSteps(JobStage stage, Job& job)
{
    const auto [first, last] = Steps().equal_range(stage);
    for (auto it = first; it != last; ++it) it->second(job);
}

}  // namespace

JobStepRegistrar::JobStepRegistrar(JobStage stage, std::function<void(Job&)> step)
{
    Steps().emplace(stage, std::move(step));
}

void OpenJobInput(Job& job, const std::string& outTarget)
{
    const auto& o = job.options;
    // Checked before the input is opened. Empty names are skipped, as a command may have no output
    // or no link target.
    for (const std::string& out : {o.out, outTarget})
        if (!out.empty() && zelaudiofilters::scripting::IsSameFile(Wide(o.in), Wide(out)))
            Usage(o.out + ": the output would overwrite the input");
    job.input = std::make_unique<InputFile>(o.in);
    InputFile& input = *job.input;
    for (const auto& warning : input.warnings) job.context.err << "zelhost: warning: " << warning << '\n';
    zelaudiofilters::scripting::CheckInputLimits(input);
    job.channels = input.channels;
    job.frames = input.frames;
    job.layout = input.layout;
    if (job.layout.size() != job.channels) job.layout = StandardLayout(job.channels);
    // Captures the job by reference, so the job must stay where it is while this is in use; Job
    // cannot be copied.
    job.read = [&job](std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer) {
        const std::int64_t end = job.input->frames;
        // With 1000 input frames, p = 900 and n = 256 read 100 frames and clear the other 156. At
        // p = 1200 the difference is negative, clamps to 0, and the block is pure silence.
        const std::int64_t inside = std::clamp<std::int64_t>(end - p, 0, n);
        if (inside > 0 && !job.input->Read(p, inside, buffer)) return false;
        if (inside < n)
            for (std::size_t ch = 0; ch < job.channels && ch < buffer.GetNumChannels(); ++ch)
                std::fill(buffer.GetChannel(ch) + inside, buffer.GetChannel(ch) + n, 0.0f);
        return true;
    };
    job.prepare = [](Job& j) {
        AudioFilterHost::Prepare(*j.filter, static_cast<float>(j.input->rate), j.options.block, j.layout);
    };
    job.run = [](Job& j, const WriteCallback& write) {
        return zelaudiofilters::scripting::ProcessAudioFilterOffline(
            j.filter, j.frames, j.channels,
            [&j](std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer) {
                // Looks up j.read at each block, so a wrapper installed by a later step is used.
                // The flag lets RunJob tell a failed read from a failed write.
                j.readFailed = !j.read(p, n, buffer);
                return !j.readFailed;
            },
            write, j.options.block);
    };
    // Last, so that steps find the defaults in place and can wrap them.
    RunSteps(JobStage::kInputOpened, job);
}

std::shared_ptr<AudioFilter> CreateJobEffect(Job& job)
{
    const auto descriptor = FindEffect(job.options.effect);
    job.effectName = EffectName(*descriptor, job.options.effect);
    return CreateEffect(job.host, *descriptor, job.options.effect);
}

void SetUpJobEffect(Job& job, std::shared_ptr<AudioFilter> filter)
{
    job.filter = std::move(filter);
    if (job.effectName.empty()) job.effectName = job.options.effect;
    RunSteps(JobStage::kEffectCreated, job);
    // After the kEffectCreated steps, so that they can still replace prepare or set
    // effectChannels.
    job.prepare(job);
    // An offline effect run once per channel takes one channel and gives back IN's channels.
    const std::size_t channels = job.effectChannels ? job.effectChannels : job.input->channels;
    zelaudiofilters::scripting::CheckEffectChannels(*job.filter, channels, job.effectChannels == 0, job.effectName,
                                                    job.options.in);
    const int outputs = job.filter->GetNumberOfOutputChannels();
    // With effectChannels 1, a stereo input still gives 2 output channels. With 0, an effect
    // turning 6 channels into 2 gives 2, and the layout is then rebuilt below.
    job.outputChannels = job.effectChannels ? job.input->channels : static_cast<std::size_t>(outputs);
    job.outputLayout = job.layout;
    if (job.outputChannels != job.input->channels) {
        // An effect such as a binaural renderer: the output file takes its output buses' layout.
        job.outputLayout.clear();
        for (const auto& bus : job.filter->GetOutputBuses())
            for (const auto& channel : bus.GetLayout()) job.outputLayout.push_back(channel);
        // Buses that do not add up to the channel count cannot describe the file, so the standard
        // layout is used.
        if (job.outputLayout.size() != job.outputChannels) job.outputLayout = StandardLayout(job.outputChannels);
    }
    // Settings are made while the effect is suspended, so that they apply at once.
    job.filter->Suspend();
    // The preset goes first, so that single settings override its values.
    if (job.options.hasPreset) job.filter->LoadFactoryPreset(FindPreset(*job.filter, job.options.preset));
    for (const auto& s : job.options.settings) ApplySetting(*job.filter, s, job.options.normalised, job.context.err);
    RunSteps(JobStage::kEffectSet, job);
}

bool RunJob(Job& job, const WriteCallback& write)
{
    const std::int64_t frames = job.frames;
    // Progress is for a terminal and inputs longer than five seconds: at 44100 Hz, more than
    // 220500 frames.
    Progress progress(job.context.err,
                      job.context.errIsTerminal && frames > 5 * static_cast<std::int64_t>(job.input->rate));
    bool ok = false;
    try {
        ok = job.run(job, [&](std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer) {
            const bool written = write(p, n, buffer);
            progress.Update(frames ? static_cast<double>(p + n) / static_cast<double>(frames) : 1.0);
            return written;
        });
    } catch (const Failure&) {
        // Passed on unchanged, ahead of the general handler, which would blame the effect for a
        // file error.
        throw;
    } catch (const zelaudiofilters::scripting::OfflineFileError&) {
        throw;
    } catch (const std::exception& e) {
        Processing(job.effectName + ": processing failed: " + e.what());
    }
    if (!ok && job.readFailed) Processing(job.options.in + ": read error");
    return ok;
}

}  // namespace zelhost
