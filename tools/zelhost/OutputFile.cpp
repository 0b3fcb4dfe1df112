/*
 * Turns the output options of a job into a target and a file specification, then runs the job into
 * that file. ResolveOutput settles the sample format and path first; WriteJobOutput later combines
 * that target with the opened input's properties through SpecOf. Blocks go straight from the job's
 * pass to the output object, which is committed only after the whole pass succeeds. Warnings
 * follow the commit.
 */
#include "OutputFile.h"

#include <ostream>

#include "Progress.h"

namespace zelhost {
namespace {

using zelaudiofilters::scripting::OfflineOutputFile;
using zelaudiofilters::scripting::OutputSpec;

const JobOptionRegistrar kBitsOption({"-b", "BITS",
                                      "16, 24 or 32: OUT holds integer PCM of that many bits (16 and 24 with\n"
                                      "triangular dither; samples beyond full scale are clipped and counted)",
                                      {"apply", "convert"}});
const JobOptionRegistrar kEncodingOption(
    {"-e", "ENCODING", "float (the default): OUT holds 32-bit float samples", {"apply", "convert"}});

OutputSpec SpecOf(const Job& job, const OutputTarget& target)
{
    const InputFile& input = *job.input;
    OutputSpec wanted;
    wanted.rate = input.rate;
    // Zero in outputChannels means the job keeps the input's channel count.
    wanted.channels = job.outputChannels ? job.outputChannels : input.channels;
    wanted.frames = std::max<std::int64_t>(job.frames, 0);
    wanted.format = target.format;
    // Decided by the count alone: the job's outputLayout is used only when the counts differ,
    // otherwise the input's layout stays.
    const bool ownLayout = wanted.channels != input.channels;
    wanted.layout = ownLayout ? job.outputLayout : input.layout;
    // The input's own form: plain for a plain WAVE, for an AIFF with no layout or the standard
    // mono or stereo one; extensible with the input's mask otherwise. An output of another
    // channel count than the input is plain when mono or two-channel, else extensible.
    if (ownLayout)
        wanted.extensible = wanted.channels > 2;
    else if (input.Wave())
        wanted.extensible = input.Wave()->GetFormat().formatTag == 0xFFFE;
    else
        wanted.extensible = !wanted.layout.empty() && wanted.layout != zelmediatypes::CreateMonoChannelLayout() &&
                          wanted.layout != zelmediatypes::CreateStereoChannelLayout();
    return wanted;
}

}  // namespace

OutputTarget ResolveOutput(const JobOptions& options)
{
    OutputTarget target;
    if (const std::string* bits = options.Value("-b")) {
        // Exact text is compared, so "016" or "+16" is refused and stoi below only meets a number
        // it can convert.
        if (*bits != "16" && *bits != "24" && *bits != "32") Usage("-b " + *bits + ": give 16, 24 or 32");
        target.format.isFloat = false;
        target.format.bits = std::stoi(*bits);
    }
    // Float is what the format already holds when -b is absent, so a valid -e changes nothing and
    // only has its conflict with -b checked.
    if (const std::string* encoding = options.Value("-e")) {
        if (*encoding != "float") Usage("-e " + *encoding + ": the encoding is float (integer PCM is -b 16, 24 or 32)");
        if (options.Has("-b")) Usage("-e float and -b exclude each other: float samples are 32-bit");
    }
    // Assigns the base part only, which leaves the format chosen above in place. The format must
    // be complete by now because the library call receives it.
    static_cast<zelaudiofilters::scripting::OutputTarget&>(target) =
        zelaudiofilters::scripting::ResolveOutputTarget(options.out, target.format);
    return target;
}

// The input must be open already, since SpecOf reads its rate, channels and layout.
void WriteJobOutput(Job& job, const OutputTarget& target)
{
    OfflineOutputFile output(target, SpecOf(job, target));
    if (!RunJob(job, [&output](std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer) {
            return output.Write(p, n, buffer);
        }))
        output.Fail("write error");
    // Reached only after every block was accepted; a false result from the pass goes to Fail
    // instead.
    output.Commit();
    if (const std::string peak = output.PeakWarning(); !peak.empty()) job.context.err << "zelhost: warning: " << peak << '\n';
    if (const std::string nonFinite = job.input->NonFiniteWarning(); !nonFinite.empty())
        job.context.err << "zelhost: warning: " << nonFinite << '\n';
}

}  // namespace zelhost
