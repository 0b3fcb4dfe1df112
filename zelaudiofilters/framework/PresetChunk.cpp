/*
 * Holds the table that describes how each chunk effect stores its presets, and the routines that
 * encode values, write and check headers and unwrap the older layout. Saving puts a header and
 * then the values into a stream, whose bytes go to the preset data. Loading tests the signature
 * first, then either checks the rest of the header or extracts a legacy payload. Header and legacy
 * routines take the row as an argument, so differences between effects belong in the table.
 */
#include "zelaudiofilters/framework/PresetChunk.h"

#include <cstring>

namespace zelaudiofilters {
namespace {

using U = PresetChunkUser;
using C = PresetChunkCode;
using A = PresetChunkApply;
using G = LegacyChunkGuard;

// One row per chunk effect, in code order. Per-value rows carry their value count; program
// rows read what their effect's field list says.
constexpr PresetChunkRow kRows[kPresetChunkUserCount] = {
    // user, code, effect, count word, values, version, apply, magic, second magic, legacy guard,
    // exact L + 16, magic form to own reader, magic compared in place
    {U::kSingleBandCompressor, C::kSingleBandCompressor, "SingleBandCompressor", 6, 6, false, A::kPerValue,
     0x44801B, 0x5920CB, G::kLength, true, false, false},
    {U::kMultiBandCompressor, C::kMultiBandCompressor, "MultiBandCompressor", kCountIsParameterCount,
     kCountIsParameterCount, false, A::kPerValue, 0x4B1101, 0, G::kCatch, false, false, false},
    {U::kDeHummer, C::kDeHummer, "DeHummer", 6, 6, false, A::kPerValue, 0x36A8F4, 0, G::kLength, false, true, false},
    // Count word 5 although ten normalised values follow.
    {U::kLoudnessMeter, C::kLoudnessMeter, "LoudnessMeter", 5, 10, false, A::kPerValueNormalized, 0, 0, G::kNone,
     false, false, false},
    {U::kDeEsser, C::kDeEsser, "DeEsser", 7, 7, false, A::kPerValue, 0x448011, 0, G::kLength, false, false, false},
    {U::kDistortion, C::kDistortion, "Distortion", 7, 7, true, A::kProgram, 0x448043, 0, G::kCatch, false, false,
     false},
    {U::kConvolutionReverb, C::kConvolutionReverb, "ConvolutionReverb", 8, 8, true, A::kProgram, 0x448039, 0,
     G::kCatch, false, false, false},
    {U::kMastering, C::kMastering, "Mastering", 18, 18, true, A::kProgram, 0x447FF3, 0, G::kCatch, false, false,
     false},
    {U::kAnalogDelay, C::kAnalogDelay, "AnalogDelay", 7, 7, true, A::kProgram, 0x448011, 0, G::kCatch, false, false,
     false},
    {U::kPhaser, C::kPhaser, "Phaser", 9, 9, true, A::kProgram, 0x448093, 0, G::kCatch, false, false, false},
    {U::kChorusFlanger, C::kChorusFlanger, "ChorusFlanger", 5, 5, true, A::kProgram, 0x448007, 0, G::kCatch, false,
     false, false},
    {U::kSurroundReverb, C::kSurroundReverb, "SurroundReverb", 14, 14, true, A::kProgram, 0x448039, 0, G::kCatch,
     false, false, false},
    {U::kVocalEnhancer, C::kVocalEnhancer, "VocalEnhancer", 1, 1, true, A::kProgram, 0x448089, 0, G::kLength, false,
     false, true},
    {U::kGuitarSuite, C::kGuitarSuite, "GuitarSuite", 13, 13, true, A::kProgram, 0x44804D, 0, G::kCatch, false,
     false, false},
};

// GetPresetChunkRow uses the enumerator as the table index, so row i must belong to enumerator i.
// A row added or moved out of order then stops the build instead of giving an effect another one's
// layout.
constexpr bool RowsIndexedByUser()
{
    for (std::size_t i = 0; i < kPresetChunkUserCount; ++i)
        if (static_cast<std::size_t>(kRows[i].user) != i) return false;
    return true;
}
static_assert(RowsIndexedByUser());

// Shifting byte by byte makes the result independent of host byte order and alignment: 01 02 00 00
// gives 0x0201. The caller must guarantee four readable bytes.
std::uint32_t ReadU32At(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint64_t ReadU64At(const std::uint8_t* p)
{
    return ReadU32At(p) | (std::uint64_t(ReadU32At(p + 4)) << 32);
}

// Truncation toward zero into 64 bits, saturating outside the range; NaN gives 0.
std::int64_t TruncateTo64(float value)
{
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a float, while the 64-bit maximum is not. Hence >= at the top but < at the
    // bottom, where -2^63 itself still fits the cast.
    constexpr float kTwo63 = 9223372036854775808.0f;
    if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

const PresetChunkRow& GetPresetChunkRow(PresetChunkUser user)
{
    const auto i = static_cast<std::size_t>(user);
    // An enumerator outside the table gets row 0, so the reference is valid but does not signal
    // the error.
    return kRows[i < kPresetChunkUserCount ? i : 0];
}

std::span<const PresetChunkRow> GetPresetChunkRows()
{
    return kRows;
}

std::uint8_t EncodeChunkBool(float value)
{
    return value >= 0.5f ? 1 : 0;
}

std::uint32_t EncodeChunkU32(float value)
{
    // Going through unsigned 64 bits keeps the two's complement low word: -1.0 gives 0xFFFFFFFF.
    // Saturated input keeps only its low half too, so 2^63 and above give 0xFFFFFFFF and values
    // below -2^63 give 0.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(TruncateTo64(value)) & 0xFFFFFFFFull);
}

std::int32_t EncodeChunkI32(float value)
{
    const std::uint32_t bits = EncodeChunkU32(value);
    std::int32_t result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

std::uint32_t ChunkValueSize(ChunkValueType type)
{
    return type == ChunkValueType::kU8 ? 1u : 4u;
}

void WriteChunkValue(utility::MemoryStream& stream, ChunkValueType type, float value)
{
    switch (type) {
    case ChunkValueType::kF32: stream.WriteF32(value); break;
    case ChunkValueType::kU8: stream.WriteU8(EncodeChunkBool(value)); break;
    case ChunkValueType::kU32:
    // Signedness matters only on reading: the word 0xFFFFFFFF comes back as -1 for kI32 and as
    // about 4.29e9 for kU32.
    case ChunkValueType::kI32: stream.WriteU32(EncodeChunkU32(value)); break;
    }
}

float ReadChunkValue(utility::MemoryStream& stream, ChunkValueType type)
{
    switch (type) {
    case ChunkValueType::kF32: return stream.ReadF32();
    case ChunkValueType::kU8: return stream.ReadU8() != 0 ? 1.0f : 0.0f;
    // A float holds integers exactly only up to 2^24, so 16777217 comes back as 16777216.
    // ProgramField::Read avoids this by filling the integer member directly.
    case ChunkValueType::kU32: return static_cast<float>(stream.ReadU32());
    case ChunkValueType::kI32: return static_cast<float>(static_cast<std::int32_t>(stream.ReadU32()));
    }
    return 0.0f;
}

// Produces 12 bytes, or 16 with a version, which must stay in step with PresetChunkRow::HeaderSize
// and with the order in which ReadPresetChunkHeader reads.
void WritePresetChunkHeader(utility::MemoryStream& stream, const PresetChunkRow& row, std::uint32_t countWord)
{
    const PresetChunkSignature signature = row.Signature();
    stream.Write(signature.bytes.data(), 8);
    stream.WriteU32(countWord);
    if (row.hasVersion) stream.WriteU32(1);
}

void StorePresetChunk(PresetData& data, const utility::MemoryStream& stream, float version)
{
    data.SetPresetType(PresetData::kChunk);
    data.SetChunkData(stream.GetData(), stream.GetSize());
    // This version belongs to the preset data and is separate from the chunk version word inside
    // the stream.
    data.SetVersion(version);
}

bool HasPresetChunkSignature(const zel::Vector<std::uint8_t>& chunk, const PresetChunkRow& row)
{
    // The size test has to come first, since ReadU64At reads eight bytes unchecked.
    return chunk.size() >= 8 && ReadU64At(chunk.data()) == row.Signature().Word();
}

bool ReadPresetChunkHeader(utility::MemoryStream& stream, const PresetChunkRow& row, std::uint32_t countWord)
{
    std::uint8_t signature[8];
    // Read only to move past the signature; its bytes are not compared here, so the caller must
    // have matched them, as LoadPresetChunk does.
    stream.Read(signature, 8);
    // This also separates the two effects that share code 0x03: the DeHummer row has count word 6
    // and the LoudnessMeter row 5.
    if (stream.ReadU32() != countWord) return false;
    // The version word is consumed only for rows that have one; otherwise this read would swallow
    // the first value.
    if (row.hasVersion && stream.ReadU32() > 1) return false;
    return true;
}

bool ExtractLegacyPresetChunk(const zel::Vector<std::uint8_t>& chunk, const PresetChunkRow& row, std::uint32_t magic,
                              LegacyPresetChunk& out)
{
    if (chunk.size() <= 16) return false;
    const std::uint64_t length = ReadU64At(chunk.data());
    // The chunk must hold 16 + L bytes and (except in the rows that accept exactly that) one
    // more. Compared as size - 16 against L so that a huge L cannot wrap.
    const std::uint64_t after = static_cast<std::uint64_t>(chunk.size()) - 16;
    // With L = 24, a 40-byte chunk leaves after = 24, which passes only with
    // acceptsExactLegacyLength; 41 bytes pass either way.
    if (row.acceptsExactLegacyLength ? after < length : after <= length) return false;

    out.payload.assign(chunk.begin() + 16, chunk.begin() + 16 + static_cast<std::ptrdiff_t>(length));
    out.magicForm = false;
    // A payload may be shorter than this offset, so readers must check it before use, as
    // LegacyPayloadHolds and ReadLegacyProgram do.
    out.valueOffset = 16;
    if (length >= 12 && ReadU32At(out.payload.data()) == magic) {
        const std::uint64_t inner = ReadU32At(out.payload.data() + 8);
        // Being 64 bits wide, inner + 12 cannot wrap; M = 24 needs a payload of 36 bytes. On this
        // failure out is already partly filled, so its contents count only when the result is
        // true.
        if (length < inner + 12) return false;
        out.magicForm = true;
        out.valueOffset = 12;
    }
    return true;
}

bool LegacyPayloadHolds(const zel::Vector<std::uint8_t>& payload, std::size_t offset, std::uint64_t valueBytes)
{
    const std::uint64_t size = payload.size();
    // Testing the offset first keeps the subtraction from wrapping, and no sum can overflow. In a
    // 36-byte payload, 24 value bytes just fit at offset 12, but offset 16 leaves only 20.
    return offset <= size && valueBytes <= size - offset;
}

}  // namespace zelaudiofilters
