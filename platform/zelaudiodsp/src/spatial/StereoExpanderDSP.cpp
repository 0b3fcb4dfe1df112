/*
 * Splits a stereo signal into mid and side, pans the mid, scales the side and recombines them.
 * Setters store clamped values that Target turns into three gains. Process reads these once per
 * block and glides to them from the gains the previous block ended on, kept in current_. Resume
 * jumps to the target instead, so playback starts without a glide.
 */
#include "zelaudiodsp/spatial/StereoExpanderDSP.h"

#include <algorithm>
#include <cmath>

namespace dsp {
namespace {
constexpr float kLow[StereoExpanderDSP::kParameterCount] = {-100.0f, 0.0f};
constexpr float kHigh[StereoExpanderDSP::kParameterCount] = {100.0f, 300.0f};
constexpr float kDefault[StereoExpanderDSP::kParameterCount] = {0.0f, 100.0f};
}  // namespace

StereoExpanderDSP::StereoExpanderDSP()
{
    for (int i = 0; i < kParameterCount; ++i) values_[i].store(kDefault[i], std::memory_order_relaxed);
    current_ = Target();
}

bool StereoExpanderDSP::GetBounds(int index, float& lo, float& hi) const
{
    if (index < 0 || index >= kParameterCount) return false;
    lo = kLow[index];
    hi = kHigh[index];
    return true;
}

void StereoExpanderDSP::SetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount || std::isnan(value)) return;
    values_[index].store(std::clamp(value, kLow[index], kHigh[index]), std::memory_order_relaxed);
}

float StereoExpanderDSP::GetParameter(int index) const
{
    return index >= 0 && index < kParameterCount ? values_[index].load(std::memory_order_relaxed) : 0.0f;
}

StereoExpanderDSP::Gains StereoExpanderDSP::Target() const
{
    const double pan = values_[kCenterPan].load(std::memory_order_relaxed) / 100.0;
    Gains g;
    // The bypass in Process needs gains of exactly 1, which the rounded formula may miss at the
    // centre, so there the initial values of Gains stand.
    if (pan != 0.0) {
        // Constant-power pan: pan -1 gives t = 0 and gains of sqrt(2) and 0, and pan 1 gives the
        // reverse. The squares of the two gains always add up to 2.
        const double t = (pan + 1.0) * M_PI / 4.0;
        g.left = static_cast<float>(std::sqrt(2.0) * std::cos(t));
        g.right = static_cast<float>(std::sqrt(2.0) * std::sin(t));
    }
    g.side = values_[kWidth].load(std::memory_order_relaxed) / 100.0f;
    return g;
}

void StereoExpanderDSP::Resume()
{
    current_ = Target();
}

void StereoExpanderDSP::Process(float** in, float** out, int frames)
{
    if (frames <= 0 || !in || !out) return;
    const auto n = static_cast<std::size_t>(frames);
    if (channels_ < 2) {
        // Copying a buffer onto itself is not allowed for std::copy, so in-place mono is skipped.
        if (channels_ == 1 && in[0] != out[0]) std::copy(in[0], in[0] + n, out[0]);
        return;
    }
    const Gains target = Target();
    const Gains start = current_;
    const bool glide = start.left != target.left || start.right != target.right || start.side != target.side;
    const float step = 1.0f / static_cast<float>(n);
    const float* l = in[0];
    const float* r = in[1];
    float* ol = out[0];
    float* orr = out[1];
    for (std::size_t i = 0; i < n; ++i) {
        Gains g = target;
        if (glide) {
            // Runs from 1 / n up to 1, so the last frame arrives at the target: with four frames a
            // is 0.25, 0.5, 0.75, 1.
            const float a = static_cast<float>(i + 1) * step;
            g.left = start.left + (target.left - start.left) * a;
            g.right = start.right + (target.right - start.right) * a;
            g.side = start.side + (target.side - start.side) * a;
        }
        const float x = l[i], y = r[i];
        const float mid = (x + y) * 0.5f, side = (x - y) * 0.5f;
        if (g.left == 1.0f && g.right == 1.0f && g.side == 1.0f) {
            ol[i] = x;  // neutral: exactly the input
            orr[i] = y;
        } else {
            // With width 200 and centred pan, an input of 1 and 0 has mid and side 0.5 and gives
            // 1.5 and -0.5. Width 0 leaves only the panned mid.
            ol[i] = g.left * mid + g.side * side;
            orr[i] = g.right * mid - g.side * side;
        }
    }
    current_ = target;
}

}  // namespace dsp
