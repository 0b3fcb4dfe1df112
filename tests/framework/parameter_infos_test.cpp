/*
 * Pins down how parameter descriptions map a normalized position to a plain value and back, and
 * how they word it for display. GetParameterString takes the normalized position too, so its
 * expected texts depend on mapping and rounding together. Besides the curves, the cases cover
 * exact thresholds, NaN, infinities and ranges whose inverse would divide by zero.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/ParameterInfos.h"

namespace zelaudiofilters {
namespace {

// The threshold is exclusive, so 0.5 itself still reads No. NaN fails the comparison and reads No
// as well.
TEST(BoolParameterInfo, OnAboveHalf)
{
    BoolParameterInfo info(L"Bypass", L"", L"Yes", L"No", true);
    EXPECT_EQ(info.GetUnit(), 3);
    EXPECT_EQ(info.GetParameterString(0.5f), WString(L"No"));
    EXPECT_EQ(info.GetParameterString(0.5000001f), WString(L"Yes"));
    EXPECT_EQ(info.GetParameterString(1.0f), WString(L"Yes"));
    EXPECT_EQ(info.GetParameterString(NAN), WString(L"No"));
    EXPECT_EQ(info.FromNormalized(0.3f), 0.3f);
}

EnumParameterInfo MakeEnum(std::initializer_list<int> keys)
{
    EnumParameterInfo::Entries entries;
    for (int k : keys) entries[k] = L"k" + zel::WString(std::to_wstring(k).c_str());
    return EnumParameterInfo(L"Mode", L"", entries, true);
}

TEST(EnumParameterInfo, MappingAndTexts)
{
    // The text adds 0.5 to the plain value and truncates: 0.74 maps to 1.48, then 1.98, key 1;
    // 0.75 maps to 1.5, then 2, key 2.
    const auto info = MakeEnum({0, 1, 2});
    EXPECT_FLOAT_EQ(info.FromNormalized(0.5f), 1.0f);
    EXPECT_EQ(info.GetParameterString(0.5f), WString(L"k1"));
    EXPECT_FLOAT_EQ(info.FromNormalized(0.74f), 1.48f);
    EXPECT_EQ(info.GetParameterString(0.74f), WString(L"k1"));
    EXPECT_EQ(info.GetParameterString(0.75f), WString(L"k2"));
    EXPECT_FLOAT_EQ(info.ToNormalized(2.0f), 1.0f);

    // Positions span the keys 0 to 5, so 0.2 lands on 1, which has no entry and gives empty text.
    // The step count is the number of entries, not the width of the range.
    const auto gaps = MakeEnum({0, 2, 5});
    EXPECT_EQ(gaps.GetParameterString(0.2f), WString());
    EXPECT_EQ(gaps.GetStepCount(), 3);

    // A single key leaves no range to scale by, so positions pass through unchanged: 2.6 + 0.5
    // truncates to key 3.
    const auto one = MakeEnum({3});
    EXPECT_EQ(one.FromNormalized(0.7f), 0.7f);
    EXPECT_EQ(one.GetParameterString(2.6f), WString(L"k3"));

    // A negative plain value truncates toward zero after adding 0.5: -1.2 gives key 0.
    EXPECT_EQ(info.GetParameterString(-0.6f), WString(L"k0"));
}

TEST(EnumParameterInfo, NonFiniteAndHugeGiveEmptyText)
{
    // Converting NaN or a float beyond the range of int is undefined in C++, so such values have
    // to be caught before the key lookup.
    const auto info = MakeEnum({0, 1, 2});
    for (float v : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f}) EXPECT_EQ(info.GetParameterString(v), WString()) << v;
}

TEST(DisplayParameterInfo, DecimalsFollowMagnitude)
{
    LinearParameterInfo info(L"Pan", L"", 200.0f, -100.0f, 0, -100.0f, 100.0f, 1.0f, 0);
    EXPECT_EQ(info.GetParameterString(0.5f), WString(L"0.0000"));
    EXPECT_EQ(info.GetParameterString(1.0f), WString(L"100.0"));
    EXPECT_EQ(info.GetParameterString(0.999f), WString(L"99.8"));
    // A band includes its upper edge: 100 still gets one decimal, 100.01 none.
    const std::pair<float, std::size_t> thresholds[] = {{100.0f, 1}, {100.01f, 0}, {10.0f, 2}, {1.0f, 3}, {0.1f, 4}};
    for (const auto& [a, d] : thresholds) EXPECT_EQ(DisplayParameterInfo::DecimalsFor(a), d) << a;
}

TEST(DisplayParameterInfo, SwitchAndIntegerCodes)
{
    // The last argument selects the text form: 3 gives On or Off, 6 a whole number, 9 nothing.
    // Here 0.5 already reads On, unlike in BoolParameterInfo.
    DisplayParameterInfo sw(L"Switch", L"", 0, 0.0f, 1.0f, 1.0f, 3);
    EXPECT_EQ(sw.GetParameterString(0.5f), WString(L"On"));
    EXPECT_EQ(sw.GetParameterString(0.49f), WString(L"Off"));
    EXPECT_EQ(sw.GetParameterString(NAN), WString(L"Off"));

    LinearParameterInfo integer(L"Count", L"", 10.0f, 0.0f, 0, 0.0f, 10.0f, 1.0f, 6);
    EXPECT_EQ(integer.GetParameterString(0.29f), WString(L"2"));
    EXPECT_EQ(integer.GetParameterString(-0.29f), WString(L"-2"));
    EXPECT_EQ(integer.GetParameterString(NAN), WString());
    // The largest float that fits a 32-bit int is 2^31 - 128 = 2147483520, and larger values are
    // held there.
    EXPECT_EQ(integer.GetParameterString(1e30f), WString(L"2147483520"));

    DisplayParameterInfo other(L"Other", L"", 0, 0.0f, 1.0f, 1.0f, 9);
    EXPECT_EQ(other.GetParameterString(0.5f), WString());
}

TEST(DisplayParameterInfo, ExponentialMapping)
{
    ExponentialParameterInfo info(L"Exp", L"", 10.0f, std::pow(10.0f, 0.75f), 20.0f, 0, -3.0f, 15.0f, 1.0f, 2);
    EXPECT_NEAR(info.FromNormalized(1.0f), 15.0f, 1e-5f);
    EXPECT_EQ(info.FromNormalized(0.0f), -3.0f);
    EXPECT_EQ(info.ToNormalized(-3.0f), 0.0f);
    EXPECT_NEAR(info.ToNormalized(info.FromNormalized(0.4f)), 0.4f, 1e-5f);

    // The logarithm of 1 is 0, which leaves no usable scale, so both directions fall back to the
    // lower end.
    ExponentialParameterInfo degenerate(L"Exp", L"", 1.0f, 1.0f, 0.0f, 0, -3.0f, 15.0f, 1.0f, 2);
    EXPECT_EQ(degenerate.FromNormalized(0.5f), -3.0f);
    EXPECT_EQ(degenerate.ToNormalized(4.0f), 0.0f);
}

TEST(DisplayParameterInfo, FrequencyMappingAt48k)
{
    FrequencyParameterInfo info(L"Freq", L"Hz", 48000.0, 0, 10.0f, 23770.0f, 1.0f);
    EXPECT_NEAR(info.FromNormalized(0.0f), 9.999984f, 1e-4f);
    // Squaring the position gives this midpoint: 10 + 0.25 * 23760 = 5950.
    EXPECT_NEAR(info.FromNormalized(0.5f), 5950.0f, 0.01f);
    EXPECT_NEAR(info.FromNormalized(1.0f), 23770.0f, 0.01f);
    EXPECT_EQ(info.ToNormalized(1.0f), 0.0f);
    EXPECT_EQ(info.ToNormalized(30000.0f), 1.0f);
    EXPECT_NEAR(info.ToNormalized(5950.0f), 0.5f, 1e-5f);
    EXPECT_EQ(info.ToNormalized(NAN), 0.0f);

    // With a rate of 0 both directions give 0, even though that lies below the minimum of 10.
    FrequencyParameterInfo noRate(L"Freq", L"Hz", 0.0, 0, 10.0f, 20000.0f, 1.0f);
    EXPECT_EQ(noRate.ToNormalized(1000.0f), 0.0f);
    EXPECT_EQ(noRate.FromNormalized(0.5f), 0.0f);
}

TEST(DisplayParameterInfo, LinearAndQuadraticDegenerateCases)
{
    LinearParameterInfo flat(L"Flat", L"", 0.0f, 3.0f, 0, 0.0f, 1.0f, 1.0f, 0);
    EXPECT_EQ(flat.ToNormalized(5.0f), 0.0f);
    // Forward is 1 + 10 * 0.25 = 3.5, and the inverse is the root of (3.5 - 1) / 10. A plain value
    // of 0 would put -0.1 under the root, so 0 is expected instead of NaN.
    QuadraticParameterInfo q(L"Q", L"", 10.0f, 1.0f, 0, 1.0f, 11.0f, 1.0f);
    EXPECT_FLOAT_EQ(q.FromNormalized(0.5f), 3.5f);
    EXPECT_FLOAT_EQ(q.ToNormalized(3.5f), 0.5f);
    EXPECT_EQ(q.ToNormalized(0.0f), 0.0f);
    QuadraticParameterInfo zero(L"Q", L"", 0.0f, 1.0f, 0, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(zero.ToNormalized(3.0f), 0.0f);
    GenericParameterInfo same(L"Same", L"", 0, 0, 2.0f, 2.0f, true, false, 1, 6);
    EXPECT_EQ(same.ToNormalized(2.0f), 0.0f);
}

}  // namespace
}  // namespace zelaudiofilters
