/*
 * Lowers the gain of a frequency band when that band gets loud. Each piece of at most maxBlock_
 * frames is split by the crossover into low, middle and high; the loudest middle sample across the
 * channels drives one peak envelope, from which a single gain curve for all channels is computed
 * and smoothed. The signal passes through delay rings before it meets that gain, so the gain
 * starts to move before the peak that caused it comes out. Envelope, gain and ring position carry
 * over from piece to piece. The setters turn decibels, milliseconds and hertz into the
 * coefficients that the audio loops use.
 */
#include "zelaudiofilters/dynamics/DeEsserDSP.h"

#include <algorithm>
#include <cmath>

namespace zelaudiofilters::deesser {
namespace {

// Three cutoffs for the four bands the crossover is constructed with; the constructor then reduces
// it to three bands, whose two cutoffs come from UpdateCutoffs.
constexpr float kInitialCutoffs[3] = {120.0f, 2000.0f, 10000.0f};
constexpr std::size_t kMaxChannels = SilenceFlags::kBitCount;
// Below this the envelope drops to exactly zero instead of decaying on into subnormal numbers,
// which are slow on many processors.
constexpr float kEnvelopeFloor = 1e-15f;

// Per-sample coefficient of a smoothing time in ms; 0 for a time of 0 or less.
float TimeCoefficient(float ms, float rate)
{
    // The negated test also catches NaN. A coefficient of 0 keeps nothing of the old gain, so the
    // gain reaches its target in one sample.
    if (!(ms > 0.0f)) return 0.0f;
    // The factor 0.5 makes the given time span two time constants. For 100 ms at 44100 Hz the
    // exponent is -10 / 22050 per sample; after 4410 samples it adds up to -2, leaving about 13.5
    // % of the distance.
    return static_cast<float>(std::exp((-1000.0 / static_cast<double>(ms)) / (0.5 * static_cast<double>(rate))));
}

float HeldRate(float rate)
{
    // A zero, negative, infinite or NaN rate is replaced, because the coefficients divide by the
    // rate.
    return rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
}

}  // namespace

DeEsserDSP::DeEsserDSP(int maxBlockSize, float sampleRate, int channelCount)
    : sampleRate_(HeldRate(sampleRate)),
      channelCount_(std::clamp(channelCount, 0, static_cast<int>(kMaxChannels))),
      crossover_(std::max(maxBlockSize, 1), sampleRate_, channelCount_, nullptr, 4,
                 dsp::crossover::kCrossOverTypeLinearPhase, kInitialCutoffs),
      maxBlock_(static_cast<std::size_t>(std::max(maxBlockSize, 1)))
{
    // The envelope falls to 3 % in 50 ms without new peaks: at 44100 Hz that is 2205 samples, each
    // multiplying by 0.03^(1/2205), about 0.9984.
    envelopeDecay_ = static_cast<float>(std::pow(0.03, 1.0 / (0.001 * 50.0 * static_cast<double>(sampleRate_))));
    RebuildRings();
    gains_.assign(maxBlock_, 1.0f);
    silence_.assign(maxBlock_, 0.0f);
    crossover_.SetCrossoverType(dsp::crossover::kCrossOverTypeComplementaryIIR);
    // The band count is set before SetCenterFrequency and SetBandwidth below, which hand the
    // crossover the two cutoffs of a three-band split.
    crossover_.SetNumBands(3);
    SetThreshold(-30.0f);
    SetAttack(100.0f);
    SetRelease(100.0f);
    SetCenterFrequency(5000.0f);
    SetBandwidth(3000.0f);
    SetOutputSibilanceOnly(false);
    SetMode(1);
}

void DeEsserDSP::SetSampleRate(float rate)
{
    // An unusable or unchanged rate leaves everything as it was. Otherwise the coefficients are
    // derived anew, since they count in samples; the ring length stays fixed, so the delay in
    // milliseconds shrinks as the rate rises.
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    envelopeDecay_ = static_cast<float>(std::pow(0.03, 1.0 / (0.001 * 50.0 * static_cast<double>(sampleRate_))));
    UpdateTimeCoefficients();
    crossover_.SetSampleRate(rate);
}

void DeEsserDSP::SetChannelCount(std::uint32_t channels)
{
    const int n = static_cast<int>(std::min<std::uint32_t>(channels, kMaxChannels));
    if (n == channelCount_) return;
    channelCount_ = n;
    RebuildRings();
}

void DeEsserDSP::SetMaxProcessingBlockSize(int frames)
{
    crossover_.SetMaxProcessingBlockSize(frames);
    // The two buffers only grow. silence_ has to be as long as the longest piece, because it
    // stands in for the input of silent channels.
    if (frames > 0 && static_cast<std::size_t>(frames) > maxBlock_) {
        maxBlock_ = static_cast<std::size_t>(frames);
        gains_.assign(maxBlock_, 1.0f);
        silence_.assign(maxBlock_, 0.0f);
    }
}

// Rings of channels that remain keep their samples; new ones start silent.
void DeEsserDSP::RebuildRings()
{
    crossover_.SetChannelCount(channelCount_);
    // Channel c starts at c * kRingLength, so a resize at the end moves no remaining channel: with
    // 200 samples per ring, channel 2 starts at 400 for any count.
    const std::size_t size = static_cast<std::size_t>(channelCount_) * kRingLength;
    mainRings_.resize(size, 0.0f);
    lowRings_.resize(size, 0.0f);
    highRings_.resize(size, 0.0f);
}

void DeEsserDSP::SetThreshold(float dB)
{
    if (!std::isfinite(dB)) return;
    thresholdDb_.store(dB, std::memory_order_relaxed);
    // The value as given is kept for reading back, while the audio uses a limited one: at -200 dB
    // the linear threshold is 1e-10 and its inverse still finite. The factor is ln(10) / 20, so
    // -30 dB becomes about 0.0316.
    const float held = std::clamp(dB, -200.0f, 60.0f);
    threshold_ = std::exp(held * 0.115129255f);
    inverseThreshold_ = 1.0f / threshold_;
}

void DeEsserDSP::SetAttack(float ms)
{
    if (!std::isfinite(ms)) return;
    // Zero and negative times are kept down to -1 and mean an immediate change, through
    // TimeCoefficient.
    attackMs_.store(std::clamp(ms, -1.0f, 100000.0f), std::memory_order_relaxed);
    UpdateTimeCoefficients();
}

void DeEsserDSP::SetRelease(float ms)
{
    if (!std::isfinite(ms)) return;
    releaseMs_.store(std::clamp(ms, -1.0f, 100000.0f), std::memory_order_relaxed);
    UpdateTimeCoefficients();
}

void DeEsserDSP::UpdateTimeCoefficients()
{
    // Each complement is 1 minus its coefficient, so a smoothing step is a weighted mean and
    // settles exactly on its target level. Both depend on the rate, hence the call from
    // SetSampleRate as well.
    attackCoef_ = TimeCoefficient(GetAttack(), sampleRate_);
    attackComplement_ = static_cast<float>(1.0 - static_cast<double>(attackCoef_));
    releaseCoef_ = TimeCoefficient(GetRelease(), sampleRate_);
    releaseComplement_ = static_cast<float>(1.0 - static_cast<double>(releaseCoef_));
}

void DeEsserDSP::SetCenterFrequency(float hz)
{
    if (!std::isfinite(hz)) return;
    centerFrequency_.store(hz, std::memory_order_relaxed);
    UpdateCutoffs();
}

void DeEsserDSP::SetBandwidth(float hz)
{
    if (!std::isfinite(hz)) return;
    bandwidth_.store(hz, std::memory_order_relaxed);
    UpdateCutoffs();
}

void DeEsserDSP::UpdateCutoffs()
{
    const float centre = GetCenterFrequency(), half = GetBandwidth() / 2.0f;
    // 5000 with bandwidth 3000 gives 3500 and 6500 Hz. At 500 with 7500 the lower edge would be
    // -3250 and is held at 20, while the upper one is 4250.
    const float cutoffs[2] = {std::clamp(centre - half, 20.0f, 20000.0f), std::clamp(centre + half, 20.0f, 20000.0f)};
    crossover_.SetCutoffs(cutoffs, 2);
}

void DeEsserDSP::SetMode(std::uint32_t mode)
{
    mode_.store(mode, std::memory_order_relaxed);
    // Broadband output uses no outer bands, so the crossover may leave them out.
    crossover_.SetSkipLowHighBands(mode == 0);
}

void DeEsserDSP::SetState(std::uint32_t mode, float thresholdDb, float centerFrequency, float bandwidth,
                          bool outputSibilanceOnly)
{
    SetMode(mode);
    SetThreshold(thresholdDb);
    // Both values are stored before the single UpdateCutoffs. Going from 5000/3000 to 2300/2000
    // through the setters would first tune the crossover to 800 to 3800 Hz, and only then to 1300
    // to 3300. A value that is not finite keeps the old one.
    if (std::isfinite(bandwidth)) bandwidth_.store(bandwidth, std::memory_order_relaxed);
    if (std::isfinite(centerFrequency)) centerFrequency_.store(centerFrequency, std::memory_order_relaxed);
    UpdateCutoffs();
    SetOutputSibilanceOnly(outputSibilanceOnly);
}

void DeEsserDSP::GetGainReduction(float& out)
{
    // Fetches the minimum and restarts it at 1, so each reading covers the frames processed since
    // the one before.
    out = minGain_;
    minGain_ = 1.0f;
}

void DeEsserDSP::Reset()
{
    crossover_.Reset();
    // An envelope of 0 and a gain of 1 are the resting state. With the rings zeroed, the first 199
    // frames after a reset come out silent.
    envelope_ = 0.0f;
    gain_ = 1.0f;
    minGain_ = 1.0f;
    std::fill(mainRings_.begin(), mainRings_.end(), 0.0f);
    std::fill(lowRings_.begin(), lowRings_.end(), 0.0f);
    std::fill(highRings_.begin(), highRings_.end(), 0.0f);
    writeIndex_ = 0;
}

void DeEsserDSP::Process(const float* const* in, float* const* out, std::uint32_t frames, SilenceFlags inFlags,
                         SilenceFlags& outFlags)
{
    // Set before the early return, so the caller gets defined flags even when nothing is
    // processed.
    outFlags = inFlags;
    if (!frames || !channelCount_ || !in || !out) return;
    for (std::size_t done = 0; done < frames;) {
        // Pieces keep within gains_ and silence_, which hold maxBlock_ samples: 20000 frames with
        // 8192 run as 8192, 8192 and 3616.
        const std::size_t n = std::min<std::size_t>(frames - done, maxBlock_);
        const float* inPiece[kMaxChannels];
        float* outPiece[kMaxChannels];
        for (std::size_t c = 0; c < static_cast<std::size_t>(channelCount_); ++c) {
            inPiece[c] = in[c] + done;
            outPiece[c] = out[c] + done;
        }
        ProcessPiece(inPiece, outPiece, n, inFlags);
        done += n;
    }
}

void DeEsserDSP::ProcessPiece(const float* const* in, float* const* out, std::size_t frames, SilenceFlags flags)
{
    const auto channels = static_cast<std::size_t>(channelCount_);
    // A channel flagged silent is read as zeros, whatever its plane holds.
    const float* source[kMaxChannels] = {};
    // Replacing the pointers here makes the crossover and the broadband path below see the same
    // zeros.
    for (std::size_t c = 0; c < channels; ++c) source[c] = flags.IsSet(c) ? silence_.data() : in[c];
    in = source;
    crossover_.Process(static_cast<unsigned>(frames), in, flags);
    float* const* mid = crossover_.GetCrossOverOutput(1);
    float* const* low = crossover_.GetCrossOverOutput(0);
    float* const* high = crossover_.GetCrossOverOutput(2);

    // Detector input: the loudest middle band of channel 0 and the channels not flagged silent.
    float* gain = gains_.data();
    // Channel 0 fills the buffer even when flagged silent, since its middle band is what
    // initialises the maximum. The same buffer then holds the target gain and finally the smoothed
    // gain, each overwriting the last.
    for (std::size_t i = 0; i < frames; ++i) gain[i] = std::fabs(mid[0][i]);
    for (std::size_t c = 1; c < channels; ++c) {
        if (flags.IsSet(c)) continue;
        const float* m = mid[c];
        for (std::size_t i = 0; i < frames; ++i) gain[i] = std::max(gain[i], std::fabs(m[i]));
    }

    // Peak envelope and the 8:1 law above the threshold; then, in a loop of its own (no call
    // to spill its values around), attack and release smoothing. The release always pulls
    // toward 1.
    float envelope = envelope_, g = gain_, minGain = minGain_;
    const float threshold = threshold_, inverse = inverseThreshold_, decay = envelopeDecay_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = gain[i];
        if (x > envelope) {
            envelope = x;
        } else {
            const float decayed = envelope < kEnvelopeFloor ? 0.0f : envelope * decay;
            envelope = std::max(x, decayed);
        }
        // A level 8 dB above the threshold gets -7 dB of gain and ends 1 dB above it. At the
        // threshold itself the power is 1, so the curve has no step there.
        gain[i] = envelope >= threshold ? std::pow(envelope * inverse, -0.875f) : 1.0f;
    }
    const float attack = attackCoef_, attackComplement = attackComplement_;
    const float release = releaseCoef_, releaseComplement = releaseComplement_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float target = gain[i];
        // A target below the current gain means more reduction is needed, which takes the attack
        // time.
        if (g > target)
            g = target * attackComplement + g * attack;
        else
            g = g * release + releaseComplement;
        minGain = std::min(minGain, g);
        gain[i] = g;
    }
    envelope_ = envelope;
    gain_ = g;
    minGain_ = minGain;

    // The delay: each ring holds 200 samples; after a store at w the read at w + 1 is the
    // sample stored 199 frames earlier.
    const bool multiband = GetMode() != 0;
    const bool sibilanceOnly = GetOutputSibilanceOnly();
    std::uint32_t w = writeIndex_;
    for (std::size_t c = 0; c < channels; ++c) {
        float* mainRing = mainRings_.data() + c * kRingLength;
        float* lowRing = lowRings_.data() + c * kRingLength;
        float* highRing = highRings_.data() + c * kRingLength;
        // The middle band is delayed for multiband and sibilance output; plain broadband delays
        // the whole input and applies the gain to all of it.
        const float* main = multiband || sibilanceOnly ? mid[c] : in[c];
        const float* lowBand = low[c];
        const float* highBand = high[c];
        float* o = out[c];
        // Every channel starts from the same position, as the rings share one index; it is
        // advanced only after the last channel.
        w = writeIndex_;
        // Runs in which the read at w + 1 stays inside the ring; the read past its end wraps
        // to 0, one sample alone.
        for (std::size_t i = 0; i < frames;) {
            const bool wraps = w + 1 == kRingLength;
            // With w = 150 and 100 frames the runs are 49 (reads 151 to 199), then 1 at w = 199
            // reading index 0, then 50 from w = 0.
            const std::size_t k = wraps ? 1 : std::min<std::size_t>(frames - i, kRingLength - 1 - w);
            const std::size_t r = wraps ? 0 : w + 1;
            const float* m = main + i;
            const float* l = lowBand + i;
            const float* h = highBand + i;
            const float* gi = gain + i;
            float* oi = o + i;
            float *mw = mainRing + w, *lw = lowRing + w, *hw = highRing + w;
            const float *mr = mainRing + r, *lr = lowRing + r, *hr = highRing + r;
            // The outer bands are kept in every mode, so that a switch to multiband replays
            // no stale samples.
            if (sibilanceOnly) {
                // The store comes first so that in-place planes are read before they are
                // overwritten. Each delayed sample is read one step before the next store replaces
                // it, so splitting this into a store loop and a read loop would output new samples
                // instead of old ones.
                for (std::size_t j = 0; j < k; ++j) {
                    mw[j] = m[j], lw[j] = l[j], hw[j] = h[j];
                    oi[j] = mr[j];
                }
            } else if (multiband) {
                for (std::size_t j = 0; j < k; ++j) {
                    mw[j] = m[j], lw[j] = l[j], hw[j] = h[j];
                    // The gain is of the current frame but the ring sample is 199 frames old,
                    // about 4.5 ms at 44100 Hz, which gives the attack a head start. The outer
                    // bands pass through equal delays, so the three bands line up in the sum.
                    oi[j] = gi[j] * mr[j] + lr[j] + hr[j];
                }
            } else {
                for (std::size_t j = 0; j < k; ++j) {
                    mw[j] = m[j], lw[j] = l[j], hw[j] = h[j];
                    oi[j] = gi[j] * mr[j];
                }
            }
            i += k;
            w = wraps ? 0 : static_cast<std::uint32_t>(w + k);
        }
    }
    // Matches where each channel's w ended: 150 plus 100 frames gives 250, so 50.
    writeIndex_ = static_cast<std::uint32_t>((writeIndex_ + frames) % kRingLength);
}

}  // namespace zelaudiofilters::deesser
