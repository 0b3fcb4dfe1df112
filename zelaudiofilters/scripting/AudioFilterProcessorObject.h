#pragma once
// The script class "AudioFilterProcessor": applies one factory preset of a registered effect
// to a wave file, writing the result (process) or measuring its largest sample difference from
// a baseline (compare). The calls check their arguments and set the effect up on the calling
// thread, run the audio on the object's own executor, and report through events queued for the
// object: "AudioFilterProcessor.ProcessingCompleted" / "AudioFilterProcessor.ComparisonCompleted",
// or "AudioFilterProcessor.ProcessingFailed" / "AudioFilterProcessor.ComparisonFailed" (with an
// "error" text) when the run could not be completed.
#include <functional>
#include <memory>
#include <vector>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/threads.h"
#include "zelscripting/ScriptDefinitions.h"

namespace zelaudiofilters::scripting {

class ZELAUDIOFILTERS_EXPORT AudioFilterProcessorObject : public zelscripting::ScriptObject {
public:
    AudioFilterProcessorObject();
    ~AudioFilterProcessorObject() override;
    static std::string GetClassname() { return "AudioFilterProcessor"; }
    static std::string GetDescription() { return {}; }
    static void DefineObject(zelscripting::ScriptDefinitionContext& context);

    std::vector<WString> GetPresets(const WString& audioFilter);
    bool Process(zelscripting::ScriptObjectRef input, const WString& audioFilter, const WString& preset,
                 zelscripting::ScriptObjectRef output);
    bool Compare(zelscripting::ScriptObjectRef input, const WString& audioFilter, const WString& preset,
                 zelscripting::ScriptObjectRef baseline);

    // (start frame, frame count, processed frames): false when the frames could not be handled.
    using JobWrite = std::function<bool(std::int64_t, std::int64_t, const dsp::AudioSubBuffer&)>;
    // Called once the run has ended: an empty error for success.
    using JobCompletion = std::function<void(const std::string& error)>;

private:
    struct PreparedJob;
    // Opens and checks the input as zelhost's apply does, creates the effect, selects the
    // preset and checks that the effect takes the input's channels; throws a script error
    // before anything is written.
    std::shared_ptr<PreparedJob> PrepareJob(const WString& audioFilter, const WString& preset,
                                            zelscripting::ScriptObjectRef input);
    void StartJob(std::shared_ptr<PreparedJob> job, JobWrite write, JobCompletion completion);

    std::shared_ptr<zel::threads::AsyncExecutor> executor_;
};

// The first descriptor whose title equals the name exactly; empty when none does.
ZELAUDIOFILTERS_EXPORT WString FindAudioFilterIDByName(const WString& name);
ZELAUDIOFILTERS_EXPORT std::shared_ptr<AudioFilter> CreateAudioFilterByName(const WString& name);
// Created by name and configured for the file: block size 8192, its rate, one main bus each
// side with the file's channel count.
ZELAUDIOFILTERS_EXPORT std::shared_ptr<AudioFilter> CreateAudioFilterForWaveFile(const WString& name, WaveFile& file);

}  // namespace zelaudiofilters::scripting
