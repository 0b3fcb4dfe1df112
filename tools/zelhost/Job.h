#pragma once
// One run of an effect over an input file, as apply, convert and the commands built on them
// do it:
//
//   Job job(options, context);
//   OpenJobInput(job);                 // IN opened and checked
//   SetUpJobEffect(job, CreateJobEffect(job));  // created, prepared, preset and settings made
//   RunJob(job, write);                // the pass; write receives the aligned output
//
// Features that change a job register a step for a stage in their own file and leave these
// functions alone:
//
//   const JobStepRegistrar kTail(JobStage::kEffectSet, [](Job& job) {
//       if (const auto* seconds = job.options.Value("--tail")) job.frames += ...;
//   });
//
// A step may change the job's fields, wrap `read`, or replace `prepare` or `run`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Commands.h"
#include "Common.h"
#include "InputFile.h"
#include "JobOptions.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"

namespace zelhost {

using zelaudiofilters::scripting::ReadCallback;
using zelaudiofilters::scripting::WriteCallback;

struct Job {
    Job(const JobOptions& o, const CommandContext& c) : options(o), context(c) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const JobOptions& options;
    const CommandContext& context;
    std::unique_ptr<InputFile> input;
    // The layout the effect is prepared with: the input's, or the standard one of its channel count.
    zelaudiofile::ChannelLayout layout;
    // The channels handed to the pass, and the frames processed and written (the input's;
    // beyond the input's end `read` gives silence).
    std::size_t channels = 0;
    std::int64_t frames = 0;
    // The output file's channels and layout: the input's, or those of the effect's output
    // buses when the effect gives another channel count than it takes (set when prepared).
    std::size_t outputChannels = 0;
    zelaudiofile::ChannelLayout outputLayout;
    // The channels the prepared effect must take; 0 means the input's (an offline effect that
    // is run once per channel takes one).
    std::size_t effectChannels = 0;
    AudioFilterHost host;
    std::shared_ptr<AudioFilter> filter;
    std::string effectName;  // as the user gave it, for messages
    // Fills frames [p, p + n) of planes 0 .. channels - 1.
    ReadCallback read;
    // Prepares filter for the rate, block size and layout.
    std::function<void(Job&)> prepare;
    // Runs the whole pass; true when every block was read, processed and written.
    std::function<bool(Job&, const WriteCallback&)> run;
    bool readFailed = false;
};

enum class JobStage {
    kInputOpened,    // after IN is open and checked, before the effect exists
    kEffectCreated,  // after the effect is created, before it is prepared
    kEffectSet,      // after the preset and settings, before the pass
};

struct JobStepRegistrar {
    JobStepRegistrar(JobStage stage, std::function<void(Job&)> step);
};

// Opens options.in (refusing an OUT, or the file it links to, that names it) and checks its
// rate and channel count.
void OpenJobInput(Job& job, const std::string& outTarget = {});
// The effect options.effect names, created through job.host.
std::shared_ptr<AudioFilter> CreateJobEffect(Job& job);
// Takes filter (attached to job.host), prepares it, checks it takes the channels (its output
// may have another count, which the output file then has), and loads the preset and settings.
void SetUpJobEffect(Job& job, std::shared_ptr<AudioFilter> filter);
// Runs the pass; write receives frames 0 .. frames - 1 of the output, aligned with the input.
// A failed read is a processing failure naming IN, an effect's exception one naming the
// effect; the answer is false when a write failed or a block was not processed.
bool RunJob(Job& job, const WriteCallback& write);

}  // namespace zelhost
