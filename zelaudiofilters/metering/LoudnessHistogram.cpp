/*
 * Collects loudness values both as counts per bin and as a running energy sum. The sum gives the
 * ungated loudness, which places the relative gate; the counts from that gate up then give the
 * gated loudness and the range. The lowest and highest bins used limit the scans, so they must
 * change together with the counts.
 */
#include "zelaudiofilters/metering/LoudnessHistogram.h"

#include <algorithm>
#include <cmath>

namespace zelaudiofilters {
namespace {

constexpr float kMinusInf = -300.0f;

// Energy of each bin's lower edge, 10^((L + 0.691) / 10), computed once at load time.
const std::array<double, LoudnessHistogram::kBinCount>& BinEnergies()
{
    static const auto table = [] {
        std::array<double, LoudnessHistogram::kBinCount> t{};
        for (std::uint32_t i = 0; i < t.size(); ++i)
            t[i] = std::pow(10.0, (static_cast<double>(i) / 100.0 - 70.0 + 0.691) / 10.0);
        return t;
    }();
    return table;
}
// Builds the table at load, so the first gated query does not pay for it.
[[maybe_unused]] const auto& kBinEnergiesAtLoad = BinEnergies();

}  // namespace

std::uint32_t LoudnessHistogram::BinOf(float loudness)
{
    const float position = (loudness + 70.0f) * 100.0f;
    // The negated test also sends NaN to bin 0, leaving the cast only positive values below the
    // last bin. A loudness of -23 gives bin 4700.
    if (!(position > 0.0f)) return 0;
    if (position >= static_cast<float>(kBinCount - 1)) return kBinCount - 1;
    return static_cast<std::uint32_t>(position);
}

void LoudnessHistogram::AddLoudness(float loudness)
{
    const std::uint32_t bin = BinOf(loudness);
    ++bins_[bin];
    highestBin_ = std::max(highestBin_, bin);
    lowestBin_ = std::min(lowestBin_, bin);
    energySum_ += std::pow(10.0f, (loudness + 0.691f) / 10.0f);
    ++count_;
}

void LoudnessHistogram::AddMeanSquare(float meanSquare)
{
    // A mean square of 0 becomes minus infinity: it counts in bin 0 and adds no energy.
    AddLoudness(10.0f * std::log10(meanSquare) - 0.691f);
}

float LoudnessHistogram::GetUngatedLoudness() const
{
    if (count_ == 0) return kMinusInf;
    return static_cast<float>(10.0 * std::log10(energySum_ / static_cast<double>(count_)) - 0.691);
}

float LoudnessHistogram::GetGatedLoudness(float relativeGate) const
{
    const float ungated = GetUngatedLoudness();
    // While empty, lowestBin_ is the largest value, so the loop is skipped.
    const std::uint32_t start = std::max(lowestBin_, BinOf(ungated + relativeGate));
    const auto& energies = BinEnergies();
    double n = 0.0, e = 0.0;
    for (std::uint32_t i = start; i <= highestBin_ && i < kBinCount; ++i) {
        n += bins_[i];
        e += energies[i] * bins_[i];
    }
    if (!(n > 0.0)) return kMinusInf;
    return static_cast<float>(10.0 * std::log10(e / n) - 0.691);
}

bool LoudnessHistogram::GetLoudnessRange(float relativeGate, float& range) const
{
    const std::uint32_t start = BinOf(GetUngatedLoudness() + relativeGate);
    if (highestBin_ <= start) return false;
    std::uint64_t n = 0;
    for (std::uint32_t i = start; i <= highestBin_; ++i) n += bins_[i];
    if (n < 2) return false;
    const float count = static_cast<float>(n);
    // With 20 values these are 2 and 19: low becomes the bin of the third smallest value, and high
    // that of the nineteenth.
    const auto r10 = static_cast<std::uint64_t>(count * 0.1f + 0.5f);
    const auto r95 = static_cast<std::uint64_t>(count * 0.95f + 0.5f);
    std::uint32_t low = start;
    for (std::uint64_t sum = 0; low <= highestBin_; ++low) {
        sum += bins_[low];
        if (sum > r10) break;
    }
    std::uint32_t high = highestBin_;
    std::uint64_t c = n;
    // Decrementing inside the test lets the unsigned index reach a start of 0 without wrapping in
    // the body.
    for (std::uint32_t i = highestBin_ + 1; i-- > start;) {
        c -= bins_[i];
        if (c < r95) {
            high = i;
            break;
        }
    }
    range = LoudnessOfBin(high) - LoudnessOfBin(low);
    return true;
}

void LoudnessHistogram::Clear()
{
    bins_.fill(0);
    energySum_ = 0.0;
    count_ = 0;
    highestBin_ = 0;
    lowestBin_ = kEmptyLowestBin;
}

}  // namespace zelaudiofilters
