// zelhost convert [--block N] IN OUT
#include "Commands.h"
#include "Job.h"
#include "OutputFile.h"

namespace zelhost {
namespace {

// The effect of convert: the host's own filter, which copies its input to its output.
class PassThrough : public AudioFilter {
public:
    PassThrough() : AudioFilter(L"zelhost.PassThrough", L"Pass Through", false) {}
};

int Convert(const CommandContext& c)
{
    JobCommandLine line{"convert", {"IN", "OUT"}};
    line.effectOptions = false;
    const JobOptions options = ParseJobOptions(c.args, line);
    const OutputTarget target = ResolveOutput(options.out);
    Job job(options, c);
    OpenJobInput(job, target.path);
    auto filter = std::make_shared<PassThrough>();
    job.host.Attach(filter);
    job.effectName = "convert";
    SetUpJobEffect(job, filter);
    WriteJobOutput(job, target);
    return kExitOK;
}

const CommandRegistrar kConvert({"convert", 40,
                                 "usage: zelhost convert [--block N] IN OUT\n"
                                 "  Writes the WAVE or AIFF file IN as 32-bit float WAVE OUT, as apply does with an "
                                 "effect that\n"
                                 "  passes its input through.\n",
                                 false, &Convert});

}  // namespace
}  // namespace zelhost
