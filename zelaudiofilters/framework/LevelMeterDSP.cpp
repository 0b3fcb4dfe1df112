/*
 * Measures peak, held peak, RMS and clipping for each channel of several streams. Process selects
 * the current stream, can turn the first two channels into mid and side, and passes each plane to
 * MeterChannel, which updates the stored state in 128-sample blocks. Peaks are stored as
 * amplitudes and RMS as power, both unscaled; GetLevels applies the scales that Reset computed.
 * Most setters therefore end in Reset, which also clears the running levels. A flag in each stream
 * tells GetLevels whether there is anything new to report.
 */
#include "zelaudiofilters/framework/LevelMeterDSP.h"

#include <algorithm>
#include <cmath>

#include "zelaudiodsp/AudioProcessor.h"

namespace zelaudiofilters {

namespace {

// About -240 dB; the power floor is its square, so both cut at the same level. Decaying values
// drop to zero there instead of shrinking into denormals.
constexpr float kAmplitudeFloor = 1e-12f;
constexpr float kPowerFloor = 1e-24f;
// Amplitudes are limited here so that an infinite sample counts as a clip and peaks far above
// full scale, but leaves every reading finite and decaying.
constexpr float kAmplitudeLimit = 1e18f;

// The part of a block larger than the mid/side buffer that one pass meters: whole 128-sample
// blocks, so that cutting a block into pieces changes nothing.
unsigned PieceLength(int maxBlockSize)
{
    const unsigned block = LevelMeterDSP::kBlockLength;
    const unsigned size = maxBlockSize > 0 ? static_cast<unsigned>(maxBlockSize) : 0;
    // A size of 1000 gives 896, seven whole blocks; 100, zero or a negative size gives 128.
    return std::max(block, size / block * block);
}

}  // namespace

LevelMeterDSP::LevelMeterDSP(int maxBlockSize, float sampleRate, int channelCount, unsigned streamCount)
    : maxBlockSize_(maxBlockSize), sampleRate_(sampleRate), streams_(streamCount)
{
    UpdateHoldLength();
    SetChannelCount(channelCount);
    // SetChannelCount returns early when the count equals the member's initial value, so
    // coefficients and scales are set here as well.
    SetRMSTime(2);
    Reset(false);
}

LevelMeterDSP::~LevelMeterDSP() = default;

void LevelMeterDSP::SetChannelCount(int n)
{
    n = std::max(n, 0);
    if (n == channelCount_) return;
    channelCount_ = n;
    const auto count = static_cast<std::size_t>(n);
    for (StreamState& state : streams_) {
        state.newData = true;
        // Channels that remain keep their maximum peak and clip state, since Reset(false) touches
        // neither; added ones start at zero. Process indexes these vectors, so it must not run
        // during the resize.
        state.holdCounter.resize(count, 0);
        state.peak.resize(count, 0.0f);
        state.heldPeak.resize(count, 0.0f);
        state.maxPeak.resize(count, 0.0f);
        state.rmsPower.resize(count, 0.0f);
        state.rmsHold.resize(count, 0.0f);
        state.rmsHoldCounter.resize(count, 0);
        state.clipped.resize(count, false);
        state.clipCount.resize(count, 0);
    }
    BuildMidSideBuffer();
    // Selects time index 2 again whatever was chosen before, as do changes of rate and block size;
    // a caller wanting another time must set it afterwards.
    SetRMSTime(2);
    Reset(false);
}

void LevelMeterDSP::SetSampleRate(float rate)
{
    if (rate == sampleRate_) return;
    sampleRate_ = rate;
    MarkAllNew();
    UpdateHoldLength();
    SetRMSTime(2);
    Reset(false);
}

void LevelMeterDSP::SetMaxProcessingBlockSize(int n)
{
    if (n == maxBlockSize_) return;
    maxBlockSize_ = n;
    MarkAllNew();
    BuildMidSideBuffer();
    SetRMSTime(2);
    Reset(false);
}

void LevelMeterDSP::SetEnable(bool on)
{
    enabled_ = on;
    // Switching off clears the running levels but keeps maximum peaks and clips.
    if (!on) Reset(false);
}

void LevelMeterDSP::SetType(unsigned type)
{
    if (type > kMeterTypeKSystem) return;
    type_ = type;
    // Besides clearing the old levels, this recomputes the scales, which depend on the type.
    Reset(true);
}

void LevelMeterDSP::SetSource(unsigned source)
{
    if (source > kMeterSourceMidSide) return;
    source_ = source;
    Reset(true);
}

void LevelMeterDSP::SetKSystemScaleType(unsigned index)
{
    if (index >= kKSystemOffsetsDb.size()) return;
    kSystemScaleType_ = index;
    Reset(true);
}

void LevelMeterDSP::SetRMSTime(unsigned index)
{
    if (index >= kRMSTimesMs.size()) return;
    rmsTimeIndex_ = index;
    const float a = dsp::AudioProcessor::TimeToIirA(kRMSTimesMs[index] * 0.5f * 0.001f, sampleRate_);
    rmsCoefficient_ = a;
    // The share of power left after one sample; raised to the block length it gives the decay over
    // a block. Amplitude is the root of power, so peaks use the square root and fall at the same
    // rate in dB. With a = 0.001, power keeps about 0.880 per block and amplitude 0.938.
    const double keep = 1.0 - static_cast<double>(a);
    rmsHoldDecay_ = static_cast<float>(std::pow(keep, kBlockLength));
    peakDecay_ = static_cast<float>(std::pow(std::sqrt(keep), kBlockLength));
}

void LevelMeterDSP::SetProcessStream(unsigned stream)
{
    if (stream < streams_.size()) processStream_ = stream;
}

void LevelMeterDSP::ResetPeak(unsigned stream, unsigned channel)
{
    if (stream >= streams_.size() || channel >= static_cast<unsigned>(channelCount_)) return;
    StreamState& state = streams_[stream];
    // The running peak is not cleared, so the next block with peak metering raises the hold again
    // from there.
    state.heldPeak[channel] = 0.0f;
    state.maxPeak[channel] = 0.0f;
    state.rmsHold[channel] = 0.0f;
    state.newData = true;
}

void LevelMeterDSP::ResetClip(unsigned stream, unsigned channel)
{
    if (stream >= streams_.size() || channel >= static_cast<unsigned>(channelCount_)) return;
    StreamState& state = streams_[stream];
    state.clipped[channel] = false;
    state.clipCount[channel] = 0;
    state.newData = true;
}

void LevelMeterDSP::ResetState()
{
    // Reset leaves clip flags and counts alone, so they are cleared separately below.
    Reset(true);
    for (StreamState& state : streams_) {
        std::fill(state.clipped.begin(), state.clipped.end(), false);
        std::fill(state.clipCount.begin(), state.clipCount.end(), 0u);
        state.newData = true;
    }
}

void LevelMeterDSP::Reset(bool clearMaxPeak)
{
    const float offset = type_ == kMeterTypeKSystem ? kKSystemOffsetsDb[kSystemScaleType_] : 0.0f;
    // The factor is ln(10)/20, which turns dB into a natural exponent: 20 dB gives a scale of 10.
    peakScale_ = std::exp(offset * 0.115129255f);
    // The root of two makes a full-scale sine, whose power is 0.5, read 1.0 before any offset.
    rmsScale_ = std::sqrt(2.0f) * peakScale_;
    for (StreamState& state : streams_) {
        std::fill(state.rmsPower.begin(), state.rmsPower.end(), 0.0f);
        std::fill(state.peak.begin(), state.peak.end(), 0.0f);
        std::fill(state.heldPeak.begin(), state.heldPeak.end(), 0.0f);
        std::fill(state.holdCounter.begin(), state.holdCounter.end(), 0u);
        std::fill(state.rmsHold.begin(), state.rmsHold.end(), 0.0f);
        std::fill(state.rmsHoldCounter.begin(), state.rmsHoldCounter.end(), 0u);
        if (clearMaxPeak) std::fill(state.maxPeak.begin(), state.maxPeak.end(), 0.0f);
    }
}

void LevelMeterDSP::BuildMidSideBuffer()
{
    // MeterPiece walks channelCount_ planes, so the buffer needs that many although only two are
    // filled. The length matches the pieces Process writes. A rate that is NaN or outside the int
    // range is passed as 0, because casting it would be undefined.
    midSideBuffer_.SetTailMode(channelCount_, static_cast<int>(sampleRate_ > 0.0f && sampleRate_ < 2.0e9f ? sampleRate_ : 0.0f),
                               static_cast<int>(PieceLength(maxBlockSize_)), 0, true);
}

void LevelMeterDSP::MarkAllNew()
{
    for (StreamState& state : streams_) state.newData = true;
}

void LevelMeterDSP::UpdateHoldLength()
{
    // A count of 128-sample blocks; a rate that is no real rate holds for ever.
    const double blocks = static_cast<double>(kHoldSeconds) * static_cast<double>(sampleRate_) / kBlockLength;
    // One second at 48000 Hz would be 375 blocks. Zero tells MeterChannel never to let a hold
    // expire.
    holdLength_ = blocks >= 1.0 && blocks < 1.0e9 ? static_cast<unsigned>(std::lround(blocks)) : 0;
}

void LevelMeterDSP::Process(unsigned frames, float* const* channels)
{
    if (!enabled_ || processStream_ >= streams_.size()) return;
    StreamState& state = streams_[processStream_];
    if (frames > 0 && channelCount_ > 0 && channels != nullptr) {
        // A single channel has no side signal, so it is metered as it stands.
        if (source_ == kMeterSourceMidSide && channelCount_ >= 2) {
            const unsigned piece = PieceLength(maxBlockSize_);
            float* mid = midSideBuffer_.GetChannel(0);
            float* side = midSideBuffer_.GetChannel(1);
            for (unsigned done = 0; done < frames;) {
                // With pieces of 896, a call of 2000 frames is metered as 896, 896 and 208.
                const unsigned n = std::min(piece, frames - done);
                const float* left = channels[0] + done;
                const float* right = channels[1] + done;
                for (unsigned i = 0; i < n; ++i) {
                    mid[i] = (left[i] + right[i]) * 0.5f;
                    side[i] = (left[i] - right[i]) * 0.5f;
                }
                MeterPiece(state, n, midSideBuffer_.GetChannels());
                done += n;
            }
        } else {
            MeterPiece(state, frames, channels);
        }
    }
    state.newData = true;
}

void LevelMeterDSP::MeterPiece(StreamState& state, unsigned frames, const float* const* planes)
{
    for (std::size_t c = 0; c < static_cast<std::size_t>(channelCount_); ++c) {
        // A null plane keeps its last levels without decay.
        if (planes[c] != nullptr) MeterChannel(state, c, frames, planes[c]);
    }
}

void LevelMeterDSP::MeterChannel(StreamState& state, std::size_t c, unsigned frames, const float* samples)
{
    const float a = rmsCoefficient_;
    for (unsigned start = 0; start < frames; start += kBlockLength) {
        // A short last block still gets a whole block's peak decay, which is why pieces are cut
        // only at multiples of the block length.
        const unsigned end = std::min(frames, start + kBlockLength);
        float blockPeak = 0.0f, blockPowerMax = 0.0f;
        float p = state.rmsPower[c];
        std::uint32_t clips = 0;
        for (unsigned i = start; i < end; ++i) {
            // The limit squared is 1e36, below the float maximum of about 3.4e38, so x * x cannot
            // overflow. A NaN sample fails the comparisons that follow, so it counts as no clip,
            // raises no peak and adds no power.
            const float x = std::min(std::fabs(samples[i]), kAmplitudeLimit);
            if (x >= kClipThreshold) ++clips;
            blockPeak = std::max(blockPeak, x);
            const float q = x > kAmplitudeFloor ? x * x : 0.0f;
            p += (q - p) * a;
            // Written so that a NaN sample's power restarts from 0 instead of sticking.
            if (!(p >= kPowerFloor)) p = 0.0f;
            else blockPowerMax = std::max(blockPowerMax, p);
        }
        if (clips > 0) {
            state.clipped[c] = true;
            // Counts samples, not separate events, and does so for every meter type.
            state.clipCount[c] += clips;
        }
        if (type_ != kMeterTypeRMS) {
            float& peak = state.peak[c];
            float& held = state.heldPeak[c];
            std::uint32_t& hold = state.holdCounter[c];
            // Decay comes first, so a louder block takes over at once: with a factor of 0.938, a
            // peak of 0.5 falls to 0.469, and a block peak of 0.8 then replaces it.
            peak = peak > kAmplitudeFloor ? peak * peakDecay_ : 0.0f;
            peak = std::max(peak, blockPeak);
            // A counter of 0 means the held peak is falling; otherwise it numbers the blocks held
            // so far. With a hold length of 3, the value stays for the block that set it and two
            // more, then decays in each block until a running peak exceeds it.
            if (peak > held) {
                held = peak;
                hold = 1;
            } else if (hold != 0) {
                ++hold;
                if (holdLength_ != 0 && hold > holdLength_) hold = 0;
            }
            if (hold == 0) held = held > kAmplitudeFloor ? held * peakDecay_ : 0.0f;
            state.maxPeak[c] = std::max(state.maxPeak[c], peak);
        }
        if (type_ != kMeterTypePeak) {
            state.rmsPower[c] = p;
            float& rmsHold = state.rmsHold[c];
            std::uint32_t& counter = state.rmsHoldCounter[c];
            // Uses the highest smoothed power inside the block, so a maximum before the block's
            // end is not lost.
            if (blockPowerMax > rmsHold) {
                rmsHold = blockPowerMax;
                counter = 0;
            } else {
                ++counter;
                if (holdLength_ != 0 && counter > holdLength_) {
                    rmsHold = rmsHold > kAmplitudeFloor ? rmsHold * rmsHoldDecay_ : 0.0f;
                    counter = 0;
                }
            }
        }
    }
}

bool LevelMeterDSP::GetLevels(unsigned stream, zel::Vector<LevelMeterData>& out)
{
    // The caller must size the vector to the channel count first. False leaves it untouched and
    // can also just mean that nothing has changed.
    if (stream >= streams_.size() || out.size() != static_cast<std::size_t>(channelCount_)) return false;
    StreamState& state = streams_[stream];
    if (!state.newData) return false;
    for (std::size_t c = 0; c < out.size(); ++c) {
        LevelMeterData& level = out[c];
        // Fields that the current type does not measure keep whatever the caller had in them.
        if (type_ != kMeterTypeRMS) {
            level.peak = state.peak[c] * peakScale_;
            level.peakHold = state.heldPeak[c] * peakScale_;
            level.maxPeak = state.maxPeak[c] * peakScale_;
        }
        if (type_ != kMeterTypePeak) {
            const float rms = std::sqrt(state.rmsPower[c]) * rmsScale_;
            level.rms = std::isfinite(rms) ? rms : 0.0f;
            level.rmsHold = std::sqrt(state.rmsHold[c]) * rmsScale_;
        }
        level.clipped = state.clipped[c];
        level.clipCount = state.clipCount[c];
    }
    // Reading uses up the flag, so of two readers of one stream only the first gets each update.
    state.newData = false;
    return true;
}

}  // namespace zelaudiofilters
