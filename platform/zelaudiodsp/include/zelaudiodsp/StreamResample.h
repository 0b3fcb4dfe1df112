#pragma once
// Streaming sample-rate conversion of one plane on libsoxr, with the converter's state kept
// across calls. The converter's own delay is taken out: output sample i lies at time
// i / toRate as input sample j lies at j / fromRate, the first output sample at the first
// input sample. The filter holds back the newest samples until later input (or Flush) lets
// them out, so a stream's last GetDelay() samples come out with Flush.
#include <cstddef>
#include <vector>

namespace dsp {

class Resample {
public:
    Resample() = default;
    ~Resample();
    Resample(const Resample&) = delete;
    Resample& operator=(const Resample&) = delete;

    // Steepness of the anti-aliasing filter: below 16 a medium, below 24 a high (20-bit) and
    // from 24 on a very high (28-bit) quality filter; the default is 24.
    void SetFilterOrder(int order);
    // variableRate must be false: a converter of fixed rates is all this class makes, and
    // Initialize refuses a variable one. Rates must be positive and finite.
    void SetSampleRates(double fromRate, double toRate, bool variableRate);
    // Starts a new stream with the rates and order set; false when they are invalid or the
    // converter cannot be made. Equal rates copy.
    bool Initialize();
    bool IsInitialized() const { return soxr_ != nullptr || copy_; }

    // Size of the out buffer Process needs for frames input frames.
    std::size_t GetOutputBufferSize(std::size_t frames) const;
    // Converts frames input samples; answers the samples written to out (at most
    // GetOutputBufferSize(frames)). Without a successful Initialize nothing is written.
    std::size_t Process(const float* in, float* out, std::size_t frames);
    // Ends the stream: writes at most capacity of the held-back samples and answers how many.
    // Process writes nothing more until the next Initialize.
    std::size_t Flush(float* out, std::size_t capacity);
    // Output samples currently held back.
    std::size_t GetDelay() const;

private:
    void Release();
    std::size_t Drain(float* out, std::size_t capacity);

    double from_ = 0.0, to_ = 0.0;
    bool variable_ = false, copy_ = false, ended_ = false;
    int order_ = 24;
    void* soxr_ = nullptr;
    std::vector<float> pending_;  // converted samples that did not fit the caller's buffer
    std::vector<float> scratch_;
};

}  // namespace dsp
