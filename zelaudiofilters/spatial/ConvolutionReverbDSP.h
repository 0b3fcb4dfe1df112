#pragma once
// The impulse-response reverb engine of the convolution reverbs: stereo (one convolver per
// channel) or surround (every input summed into a two-channel send, routed back to the 5.1
// outputs by channel label).
//
// Threads. Loading (reading, resampling, shaping, building convolvers) runs on the library's
// shared executor under the engine's recursive mutex; Reset and SetChannelLayout take that
// mutex with a blocking wait on the owner's thread; Process only tries it and plays the dry
// share of the mix while it is busy, while a reload is pending or after a failed load. The
// settings are atomics written by the owner's threads and read by processing and loading; a
// setter that changes the impulse marks a reload pending, which makes a running load give up
// at its next check point and start again with the new values. A request made where posting is
// not allowed (the processing thread: automation, program messages, a block that finds a
// request pending) raises a flag that the engines' load poller thread turns into a post within
// about a millisecond, so a reload starts by itself without allocating or blocking there.
//
// Layouts: the surround routing knows the 5.1 positions L, R, C, LFE, Ls, Rs; side surrounds
// take the surround positions and the channels left and right of centre the front ones.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "zelaccelerate/alignedbuffer.h"
#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"
#include "zelaudiodsp/utility/DataTail.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"
#include "zelcore/threads.h"

namespace zelaudiofilters::convolutionreverb {

// Built-in impulse files of the impulse directory, by impulse index.
inline constexpr std::size_t kImpulseTableSize = 17;
extern ZELAUDIOFILTERS_EXPORT const std::array<const wchar_t*, kImpulseTableSize> kConvolutionReverbImpulseFiles;
extern ZELAUDIOFILTERS_EXPORT const std::array<const wchar_t*, kImpulseTableSize> kSurroundReverbImpulseFiles;

class ZELAUDIOFILTERS_EXPORT ConvolutionReverbDSP : public std::enable_shared_from_this<ConvolutionReverbDSP> {
public:
    static constexpr std::uint32_t kMaxFrames = 8192;        // per processing piece
    static constexpr std::size_t kMaxPathUnits = 4096;       // UTF-16 units of a custom path
    static constexpr std::size_t kMaxChannels = 8;           // planes the engine processes
    static constexpr std::uint64_t kMaxImpulseBytes = 30000000;
    using ImpulseChannels = std::vector<std::vector<float>>;

    // The engine with default settings and its first load posted. With loadOnFirstReset the
    // engine posts no load before its first Reset, which loads whatever is pending then: an
    // owner that starts suspended and is configured (rate, layout, impulse) before its first
    // Resume loads once, the impulse it was given, instead of every step on the way.
    static std::shared_ptr<ConvolutionReverbDSP> Create(bool surround, float sampleRate, const ChannelLayout& layout,
                                                        bool loadOnFirstReset = false);
    virtual ~ConvolutionReverbDSP();
    ConvolutionReverbDSP(const ConvolutionReverbDSP&) = delete;
    ConvolutionReverbDSP& operator=(const ConvolutionReverbDSP&) = delete;

    static ImpulseResponseAudioFilterBase::FileFormats GetFileFormats();
    // Copies the last load's error text; true when there is one.
    bool HasLoadError(WString& text) const;

    float GetCenterInputGain() const { return centerInputGain_.load(std::memory_order_relaxed); }
    float GetLFEInputGain() const { return lfeInputGain_.load(std::memory_order_relaxed); }
    float GetRoomSize() const { return roomSize_.load(std::memory_order_relaxed); }
    float GetDampingLF() const { return dampingLF_.load(std::memory_order_relaxed); }
    float GetDampingHF() const { return dampingHF_.load(std::memory_order_relaxed); }
    float GetPreDelay() const { return preDelay_.load(std::memory_order_relaxed); }
    float GetFrontWidth() const { return frontWidth_.load(std::memory_order_relaxed); }
    float GetSurroundWidth() const { return surroundWidth_.load(std::memory_order_relaxed); }
    float GetCenterWetLevel() const { return centerWetLevel_.load(std::memory_order_relaxed); }
    float GetLeftRightBalance() const { return leftRightBalance_.load(std::memory_order_relaxed); }
    float GetFrontBackBalance() const { return frontBackBalance_.load(std::memory_order_relaxed); }
    float GetMix() const { return mix_.load(std::memory_order_relaxed); }
    float GetGain() const { return gain_.load(std::memory_order_relaxed); }
    std::uint32_t GetImpulse() const { return impulse_.load(std::memory_order_relaxed); }
    float GetSampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    ChannelLayout GetChannelLayout() const;
    // Channels the engine processes: the layout's, at most kMaxChannels.
    std::size_t GetChannelCount() const { return ChannelCount(); }
    float GetNormalizationGain() const { return normalizationGain_.load(std::memory_order_relaxed); }
    // The custom path as stored (up to its first zero unit).
    WString GetCustomImpulsePath() const;
    bool IsReloadPending() const { return reloadPending_.load(std::memory_order_acquire); }

    // Zero the caller's vector, then copy one reading per layout channel into its front (the
    // vector must hold at least that many).
    void GetInputLevels(std::vector<float>& levels) const;
    void GetOutputLevels(std::vector<float>& levels) const;

    // Setters of plain values. The ones that change the impulse (room size, dampings,
    // pre-delay, widths, impulse, sample rate) request a reload when the value changes.
    void SetCenterInputGain(float percent);
    void SetLFEInputGain(float percent);
    void SetRoomSize(float percent);
    void SetDampingLF(float percent);
    void SetDampingHF(float percent);
    void SetPreDelay(float ms);
    void SetFrontWidth(float percent);
    void SetSurroundWidth(float percent);
    void SetCenterWetLevel(float percent);
    void SetLeftRightBalance(float balance);
    void SetFrontBackBalance(float balance);
    void SetMix(float percent);
    void SetGain(float dB);
    void SetImpulse(std::uint32_t index);
    void SetSampleRate(float rate);

    // Marks a reload pending and, unless updates are held, has the load posted to the shared
    // executor: at once on the main thread (when the mutex is free), else by the engines' load
    // poller within a millisecond or so.
    void QueueImpulseUpdate();
    // Posts a pending request (not while held, or while the mutex is busy: the running load
    // picks it up).
    void PostPendingLoad();
    // The posted task: loads while a reload is pending and the engine is not aborted.
    void RunImpulseThread();
    // Loads, shapes and installs the impulse. Only with the mutex held.
    void LoadImpulse();
    // Runs a pending load on the calling thread, then clears every convolver's history.
    void Reset();
    void SetChannelLayout(const ChannelLayout& layout);
    // Stores the path (ignored beyond 4096 UTF-16 units); reloads when the custom impulse is
    // selected and the path changed.
    void SetCustomImpulsePath(const WString& path);
    // While held, reload requests are only remembered; releasing the hold hands a remembered
    // one to the load poller.
    void SetUpdatesHeld(bool held);
    // Stops background loading for good (the owner's destructor).
    void Abort();

    // The loader's size test: FileEmpty for 0 frames, FileTooLarge beyond 30000000 bytes of
    // 32-bit samples. True when the impulse may be read.
    static bool CheckImpulseSize(const WString& path, std::uint32_t channels, std::uint32_t frames, WString& error);

    // Turns the mapped and resampled impulse (channels planes of frames samples) into
    // convolver taps: room-length window, pair widths, band damping, pre-delay, and the
    // normalisation gain of the wet signal. Returns early, leaving the gain, when reloadPending
    // is found set between stages.
    static void ShapeImpulse(bool surround, std::uint32_t channels, float sampleRate, std::uint32_t frames,
                             const float* const* input, ImpulseChannels& output, const std::vector<std::uint32_t>& pairs,
                             float roomLength, float dampingLF, float dampingHF, float preDelayMs, float frontWidth,
                             float surroundWidth, float& normalizationGain, const std::atomic<bool>& reloadPending);
    // The decay envelope of one band for a damping factor x (0.7 flat).
    static void MakeDampingEnvelope(std::vector<float>& envelope, float x);
    // Its second half alone, the part the shaping uses: tail[i] = envelope[n / 2 + i] of an
    // envelope of n points, computed without the first half.
    static void MakeDampingEnvelopeTail(std::vector<float>& tail, std::size_t n, float x);

    // Processing thread only; frames beyond 8192 go in pieces. kMaxChannels planes on each
    // side (the layout's channels first); in and out may be the same planes.
    void Process(const float* const* in, float* const* out, std::uint32_t frames, SilenceFlags inFlags,
                 SilenceFlags& outFlags);
    // The dry path alone: input x gain x dry level.
    void ProcessDry(const float* const* in, float* const* out, std::uint32_t frames, SilenceFlags inFlags,
                    SilenceFlags& outFlags);

protected:
    ConvolutionReverbDSP(bool surround, float sampleRate, const ChannelLayout& layout);

private:
    struct LoadPoller;

    // Asks the load poller to post a pending load: one atomic store, so processing may call it.
    void RequestPost() { postRequested_.store(true, std::memory_order_release); }
    void ProcessPiece(const float* const* in, float* const* out, std::uint32_t frames, SilenceFlags inFlags,
                      SilenceFlags& outFlags);
    void PostLoad();
    void SetLoadError(const WString& text);
    void ClearLoadError();
    bool LoadAbandoned() const;
    bool LockWanted(zel::threads::RecursiveMutex& mutex, const char* name) const;
    bool StoreIfChanged(std::atomic<float>& field, float value);
    bool ReadImpulseFile(const zel::filesupport::File& file, std::uint32_t& channels, std::uint32_t& frames,
                         float& fileRate, std::vector<std::vector<float>>& planes);
    std::size_t ChannelCount() const { return channelCount_.load(std::memory_order_acquire); }

    const bool surround_;
    std::atomic<float> sampleRate_;
    ChannelLayout layout_;                     // guarded by mutex_
    // The 5.1 position of each channel's label; guarded by mutex_, read by processing under it.
    std::array<std::uint32_t, kMaxChannels> labels_{};
    std::atomic<std::size_t> channelCount_{0};          // layout channels, at most kMaxChannels
    std::atomic<bool> constructing_{true};
    std::atomic<bool> aborted_{false};

    std::atomic<float> centerInputGain_{100.0f}, lfeInputGain_{0.0f}, roomSize_{100.0f}, dampingLF_{70.0f},
        dampingHF_{73.0f}, preDelay_{0.0f}, frontWidth_{100.0f}, surroundWidth_{100.0f}, centerWetLevel_{50.0f},
        leftRightBalance_{0.0f}, frontBackBalance_{0.0f}, mix_{100.0f}, gain_{-3.0f};
    std::atomic<float> dryLevel_{0.0f}, wetLevel_{100.0f}, linearGain_, roomFactor_{0.8f}, dampingLFFactor_{0.7f},
        dampingHFFactor_{0.73f}, frontWidthFactor_{1.0f}, surroundWidthFactor_{1.0f}, leftRightFactor_{0.5f},
        frontBackFactor_{0.5f};
    std::atomic<std::uint32_t> impulse_{0};
    // The custom path: 4096 units and a terminating zero, written by the owner's threads and
    // read by loads (a load that reads it while it changes is abandoned by the reload the
    // change requests).
    std::array<std::atomic<char16_t>, kMaxPathUnits + 1> customPath_{};
    std::atomic<float> normalizationGain_{1.0f};

    accelerate::AlignedBuffer scratch_;
    dsp::DataTail send_, wetBus_;
    std::vector<std::unique_ptr<dsp::convolution::PartitionConvolutionNoLock>> convolvers_;  // guarded by mutex_
    std::array<std::size_t, kMaxChannels> quietFrames_{};  // silent input frames since the last sound
    std::array<bool, kMaxChannels> quietCleared_{};        // the convolver was cleared in this silence
    std::array<std::atomic<float>, kMaxChannels> inputLevels_{}, outputLevels_{};

    mutable zel::threads::RecursiveMutex mutex_;
    zel::threads::RecursiveMutex loaderMutex_;  // serialises loads; always taken before mutex_
    mutable std::atomic<int> lockWanted_{0};    // blocking waits for mutex_ under way
    std::atomic<bool> updatesHeld_{false};
    std::atomic<bool> reloadPending_{true};
    std::atomic<bool> loadQueued_{false};  // a posted load has not started yet
    std::atomic<bool> postRequested_{false};  // for the load poller: post a pending load
    std::atomic<bool> postsDeferred_{false};  // until the first Reset, requests are only remembered
    bool convolversFresh_ = false;            // guarded by mutex_: built by the last load, never run
    mutable std::mutex errorMutex_;        // guards loadError_ for readers off the load
    WString loadError_;
    std::atomic<bool> hasLoadError_{false};
};

}  // namespace zelaudiofilters::convolutionreverb
