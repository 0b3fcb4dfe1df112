/*
 * Runs an audio filter preset over a wave file for scripts, either storing the result or measuring
 * how far it lies from a baseline. Process and Compare both check their arguments on the calling
 * thread, let PrepareJob open the input and set up the filter, and then hand StartJob two
 * closures: one that takes processed blocks and one that ends the run. StartJob posts the work to
 * the object's executor, where errors become a text instead of an exception. The ending closure
 * queues an event for the object and holds a reference to it, which keeps the object alive while
 * its job is pending. Registrars at namespace scope make the class and the "WaveFile" hash
 * provider known.
 */
#include "zelaudiofilters/scripting/AudioFilterProcessorObject.h"

#include <cmath>
#include <iostream>
#include <thread>

#include "zelaudiofile/VisitWaveFileSamples.h"
#include "zelaudiofilters/scripting/OfflineFiles.h"
#include "zelaudiofilters/scripting/WaveFileObject.h"
#include "zelmediatypes/channellayout.h"
#include "zelscripting/HashProvider.h"
#include "zelscripting/ScriptEvents.h"

namespace zelaudiofilters::scripting {

using namespace zelscripting;

namespace {

const std::string kInputKey = "input", kAudioFilterKey = "audioFilter", kPresetKey = "preset", kOutputKey = "output",
                  kBaselineKey = "baseline", kDifferenceKey = "difference", kErrorKey = "error";

std::string Narrow(const WString& text)
{
    return zel::string::UTF16to8(text);
}

// Because this does not return, callers can use the value they have just checked without a further
// branch.
[[noreturn]] void Fail(const std::string& head, const WString& name, const std::string& tail)
{
    throw ParameterErrorException(head + Narrow(name) + tail);
}

WString PathOf(const ScriptObjectRef& object)
{
    const auto* file = dynamic_cast<const WaveFileObject*>(object.get());
    // An object of any other class fails the cast, so it is refused here instead of being
    // dereferenced as null.
    if (!file) throw IllegalParameterTypeException("a WaveFile object was expected");
    return file->GetFilePath();
}

// The reason of a refusal without the path it begins with (the message names the path itself).
std::string ReasonOf(const OfflineFileError& error, const WString& path)
{
    // With path "a.wav", the text "a.wav: no access" becomes "no access". A text that does not
    // begin with the path comes back whole.
    const std::string text = error.what(), head = Narrow(path) + ": ";
    return text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : text;
}

std::shared_ptr<WaveFile> OpenForReading(const WString& path)
{
    // The status stays local, so a caller learns of a failure only from the null pointer. Shared
    // ownership lets the copyable closures of Compare hold the file open.
    WaveFile::OpenStatus status;
    return std::shared_ptr<WaveFile>(WaveFile::Open(path, &status, false).release());
}

// What the events of one call carry.
struct CallStrings {
    WString input, audioFilter, preset, file;
    // Points to kOutputKey or kBaselineKey, which have static storage, so the pointer stays valid
    // in an event that is filled in after the call has returned.
    const std::string* fileKey;
};

// Queues the completion or failure event of a call for the processor object.
void QueueResult(const ScriptObjectRef& target, const std::string& completed, const std::string& failed,
                 const CallStrings& strings, const std::string& error, const std::shared_ptr<float>& difference)
{
    // Everything is captured by value, because the locals of the call may be gone when the event
    // is initialized. An empty error is the only sign of success and selects the event name.
    QueueEvent(target, "Event", error.empty() ? completed : failed, [strings, error, difference](ScriptObject& event) {
        auto* generic = dynamic_cast<GenericEventObject*>(&event);
        if (!generic) return;
        zel::PropList properties;
        properties.SetValue(kInputKey, strings.input);
        properties.SetValue(kAudioFilterKey, strings.audioFilter);
        properties.SetValue(kPresetKey, strings.preset);
        properties.SetValue(*strings.fileKey, strings.file);
        // Process passes no difference, so its events lack this key. Compare passes its maximum
        // even after a failed run, and the second condition keeps that partial value out of the
        // event.
        if (difference && error.empty()) properties.SetValue(kDifferenceKey, *difference);
        if (!error.empty()) properties.SetValue(kErrorKey, error);
        generic->Initialize(properties);
    });
}

// The "WaveFile" hash provider: the float samples of a file (a WaveFile object or a path),
// optionally trimmed to the span that is not silent.
void HashWaveFile(const HashConsumer& consumer, const ValueList& arguments)
{
    WString path;
    try {
        // The argument is tried as an object first. A type mismatch is swallowed on purpose, since
        // the same argument may be a plain path, and the string check further down then reports
        // anything that is neither.
        const ScriptObjectRef object = ValidateIn<ScriptObjectRef>(arguments, 0);
        if (const auto* file = dynamic_cast<const WaveFileObject*>(object.get())) path = file->GetFilePath();
    } catch (const IllegalParameterTypeException&) {
    }
    if (path.empty()) path = ValidateIn<WString>(arguments, 0);
    const bool trim = ValidateIn<bool>(arguments, 1, false);
    const bool visited = zelaudiofile::VisitWaveFileSamples(
        [&](const std::uint8_t* data, std::uint64_t count) { consumer(data, static_cast<std::size_t>(count)); }, path, trim);
    if (!visited) throw ParameterErrorException();
}

const HashProviderRegistrar kWaveFileHash("WaveFile", HashWaveFile);

// The processor whose executor the calling thread belongs to, if any (marked by its jobs).
thread_local const AudioFilterProcessorObject* tRunningJobOf = nullptr;

}  // namespace

WString FindAudioFilterIDByName(const WString& name)
{
    for (const auto& descriptor : zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().GetDescriptors())
        if (descriptor->GetTitle() == name) return descriptor->GetUniqueID();
    return {};
}

std::shared_ptr<AudioFilter> CreateAudioFilterByName(const WString& name)
{
    // An empty ID stands for an unknown title and becomes a null filter, which GetPresets and
    // PrepareJob turn into a "not found" error.
    const WString id = FindAudioFilterIDByName(name);
    if (id.empty()) return nullptr;
    return zelaudiofilterhost::AudioFilterFactory::GetInstance().CreateAudioFilter(id);
}

std::shared_ptr<AudioFilter> CreateAudioFilterForWaveFile(const WString& name, WaveFile& file)
{
    auto filter = CreateAudioFilterByName(name);
    if (!filter) return nullptr;
    // Compare sizes its baseline buffer with the same constant and rejects longer blocks, so the
    // two have to change together.
    filter->SetBlockSize(kOfflineBlockFrames);
    filter->SetSampleRate(static_cast<float>(file.GetSampleRate()));
    BusList buses;
    buses.emplace_back(L"", zelmediatypes::CreateMultichannelLayoutWithDefaultLabels(static_cast<std::size_t>(file.GetChannelCount())),
                       AudioBusDescription::kMain);
    // The same bus list serves input and output, so the filter is asked for equal channel counts
    // on both sides. Whether it can work with them is checked later by CheckEffectChannels in
    // PrepareJob.
    filter->RequestBusConfiguration(buses, buses);
    return filter;
}

AudioFilterProcessorObject::AudioFilterProcessorObject()
    : ScriptObject(GetClassname(), 0), executor_(zel::threads::CreateCPUBoundExecutor())
{
}

AudioFilterProcessorObject::~AudioFilterProcessorObject()
{
    if (!executor_) return;
    // A job holds the object until its result is queued; when its release is the last one,
    // the executor cannot be stopped from its own thread, so another thread stops it.
    if (tRunningJobOf == this)
        std::thread([executor = std::move(executor_)] { executor->Terminate(); }).detach();
    else
        executor_->Terminate();
}

void AudioFilterProcessorObject::DefineObject(ScriptDefinitionContext& context)
{
    constexpr unsigned kMethod = 0x80000;
    context.AddNamespace("zelaudiofilterhost", 0);
    context.AddObjectFlags(kObjectFlagEventTarget);
    context.AddNamespace("AudioFilterProcessor", 0x10000);
    context.DefineMethod("getPresets", {ParameterType<WString>("audioFilter")}, ValueKind::kList,
                         Bind(&AudioFilterProcessorObject::GetPresets),
                         "Get all factory preset names for the specified audio filter.", 1, kMethod);
    const std::vector<ParameterDecl> processParameters = {
        ParameterType<ScriptObjectRef>("input", WaveFileObject::GetClassname()), ParameterType<WString>("audioFilter"),
        ParameterType<WString>("preset"), ParameterType<ScriptObjectRef>("output", WaveFileObject::GetClassname())};
    context.DefineMethod("process", processParameters, ValueKind::kBool, Bind(&AudioFilterProcessorObject::Process),
                         "Apply a specified preset of an audio filter to an input file and write the result to disk again. "
                         "This is an asynchronous API. Upon completion an AudioFilterProcessor.ProcessingCompleted event is sent.",
                         1, kMethod);
    // The parameters are those of process with the last one renamed. Index 3 relies on the order
    // of the list above, so a parameter inserted before it would shift the rename.
    auto compareParameters = processParameters;
    compareParameters[3].name = "baseline";
    context.DefineMethod("compare", compareParameters, ValueKind::kBool, Bind(&AudioFilterProcessorObject::Compare),
                         "Apply a specified preset of an audio filter to an input file and compare the result against a "
                         "baseline. This is an asynchronous API. Upon completion an AudioFilterProcessor.ComparisonCompleted "
                         "event is sent containing the comparison result.",
                         1, kMethod);
}

std::vector<WString> AudioFilterProcessorObject::GetPresets(const WString& audioFilter)
{
    // Preset names come from a filter instance, so one is created just for this query. It is not
    // configured for any file and goes away with the call.
    const auto filter = CreateAudioFilterByName(audioFilter);
    if (!filter) Fail("Audio filter '", audioFilter, "' not found.");
    std::vector<WString> names;
    for (int i = 0; i < filter->GetNumFactoryPresets(); ++i) names.push_back(filter->GetFactoryPresetName(i));
    return names;
}

// Shared by the posted job and, for its input, by the completion closure of Process, which still
// asks the input for a warning after the audio has run.
struct AudioFilterProcessorObject::PreparedJob {
    std::shared_ptr<OfflineInputFile> input;
    std::shared_ptr<AudioFilter> filter;
};

// The order matters: the filter is configured from the opened file's rate and channel count, and
// the channel check comes after the preset has been selected. Each OfflineFileError is turned into
// a ParameterErrorException, so scripts see one kind of error for a refused argument.
std::shared_ptr<AudioFilterProcessorObject::PreparedJob>
AudioFilterProcessorObject::PrepareJob(const WString& audioFilter, const WString& preset, ScriptObjectRef input)
{
    const WString inputPath = PathOf(input);
    auto job = std::make_shared<PreparedJob>();
    try {
        job->input = std::make_shared<OfflineInputFile>(Narrow(inputPath), true);
    } catch (const OfflineFileError& e) {
        throw ParameterErrorException("Could not open input file '" + Narrow(inputPath) + "': " + ReasonOf(e, inputPath) + ".");
    }
    try {
        CheckInputLimits(*job->input);
    } catch (const OfflineFileError& e) {
        throw ParameterErrorException(e.what());
    }
    job->filter = CreateAudioFilterForWaveFile(audioFilter, *job->input->Wave());
    if (!job->filter) Fail("Audio filter '", audioFilter, "' not found.");
    int index = -1;
    // The search stops at the first match, so of several presets with the same name the one with
    // the lowest index is used.
    for (int i = 0; i < job->filter->GetNumFactoryPresets() && index < 0; ++i)
        if (job->filter->GetFactoryPresetName(i) == preset) index = i;
    // An empty name that no preset carries leaves the effect at its defaults, so effects without
    // factory presets can be run too.
    if (index < 0 && !preset.empty()) Fail("Preset '", preset, "' not found.");
    if (index >= 0) job->filter->SetFactoryPreset(index);
    try {
        CheckEffectChannels(*job->filter, job->input->channels, false, Narrow(audioFilter), Narrow(inputPath));
    } catch (const OfflineFileError& e) {
        throw ParameterErrorException(e.what());
    }
    // Printed only once all checks have passed, so a refused call reports nothing but its
    // exception.
    for (const auto& warning : job->input->warnings) std::cerr << "warning: " << warning << '\n';
    return job;
}

// A return of true means only that the job was accepted. Whether the file was written is told by
// the event, while bad arguments throw before any job exists.
bool AudioFilterProcessorObject::Process(ScriptObjectRef input, const WString& audioFilter, const WString& preset,
                                         ScriptObjectRef output)
{
    const WString inputPath = PathOf(input), outputPath = PathOf(output);
    // Everything is checked before OUT is touched: a refused call leaves OUT as it was.
    if (IsSameFile(inputPath, outputPath)) Fail("Output file '", outputPath, "' is the input file.");
    OutputFormat format;
    OutputTarget target;
    try {
        // The format handed in here goes into the output specification below, so this call has to
        // come before that is filled.
        target = ResolveOutputTarget(Narrow(outputPath), format, true);
    } catch (const OfflineFileError& e) {
        throw ParameterErrorException("Could not open output file '" + Narrow(outputPath) + "': " + ReasonOf(e, outputPath) + ".");
    }
    const auto job = PrepareJob(audioFilter, preset, input);
    OutputSpec wanted;
    wanted.rate = job->input->rate;
    wanted.channels = job->input->channels;
    wanted.layout = job->input->layout;
    // 0xFFFE is the tag of the extensible WAVE format, so the output is requested in that form
    // when the input uses it.
    wanted.extensible = job->input->Wave()->GetFormat().formatTag == 0xFFFE;
    // A negative frame count is treated as an empty file.
    wanted.frames = std::max<std::int64_t>(0, job->input->frames);
    wanted.format = format;
    std::shared_ptr<OfflineOutputFile> outputFile;
    try {
        // Created on the calling thread, so a failure here reaches the script as an exception and
        // not as a failed event.
        outputFile = std::make_shared<OfflineOutputFile>(target, wanted);
    } catch (const OfflineFileError& e) {
        throw ParameterErrorException("Could not open output file '" + Narrow(outputPath) + "': " + ReasonOf(e, outputPath) + ".");
    }

    const CallStrings strings{inputPath, audioFilter, preset, outputPath, &kOutputKey};
    // Captured by the completion closure. StartJob's job holds only a raw pointer to the object,
    // so this reference is what keeps that pointer valid.
    const ScriptObjectRef self(this);
    auto write = [outputFile](std::int64_t start, std::int64_t frames, const dsp::AudioSubBuffer& block) {
        return outputFile->Write(start, frames, block);
    };
    auto completion = [outputFile, strings, self, inputFile = job->input](const std::string& failure) {
        // Written onto OUT only when the whole run succeeded; otherwise OUT stays as it was.
        std::string error = failure;
        if (error.empty()) {
            try {
                // A failing commit fills the error text, so it takes the same path as a failed
                // run: discard, then the failed event.
                outputFile->Commit();
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (!error.empty()) outputFile->Discard();
        if (error.empty()) {
            for (const std::string& warning : {outputFile->PeakWarning(), inputFile->NonFiniteWarning()})
                if (!warning.empty()) std::cerr << "warning: " << warning << '\n';
        }
        // Queued after the commit or discard, so a script that reacts to the event finds the
        // output file in its final state.
        QueueResult(self, "AudioFilterProcessor.ProcessingCompleted", "AudioFilterProcessor.ProcessingFailed", strings, error,
                    nullptr);
    };
    StartJob(job, write, completion);
    return true;
}

bool AudioFilterProcessorObject::Compare(ScriptObjectRef input, const WString& audioFilter, const WString& preset,
                                         ScriptObjectRef baseline)
{
    const WString inputPath = PathOf(input), baselinePath = PathOf(baseline);
    const auto baselineFile = OpenForReading(baselinePath);
    if (!baselineFile) Fail("Could not open baseline file '", baselinePath, "'.");
    const auto job = PrepareJob(audioFilter, preset, input);
    // A baseline of another shape can never match; comparing it would report a difference of
    // the frames that happen to overlap.
    if (static_cast<std::size_t>(baselineFile->GetChannelCount()) != job->input->channels ||
        baselineFile->GetSampleRate() != job->input->rate || baselineFile->GetSampleCount() != job->input->frames)
        Fail("Baseline file '", baselinePath, "' does not have the input's channel count, sample rate and length.");
    const std::size_t channels = static_cast<std::size_t>(baselineFile->GetChannelCount());
    // The buffers and the maximum sit behind shared pointers because the closures are copied into
    // std::function objects. All copies then work on one maximum, and the buffers are reused from
    // block to block.
    auto block = std::make_shared<dsp::AudioBuffer>(channels, static_cast<std::size_t>(kOfflineBlockFrames));
    auto scratch = std::make_shared<std::vector<std::uint8_t>>();
    auto maximum = std::make_shared<float>(0.0f);

    const CallStrings strings{inputPath, audioFilter, preset, baselinePath, &kBaselineKey};
    const ScriptObjectRef self(this);
    auto write = [baselineFile, block, scratch, maximum, channels](std::int64_t start, std::int64_t frames,
                                                                   const dsp::AudioSubBuffer& processed) {
        // More processed channels than the baseline has are accepted and the extra ones ignored.
        // Fewer would make the loop below read missing channels, so the block is reported as not
        // handled.
        if (frames > static_cast<std::int64_t>(block->GetNumFrames()) || processed.GetNumChannels() < channels) return false;
        if (!ReadWaveFileSamples(baselineFile, start, frames, *scratch, *block)) return false;
        for (std::size_t c = 0; c < channels; ++c) {
            const float* expected = block->GetChannel(c);
            const float* actual = processed.GetChannel(c);
            for (std::int64_t i = 0; i < frames; ++i) {
                // The result is the largest absolute difference over all channels and frames.
                // Samples 0.5 and 0.25 give 0.25; a later pair -0.1 and 0.1 gives 0.2 and leaves
                // the maximum at 0.25.
                const float d = std::fabs(expected[i] - actual[i]);
                if (*maximum < d) *maximum = d;
            }
        }
        return true;
    };
    auto completion = [strings, self, maximum](const std::string& error) {
        QueueResult(self, "AudioFilterProcessor.ComparisonCompleted", "AudioFilterProcessor.ComparisonFailed", strings, error,
                    maximum);
    };
    StartJob(job, write, completion);
    return true;
}

// Wraps the run so that the completion is called after success, a false result or an exception
// alike, with an empty text for success only. It runs on the executor's thread, not on the
// caller's.
void AudioFilterProcessorObject::StartJob(std::shared_ptr<PreparedJob> prepared, JobWrite write, JobCompletion completion)
{
    auto scope = std::make_shared<JobScope>();
    const bool posted = executor_->CallAsync(
        [self = this, prepared, write, completion, scope] {
            // The mark stays set after the job body ends. The closure is destroyed only then, and
            // if that drops the last reference, the destructor runs on this thread and must
            // recognize it to avoid stopping the executor from within.
            tRunningJobOf = self;
            std::string error;
            try {
                OfflineInputFile& input = *prepared->input;
                const auto read = [&input](std::int64_t position, std::int64_t count, dsp::AudioBuffer& destination) {
                    return input.Read(position, count, destination);
                };
                if (!ProcessAudioFilterOffline(prepared->filter, input.frames, input.channels, read, write))
                    error = "reading, processing or writing the audio failed";
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "the job failed";
            }
            // The scope is told of the failure before the completion queues the event.
            if (!error.empty()) scope->Failed();
            completion(error);
        },
        0);
    // When the executor refuses the job, the completion is not called and no event follows, so the
    // exception is the caller's only notice.
    if (!posted) throw InternalErrorException("the processor's executor does not take jobs");
}

namespace {
const ScriptObjectDefinitionRegistrar kRegistrar(ScriptObjectDefinitionInitiator<AudioFilterProcessorObject>{});
}

}  // namespace zelaudiofilters::scripting
