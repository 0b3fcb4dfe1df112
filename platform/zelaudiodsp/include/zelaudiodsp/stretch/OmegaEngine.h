#pragma once
// A pull-driven rate-conversion engine: its caller asks how many input frames the next block
// of output needs, supplies exactly those, and receives the block. Behind it a libsoxr
// streaming converter per stream (planar channels, state kept across calls) whose delay is
// taken out, so output frame i lies at time i / outputRate as input frame j lies at
// j / inputRate. Once the stated total input has been supplied the converter is flushed; output
// asked for beyond what that input makes is silence. Time stretching is not offered: the ratio
// of the configuration must be 1.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp::stretch::omega {

struct OmegaOptions {
    bool highQuality = true;   // very high quality filter; otherwise a high (20-bit) one
    float filterOrder = 37.0f; // below 24 the high quality filter is used whatever highQuality says
    float timeRatio = 1.0f;    // output duration / input duration; only 1 is supported
};

class OmegaEngine {
public:
    // Answers 0 and sets *engine on success; a negative code (and *engine null) for a rate that is
    // not positive and finite, channels outside 1 .. 64 or a maximum block below 1. The ratio and
    // pitch ranges bound later configurations.
    static int Create(OmegaEngine** engine, double inputRate, int channels, int maxOutputFrames, double startOffset,
                      double minRatio, double maxRatio, double minPitch, double maxPitch);
    static void Destroy(OmegaEngine* engine);

    // Output rate, options and the total input frames of the stream (0: unbounded, never
    // flushed). Starts a new stream. 0 on success, negative when refused.
    int Configure(double outputRate, const OmegaOptions& options, std::uint32_t totalInputFrames);
    // The input buffer a caller needs for blocks of outFrames output frames at the ratio.
    int GetInputBufferSize(int outFrames, double ratio) const;
    // The most output frames one Convert delivers.
    int GetMaxOutputCount() const { return maxOutput_; }
    // Input frames to supply for outFrames (at most GetMaxOutputCount) output frames; 0 when what
    // is held suffices or the stated total input has all been supplied.
    int GetInputNeeded(int outFrames) const;
    // Takes inFrames frames of each input plane and writes up to outFrames frames to each output
    // plane; answers the frames written: outFrames unless the input supplied so far cannot make
    // them yet (the rest follows from later input). flags is reserved (0).
    int Convert(const float* const* in, int inFrames, float* const* out, int outFrames, int flags);
    // keepConfiguration 0 drops the converter and what it holds; otherwise the stream restarts
    // with the same configuration.
    void Reset(int keepConfiguration);

private:
    OmegaEngine() = default;
    ~OmegaEngine();
    void ReleaseConverter();
    void Push(const float* const* in, std::size_t frames);
    void Finish();

    double inRate_ = 0.0, outRate_ = 0.0, minRatio_ = 1.0, maxRatio_ = 1.0;
    int channels_ = 1, maxOutput_ = 0;
    OmegaOptions options_;
    std::uint64_t totalInput_ = 0, supplied_ = 0;
    bool configured_ = false, finished_ = false;
    void* soxr_ = nullptr;
    std::vector<std::vector<float>> fifo_;  // converted frames per channel, not yet handed out
    std::vector<std::vector<float>> scratch_;
    std::vector<float*> scratchPlanes_;
    std::vector<const float*> inPlanes_;
};

}  // namespace dsp::stretch::omega
