#pragma once
// A stereo test effect: its output is its input delayed by a settable latency, or, with an
// input file bound, that file's samples; independently it can record its input into a 32-bit
// float wave file. Files and latency change only while the host has it suspended, which is
// the whole synchronisation with Process. It announces construction, destruction, suspension
// and resumption as script events.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofile/WaveFile.h"
#include "zelaudiofilterhost/DelayLine.h"
#include "zelaudiofilterhost/IVirtualAudioFilterSupport.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"
#include "zelaudiofilters/scripting/OfflineFiles.h"

namespace zelaudiofilters {

extern const WString kVirtualAudioFilterName;
extern const WString kVirtualAudioFilterID;

class ZELAUDIOFILTERS_EXPORT VirtualAudioFilter : public MultiChannelAudioFilterBase,
                                                  public zelaudiofilterhost::IVirtualAudioFilterSupport {
public:
    VirtualAudioFilter();
    ~VirtualAudioFilter() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetInitialDelay() override { return static_cast<int>(latency_.load(std::memory_order_relaxed)); }

    bool IsSupported() const override { return true; }
    // An existing WAVE file with as many channels as the main output bus, other than the
    // recording; anything else is refused and leaves no input bound.
    bool SetInputFile(const WString& path) override;
    bool ResetInputFile() override;
    // Starts a 32-bit float WAVE recording at the filter's sample rate (completing an earlier
    // one first). The audio goes to a temporary file beside path, which replaces path only when
    // the recording is completed: an existing file stays as it was until then. False, with the
    // reason in GetOutputFileError, when no sample rate is known yet, the path is the bound
    // input, its folder does not exist or the file cannot be created.
    bool SetOutputFile(const WString& path) override;
    // Completes the recording (a valid file also when nothing was recorded); true also when
    // none was bound.
    bool ResetOutputFile() override;
    // Why the last SetOutputFile or completion failed ("" when it did not).
    const std::string& GetOutputFileError() const { return outputError_; }
    int GetInitialDelay() const override { return static_cast<int>(latency_.load(std::memory_order_relaxed)); }
    bool SetLatency(std::uint32_t frames) override;

private:
    struct FileRecord {
        std::shared_ptr<zelaudiofile::WaveFile> file;
        WString path;
        std::int64_t position = 0;
        std::vector<std::uint8_t> scratch;
    };
    const AudioBusDescription* MainBus(bool output) const;
    void UpdateDelayLine();
    void WriteSamplesToOutputFile(float** in, std::size_t offset, std::size_t frames);
    void CopySamplesFromInputFile(float** out, std::size_t offset, std::size_t frames);
    bool CloseOutputFile();

    FileRecord input_;
    std::shared_ptr<scripting::OfflineOutputFile> recording_;
    WString recordingPath_;
    std::size_t recordedChannels_ = 0;
    std::int64_t recorded_ = 0;
    std::string outputError_;
    std::uint32_t outputChannels_ = 2;
    std::atomic<std::uint32_t> latency_{0};
    std::shared_ptr<zelaudiofilterhost::DelayLine> line_;
    dsp::AudioBuffer block_;  // one block of a file's channels, sized at Resume
};

}  // namespace zelaudiofilters
