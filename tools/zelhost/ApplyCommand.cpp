// zelhost apply EFFECT [OPTIONS] IN OUT
#include "Commands.h"
#include "Job.h"
#include "OutputFile.h"

namespace zelhost {
namespace {

// Runs the job in a fixed order: options, effect name, output target, input, effect, output. No
// result of a helper is tested for failure here, so kExitOK is returned whenever they all return
// normally.
int Apply(const CommandContext& c)
{
    const JobOptions options = ParseJobOptions(c.args, {"apply", {"EFFECT", "IN", "OUT"}});
    FindEffect(options.effect);  // an unknown effect is named before any file is opened
    // Resolved ahead of the input because OpenJobInput is given the output path as well.
    const OutputTarget target = ResolveOutput(options);
    Job job(options, c);
    OpenJobInput(job, target.path);
    // CreateJobEffect runs on a job whose input is already open, and SetUpJobEffect receives its
    // result before any output is written.
    SetUpJobEffect(job, CreateJobEffect(job));
    WriteJobOutput(job, target);
    return kExitOK;
}

// A namespace-scope object, so its constructor runs during static initialisation and hands over
// the command's name, help text and handler without a call from Apply. The text is a plain
// literal: defaults and behaviour it describes, such as the block size of 8192 or the handling of
// OUT, are not derived from the code that implements them, so a change there has to be repeated
// here by hand.
const CommandRegistrar kApply(
    {"apply", 30,
     "usage: zelhost apply EFFECT [-p PRESET] [-s PARAM=VALUE]... [--norm] [--block N] [OPTIONS] IN OUT\n"
     "  Applies EFFECT to the WAVE or AIFF file IN and writes OUT with IN's sample rate, channel\n"
     "  count and layout: 32-bit float WAVE, integer PCM with -b, AIFF for an OUT named .aif or\n"
     "  .aiff (RF64 past 4 GiB). A peak above full scale is reported, as are samples of IN that\n"
     "  are not finite. The effect's latency is compensated: OUT has\n"
     "  exactly as many frames as IN, aligned with it. An effect that gives another channel\n"
     "  count than it takes (a binaural renderer of B-format) gives OUT its output's channels.\n"
     "  -p PRESET        a factory preset, by index or name (case-insensitive); applied first\n"
     "  -s PARAM=VALUE   a parameter, by index or name (case-insensitive), set to a plain\n"
     "                   value in the parameter's unit (see zelhost info), or for a parameter\n"
     "                   of steps to one of its display texts (-s 'Exciter Mode=Tape'); a value\n"
     "                   outside the range is clamped to it, with a warning; repeatable,\n"
     "                   applied in order after the preset\n"
     "  --norm           VALUEs are normalised (0..1) instead of plain\n"
     "  --block N        frames per processing block (default 8192)\n"
     "@OPTIONS\n"
     "  OUT must differ from IN, and its folder must exist. OUT is written to a temporary file\n"
     "  beside it and renamed into place when the job succeeded: a failed or interrupted job\n"
     "  leaves any earlier OUT as it was. A symbolic link OUT is followed (its target is\n"
     "  replaced); an OUT that is a device, FIFO or directory is refused. A progress bar goes\n"
     "  to stderr when it is a terminal and the file is longer than a few seconds.\n",
     true, &Apply});

}  // namespace
}  // namespace zelhost
