#pragma once
// The preset chunk layout shared by the chunk-storing effects of the library.
//
// Current layout (little-endian, no padding):
//   0  code byte, 0x20, "lemroG"         the effect's PresetChunkSignature
//   8  u32 count word                    the row's count
//   12 u32 chunk version (rows with one) 1 when written; 0 and 1 are read alike
//   .. the values, in the row's order and encodings
// Any other chunk is read as a LegacyPresetChunk: u64 length L, 8 unread bytes, an L-byte
// payload, then at least one more byte. A payload that opens with the effect's magic (and
// holds a length word M with M + 12 <= L) has its values at offset 12, any other at 16.
//
// Using it from an effect:
//   - HX effects with programs derive from HXEffect (HXEffectPattern.h), name their row with
//     `static constexpr PresetChunkUser kPresetChunkUser` and bind their Program members with
//     Field(); saving, loading and the legacy catch reader then come for free.
//   - Rows that load value by value (dynamics, restoration, metering) call
//     SaveParameterRowChunk and LoadParameterRowChunk with their getters and setters.
//   - Anything unusual (extra blocks, own legacy readers) is built from the pieces below:
//     WritePresetChunkHeader, ReadPresetChunkHeader, ExtractLegacyPresetChunk and the value
//     encoders, or the LoadPresetChunk dispatcher with custom readers.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelaudiofilters/framework/MemoryStream.h"

namespace zelaudiofilters {

// Code byte of each chunk effect. DeHummer and LoudnessMeter share 0x03; they tell their
// chunks apart by the count word.
enum class PresetChunkCode : std::uint8_t {
    kSingleBandCompressor = 0x01,
    kMultiBandCompressor = 0x02,
    kDeHummer = 0x03,
    kLoudnessMeter = 0x03,
    kDeEsser = 0x04,
    kDistortion = 0x05,
    kConvolutionReverb = 0x06,
    kMastering = 0x07,
    kAnalogDelay = 0x08,
    kPhaser = 0x09,
    kChorusFlanger = 0x10,
    kSurroundReverb = 0x11,
    kVocalEnhancer = 0x12,
    kGuitarSuite = 0x13,
};

// The effects that store this layout, one row each in the table.
enum class PresetChunkUser : std::uint8_t {
    kSingleBandCompressor,  // both registrations, plain and tube-modelled
    kMultiBandCompressor,
    kDeHummer,
    kLoudnessMeter,
    kDeEsser,
    kDistortion,
    kConvolutionReverb,
    kMastering,
    kAnalogDelay,
    kPhaser,
    kChorusFlanger,
    kSurroundReverb,
    kVocalEnhancer,
    kGuitarSuite,
};
inline constexpr std::size_t kPresetChunkUserCount = 14;

// The first eight bytes of a current chunk, compared as one little-endian 64-bit word.
struct PresetChunkSignature {
    std::array<std::uint8_t, 8> bytes{};

    static constexpr PresetChunkSignature ForCode(PresetChunkCode code)
    {
        return {{static_cast<std::uint8_t>(code), 0x20, 'l', 'e', 'm', 'r', 'o', 'G'}};
    }
    constexpr std::uint64_t Word() const
    {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < 8; ++i) w |= std::uint64_t(bytes[i]) << (8 * i);
        return w;
    }
};

enum class ChunkValueType : std::uint8_t {
    kF32,  // the float as held
    kU8,   // 1 when the value is at least 0.5 (NaN gives 0); any non-zero byte reads as true
    kU32,  // truncated toward zero, low 32 bits; read back unsigned
    kI32,  // truncated toward zero, low 32 bits; read back signed
};

// How a current chunk's values reach the effect.
enum class PresetChunkApply : std::uint8_t {
    kProgram,             // into a Program, applied by SetProgram
    kPerValue,            // DoSetParameter(i, value), plain values
    kPerValueNormalized,  // SetParameter(i, value), normalised values
};

// Guard of the effect's legacy reader.
enum class LegacyChunkGuard : std::uint8_t {
    kNone,    // no legacy path: a chunk without the signature is refused
    kCatch,   // reads through a stream; a short payload raises, is caught and answers false
    kLength,  // checks that the payload holds offset plus its value bytes, then reads
};

// The count word of a row that stores one value per parameter.
inline constexpr std::uint32_t kCountIsParameterCount = 0xFFFFFFFFu;

struct PresetChunkRow {
    PresetChunkUser user;
    PresetChunkCode code;
    const char* effect;
    std::uint32_t countWord;       // kCountIsParameterCount: the effect's parameter count
    std::uint32_t valueCount;      // values of a per-value row; differs from the count word only for LoudnessMeter
    bool hasVersion;               // a u32 chunk version follows the count
    PresetChunkApply apply;
    std::uint32_t magic;           // GetPresetMagic; 0 when the row has none
    std::uint32_t secondMagic;     // the tube-modelled SingleBandCompressor; 0 otherwise
    LegacyChunkGuard legacyGuard;
    bool acceptsExactLegacyLength; // a legacy chunk of exactly L + 16 bytes is taken
    bool magicFormOwnReader;       // the magic form goes to DoLoadChunkData (DeHummer)
    bool magicComparedInPlace;     // no GetPresetMagic; the constant is compared in place

    PresetChunkSignature Signature() const { return PresetChunkSignature::ForCode(code); }
    // The count word for an effect with the given parameter count.
    std::uint32_t CountWordFor(std::size_t parameterCount) const
    {
        return countWord == kCountIsParameterCount ? static_cast<std::uint32_t>(parameterCount) : countWord;
    }
    // The values of a per-value row for an effect with the given parameter count.
    std::size_t ValueCountFor(std::size_t parameterCount) const
    {
        return valueCount == kCountIsParameterCount ? parameterCount : valueCount;
    }
    // Bytes from the start of the chunk to the first value.
    std::size_t HeaderSize() const { return hasVersion ? 16 : 12; }
};

ZELAUDIOFILTERS_EXPORT const PresetChunkRow& GetPresetChunkRow(PresetChunkUser user);
ZELAUDIOFILTERS_EXPORT std::span<const PresetChunkRow> GetPresetChunkRows();

// Value encodings. Float-to-integer conversions are defined for every input: NaN gives 0, and
// values beyond the 64-bit range saturate there before the low 32 bits are kept.
ZELAUDIOFILTERS_EXPORT std::uint8_t EncodeChunkBool(float value);
ZELAUDIOFILTERS_EXPORT std::uint32_t EncodeChunkU32(float value);
ZELAUDIOFILTERS_EXPORT std::int32_t EncodeChunkI32(float value);
ZELAUDIOFILTERS_EXPORT void WriteChunkValue(utility::MemoryStream& stream, ChunkValueType type, float value);
// Reads one value and answers it as a parameter value (u8 as 0 or 1).
ZELAUDIOFILTERS_EXPORT float ReadChunkValue(utility::MemoryStream& stream, ChunkValueType type);
ZELAUDIOFILTERS_EXPORT std::uint32_t ChunkValueSize(ChunkValueType type);

// Writes signature, count word and (rows with one) version 1.
ZELAUDIOFILTERS_EXPORT void WritePresetChunkHeader(utility::MemoryStream& stream, const PresetChunkRow& row,
                                                   std::uint32_t countWord);
// SetPresetType(1), SetChunkData with the stream's bytes, SetVersion(version), in that order.
ZELAUDIOFILTERS_EXPORT void StorePresetChunk(PresetData& data, const utility::MemoryStream& stream, float version);

// True when the chunk opens with the row's signature (and is long enough to hold it).
ZELAUDIOFILTERS_EXPORT bool HasPresetChunkSignature(const zel::Vector<std::uint8_t>& chunk,
                                                    const PresetChunkRow& row);
// Reads and checks what follows the signature of a current chunk: the count must equal
// countWord and a version must not exceed 1. The stream must stand at offset 0. Throws
// std::domain_error when the chunk ends inside the header.
ZELAUDIOFILTERS_EXPORT bool ReadPresetChunkHeader(utility::MemoryStream& stream, const PresetChunkRow& row,
                                                  std::uint32_t countWord);

// The older layout's payload as the dispatcher hands it to a legacy reader.
struct LegacyPresetChunk {
    zel::Vector<std::uint8_t> payload;
    std::size_t valueOffset = 16;  // 12 for the magic form
    bool magicForm = false;
};

// Takes the legacy payload out of a chunk. False when the chunk holds 16 bytes or fewer, is
// not longer than L + 16 (or, with acceptsExactLegacyLength, shorter than L + 16), or is of
// the magic form with M + 12 beyond L. All lengths are compared without wrapping.
ZELAUDIOFILTERS_EXPORT bool ExtractLegacyPresetChunk(const zel::Vector<std::uint8_t>& chunk,
                                                     const PresetChunkRow& row, std::uint32_t magic,
                                                     LegacyPresetChunk& out);
// True when the payload holds at least offset + valueBytes bytes (length readers).
ZELAUDIOFILTERS_EXPORT bool LegacyPayloadHolds(const zel::Vector<std::uint8_t>& payload, std::size_t offset,
                                               std::uint64_t valueBytes);

// The dispatcher of LoadChunkData.
//   readCurrent(MemoryStream&) -> bool     the stream stands after the header
//   readLegacy(payload, offset) -> bool    DoLoadLegacyChunkData
//   readMagicForm(payload) -> bool         DeHummer's DoLoadChunkData, only with magicFormOwnReader
// A current chunk that ends inside its values lets std::domain_error out, as the stream raises it.
template <class ReadCurrent, class ReadLegacy, class ReadMagicForm>
bool LoadPresetChunk(const PresetData& data, const PresetChunkRow& row, std::uint32_t countWord, std::uint32_t magic,
                     ReadCurrent&& readCurrent, ReadLegacy&& readLegacy, ReadMagicForm&& readMagicForm)
{
    const zel::Vector<std::uint8_t>& chunk = data.GetChunkData();
    if (chunk.size() <= 8) return false;
    if (HasPresetChunkSignature(chunk, row)) {
        if (chunk.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        utility::MemoryStream stream(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        if (!ReadPresetChunkHeader(stream, row, countWord)) return false;
        return readCurrent(stream);
    }
    if (row.legacyGuard == LegacyChunkGuard::kNone) return false;
    LegacyPresetChunk legacy;
    if (!ExtractLegacyPresetChunk(chunk, row, magic, legacy)) return false;
    if (row.magicFormOwnReader && legacy.magicForm) return readMagicForm(legacy.payload);
    return readLegacy(legacy.payload, legacy.valueOffset);
}

template <class ReadCurrent, class ReadLegacy>
bool LoadPresetChunk(const PresetData& data, const PresetChunkRow& row, std::uint32_t countWord, std::uint32_t magic,
                     ReadCurrent&& readCurrent, ReadLegacy&& readLegacy)
{
    return LoadPresetChunk(data, row, countWord, magic, readCurrent, readLegacy,
                           [](const zel::Vector<std::uint8_t>&) { return false; });
}

// One member of an effect's Program bound to its parameter index. The member's type fixes
// the chunk encoding: float f32, bool u8, u32 u32, i32 i32.
template <class Program>
struct ProgramField {
    int parameter = 0;
    ChunkValueType type = ChunkValueType::kF32;
    float Program::*f32 = nullptr;
    bool Program::*u8 = nullptr;
    std::uint32_t Program::*u32 = nullptr;
    std::int32_t Program::*i32 = nullptr;

    // The member as a plain parameter value.
    float Get(const Program& p) const
    {
        switch (type) {
        case ChunkValueType::kF32: return p.*f32;
        case ChunkValueType::kU8: return (p.*u8) ? 1.0f : 0.0f;
        case ChunkValueType::kU32: return static_cast<float>(p.*u32);
        case ChunkValueType::kI32: return static_cast<float>(p.*i32);
        }
        return 0.0f;
    }
    // Reads the member's encoding from the stream into the member, exactly (no float detour).
    void Read(utility::MemoryStream& stream, Program& p) const
    {
        switch (type) {
        case ChunkValueType::kF32: p.*f32 = stream.ReadF32(); break;
        case ChunkValueType::kU8: p.*u8 = stream.ReadU8() != 0; break;
        case ChunkValueType::kU32: p.*u32 = stream.ReadU32(); break;
        case ChunkValueType::kI32: p.*i32 = static_cast<std::int32_t>(stream.ReadU32()); break;
        }
    }
};

template <class P>
constexpr ProgramField<P> Field(int parameter, float P::*member)
{
    ProgramField<P> f;
    f.parameter = parameter;
    f.type = ChunkValueType::kF32;
    f.f32 = member;
    return f;
}
template <class P>
constexpr ProgramField<P> Field(int parameter, bool P::*member)
{
    ProgramField<P> f;
    f.parameter = parameter;
    f.type = ChunkValueType::kU8;
    f.u8 = member;
    return f;
}
template <class P>
constexpr ProgramField<P> Field(int parameter, std::uint32_t P::*member)
{
    ProgramField<P> f;
    f.parameter = parameter;
    f.type = ChunkValueType::kU32;
    f.u32 = member;
    return f;
}
template <class P>
constexpr ProgramField<P> Field(int parameter, std::int32_t P::*member)
{
    ProgramField<P> f;
    f.parameter = parameter;
    f.type = ChunkValueType::kI32;
    f.i32 = member;
    return f;
}

// True when field i is bound to parameter i for every i (the parameter-order list).
template <class P, std::size_t N>
constexpr bool FieldsInParameterOrder(const std::array<ProgramField<P>, N>& fields)
{
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].parameter != static_cast<int>(i)) return false;
    return true;
}

// Writes the values of the fields' parameters, taken from value(parameter index), each in its
// field's encoding.
template <class P, class Value>
void WriteProgramFields(utility::MemoryStream& stream, std::span<const ProgramField<P>> fields, Value&& value)
{
    for (const auto& f : fields) WriteChunkValue(stream, f.type, value(f.parameter));
}

// Reads the fields into the program in list order; raises std::domain_error when the stream
// ends first.
template <class P>
void ReadProgramFields(utility::MemoryStream& stream, std::span<const ProgramField<P>> fields, P& program)
{
    for (const auto& f : fields) f.Read(stream, program);
}

// The catch reader over a legacy payload: reads the fields from the offset into the program;
// false, with the program as it was, when the payload ends first.
template <class P>
bool ReadLegacyProgram(const zel::Vector<std::uint8_t>& payload, std::size_t offset,
                       std::span<const ProgramField<P>> fields, P& program)
{
    if (offset > payload.size() || payload.size() - offset > std::numeric_limits<std::uint32_t>::max()) return false;
    try {
        utility::MemoryStream stream(payload.data() + offset, static_cast<std::uint32_t>(payload.size() - offset));
        P read = program;
        ReadProgramFields(stream, fields, read);
        program = std::move(read);
        return true;
    } catch (const std::domain_error&) {
        return false;
    }
}

// Parameter rows: saves valueCount f32 values get(0) .. get(valueCount - 1).
template <class Get>
void SaveParameterRowChunk(PresetData& data, const PresetChunkRow& row, std::uint32_t countWord,
                           std::size_t valueCount, float version, Get&& get)
{
    utility::MemoryStream stream;
    WritePresetChunkHeader(stream, row, countWord);
    for (std::size_t i = 0; i < valueCount; ++i) stream.WriteF32(get(static_cast<int>(i)));
    StorePresetChunk(data, stream, version);
}

// Parameter rows: reads all valueCount f32 values first (a truncated chunk raises
// std::domain_error and applies nothing), then set(i, value) for each in index order.
template <class Set>
bool ReadParameterRowValues(utility::MemoryStream& stream, std::size_t valueCount, Set&& set)
{
    std::uint32_t position = 0;
    stream.Tell(&position);
    if (static_cast<std::uint64_t>(position) + 4ull * valueCount > stream.GetSize())
        throw std::domain_error("read past memory buffer");
    zel::Vector<float> values(valueCount);
    for (auto& v : values) v = stream.ReadF32();
    for (std::size_t i = 0; i < valueCount; ++i) set(static_cast<int>(i), values[i]);
    return true;
}

// The whole LoadChunkData of a parameter row.
template <class Set, class ReadLegacy, class ReadMagicForm>
bool LoadParameterRowChunk(const PresetData& data, const PresetChunkRow& row, std::uint32_t countWord,
                           std::size_t valueCount, std::uint32_t magic, Set&& set, ReadLegacy&& readLegacy,
                           ReadMagicForm&& readMagicForm)
{
    return LoadPresetChunk(
        data, row, countWord, magic,
        [&](utility::MemoryStream& stream) { return ReadParameterRowValues(stream, valueCount, set); }, readLegacy,
        readMagicForm);
}

}  // namespace zelaudiofilters
