// The core services the audio files stand on: streams over the memory back end, the buffered
// writer, the debug database, hashing and result codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "WaveBytes.h"
#include "zelcore/debugdatabase.h"
#include "zelcore/exceptions.h"
#include "zelcore/filesupport.h"
#include "zelcore/hash.h"
#include "zelcore/logging.h"

namespace zelaudiofile {
namespace {

namespace fs = zel::filesupport;
using namespace testing;

// Six bytes are stored. Moving to 2 and reading 3 gives "cde" and position 5, which leaves one
// byte, so a read of 2 has to throw instead of returning a part.
TEST(CoreFileLayer, ReadStreamThrowsOnShortReads)
{
    PutFile(L"mem:/r.bin", "abcdef");
    fs::IPlatformByteStream in(fs::File(L"mem:/r.bin"), 1);
    std::uint8_t bytes[8] = {};
    in.CurPos(2);
    in.ReadBlock(bytes, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "cde");
    EXPECT_EQ(in.CurPos(), 5u);
    EXPECT_THROW(in.ReadBlock(bytes, 2), fs::file_exception);
    // A missing file throws on construction already, for a memory path as for a path on disk.
    EXPECT_THROW(fs::IPlatformByteStream(fs::File(L"mem:/missing.bin"), 1), fs::file_exception);
    EXPECT_THROW(fs::IPlatformByteStream(fs::File(L"/nonexistent/dir/file"), 1), fs::file_exception);
}

TEST(CoreFileLayer, BufferedWritesSeeksAndLength)
{
    {
        fs::OPlatformByteStream raw(fs::File(L"mem:/w.bin"), 1);
        // Declared after raw and so destroyed before it, which lets the buffered bytes reach raw
        // while it is still open. No call flushes; the inner scope has to end before the contents
        // are checked.
        fs::OBufferedByteStream out(raw, 8, 4);
        out.WriteBlock(reinterpret_cast<const std::uint8_t*>("0123456789"), 10);  // larger than the buffer
        // Little-endian, so 0x4241 is stored as 0x41, 0x42, the letters "AB", and the position
        // goes from 10 to 12.
        out.WriteU16LE(0x4241);
        EXPECT_EQ(out.CurPos(), 12u);
        EXPECT_EQ(out.Length(), 12u);
        // Going back overwrites the "2" in place and must not shorten the file. The seek to 12
        // returns to the end, where the big-endian value adds "CDEF" for 16 bytes in all.
        out.Seek(2);
        out.WriteU8('x');
        out.Seek(12);
        out.WriteU32BE(0x43444546);
    }
    EXPECT_EQ(Memory()->GetContents(L"mem:/w.bin"), "01x3456789ABCDEF");
}

TEST(CoreFileLayer, FilesAndDirectoriesOnPosix)
{
    // mkdtemp replaces the X's in the array itself, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/zel-files-XXXXXX";
    const std::string dir = mkdtemp(name);
    const zel::WString nested = zel::WString(dir.begin(), dir.end()) + L"/a/b";
    EXPECT_FALSE(fs::FileUtils::FileOrDirExists(nested));
    // Neither "a" nor "b" exists yet, so both levels have to be created by the one call.
    EXPECT_TRUE(fs::FileUtils::EnsureDirectoryExists(nested));
    EXPECT_TRUE(fs::Dir(nested).Exists());
    const fs::File file(nested + L"/f.txt");
    EXPECT_EQ(file.Parent().FullPath(), nested);
    EXPECT_EQ(file.GetExtension(), L"txt");
    EXPECT_TRUE(file.Create());
    {
        // The stream's scope ends before the size is taken, so the four bytes are in the file by
        // then.
        fs::OPlatformByteStream out(file, 1);
        out.WriteU32LE(7);
    }
    EXPECT_EQ(file.Size(), 4u);
    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(file.Exists());
    // The checks above do not stop the test when they fail, so the temporary directory is removed
    // in that case too.
    std::filesystem::remove_all(dir);
}

TEST(CoreFileLayer, DebugDatabaseBoolEntriesAreExactlyTrue)
{
    auto& db = zel::debug::DebugDatabase::Instance();
    EXPECT_TRUE(zel::debug::DebugDatabase::GetBoolEntry("test.absent", true));
    EXPECT_FALSE(zel::debug::DebugDatabase::GetBoolEntry("test.absent", false));
    // The default counts only for an absent entry. Here it is true, yet a present text other than
    // exactly "true" gives false, even with just a trailing space.
    for (const char* text : {"True", "1", "yes", "true "}) {
        db.SetEntry("test.switch", text);
        EXPECT_FALSE(zel::debug::DebugDatabase::GetBoolEntry("test.switch", true)) << text;
    }
    db.SetEntry("test.switch", "true");
    EXPECT_TRUE(zel::debug::DebugDatabase::GetBoolEntry("test.switch", false));
    EXPECT_EQ(db.GetEntry("test.absent", "dflt"), "dflt");
    // The database is one shared instance, so an entry left behind would be seen by later tests in
    // the same process.
    db.RemoveEntry("test.switch");
}

TEST(CoreFileLayer, HashChangesWithEveryByte)
{
    auto hash = [](const std::string& bytes) {
        zel::utility::HashValueMixerState state;
        zel::utility::UpdateHashState(state, bytes.data(), bytes.size());
        zel::utility::Guid g;
        zel::utility::GetHashResult(state, g);
        return g;
    };
    const std::string base(64, 'a');
    const auto reference = hash(base);
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string changed = base;
        // Flips the lowest bit, so "a" (0x61) becomes 0x60: the smallest change at each of the 64
        // places.
        changed[i] ^= 1;
        EXPECT_FALSE(hash(changed) == reference) << i;
    }
    EXPECT_FALSE(hash(base + '\0') == reference);  // length counts
    // Feeding in pieces gives the same result as feeding at once.
    zel::utility::HashValueMixerState state;
    // Pieces of 10 and 54 bytes make up the same 64, and the cut is not at a multiple of 4, so the
    // state has to carry an uneven rest over.
    zel::utility::UpdateHashState(state, base.data(), 10);
    zel::utility::UpdateHashState(state, base.data() + 10, 54);
    zel::utility::Guid pieces;
    zel::utility::GetHashResult(state, pieces);
    EXPECT_TRUE(pieces == reference);
}

TEST(CoreFileLayer, ResultCodesFromExceptions)
{
    using zel::config::ExtractResultFromException;
    // A null exception pointer means that nothing was thrown, hence success. A zel_exception keeps
    // its own code, and a standard exception with no code of its own ends as the unknown error.
    EXPECT_EQ(ExtractResultFromException(nullptr), zel::result::kSuccess);
    EXPECT_EQ(ExtractResultFromException(std::make_exception_ptr(zel::zel_exception("x", 0xF3610002))), 0xF3610002u);
    EXPECT_EQ(ExtractResultFromException(std::make_exception_ptr(std::bad_alloc())), zel::result::kOutOfMemory);
    EXPECT_EQ(ExtractResultFromException(std::make_exception_ptr(std::runtime_error("x"))), zel::result::kUnknownError);
    try {
        zel::config::DoThrowNullPtrException("WaveFile");
        // Reached only if the call above returns, which it must not.
        FAIL();
    } catch (const zel::zel_exception& e) {
        EXPECT_EQ(e.GetResult(), zel::result::kNullPointer);
        EXPECT_NE(std::string(e.what()).find("WaveFile"), std::string::npos);
    }
    // The count runs for the whole process, so the test compares with the value before and not
    // with a fixed number.
    const auto before = zel::logging::GetLoggedExceptionCount();
    zel::logging::LogException(fs::file_exception("gone"), "zelaudiofile::Test::Op");
    EXPECT_EQ(zel::logging::GetLoggedExceptionCount(), before + 1);
    EXPECT_EQ(zel::logging::GetLastLoggedException(), "zelaudiofile::Test::Op: gone");
}

}  // namespace
}  // namespace zelaudiofile
