// Options of the effects that play impulse responses, and the ring-out tail of any effect:
//   --impulse FILE   the convolution reverbs' custom impulse file (their path setting);
//   --tail SECONDS   silence appended to the input, so that tails ring out (the output is
//                    longer by exactly that much).
// An impulse that fails to load is a processing failure with the effect's own message: the
// pass would otherwise write only the dry signal.
#include <cmath>
#include <cstdlib>

#include "Job.h"
#include "JobOptions.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"

namespace zelhost {
namespace {

const JobOptionRegistrar kImpulseOption({"--impulse", "FILE",
                                         "impulse file (WAVE or AIFF) for Convolution Reverb or Surround Reverb",
                                         {"apply"}});
const JobOptionRegistrar kTailOption({"--tail", "SECONDS",
                                      "append SECONDS of silence to the input so that the effect's tail rings out\n"
                                      "(the output is longer by exactly that many frames)",
                                      {"apply"}});

const JobStepRegistrar kTailStep(JobStage::kInputOpened, [](Job& job) {
    const std::string* text = job.options.Value("--tail");
    if (!text) return;
    char* end = nullptr;
    const double seconds = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0 || seconds > 3600.0)
        Usage("--tail: not a number of seconds from 0 to 3600: " + *text);
    job.frames += static_cast<std::int64_t>(std::llround(seconds * static_cast<double>(job.input->rate)));
});

// The custom file is given before the effect is prepared, so that preparing loads it (and not
// the built-in impulse first).
const JobStepRegistrar kEarlyImpulseStep(JobStage::kEffectCreated, [](Job& job) {
    auto* impulse = dynamic_cast<zelaudiofilters::ImpulseResponseAudioFilterBase*>(job.filter.get());
    const std::string* file = job.options.Value("--impulse");
    if (impulse && file && !file->empty()) impulse->SetCustomImpulseFile(zel::filesupport::File(Wide(*file)));
});

// The effect is prepared and suspended, its preset and settings made: the custom file is given
// again (a preset may have chosen a built-in impulse; suspended, it applies at once), and the
// impulse is loaded here, on this thread, so that a failure is reported before anything is
// written.
const JobStepRegistrar kImpulseStep(JobStage::kEffectSet, [](Job& job) {
    auto* impulse = dynamic_cast<zelaudiofilters::ImpulseResponseAudioFilterBase*>(job.filter.get());
    const std::string* file = job.options.Value("--impulse");
    if (!impulse) {
        if (file) Usage(job.effectName + ": the effect takes no impulse file (--impulse)");
        return;
    }
    if (file) {
        if (file->empty()) Usage("--impulse: no file named");
        impulse->SetCustomImpulseFile(zel::filesupport::File(Wide(*file)));
        // An effect that plays no impulse file (the binauralizer renders its HRIR set) keeps
        // none: the option would be ignored.
        if (!impulse->HasCustomImpulseFile()) Usage(job.effectName + ": the effect takes no impulse file (--impulse)");
    }
    job.filter->Resume();
    WString error;
    const bool failed = impulse->HasCustomImpulseFileLoadError(error);
    job.filter->Suspend();
    if (failed) Processing(job.effectName + ": " + Narrow(error));
});

}  // namespace
}  // namespace zelhost
