/*
 * Exercises an in-memory byte stream with one position shared by reading and writing. A write ends
 * the stream where it stops, and going past a limit raises std::domain_error.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "zelaudiofilters/framework/MemoryStream.h"

namespace zelaudiofilters::utility {
namespace {

std::uint32_t Position(const MemoryStream& s)
{
    std::uint32_t p = 0;
    s.Tell(&p);
    return p;
}

TEST(MemoryStream, WritesAppendInOrder)
{
    MemoryStream s;
    const std::uint8_t a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8};
    s.Write(a, 4);
    s.Write(b, 4);
    EXPECT_EQ(s.GetSize(), 8u);
    EXPECT_EQ(Position(s), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.GetData()[i], i + 1);
    // A null source or a count of zero is ignored.
    s.Write(nullptr, 4);
    s.Write(a, 0);
    EXPECT_EQ(s.GetSize(), 8u);
}

TEST(MemoryStream, ReadPastEndThrowsAndLeavesState)
{
    const std::uint8_t bytes[] = {1, 0, 0, 0, 2, 0, 0, 0};
    MemoryStream s(bytes, 8);
    EXPECT_EQ(s.ReadU32(), 1u);
    EXPECT_EQ(s.ReadU32(), 2u);
    std::uint8_t out[4] = {9, 9, 9, 9};
    try {
        s.Read(out, 4);
        FAIL();
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "read past memory buffer");
    }
    // The failed read touched neither the buffer nor the position.
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(Position(s), 8u);
    EXPECT_NO_THROW(s.Read(out, 0));
    // A huge count cannot wrap the end check.
    s.Seek(4, MemoryStream::kSeekFromStart);
    // 4 + 0xFFFFFFFF is 3 in 32 bits, which would look like a read inside the 8 bytes.
    EXPECT_THROW(s.Read(out, 0xFFFFFFFFu), std::domain_error);
}

TEST(MemoryStream, WriteTruncatesOrZeroFills)
{
    const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MemoryStream s(bytes, 8);
    s.Seek(0, MemoryStream::kSeekFromStart);
    s.Write(bytes, 2);
    // Writing two bytes at the start drops the other six.
    EXPECT_EQ(s.GetSize(), 2u);

    MemoryStream t(bytes, 8);
    // Moves to 8 + 4 = 12, so the next write fills bytes 8 to 11 with zeros and makes the size 13.
    t.Seek(4, MemoryStream::kSeekFromEnd);
    t.Write(bytes, 1);
    ASSERT_EQ(t.GetSize(), 13u);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(t.GetData()[i], 0);
    EXPECT_EQ(t.GetData()[12], 1);

    t.Seek(-3, MemoryStream::kSeekFromCurrent);
    EXPECT_EQ(Position(t), 10u);
    // An unknown mode leaves the position alone.
    t.Seek(5, static_cast<MemoryStream::SeekMode>(7));
    EXPECT_EQ(Position(t), 10u);
    t.Tell(nullptr);
}

TEST(MemoryStream, WriteEndingPast4GiBIsRefused)
{
    MemoryStream s;
    const std::uint8_t b[2] = {1, 2};
    s.Seek(-1, MemoryStream::kSeekFromStart);  // position 0xFFFFFFFF
    // The write would end at 2^32 + 1, beyond a 32-bit size.
    EXPECT_THROW(s.Write(b, 2), std::domain_error);
    EXPECT_EQ(s.GetSize(), 0u);
}

TEST(MemoryStream, LittleEndianHelpersRoundTrip)
{
    MemoryStream s;
    s.WriteU32(0x01020304u);
    s.WriteF32(-1.5f);
    s.WriteU64(0x1122334455667788ull);
    s.WriteU8(7);
    EXPECT_EQ(s.GetData()[0], 4);
    MemoryStream r(s.GetData(), s.GetSize());
    EXPECT_EQ(r.ReadU32(), 0x01020304u);
    EXPECT_EQ(r.ReadF32(), -1.5f);
    EXPECT_EQ(r.ReadU64(), 0x1122334455667788ull);
    EXPECT_EQ(r.ReadU8(), 7);
}

}  // namespace
}  // namespace zelaudiofilters::utility
