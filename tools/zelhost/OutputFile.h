#pragma once
// The file apply and convert write: 32-bit float WAVE by default, integer PCM with -b, AIFF
// for an OUT named .aif or .aiff; written through the library's offline output (a temporary
// file beside OUT, renamed onto it only when the whole job succeeded; see OfflineFiles.h).
//
// The file carries the input's channel layout: a plain `fmt ` for an input with a plain one
// (and for mono or stereo AIFF), else the extensible form with the input's channel mask; and a
// `fact` chunk for float samples. Files of 4 GiB or more are written as RF64.
#include <string>

#include "Job.h"
#include "zelaudiofilters/scripting/OfflineFiles.h"

namespace zelhost {

using zelaudiofilters::scripting::OutputFormat;

struct OutputTarget : zelaudiofilters::scripting::OutputTarget {
    OutputFormat format;
};

// Refuses, before any work: an empty OUT, an OUT whose extension names a format not written,
// an existing OUT that is not a regular file (exit 1), an OUT whose folder does not exist
// (exit 2), and -b or -e values not known.
OutputTarget ResolveOutput(const JobOptions& options);

// The pass of job written to target; then the output's peak on stderr when it went above full
// scale, and the input's count of samples that are not finite.
void WriteJobOutput(Job& job, const OutputTarget& target);

}  // namespace zelhost
