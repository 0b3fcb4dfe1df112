/*
 * Feeds counting samples through DelayLine in place and checks that they come out exactly the set
 * number of frames later, whatever the block sizes. It also covers clearing, growing and unusable
 * constructor arguments.
 */
#include "zelaudiodsp/utility/DelayLine.h"

#include <random>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

namespace dsp::utility {
namespace {

TEST(DelayLine, DelaysExactlyAcrossBlocksOfAnySize)
{
    std::mt19937 random(1);
    std::uniform_int_distribution<int> size(1, 300);
    for (std::uint32_t delay : {0u, 1u, 66u, 1000u}) {
        // The constructor takes milliseconds, so 66 samples become about 1.497 ms. SetDelaySamples
        // then fixes the whole number, so rounding in that conversion cannot shift the result.
        boost::intrusive_ptr<DelayLine> line(new DelayLine(44100.0f, static_cast<float>(delay) * 1000.0f / 44100.0f));
        EXPECT_GE(line->GetCapacity(), delay);
        line->SetDelaySamples(delay);
        std::vector<float> input(5000), output;
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i + 1);
        for (std::size_t done = 0; done < input.size();) {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size(random)), input.size() - done);
            std::vector<float> block(input.begin() + static_cast<long>(done), input.begin() + static_cast<long>(done + n));
            line->ProcessInPlace(static_cast<std::uint32_t>(n), block.data());
            output.insert(output.end(), block.begin(), block.end());
            done += n;
        }
        for (std::size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ(output[i], i < delay ? 0.0f : input[i - delay]) << delay << " at " << i;
    }
}

TEST(DelayLine, ResetClearsAndLongerDelaysGrowTheRoom)
{
    boost::intrusive_ptr<DelayLine> line(new DelayLine(48000.0f, 0.0f));
    EXPECT_GE(line->GetCapacity(), 1u);
    line->SetDelaySamples(3);
    float a[4] = {1, 2, 3, 4};
    line->ProcessInPlace(4, a);
    line->Reset();
    // Without the reset the first three outputs would be 2, 3 and 4 from the previous block; now
    // they are zeros and 5 follows.
    float b[4] = {5, 6, 7, 8};
    line->ProcessInPlace(4, b);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_EQ(b[3], 5.0f);
    line->SetDelaySamples(500);
    EXPECT_GE(line->GetCapacity(), 500u);
    // A NaN rate and a negative delay must still leave room for at least one sample.
    boost::intrusive_ptr<DelayLine> odd(new DelayLine(std::nanf(""), -5.0f));
    EXPECT_GE(odd->GetCapacity(), 1u);
}

}  // namespace
}  // namespace dsp::utility
