#pragma once
// Histogram of loudness values in 0.01 LU bins from -70 to +41 LUFS, with the energy sum and
// count of everything added: the gating of integrated loudness and of loudness range.
#include <array>
#include <cstdint>

namespace zelaudiofilters {

class LoudnessHistogram {
public:
    static constexpr std::uint32_t kBinCount = 11100;
    static constexpr std::uint32_t kEmptyLowestBin = 0xFFFFFFFFu;

    LoudnessHistogram() { Clear(); }

    // Bin of a loudness: min(trunc(max((L + 70) x 100, 0)), 11099), in float; NaN gives 0.
    static std::uint32_t BinOf(float loudness);
    // Loudness at the lower edge of a bin.
    static float LoudnessOfBin(std::uint32_t bin) { return static_cast<float>(bin) / 100.0f - 70.0f; }

    void AddLoudness(float loudness);
    // Adds 10 log10(ms) - 0.691; the energy is recomputed from that loudness.
    void AddMeanSquare(float meanSquare);
    // Loudness of the mean energy of everything added; -300 while empty.
    float GetUngatedLoudness() const;
    // Loudness of the mean energy of the bins from the relative gate (ungated + gate) up, each
    // value counted at its bin's lower edge; -300 when nothing passes.
    float GetGatedLoudness(float relativeGate) const;
    // Distance between the 10 % and 95 % points of the values from the relative gate up; false
    // with fewer than two such values or when the highest bin is not above the gate's.
    bool GetLoudnessRange(float relativeGate, float& range) const;
    void Clear();

    std::uint64_t GetCount() const { return count_; }

private:
    std::array<std::uint32_t, kBinCount> bins_{};
    double energySum_ = 0.0;
    std::uint64_t count_ = 0;
    std::uint32_t highestBin_ = 0;
    std::uint32_t lowestBin_ = kEmptyLowestBin;
};

}  // namespace zelaudiofilters
