// The built zelhost binary against the files a user hands it: what stands at OUT, interrupted
// jobs, damaged inputs and the system's reasons.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef ZELHOST_PATH
#include "ZelhostBinary.h"

namespace {

namespace fs = std::filesystem;
using namespace zelhost_binary;

// Each test owns one folder and runs zelhost as a separate process, so the two meet only in files,
// exit status and stderr. The helpers take names relative to that folder, while zelhost gets full
// paths from Path.
class ZelHostFileHandling : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zelhost-files-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // size cuts the file short: 40 writes the first 40 bytes, and the default writes them all. The
    // stream is a temporary that closes at the end of the statement, so the file is complete
    // before zelhost starts.
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes, std::size_t size = SIZE_MAX) const
    {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(size, bytes.size())));
    }
    void WriteText(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
    // A missing file reads as an empty string, just like an empty one.
    std::string Read(const std::string& name) const
    {
        std::string text;
        if (FILE* f = std::fopen(Path(name).c_str(), "rb")) {
            char buffer[4096];
            while (const auto n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }
    // The names in the folder: no temporary file may stay behind.
    std::vector<std::string> Names() const
    {
        // Directory order is unspecified, so the names are sorted to compare with the sorted lists
        // in the tests. Links are listed under their own names, dangling ones included.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

// First the outputs that are accepted (links, a dangling link, an existing file), then those that
// are refused, and last a look at the whole folder for anything left over.
TEST_F(ZelHostFileHandling, WhatStandsAtOutDecidesTheWrite)
{
    Write("in.wav", Wave(2, 4800));
    const std::string in = Path("in.wav");

    // A link is followed: its target is replaced, the link stays.
    WriteText("target.wav", "earlier");
    // The target is relative to the link's folder, and read_symlink must later give back this same
    // text.
    fs::create_symlink("target.wav", Path("link.wav"));
    auto r = Zelhost({"apply", "Highpass", in, Path("link.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
    EXPECT_EQ(fs::read_symlink(Path("link.wav")), "target.wav");
    // Four bytes are enough to tell a new WAVE from the text "earlier".
    EXPECT_EQ(Read("target.wav").substr(0, 4), "RIFF");
    // A dangling link creates its target.
    fs::create_symlink("new.wav", Path("dangling.wav"));
    r = Zelhost({"apply", "Highpass", in, Path("dangling.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("dangling.wav")));
    // symlink_status does not follow links, so this shows that new.wav is itself a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("new.wav"))));
    // An existing OUT is replaced and keeps its permissions.
    WriteText("plain.wav", "earlier");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so kept
    // permissions can be told from fresh ones.
    fs::permissions(Path("plain.wav"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    r = Zelhost({"apply", "Highpass", in, Path("plain.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("plain.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(fs::status(Path("plain.wav")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // What is not a regular file is refused before anything is written; a FIFO does not block.
    ASSERT_EQ(mkfifo(Path("fifo.wav").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, and there is none here. A run stuck on it
    // would be killed by Finish after 30 seconds and show as status -1.
    fs::create_directory(Path("folder.wav"));
    fs::create_symlink("/dev/null", Path("null.wav"));
    struct Case {
        std::string out;
        int status;
        std::string text;
    };
    // An OUT of the wrong kind or format ends with status 1, a folder that does not exist with
    // status 2.
    const std::vector<Case> cases = {
        {Path("fifo.wav"), 1, Path("fifo.wav") + ": is a FIFO; only regular files are written"},
        {Path("folder.wav"), 1, Path("folder.wav") + ": is a directory"},
        {"/dev/null", 1, "/dev/null: is a device"},
        {Path("null.wav"), 1, Path("null.wav") + ": links to /dev/null, a device"},
        {Path("missing/out.wav"), 2, Path("missing/out.wav") + ": the folder " + Path("missing") + " does not exist"},
        {Path("out.flac"), 1, Path("out.flac") + ": the output is written as WAVE or AIFF only"},
        {Path("out.W64"), 1, "written as WAVE or AIFF only"},
    };
    for (const auto& c : cases) {
        r = Zelhost({"apply", "Highpass", in, c.out});
        EXPECT_EQ(r.status, c.status) << c.out << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // Run as root, a file renamed over OUT could take the place of the device itself, so /dev/null
    // must still be a character device.
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
    EXPECT_FALSE(fs::exists(Path("missing")));
    // The full list shows both that no temporary file stayed and that the refused names, such as
    // out.flac, were never created.
    EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.wav", "fifo.wav", "folder.wav", "in.wav", "link.wav",
                                                 "new.wav", "null.wav", "plain.wav", "target.wav"}));
}

TEST_F(ZelHostFileHandling, AFailedJobLeavesAnEarlierOutUntouched)
{
    Write("in.wav", Wave(2, 4800));
    // Byte 40 lies right behind the "data" id and before its size field, so the header is
    // incomplete.
    Write("cut.wav", Wave(2, 4800), 40);
    WriteText("out.wav", "earlier");
    // The three jobs fail for different reasons: a damaged input, a setting for an unknown name,
    // and a -p value out of range.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"apply", "Highpass", Path("cut.wav"), Path("out.wav")},
             {"apply", "Highpass", "-s", "Nonsense=1", Path("in.wav"), Path("out.wav")},
             {"apply", "Mute", "-p", "99", Path("in.wav"), Path("out.wav")},
         }) {
        const auto r = Zelhost(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(Read("out.wav"), "earlier");
    }
    // A write that fails on the way (as on a full disk) names the system's reason.
    const auto r = Zelhost({"apply", "Highpass", Path("in.wav"), Path("out.wav")}, 20000);
    // The run was capped at 20000 bytes per file, while 4800 frames of two float channels need
    // 38400 bytes and a header, so the write breaks off partway.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(Path("out.wav") + ": write error: file too large"), std::string::npos) << r.err;
    EXPECT_EQ(Read("out.wav"), "earlier");
    EXPECT_EQ(Names(), (std::vector<std::string>{"cut.wav", "in.wav", "out.wav"}));
}

// Interrupts a running job once with each signal and checks that OUT is as before and the folder
// holds nothing new.
TEST_F(ZelHostFileHandling, AnInterruptedJobRemovesItsTemporaryFile)
{
    // 20 s in blocks of one frame: long enough to be interrupted while it writes.
    Write("in.wav", Wave(2, 20 * 48000));
    // The statuses are 128 plus the signal number, 2 and 15. Finish reports the same numbers for a
    // process that the signal killed outright, so the folder check below is what shows the
    // cleanup.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        WriteText("out.wav", "earlier");
        int errPipe = -1;
        // Start instead of Zelhost, which would return only after the job had ended.
        const pid_t pid = Start({"apply", "Highpass", "--block", "1", Path("in.wav"), Path("out.wav")}, errPipe);
        ASSERT_GT(pid, 0);
        // Wait for the temporary file, then interrupt.
        bool writing = false;
        // Waits up to about 10 seconds, 2000 rounds of 5 ms.
        for (int i = 0; i < 2000 && !writing; ++i) {
            // in.wav and out.wav are the two known names; a third is the temporary file.
            writing = Names().size() > 2;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Not an ASSERT: the process must still be signalled and reaped below when no temporary
        // file showed up.
        EXPECT_TRUE(writing);
        kill(pid, signal);
        const auto r = Finish(pid, errPipe);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(Read("out.wav"), "earlier");
        EXPECT_EQ(Names(), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
}

// Goes from inputs refused outright, through missing permissions, to a file cut inside its audio,
// which is still processed. Until that last part no run may create out.wav.
TEST_F(ZelHostFileHandling, DamagedInputsAreRefusedOrWarnedAbout)
{
    const auto wave = Wave(2, 4800);  // a 44-byte header
    static const std::uint8_t kZero[16] = {};
    // The first 36 bytes are the 12-byte RIFF header and the 24-byte fmt chunk, so the file ends
    // where the data chunk would start.
    Write("nodata.wav", std::vector<std::uint8_t>(wave.begin(), wave.begin() + 36));
    Write("empty.wav", {});
    // Mask 3 is not negative, so Wave writes the extensible fmt chunk, the one that carries a
    // sub-format.
    Write("zeroguid.wav", Wave(2, 100, 3, kZero));
    fs::create_directory(Path("dir.wav"));
    // An AIFF whose COMM chunk gives zero channels (and zero frames), with an empty SSND chunk.
    Write("nochannels.aif", {'F', 'O', 'R', 'M', 0, 0, 0, 46, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
                             0, 0, 0, 0, 0, 0, 0, 16, 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0,
                             'S', 'S', 'N', 'D', 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0});
    auto bigFormat = wave;
    // Bytes 16 to 19 hold the fmt chunk's size, lowest byte first, now 0xFFFFFFF0. That is far
    // past the end of the file, and added to the chunk's start at 20 in 32 bits it would wrap
    // round to 4.
    bigFormat[16] = 0xF0, bigFormat[17] = bigFormat[18] = bigFormat[19] = 0xFF;
    Write("bigfmt.wav", bigFormat);
    struct Case {
        std::string in;
        std::string text;
    };
    std::vector<Case> cases = {
        {Path("dir.wav"), Path("dir.wav") + ": is a directory"},
        {Path("empty.wav"), Path("empty.wav") + ": the file is empty"},
        {Path("nodata.wav"), "no data chunk"},
        {Path("nochannels.aif"), Path("nochannels.aif") + ": the COMM chunk gives no channels"},
        {Path("zeroguid.wav"), "unsupported extensible sub-format 00000000-0000-0000-0000-000000000000"},
        {Path("bigfmt.wav"), Path("bigfmt.wav") + ": "},
    };
    // Cut anywhere in its header.
    for (std::size_t size : {12, 20, 30, 36, 40, 44, 46}) {
        // The cuts fall after the RIFF header (12), after the fmt chunk's header (20), inside its
        // body (30), before the data chunk (36), after its id (40), after its size (44) and after
        // one sample of the first frame (46).
        const std::string name = "cut" + std::to_string(size) + ".wav";
        Write(name, wave, size);
        cases.push_back({Path(name), Path(name) + ": "});
    }
    for (const auto& c : cases) {
        const auto r = Zelhost({"apply", "Highpass", c.in, Path("out.wav")});
        EXPECT_EQ(r.status, 2) << c.in << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        // One newline means one line of reason, with no second message behind it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // From 36 bytes on the format is complete, so the message must name the data chunk. The cuts
    // at 44 and 46 have its header but not one whole 4-byte frame, and are reported alike.
    for (std::size_t size : {36, 40, 44, 46}) {
        const auto r = Zelhost({"apply", "Highpass", Path("cut" + std::to_string(size) + ".wav"), Path("out.wav")});
        EXPECT_NE(r.err.find("no data chunk"), std::string::npos) << size << ": " << r.err;
    }
    {
        // Permissions, as a user without rights to the file (root runs the binary as nobody,
        // from a copy in a folder nobody can reach, wherever the build lies).
        const uid_t user = geteuid() == 0 ? 65534 : 0;
        // mkdtemp makes the folder for its owner alone. Others may now enter and read but not
        // write, which the run as another user needs. A user of 0 means no switch in Start.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        std::string binary = ZELHOST_PATH, libraries;
        if (user != 0) {
            binary = CopyForAnyUser(Path("copy"));
            ASSERT_FALSE(binary.empty()) << "zelhost could not be copied for another user";
            libraries = Path("copy/lib");
            // A plain list run first, so that a copy that cannot start is not mistaken for the
            // permission errors tested below.
            const auto probe = Zelhost({"list"}, -1, user, binary, libraries);
            ASSERT_EQ(probe.status, 0) << "the copied zelhost does not run as user " << user << ": " << probe.err;
        }
        const auto run = [&](const std::vector<std::string>& args) { return Zelhost(args, -1, user, binary, libraries); };
        Write("locked.wav", wave);
        // Without any permission bits even the owner is refused, so this also works when the test
        // does not run as root.
        fs::permissions(Path("locked.wav"), fs::perms::none);
        auto r = run({"apply", "Highpass", Path("locked.wav"), Path("out.wav")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(Path("locked.wav") + ": permission denied"), std::string::npos) << r.err;
        // An OUT in a folder the user cannot write.
        Write("open.wav", wave);
        // Without a switch of user, zelhost owns the folder and must lose its write permission;
        // the other user never had it.
        if (user == 0) fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
        r = run({"apply", "Highpass", Path("open.wav"), Path("out.wav")});
        // Given back at once, since the files below and the cleanup need a writable folder.
        fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(Path("out.wav") + ": cannot create a file in " + dir_ + ": permission denied"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("out.wav")));

    // A file cut inside its audio: what is there is processed, with a warning.
    Write("short.wav", wave, 44 + 1000 * 4 + 2);
    // The input is 4046 bytes: the header, 1000 whole frames of 4 bytes and half of another, which
    // is not counted.
    const auto r = Zelhost({"apply", "Highpass", Path("short.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + Path("short.wav") + ": holds 1000 frames, its header declares 4800 frames"),
              std::string::npos)
        << r.err;
    // 1000 frames of two float channels after a 58-byte header.
    EXPECT_EQ(fs::file_size(Path("out.wav")), 58u + 1000 * 8);
    // A complete file gets no warning.
    Write("in.wav", wave);
    EXPECT_EQ(Zelhost({"apply", "Highpass", Path("in.wav"), Path("out.wav")}).err, "");
}

}  // namespace
#endif
