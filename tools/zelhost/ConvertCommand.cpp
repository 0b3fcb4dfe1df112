// zelhost convert [--block N] IN OUT
#include "Commands.h"
#include "Job.h"
#include "OutputFile.h"

namespace zelhost {
namespace {

// The effect of convert: the host's own filter, which copies its input to its output.
class PassThrough : public AudioFilter {
public:
    // Overrides nothing, so what happens to the samples is left to AudioFilter's own behaviour.
    PassThrough() : AudioFilter(L"zelhost.PassThrough", L"Pass Through", false) {}
};

int Convert(const CommandContext& c)
{
    JobCommandLine line{"convert", {"IN", "OUT"}};
    line.effectOptions = false;
    const JobOptions options = ParseJobOptions(c.args, line);
    const OutputTarget target = ResolveOutput(options);
    Job job(options, c);
    // The output is resolved before the input is opened, because this call needs its path. The
    // filter is then attached to the job's host before it is set up, and writing comes last.
    OpenJobInput(job, target.path);
    auto filter = std::make_shared<PassThrough>();
    job.host.Attach(filter);
    job.effectName = "convert";
    SetUpJobEffect(job, filter);
    WriteJobOutput(job, target);
    return kExitOK;
}

// The filter is made directly with make_shared and not looked up among the library's effects, so
// startsLibrary is false and convert runs without a LibraryScope.
const CommandRegistrar kConvert({"convert", 40,
                                 "usage: zelhost convert [--block N] [-b BITS | -e float] IN OUT\n"
                                 "  Writes the WAVE or AIFF file IN as OUT, as apply does with an effect that passes\n"
                                 "  its input through: 32-bit float WAVE, integer PCM with -b, AIFF for an OUT named\n"
                                 "  .aif or .aiff.\n"
                                 "@OPTIONS\n",
                                 false, &Convert});

}  // namespace
}  // namespace zelhost
