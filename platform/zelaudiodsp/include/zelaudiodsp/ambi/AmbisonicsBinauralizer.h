#pragma once
// First-order ambisonics to binaural stereo through virtual loudspeakers and head-related
// impulse responses.
//
// The field is decoded to eight virtual loudspeakers on the corners of a cube (azimuths +-45
// and +-135 degrees, elevations +-35.26 degrees: a regular layout that carries first order
// exactly) with the basic (mode-matching) decoder, g_s = (sqrt2 W + 3 d_s . (X, Y, Z)) / 8 in
// FuMa terms, which keeps the velocity vector and so the low-frequency interaural cues. Each
// loudspeaker is heard through the impulse pair of its direction in the loaded set (nearest grid
// point). Decoding and the loudspeaker sum are linear, so they are folded at load time into four
// B-format filters per ear (W, X, Y, Z -> L and R); when the set is left-right symmetric the
// ears share W, X and Z filters and Y's differ only in sign, and four filters (mid = W hW + X hX
// + Z hZ, side = Y hY, L = mid + side, R = mid - side) do the work of eight. The filters run on
// the zero-latency partitioned convolution in its matrix form, which transforms each input and
// each ear once per block, so the renderer adds no latency.
//
// Head orientation: yaw, pitch and roll turn the listener's head (positive yaw to the left, as
// the field rotation R = Rz(yaw) Ry(pitch) Rx(roll) turns sources); the field is turned by
// R^T before decoding. A change of orientation glides over 256 samples of the sample clock.
//
// The set's impulses are resampled from their rate (the descriptor's first field in Hz; 0
// means 44.1 kHz, the rate of the CIPIC sets) to the processing rate whenever the rate changes.
// Load, Unload and Reset build on the calling thread (never the processing path); Process only
// tries their lock and writes silence while one of them runs. Without a set the output is silent.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zelaccelerate/alignedbuffer.h"
#include "zelaudiodsp/ambi/AmbisonicsFilterDescriptor.h"
#include "zelaudiodsp/ambi/AmbisonicsPanner.h"
#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"

namespace dsp::ambi {

class AmbisonicsBinauralizer {
public:
    // order: only first order is rendered (higher components are ignored). ordering and
    // normalization describe the input channels: FuMa (W X Y Z) or ACN (W Y Z X); MaxN (W at
    // 1/sqrt2, the FuMa convention), SN3D or N3D.
    AmbisonicsBinauralizer(std::uint64_t sampleRate, std::uint32_t blockSize, int order, ChannelOrdering ordering,
                           Normalization normalization);
    ~AmbisonicsBinauralizer();
    AmbisonicsBinauralizer(const AmbisonicsBinauralizer&) = delete;
    AmbisonicsBinauralizer& operator=(const AmbisonicsBinauralizer&) = delete;

    // Takes the set (left and right indexed [azimuth][elevation][frame]); the data must stay
    // valid until Unload or destruction. False, with no set loaded, for an empty or damaged one.
    bool Load(const AmbisonicsFilterDescriptor& descriptor, float*** left, float*** right);
    void Unload();
    bool IsLoaded() const { return loaded_; }
    // True when the loaded set's folded filters are left-right symmetric (four convolutions).
    bool IsSymmetric() const { return symmetric_; }
    // Taps of the filters at the processing rate (0 without a set).
    std::size_t GetFilterLength() const { return filterLength_; }

    void Reset(std::uint64_t sampleRate, std::uint32_t blockSize);
    // Start of playback: the orientation is taken without a glide and the filters' history
    // is cleared.
    void Resume(const EulerAngle& orientation);
    // The input was skipped as silent: the next block is convolved as if silence preceded it.
    void Restart() { restart_.store(true, std::memory_order_relaxed); }

    // inputs planes of ambisonics in, outputs planes out (ears L, R; one output gets their
    // mean, further outputs silence). Output planes may be the input planes. Missing
    // components are silent. Allocates nothing.
    void Process(const EulerAngle& orientation, int frames, int inputs, int outputs, float** in, float** out);
    int GetSystemDelay() const { return 0; }

private:
    static constexpr std::size_t kRun = 256;    // frames worked at a time
    static constexpr std::size_t kGlide = 256;  // frames an orientation change takes

    void Build();  // the convolvers at the current rate; lock held
    void Silence(int frames, int outputs, float** out);
    void ProcessRun(std::size_t offset, std::size_t n, int inputs, int outputs, float** in, float** out);

    std::mutex lock_;
    std::uint64_t rate_;
    std::uint32_t blockSize_;
    int channelOf_[4];   // input plane of W, X, Y, Z
    float scaleOf_[4];   // to FuMa / MaxN levels

    bool loaded_ = false;
    bool symmetric_ = false;
    unsigned setRate_ = 0;
    // The folded filters at the set's rate: [ear][W, X, Y, Z].
    std::vector<float> folded_[2][4];
    std::size_t filterLength_ = 0;
    // Symmetric: W X Z -> mid in main_, Y -> side in side_. Otherwise W X Y Z -> L R in main_.
    std::unique_ptr<convolution::PartitionConvolutionMatrixNoLock> main_, side_;

    accelerate::AlignedBuffer field_[4];  // the rotated input run
    accelerate::AlignedBuffer left_, right_;

    // Field rotation (R^T), row-major: gliding from from_ to to_, glide_ frames done.
    double from_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double to_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::size_t glide_ = kGlide;
    std::atomic<bool> restart_{false};  // set on the processing thread, also cleared by Resume
};

}  // namespace dsp::ambi
