#pragma once
// The curve wave shaper of the Distortion effect. Two curves of control points on a
// range x range grid (one for positive samples, one for negative samples) become two transfer
// tables through a smoothed spline; every sample is mapped through the table of its sign, or,
// with time smoothing, multiplied by a gain that follows smoothed envelopes. A pair of peak
// meters serves the user interface.
//
// The grid: x is input level, from the decibel range d (x = 0) to 0 dB (x = range); y is output
// level from the top, 0 dB (y = 0) down to d (y = range). With linear scale the steps are
// equal in amplitude instead of in decibels.
//
// Threads: Process, SetTables, the setters, Reset and SetChannelCount run on the processing
// thread (or while it does not process); ComputeTable, the control-point functions, the
// conversions and GetLevels on the main thread. Values read across the two are atomics.
#include <atomic>
#include <cstdint>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::waveshaper {

class ZELAUDIOFILTERS_EXPORT WaveShaper {
public:
    WaveShaper(float sampleRate, int channelCount, unsigned tableSize, unsigned maxPoints, unsigned range);
    WaveShaper(const WaveShaper&) = delete;
    WaveShaper& operator=(const WaveShaper&) = delete;
    ~WaveShaper();

    void SetSampleRate(float sampleRate);
    // Resizes the per-channel smoothing state (allocates: not while processing).
    void SetChannelCount(int channelCount);
    // Clears the smoothing state and the meters.
    void Reset();

    // Shapes the first channel-count planes. A channel flagged silent is not processed; its
    // output plane (when it is not the input plane) is zeroed. outFlags takes inFlags.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags);
    // The same over at most `channels` planes (the planes both sides of the host have).
    void Process(float** in, float** out, int frames, int channels, SilenceFlags inFlags, SilenceFlags& outFlags);

    // Fills the first table-size entries of table from the first n (x, y) pairs. Refuses, and
    // leaves the table untouched, when n < 2, the table is too short, the decibel range is not
    // finite or the curve leaves the grid or does not rise strictly in x. True when filled.
    bool ComputeTable(unsigned n, const float* points, zel::Vector<float>& table, float smoothingPercent,
                      float decibelRange) const;
    // The same on the given scale instead of the current one.
    bool ComputeTable(unsigned n, const float* points, zel::Vector<float>& table, float smoothingPercent,
                      float decibelRange, bool linearScale) const;

    // The smoothing percentages always; each table only when it fits the shaper's own.
    void SetTables(const zel::Vector<float>& positive, float positiveSmoothing, const zel::Vector<float>& negative,
                   float negativeSmoothing);

    // Takes a whole control-point array (4 x max points floats, positive curve first, each curve
    // ended by -1): elements strictly between -1 and 0 become 0, elements above the range become
    // the range. An array of any other size is ignored.
    void SetUserControlPoints(const zel::Vector<float>& points);
    // Each half as its valid pairs, or empty when it fails the control-point test.
    void GetUserControlPoints(zel::Vector<float>& positive, zel::Vector<float>& negative) const;
    const zel::Vector<float>& GetUserControlPointArray() const { return userPoints_; }

    // The control-point test: n >= 2 pairs before the first x below 0 (or NaN) or before max
    // points pairs, the first x exactly 0 and the last exactly the range, x strictly rising,
    // every y within 0 to the range. Answers n, or 0 when the list fails.
    bool CheckControlPoints(const float* points, unsigned& count) const;

    // The control-point array as raw little-endian floats, for preset chunks.
    std::uint32_t GetNumExtraParamBytes() const;
    void GetExtraParamBytes(unsigned count, std::uint8_t* out) const;
    // Splits a block of exactly GetNumExtraParamBytes bytes into its two curves; a half that
    // fails the control-point test becomes the straight line (0, range) (range, 0). A block of
    // another size leaves both outputs untouched and answers false.
    bool GetControlPointsFromExtraParamBytes(unsigned count, const std::uint8_t* bytes, zel::Vector<float>& positive,
                                             zel::Vector<float>& negative) const;

    // The held peaks since the last reading; the hold then restarts from the current
    // follower values.
    void GetLevels(float& up, float& down);
    float GetUpLevel();
    float GetDownLevel();

    void SetPositiveSmoothingPercent(float percent) { positiveSmoothing_.store(percent, std::memory_order_relaxed); }
    void SetNegativeSmoothingPercent(float percent) { negativeSmoothing_.store(percent, std::memory_order_relaxed); }
    void SetTimeSmoothingPercent(float percent) { timeSmoothing_.store(percent, std::memory_order_relaxed); }
    void SetDecibelRange(float decibels) { decibelRange_.store(decibels, std::memory_order_relaxed); }
    void SetLinearScale(bool linear) { linearScale_.store(linear, std::memory_order_relaxed); }
    float GetPositiveSmoothingPercent() const { return positiveSmoothing_.load(std::memory_order_relaxed); }
    float GetNegativeSmoothingPercent() const { return negativeSmoothing_.load(std::memory_order_relaxed); }
    float GetTimeSmoothingPercent() const { return timeSmoothing_.load(std::memory_order_relaxed); }
    float GetDecibelRange() const { return decibelRange_.load(std::memory_order_relaxed); }
    bool GetLinearScale() const { return linearScale_.load(std::memory_order_relaxed); }

    // Grid coordinates and decibels for a decibel range, on the current scale.
    float ConvertXtoDB(float x, float decibelRange) const;
    float ConvertYtoDB(float y, float decibelRange) const;
    float ConvertDBtoX(float decibels, float decibelRange) const;
    float ConvertDBtoY(float decibels, float decibelRange) const;

    int GetChannelCount() const { return channelCount_; }
    unsigned GetTableSize() const { return tableSize_; }
    unsigned GetMaxPoints() const { return maxPoints_; }
    float GetRange() const { return range_; }
    const zel::Vector<float>& GetPositiveTable() const { return positiveTable_; }
    const zel::Vector<float>& GetNegativeTable() const { return negativeTable_; }

    // Table lookup with linear interpolation; the last segment extends beyond the table.
    // A NaN gives NaN; no value outside the table's index range is ever converted to an index.
    float Lookup(const zel::Vector<float>& table, float value) const;

private:
    // Same test with the scale given, for one conversion call.
    float XtoDB(float x, float decibelRange, bool linear) const;
    float LookupRaw(const float* table, float value) const;
    float YtoDB(float y, float decibelRange, bool linear) const;
    void ProcessStatic(const float* in, float* out, std::size_t frames, float decay, float& upEnv, float& downEnv,
                       float& upPeak, float& downPeak) const;
    void ProcessSmoothed(const float* in, float* out, std::size_t frames, std::size_t channel, float k, float decay,
                         float& upEnv, float& downEnv, float& upPeak, float& downPeak);
    static float LevelDecay(float sampleRate);
    void UpdateSmoothedOutputLimit();
    static void RaiseHeld(std::atomic<float>& level, float peak);

    std::atomic<float> sampleRate_;
    int channelCount_;
    unsigned tableSize_;
    unsigned maxPoints_;
    float range_;
    float inverseRange_;
    std::atomic<float> positiveSmoothing_{0.0f};
    std::atomic<float> negativeSmoothing_{0.0f};
    std::atomic<float> timeSmoothing_{0.0f};
    std::atomic<float> decibelRange_{-60.0f};
    std::atomic<bool> linearScale_{false};
    zel::Vector<float> userPoints_;
    zel::Vector<float> positiveTable_;
    zel::Vector<float> negativeTable_;
    // The time-smoothed gain follows envelopes, so at a peak it can ask for more than the curve
    // gives; its output is held within this many times the tables' largest output.
    static constexpr float kSmoothedOvershoot = 2.0f;
    float smoothedOutputLimit_ = 0.0f;
    zel::Vector<float> smoothedSignal_;
    zel::Vector<float> positiveEnvelope_;
    zel::Vector<float> negativeEnvelope_;
    std::atomic<float> upLevel_{0.0f};
    std::atomic<float> downLevel_{0.0f};
    std::atomic<float> upEnvelope_{0.0f};
    std::atomic<float> downEnvelope_{0.0f};
    std::atomic<float> levelDecay_{0.0f};
};

}  // namespace zelaudiofilters::waveshaper
