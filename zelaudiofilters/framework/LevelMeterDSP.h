#pragma once
// Level meter engine for user-interface meters: per channel a decaying peak, a held peak, the
// highest peak, a smoothed RMS, a held RMS, a clip flag and a clip count. Effects own one and
// feed it from Process; the readings leave through GetLevels, called on the processing thread
// (by LevelMeterDSPMessage or the owner's getters). Several independent sets of readings
// (streams) can be kept; Process feeds the selected one.
//
// Threads: Process and GetLevels run on the processing thread and allocate nothing. The
// rebuilding setters (channel count, sample rate, block size) allocate and must not overlap
// Process; owners call them from their own rate, block-size and channel changes.
#include <array>
#include <cstdint>

#include "zelaudiodsp/utility/DataTail.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelcore/allocator.h"

namespace zelaudiofilters {

// One channel's reading. Peak values are amplitudes scaled by the peak scale, RMS values by the
// RMS scale (a full-scale sine reads rms 1.0).
struct LevelMeterData {
    float peak = 0.0f;
    float peakHold = 0.0f;
    float maxPeak = 0.0f;
    float rms = 0.0f;
    float rmsHold = 0.0f;
    bool clipped = false;
    std::uint32_t clipCount = 0;
};

class ZELAUDIOFILTERS_EXPORT LevelMeterDSP {
public:
    // Meter types: which readings GetLevels writes.
    static constexpr unsigned kMeterTypeRMS = 0;
    static constexpr unsigned kMeterTypePeak = 1;
    static constexpr unsigned kMeterTypePeakAndRMS = 2;
    static constexpr unsigned kMeterTypeKSystem = 3;  // all readings, scaled to the K-System offset
    // Sources: the channels as they are, or mid and side in channels 0 and 1.
    static constexpr unsigned kMeterSourceChannels = 0;
    static constexpr unsigned kMeterSourceMidSide = 1;

    static constexpr std::array<float, 3> kKSystemOffsetsDb = {20.0f, 14.0f, 12.0f};  // K-20, K-14, K-12
    static constexpr std::array<float, 7> kRMSTimesMs = {10.0f, 50.0f, 300.0f, 1475.0f, 2650.0f, 3825.0f, 5000.0f};
    static constexpr unsigned kBlockLength = 128;       // hold and decay run once per block
    static constexpr float kClipThreshold = 1.000001f;  // a sample of exactly 1.0 is no clip
    static constexpr float kHoldSeconds = 1.5f;         // held values time out after this

    LevelMeterDSP(int maxBlockSize, float sampleRate, int channelCount, unsigned streamCount);
    ~LevelMeterDSP();
    LevelMeterDSP(const LevelMeterDSP&) = delete;
    LevelMeterDSP& operator=(const LevelMeterDSP&) = delete;

    // Meters frames of the given planes (channelCount of them) into the selected stream. A
    // block larger than the maximum block size is metered in pieces.
    void Process(unsigned frames, float* const* channels);
    // Fills out (exactly channelCount entries) with the stream's readings; false, touching
    // nothing, for a stream out of range, a vector of another size or no news since the last
    // read-out. Fields the meter type leaves out keep what the vector held.
    bool GetLevels(unsigned stream, zel::Vector<LevelMeterData>& out);

    int GetChannelCount() const { return channelCount_; }
    void SetChannelCount(int n);
    void SetSampleRate(float rate);
    float GetSampleRate() const { return sampleRate_; }
    void SetMaxProcessingBlockSize(int n);
    int GetMaxProcessingBlockSize() const { return maxBlockSize_; }
    void SetEnable(bool on);
    bool IsEnabled() const { return enabled_; }
    void SetMeterVisible(bool visible) { meterVisible_ = visible; }
    bool IsMeterVisible() const { return meterVisible_; }
    // Each of these clears the running readings and the highest peaks; an unknown value is
    // ignored.
    void SetType(unsigned type);
    unsigned GetType() const { return type_; }
    void SetSource(unsigned source);
    unsigned GetSource() const { return source_; }
    void SetKSystemScaleType(unsigned index);
    unsigned GetKSystemScaleType() const { return kSystemScaleType_; }
    // Index into kRMSTimesMs; recomputes the smoother and decay factors.
    void SetRMSTime(unsigned index);
    unsigned GetRMSTime() const { return rmsTimeIndex_; }
    void SetProcessStream(unsigned stream);
    unsigned GetProcessStream() const { return processStream_; }
    unsigned GetStreamCount() const { return static_cast<unsigned>(streams_.size()); }
    // Held values time out after this many 128-sample blocks; 0 holds them for ever.
    unsigned GetHoldLength() const { return holdLength_; }

    // Out-of-range streams or channels are ignored.
    void ResetPeak(unsigned stream, unsigned channel);
    void ResetClip(unsigned stream, unsigned channel);
    // Clears the running readings, the highest peaks and the clip flags and counts.
    void ResetState();

private:
    struct StreamState {
        bool newData = true;
        zel::Vector<std::uint32_t> holdCounter;
        zel::Vector<float> peak, heldPeak, maxPeak, rmsPower, rmsHold;
        zel::Vector<std::uint32_t> rmsHoldCounter;
        zel::Vector<bool> clipped;
        zel::Vector<std::uint32_t> clipCount;
    };

    void Reset() { Reset(false); }
    void Reset(bool clearMaxPeak);
    void BuildMidSideBuffer();
    void MarkAllNew();
    void UpdateHoldLength();
    void MeterPiece(StreamState& state, unsigned frames, const float* const* planes);
    void MeterChannel(StreamState& state, std::size_t c, unsigned frames, const float* samples);

    int maxBlockSize_;
    float sampleRate_;
    int channelCount_ = -1;
    zel::Vector<StreamState> streams_;
    unsigned processStream_ = 0;
    dsp::DataTailT<float> midSideBuffer_;
    bool meterVisible_ = false;
    bool enabled_ = true;
    unsigned type_ = kMeterTypePeakAndRMS;
    unsigned kSystemScaleType_ = 1;
    unsigned source_ = kMeterSourceChannels;
    unsigned rmsTimeIndex_ = 2;
    unsigned holdLength_ = 0;
    float rmsCoefficient_ = 1.0f;
    float rmsHoldDecay_ = 0.0f;
    float peakDecay_ = 0.0f;
    float peakScale_ = 1.0f;
    float rmsScale_ = 1.0f;
};

}  // namespace zelaudiofilters
