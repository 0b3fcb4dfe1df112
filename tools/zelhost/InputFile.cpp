/*
 * Opens a WAVE, AIFF or AIFC file and reports what is wrong with it in a message naming the file.
 * The constructor asks the system about the path, walks the chunk headers with ScanHeader, then
 * tries the WAVE reader and, if that finds no WAVE, the AIFF reader. The scan sharpens the
 * readers' errors and shows when a file holds less audio than its header declares. After
 * construction either wave_ or aiff_ is set, and Read fills a planar buffer from that one.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Common.h"
#include "zelaudiofile/OpenErrorText.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"

namespace zelhost {

std::string OpenStatusText(const WaveFile::OpenStatus& status)
{
    return zelaudiofile::WaveOpenStatusText(status);
}

std::string AiffErrorText(const zelaudiofile::AiffFile::Error& error)
{
    return zelaudiofile::AiffOpenErrorText(error);
}

namespace {

// The casts come before the shifts, so a top byte of 0x80 or more does not overflow a signed int.
// Bytes 44 AC 00 00 give 44100.
std::uint32_t LE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t LE64(const std::uint8_t* p)
{
    return LE32(p) | static_cast<std::uint64_t>(LE32(p + 4)) << 32;
}

// The mirror of LE32, for AIFF: bytes 00 00 AC 44 give 44100.
std::uint32_t BE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// True only when one pread delivers the full size, so a short read at the end of the file counts
// as a failure. The descriptor's own offset is neither used nor moved.
bool Read(int fd, std::uint64_t at, std::uint8_t* data, std::size_t size)
{
    return pread(fd, data, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

// What the readers do not tell: whether the file has a data chunk at all, how much audio its
// header declares, and the sub-format of an extensible fmt chunk.
struct HeaderScan {
    bool wave = false, aiff = false;
    bool hasData = false, openEnded = false;
    std::uint64_t declaredDataBytes = 0;  // WAVE
    std::uint32_t declaredFrames = 0;     // AIFF (COMM)
    bool hasGuid = false;
    std::uint8_t guid[16] = {};
};

// Stays silent about trouble: on a short or unreadable header it returns what it has found so far,
// and the constructor leaves the error to the readers. It reads chunk headers and a few fields,
// never the audio.
HeaderScan ScanHeader(int fd, std::uint64_t size)
{
    HeaderScan scan;
    std::uint8_t head[12];
    if (size < 12 || !Read(fd, 0, head, 12)) return scan;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0, rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    scan.wave = (riff || rf64) && std::memcmp(head + 8, "WAVE", 4) == 0;
    scan.aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    std::uint64_t ds64Data = 0;
    std::uint64_t position = 12;
    // The size test guarantees a whole chunk header and keeps `size - body` below from wrapping.
    // The count bounds the time spent on a file made of very many tiny chunks.
    for (int chunks = 0; chunks < 100000 && position + 8 <= size; ++chunks) {
        std::uint8_t h[8];
        if (!Read(fd, position, h, 8)) break;
        const std::uint64_t chunkSize = scan.wave ? LE32(h + 4) : BE32(h + 4);
        const std::uint64_t body = position + 8, available = size - body;
        if (scan.wave && std::memcmp(h, "ds64", 4) == 0) {
            std::uint8_t d[16];
            // The data size is the second 64-bit field of ds64, after the RIFF size. It is kept
            // for a later data chunk, whose 32-bit field may be too small for it.
            if (available >= 16 && Read(fd, body, d, 16)) ds64Data = LE64(d + 8);
        } else if (scan.wave && std::memcmp(h, "fmt ", 4) == 0) {
            std::uint8_t f[40];
            if (chunkSize >= 40 && available >= 40 && Read(fd, body, f, 40) && f[0] == 0xFE && f[1] == 0xFF) {
                // The format tag 0xFFFE is stored low byte first. The sub-format follows 24 bytes
                // of fixed and extension fields, hence the 40 bytes asked for above.
                scan.hasGuid = true;
                std::memcpy(scan.guid, f + 24, 16);
            }
        } else if (scan.wave && std::memcmp(h, "data", 4) == 0) {
            scan.hasData = true;
            std::uint64_t declared = chunkSize;
            if (rf64 && chunkSize == 0xFFFFFFFFu) declared = ds64Data;
            // A size never patched by its writer (0, or all ones in a streamed RIFF): the audio
            // runs to the end of the file.
            if (chunkSize == 0 || (riff && chunkSize == 0xFFFFFFFFu)) scan.openEnded = true;
            else scan.declaredDataBytes += declared;
            // Leaving here when the chunk reaches the end of the file also keeps a huge 64-bit
            // size from overflowing the sum below.
            if (scan.openEnded || declared >= available) break;
            // Steps by the resolved size, not the 32-bit field, which in an RF64 file may be all
            // ones; the `continue` skips the common step for that reason.
            position = body + declared + (declared & 1);
            continue;
        } else if (scan.aiff && std::memcmp(h, "COMM", 4) == 0) {
            std::uint8_t c[6];
            // COMM starts with a 16-bit channel count; the frame count is the four bytes after it.
            if (available >= 6 && Read(fd, body, c, 6)) scan.declaredFrames = BE32(c + 2);
        } else if (scan.aiff && std::memcmp(h, "SSND", 4) == 0) {
            scan.hasData = true;
        }
        if (!scan.wave && !scan.aiff) break;
        // Chunks are padded to an even length and the pad byte is not in the size: a 5-byte body
        // at 20 puts the next chunk at 26.
        position = body + chunkSize + (chunkSize & 1);
    }
    return scan;
}

// The first three groups are stored little-endian and the last eight bytes in reading order, so 01
// 00 00 00 is printed as 00000001. The text takes 36 characters and its terminator.
std::string GuidText(const std::uint8_t* g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", LE32(g),
                  static_cast<unsigned>(g[4] | g[5] << 8), static_cast<unsigned>(g[6] | g[7] << 8), g[8], g[9], g[10],
                  g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// Meant for modes already known not to be regular; the last answer covers what is left, such as a
// socket.
std::string FileKind(mode_t mode)
{
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    return "is not a regular file";
}

std::string Frames(std::int64_t frames)
{
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

}  // namespace

InputFile::InputFile(const std::string& fileName) : name(fileName)
{
    // The system's reasons first: the readers only tell that a file could not be opened.
    struct stat st {};
    // stat follows links, so a link is judged by the file it leads to. The code after each
    // Processing call counts on that call not returning.
    if (stat(name.c_str(), &st) != 0) Processing(name + ": " + (errno == ENOENT ? "no such file" : SystemReason(errno)));
    // Only regular files are read: the readers walk the file by its size, and a FIFO would block.
    if (!S_ISREG(st.st_mode)) Processing(name + ": " + FileKind(st.st_mode));
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Processing(name + ": " + SystemReason(errno));
    if (st.st_size == 0) {
        // Closed before the error is raised, as nothing later would release the descriptor.
        close(fd);
        Processing(name + ": the file is empty");
    }
    const HeaderScan scan = ScanHeader(fd, static_cast<std::uint64_t>(st.st_size));
    close(fd);

    WaveFile::OpenStatus status;
    wave_.reset(WaveFile::Open(Wide(name), &status, false).release());
    if (wave_) {
        rate = wave_->GetSampleRate();
        channels = static_cast<std::size_t>(wave_->GetChannelCount());
        frames = wave_->GetSampleCount();
        layout = wave_->GetChannelLayout();
        if (!scan.hasData) Processing(name + ": no data chunk");
        const auto frameBytes = static_cast<std::uint64_t>(wave_->GetBytesPerSample()) * channels;
        // An open-ended data chunk declares no length, so it cannot be cut, and a zero frame size
        // must not reach the division. Whole frames are compared: 4003 declared bytes of 16-bit
        // stereo are 1000 frames, so a file holding 1000 gets no warning.
        const bool cut = !scan.openEnded && frameBytes && scan.declaredDataBytes / frameBytes > static_cast<std::uint64_t>(frames);
        if (cut && frames == 0) Processing(name + ": no data chunk (the file ends where its audio should begin)");
        if (cut)
            warnings.push_back(name + ": holds " + Frames(frames) + ", its header declares " +
                               Frames(static_cast<std::int64_t>(scan.declaredDataBytes / frameBytes)) +
                               " (a cut file?); processing the " + std::to_string(frames));
        return;
    }
    if (status.code == WaveFile::kOpenUnknownEncoding && status.detail == 0xFFFE && scan.hasGuid)
        Processing(name + ": unsupported extensible sub-format " + GuidText(scan.guid));
    if (scan.wave && !scan.hasData && status.code == WaveFile::kOpenReadError) Processing(name + ": no data chunk");
    // Only "not a WAVE" goes on to the AIFF reader. The two more exact messages above must be
    // tried first, since this one ends the attempt for the other errors.
    if (status.code != WaveFile::kOpenNotWave) Processing(name + ": " + OpenStatusText(status));
    zelaudiofile::AiffFile::Error error;
    aiff_ = zelaudiofile::AiffFile::Open(Wide(name), true, &error);
    if (!aiff_) {
        if (error.code == zelaudiofile::AiffFile::kNotAiff) Processing(name + ": neither a WAVE nor an AIFF file");
        Processing(name + ": " + AiffErrorText(error));
    }
    const double r = aiff_->GetSampleRate();
    // Written as a negated range so that a NaN rate is refused too. The bounds keep the rounded
    // rate within 32 bits.
    if (!(r >= 1.0 && r <= 4294967295.0) || !aiff_->GetSampleConverter())
        Processing(name + ": unsupported AIFF sample rate or format");
    rate = static_cast<std::uint32_t>(std::lround(r));
    channels = static_cast<std::size_t>(aiff_->GetChannelCount());
    frames = aiff_->GetSampleCount();
    layout = aiff_->GetChannelLayout();
    if (!scan.hasData) Processing(name + ": no SSND chunk");
    if (scan.declaredFrames > frames && frames == 0) Processing(name + ": no audio data (the file ends in its header)");
    if (scan.declaredFrames > frames)
        warnings.push_back(name + ": holds " + Frames(frames) + ", its header declares " + Frames(scan.declaredFrames) +
                           " (a cut file?); processing the " + std::to_string(frames));
}

// Fills frames [p, p + n) from the start of buffer, one plane per channel. The AIFF path takes p
// and n as given, so callers keep them within the file, as the job's read does. scratch_ and
// fixed_ are reused between calls, so one object must not be read from two threads at once.
bool InputFile::Read(std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer)
{
    if (wave_) return zelaudiofilters::scripting::ReadWaveFileSamples(wave_, p, n, scratch_, buffer);
    const auto c = static_cast<std::int64_t>(channels), width = static_cast<std::int64_t>(aiff_->GetBytesPerSample());
    const auto bytes = static_cast<std::size_t>(n * c * width);
    if (buffer.GetNumChannels() < channels || buffer.GetNumFrames() < static_cast<std::size_t>(n)) return false;
    scratch_.resize(bytes);
    fixed_.resize(bytes);
    if (!aiff_->ReadSampleBytes(p * c * width, n * c * width, scratch_.data())) return false;
    const std::uint8_t* source = scratch_.data();
    // Some formats need their raw bytes converted first; the result goes to fixed_ and the sample
    // converter then reads from there.
    if (auto raw = aiff_->GetRawSampleConverter()) {
        raw(scratch_.data(), fixed_.data(), static_cast<std::int32_t>(bytes), 1);
        source = fixed_.data();
    }
    // Samples are interleaved: each channel starts its own width further in and steps by the
    // channel count. In 24-bit stereo, channel 1 starts at byte 3, and p = 100 was read from byte
    // 600.
    for (std::size_t ch = 0; ch < channels; ++ch)
        aiff_->GetSampleConverter()(source + static_cast<std::int64_t>(ch) * width, buffer.GetChannel(ch),
                                    static_cast<std::uint32_t>(n), static_cast<std::int32_t>(c));
    return true;
}

}  // namespace zelhost
