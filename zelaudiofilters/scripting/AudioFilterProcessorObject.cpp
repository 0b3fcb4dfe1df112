#include "zelaudiofilters/scripting/AudioFilterProcessorObject.h"

#include <cmath>
#include <thread>

#include "zelaudiofile/VisitWaveFileSamples.h"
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

[[noreturn]] void Fail(const std::string& head, const WString& name, const std::string& tail)
{
    throw ParameterErrorException(head + Narrow(name) + tail);
}

WString PathOf(const ScriptObjectRef& object)
{
    const auto* file = dynamic_cast<const WaveFileObject*>(object.get());
    if (!file) throw IllegalParameterTypeException("a WaveFile object was expected");
    return file->GetFilePath();
}

std::shared_ptr<WaveFile> OpenForReading(const WString& path)
{
    WaveFile::OpenStatus status;
    return std::shared_ptr<WaveFile>(WaveFile::Open(path, &status, false).release());
}

// What the events of one call carry.
struct CallStrings {
    WString input, audioFilter, preset, file;
    const std::string* fileKey;
};

// Queues the completion or failure event of a call for the processor object.
void QueueResult(const ScriptObjectRef& target, const std::string& completed, const std::string& failed,
                 const CallStrings& strings, const std::string& error, const std::shared_ptr<float>& difference)
{
    QueueEvent(target, "Event", error.empty() ? completed : failed, [strings, error, difference](ScriptObject& event) {
        auto* generic = dynamic_cast<GenericEventObject*>(&event);
        if (!generic) return;
        zel::PropList properties;
        properties.SetValue(kInputKey, strings.input);
        properties.SetValue(kAudioFilterKey, strings.audioFilter);
        properties.SetValue(kPresetKey, strings.preset);
        properties.SetValue(*strings.fileKey, strings.file);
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
    const WString id = FindAudioFilterIDByName(name);
    if (id.empty()) return nullptr;
    return zelaudiofilterhost::AudioFilterFactory::GetInstance().CreateAudioFilter(id);
}

std::shared_ptr<AudioFilter> CreateAudioFilterForWaveFile(const WString& name, WaveFile& file)
{
    auto filter = CreateAudioFilterByName(name);
    if (!filter) return nullptr;
    filter->SetBlockSize(kOfflineBlockFrames);
    filter->SetSampleRate(static_cast<float>(file.GetSampleRate()));
    BusList buses;
    buses.emplace_back(L"", zelmediatypes::CreateMultichannelLayoutWithDefaultLabels(static_cast<std::size_t>(file.GetChannelCount())),
                       AudioBusDescription::kMain);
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
    const auto filter = CreateAudioFilterByName(audioFilter);
    if (!filter) Fail("Audio filter '", audioFilter, "' not found.");
    std::vector<WString> names;
    for (int i = 0; i < filter->GetNumFactoryPresets(); ++i) names.push_back(filter->GetFactoryPresetName(i));
    return names;
}

bool AudioFilterProcessorObject::Process(ScriptObjectRef input, const WString& audioFilter, const WString& preset,
                                         ScriptObjectRef output)
{
    const WString inputPath = PathOf(input), outputPath = PathOf(output);
    const auto inputFile = OpenForReading(inputPath);
    if (!inputFile) Fail("Could not open input file '", inputPath, "'.");
    // Writing over the input would destroy what the job is about to read.
    if (IsSameFile(inputPath, outputPath)) Fail("Output file '", outputPath, "' is the input file.");
    const auto outputFile = CreateOutputWaveFile(outputPath, inputFile.get());
    if (!outputFile) Fail("Could not open output file '", outputPath, "'.");
    auto scratch = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(kOfflineBlockFrames) * static_cast<std::size_t>(outputFile->GetChannelCount()) * 4u, 0);

    const CallStrings strings{inputPath, audioFilter, preset, outputPath, &kOutputKey};
    const ScriptObjectRef self(this);
    auto write = [outputFile, scratch](std::int64_t start, std::int64_t frames, const dsp::AudioSubBuffer& block) {
        return WriteWaveFileSamples(outputFile, start, frames, *scratch, block);
    };
    auto completion = [outputFile, strings, self](const std::string& error) {
        const bool closed = outputFile->CloseDataChunk();
        QueueResult(self, "AudioFilterProcessor.ProcessingCompleted", "AudioFilterProcessor.ProcessingFailed", strings,
                    error.empty() && !closed ? "the output file could not be completed" : error, nullptr);
    };
    StartJob(audioFilter, preset, input, write, completion);
    return true;
}

bool AudioFilterProcessorObject::Compare(ScriptObjectRef input, const WString& audioFilter, const WString& preset,
                                         ScriptObjectRef baseline)
{
    const WString inputPath = PathOf(input), baselinePath = PathOf(baseline);
    const auto baselineFile = OpenForReading(baselinePath);
    if (!baselineFile) Fail("Could not open baseline file '", baselinePath, "'.");
    // A baseline of another shape can never match; comparing it would report a difference of
    // the frames that happen to overlap.
    if (const auto inputFile = OpenForReading(inputPath)) {
        if (baselineFile->GetChannelCount() != inputFile->GetChannelCount() ||
            baselineFile->GetSampleRate() != inputFile->GetSampleRate() ||
            baselineFile->GetSampleCount() != inputFile->GetSampleCount())
            Fail("Baseline file '", baselinePath, "' does not have the input's channel count, sample rate and length.");
    }
    const std::size_t channels = static_cast<std::size_t>(baselineFile->GetChannelCount());
    auto block = std::make_shared<dsp::AudioBuffer>(channels, static_cast<std::size_t>(kOfflineBlockFrames));
    auto scratch = std::make_shared<std::vector<std::uint8_t>>();
    auto maximum = std::make_shared<float>(0.0f);

    const CallStrings strings{inputPath, audioFilter, preset, baselinePath, &kBaselineKey};
    const ScriptObjectRef self(this);
    auto write = [baselineFile, block, scratch, maximum, channels](std::int64_t start, std::int64_t frames,
                                                                   const dsp::AudioSubBuffer& processed) {
        if (frames > static_cast<std::int64_t>(block->GetNumFrames()) || processed.GetNumChannels() < channels) return false;
        if (!ReadWaveFileSamples(baselineFile, start, frames, *scratch, *block)) return false;
        for (std::size_t c = 0; c < channels; ++c) {
            const float* expected = block->GetChannel(c);
            const float* actual = processed.GetChannel(c);
            for (std::int64_t i = 0; i < frames; ++i) {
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
    StartJob(audioFilter, preset, input, write, completion);
    return true;
}

void AudioFilterProcessorObject::StartJob(const WString& audioFilter, const WString& preset, ScriptObjectRef input,
                                          JobWrite write, JobCompletion completion)
{
    const WString inputPath = PathOf(input);
    const auto inputFile = OpenForReading(inputPath);
    if (!inputFile) Fail("Could not open input file '", inputPath, "'.");
    const auto filter = CreateAudioFilterForWaveFile(audioFilter, *inputFile);
    if (!filter) Fail("Audio filter '", audioFilter, "' not found.");
    int index = -1;
    for (int i = 0; i < filter->GetNumFactoryPresets() && index < 0; ++i)
        if (filter->GetFactoryPresetName(i) == preset) index = i;
    // An empty name that no preset carries leaves the effect at its defaults, so effects without
    // factory presets can be run too.
    if (index < 0 && !preset.empty()) Fail("Preset '", preset, "' not found.");
    if (index >= 0) filter->SetFactoryPreset(index);

    auto job = std::make_shared<JobScope>();
    const bool posted = executor_->CallAsync(
        [self = this, filter, inputFile, write, completion, job] {
            tRunningJobOf = self;
            std::string error;
            try {
                const auto channels = static_cast<std::size_t>(inputFile->GetChannelCount());
                std::vector<std::uint8_t> scratch;
                const auto read = [&](std::int64_t position, std::int64_t count, dsp::AudioBuffer& destination) {
                    return ReadWaveFileSamples(inputFile, position, count, scratch, destination);
                };
                if (!ProcessAudioFilterOffline(filter, inputFile->GetSampleCount(), channels, read, write))
                    error = "reading, processing or writing the audio failed";
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "the job failed";
            }
            if (!error.empty()) job->Failed();
            completion(error);
        },
        0);
    if (!posted) throw InternalErrorException("the processor's executor does not take jobs");
}

namespace {
const ScriptObjectDefinitionRegistrar kRegistrar(ScriptObjectDefinitionInitiator<AudioFilterProcessorObject>{});
}

}  // namespace zelaudiofilters::scripting
