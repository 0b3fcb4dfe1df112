/*
 * Reads audio from a WAVE or AIFF file for offline processing and writes the result as WAVE, RF64,
 * AIFF or AIFC. ResolveOutputTarget settles where OUT leads; OfflineOutputFile then fills a hidden
 * temporary file beside it, taking frames strictly in order, and Commit renames that file over the
 * target. Until then the destructor removes the file, and a table of slots shared with a signal
 * handler lets it be removed when a signal ends the process. Problems with names, formats and the
 * system are thrown as OfflineFileError, while Read and Write answer false.
 */
#include "zelaudiofilters/scripting/OfflineFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include "zelaudiofile/OpenErrorText.h"
#include "zelaudiofile/SampleConverters.h"
#include "zelaudiofilters/scripting/OfflineFileProcessing.h"
#include "zelcore/strings.h"

namespace zelaudiofilters::scripting {

namespace {

[[noreturn]] void Usage(const std::string& message)
{
    throw OfflineFileError(OfflineFileError::kUsage, message);
}

[[noreturn]] void Processing(const std::string& message)
{
    throw OfflineFileError(OfflineFileError::kProcessing, message);
}

std::string Reason(int error)
{
    // The first letter is made small because the text follows a colon: "Permission denied" becomes
    // "permission denied".
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

WString Wide(const std::string& text)
{
    return zel::string::UTF8to16(text);
}

std::uint32_t LE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t BE32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// A short read counts as a failure, so callers never look at bytes that were not filled. The file
// offset stays where it is.
bool ReadAt(int fd, std::uint64_t at, std::uint8_t* data, std::size_t size)
{
    return pread(fd, data, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

// ---- What the readers do not tell ----
//
// Whether the file has a data chunk at all, how much audio its header declares, whether its
// header is cut short, and the sub-format of an extensible fmt chunk. A WAVE file is walked by
// the reader's own chunk walk, so that the two never disagree about where the chunks lie.
struct HeaderFacts {
    bool wave = false, aiff = false, bw64 = false;
    bool hasData = false, openEnded = false, fmtCut = false, sizeTableMissing = false;
    std::uint64_t declaredDataBytes = 0;  // WAVE
    std::uint32_t declaredFrames = 0;     // AIFF (COMM)
    bool hasGuid = false;
    std::uint8_t guid[16] = {};
};

void WaveFacts(const std::string& name, int fd, HeaderFacts& facts)
{
    using zelaudiofile::MakeChunkID;
    // The walk opens the file by name, while the fmt bytes below are read through fd; both must
    // therefore mean the same file.
    const WaveFile::ChunkWalk walk = WaveFile::WalkChunks(Wide(name));
    const bool riff = walk.magic == MakeChunkID("RIFF"), rf64 = walk.magic == MakeChunkID("RF64");
    facts.bw64 = walk.magic == MakeChunkID("BW64");
    facts.wave = (riff || rf64) && walk.formType == MakeChunkID("WAVE");
    if (!facts.wave) return;
    for (const auto& chunk : walk.chunks) {
        if (chunk.id == MakeChunkID("fmt ")) {
            // The chunk claims more bytes than the file has left for it.
            if (chunk.declaredSize > chunk.size) facts.fmtCut = true;
            std::uint8_t f[40];
            // The first two bytes are the format tag in little-endian order, here 0xFFFE for an
            // extensible format. Its sub-format GUID fills bytes 24 to 39, hence the 40 bytes
            // required.
            if (chunk.size >= 40 && ReadAt(fd, chunk.dataPosition, f, 40) && f[0] == 0xFE && f[1] == 0xFF) {
                facts.hasGuid = true;
                std::memcpy(facts.guid, f + 24, 16);
            }
        } else if (chunk.id == MakeChunkID("data")) {
            facts.hasData = true;
            // A size never patched by its writer (0, or all ones in a streamed RIFF), or an RF64
            // data size whose size table is missing: the audio runs to the end of the file.
            const bool unpatched = chunk.openEnded || chunk.declaredSize == 0 || (riff && chunk.declaredSize == 0xFFFFFFFFu);
            const bool untabled = rf64 && !walk.sizeTable && chunk.declaredSize == 0xFFFFFFFFu;
            if (untabled) facts.sizeTableMissing = true;
            // An open-ended chunk declares no usable length, so it adds nothing to the sum, and
            // the constructor leaves out its check for a cut file.
            if (unpatched || untabled) facts.openEnded = true;
            else facts.declaredDataBytes += chunk.declaredSize;
        }
    }
}

// Walks the chunks of a FORM file by itself. Sizes are held in 64 bits, so a chunk size near 4 GiB
// cannot wrap the position; it only leads past the end and stops the loop.
void AiffFacts(int fd, std::uint64_t size, HeaderFacts& facts)
{
    std::uint8_t head[12];
    if (size < 12 || !ReadAt(fd, 0, head, 12)) return;
    facts.aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!facts.aiff) return;
    std::uint64_t position = 12;
    while (position + 8 <= size) {
        std::uint8_t h[8];
        if (!ReadAt(fd, position, h, 8)) break;
        const std::uint64_t chunkSize = BE32(h + 4), body = position + 8;
        if (std::memcmp(h, "COMM", 4) == 0) {
            std::uint8_t c[6];
            // COMM starts with a 2-byte channel count, and the 4-byte frame count follows. The
            // subtraction cannot wrap, because the loop has made sure that body is not past size.
            if (size - body >= 6 && ReadAt(fd, body, c, 6)) facts.declaredFrames = BE32(c + 2);
        } else if (std::memcmp(h, "SSND", 4) == 0) {
            facts.hasData = true;
        }
        // Chunks start at even positions: a body of 5 bytes is followed by one pad byte, so the
        // next header lies 6 bytes after the body's start.
        position = body + chunkSize + (chunkSize & 1);
    }
}

// The first three fields of a GUID are stored little-endian and the last eight bytes in order:
// bytes 78 56 34 12 at the start print as 12345678. The text takes 36 characters and its end mark.
std::string GuidText(const std::uint8_t* g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", LE32(g),
                  static_cast<unsigned>(g[4] | g[5] << 8), static_cast<unsigned>(g[6] | g[7] << 8), g[8], g[9], g[10],
                  g[11], g[12], g[13], g[14], g[15]);
    return text;
}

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

std::string OpenStatusText(const WaveFile::OpenStatus& status)
{
    return zelaudiofile::WaveOpenStatusText(status);
}

std::string AiffErrorText(const zelaudiofile::AiffFile::Error& error)
{
    return zelaudiofile::AiffOpenErrorText(error);
}

// Opens the file as WAVE first and as AIFF only when it is not a WAVE. Every refusal throws, so a
// finished object has exactly one of wave_ and aiff_ set, along with rate, channels, frames and
// layout.
OfflineInputFile::OfflineInputFile(const std::string& fileName, bool waveOnly) : name(fileName)
{
    if (name.empty()) Usage("no input file named (an empty IN)");
    // The system's reasons first: the readers only tell that a file could not be opened.
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) Processing(name + ": " + (errno == ENOENT ? "no such file" : Reason(errno)));
    // Only regular files are read: the readers walk the file by its size, and a FIFO would block.
    if (!S_ISREG(st.st_mode)) Processing(name + ": " + FileKind(st.st_mode));
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Processing(name + ": " + Reason(errno));
    if (st.st_size == 0) {
        close(fd);
        Processing(name + ": the file is empty");
    }
    HeaderFacts facts;
    // Gathered before a reader opens the file, because the facts serve both outcomes: warnings
    // when it opens, and a more exact reason when it does not.
    WaveFacts(name, fd, facts);
    if (!facts.wave) AiffFacts(fd, static_cast<std::uint64_t>(st.st_size), facts);
    close(fd);

    WaveFile::OpenStatus status;
    wave_.reset(WaveFile::Open(Wide(name), &status, false).release());
    if (wave_) {
        rate = wave_->GetSampleRate();
        channels = static_cast<std::size_t>(wave_->GetChannelCount());
        frames = wave_->GetSampleCount();
        layout = wave_->GetChannelLayout();
        // Integer samples cannot be NaN or infinite, so Read skips its scan for them.
        mayHoldNonFinite_ = wave_->GetSampleFormat() != WaveFile::kSampleFormatInt;
        if (!facts.hasData) Processing(name + ": no data chunk");
        const auto frameBytes = static_cast<std::uint64_t>(wave_->GetBytesPerSample()) * channels;
        // Declared bytes are compared in whole frames. A 16-bit stereo file that declares 4000
        // bytes promises 1000 frames; if only 600 are there, the file is taken as cut, and the 600
        // are processed with a warning.
        const bool cut = !facts.openEnded && frameBytes && facts.declaredDataBytes / frameBytes > static_cast<std::uint64_t>(frames);
        if (cut && frames == 0) Processing(name + ": no data chunk (the file ends where its audio should begin)");
        if (cut)
            warnings.push_back(name + ": holds " + Frames(frames) + ", its header declares " +
                               Frames(static_cast<std::int64_t>(facts.declaredDataBytes / frameBytes)) +
                               " (a cut file?); processing the " + std::to_string(frames));
        if (facts.sizeTableMissing)
            warnings.push_back(name + ": an RF64 file without a readable ds64 size table; reading its audio to the end of the file");
        return;
    }
    // From here on no WAVE reader was obtained. The particular reasons are tried before the
    // general status text, which would hide them.
    if (facts.wave && facts.fmtCut) Processing(name + ": the header is cut short (the file ends inside its fmt chunk)");
    if (status.code == WaveFile::kOpenUnknownEncoding && status.detail == 0xFFFE && facts.hasGuid)
        Processing(name + ": unsupported extensible sub-format " + GuidText(facts.guid));
    if (facts.wave && !facts.hasData && status.code == WaveFile::kOpenReadError) Processing(name + ": no data chunk");
    if (facts.bw64) Processing(name + ": a BW64 file, which is not read; convert it to RF64 or WAVE");
    // Only a file that is not a WAVE at all goes on to the AIFF reader; a damaged WAVE ends here
    // with its own reason.
    if (status.code != WaveFile::kOpenNotWave) Processing(name + ": " + OpenStatusText(status));
    if (waveOnly) {
        if (facts.aiff) Processing(name + ": it is an AIFF file; script objects read WAVE files only");
        Processing(name + ": not a WAVE file");
    }
    zelaudiofile::AiffFile::Error error;
    aiff_ = zelaudiofile::AiffFile::Open(Wide(name), true, &error);
    if (!aiff_) {
        if (error.code == zelaudiofile::AiffFile::kNotAiff) Processing(name + ": neither a WAVE nor an AIFF file");
        Processing(name + ": " + AiffErrorText(error));
    }
    const double r = aiff_->GetSampleRate();
    // Written as a negated range so that a NaN rate is refused too. The upper limit is the largest
    // value the 32-bit rate field can hold.
    if (!(r >= 1.0 && r <= 4294967295.0) || !aiff_->GetSampleConverter())
        Processing(name + ": unsupported AIFF sample rate or format");
    rate = static_cast<std::uint32_t>(std::lround(r));
    channels = static_cast<std::size_t>(aiff_->GetChannelCount());
    // The AIFF layer accepts a COMM chunk of zero channels; no audio can be read from it.
    if (channels == 0) Processing(name + ": the COMM chunk gives no channels");
    frames = aiff_->GetSampleCount();
    layout = aiff_->GetChannelLayout();
    mayHoldNonFinite_ = aiff_->GetSampleFormat() == zelaudiofile::AiffFile::kSampleFormatFloat;
    if (!facts.hasData) Processing(name + ": no SSND chunk");
    // A header that promises frames where none exist is an error, whereas a file that holds some
    // of them is processed with a warning.
    if (facts.declaredFrames > frames && frames == 0) Processing(name + ": no audio data (the file ends in its header)");
    if (facts.declaredFrames > frames)
        warnings.push_back(name + ": holds " + Frames(frames) + ", its header declares " + Frames(facts.declaredFrames) +
                           " (a cut file?); processing the " + std::to_string(frames));
}

OfflineInputFile::~OfflineInputFile() = default;

// Fills planes 0 to channels - 1 with n frames from frame p on, then counts the values that are
// not finite. They are counted, not replaced, so the caller still receives them.
bool OfflineInputFile::Read(std::int64_t p, std::int64_t n, dsp::AudioBuffer& buffer)
{
    if (wave_) {
        if (!ReadWaveFileSamples(wave_, p, n, scratch_, buffer)) return false;
    } else {
        const auto c = static_cast<std::int64_t>(channels), width = static_cast<std::int64_t>(aiff_->GetBytesPerSample());
        if (p < 0 || n < 0 || buffer.GetNumChannels() < channels || buffer.GetNumFrames() < static_cast<std::size_t>(n))
            return false;
        const auto bytes = static_cast<std::size_t>(n * c * width);
        scratch_.resize(bytes);
        fixed_.resize(bytes);
        if (!aiff_->ReadSampleBytes(p * c * width, n * c * width, scratch_.data())) return false;
        const std::uint8_t* source = scratch_.data();
        // Where the reader supplies a raw converter, the bytes pass through it into fixed_ first,
        // and the sample converter takes them from there; otherwise it reads scratch_ directly.
        if (auto raw = aiff_->GetRawSampleConverter()) {
            raw(scratch_.data(), fixed_.data(), static_cast<std::int32_t>(bytes), 1);
            source = fixed_.data();
        }
        for (std::size_t ch = 0; ch < channels; ++ch)
            aiff_->GetSampleConverter()(source + static_cast<std::int64_t>(ch) * width, buffer.GetChannel(ch),
                                        static_cast<std::uint32_t>(n), static_cast<std::int32_t>(c));
    }
    // Float files may hold NaN or infinities, which most effects spread through their state.
    if (!mayHoldNonFinite_) return true;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        const float* plane = buffer.GetChannel(ch);
        for (std::int64_t i = 0; i < n; ++i)
            if (!std::isfinite(plane[i])) {
                ++nonFinite_;
                // A negative value means that none was found yet. The smallest frame is kept, so
                // the answer stays right when blocks are read out of order. A range read twice is
                // counted twice.
                if (firstNonFinite_ < 0 || p + i < firstNonFinite_) firstNonFinite_ = p + i;
            }
    }
    return true;
}

std::string OfflineInputFile::NonFiniteWarning() const
{
    if (nonFinite_ == 0) return {};
    return name + ": holds " + std::to_string(nonFinite_) + (nonFinite_ == 1 ? " sample" : " samples") +
           " that " + (nonFinite_ == 1 ? "is" : "are") + " not finite (NaN or infinite), the first at frame " +
           std::to_string(firstNonFinite_);
}

// Throws when the input is outside the limits; both ends of the rate range are allowed.
void CheckInputLimits(const OfflineInputFile& input)
{
    if (input.rate < kMinOfflineRate || input.rate > kMaxOfflineRate)
        Processing(input.name + ": sample rate " + std::to_string(input.rate) + " Hz is outside " +
                   std::to_string(kMinOfflineRate) + " .. " + std::to_string(kMaxOfflineRate) + " Hz");
    if (input.channels > kMaxOfflineChannels)
        Processing(input.name + ": " + std::to_string(input.channels) + " channels; at most " +
                   std::to_string(kMaxOfflineChannels) + " are processed");
}

// Throws unless the filter takes exactly this many channels. A negative input count turns into a
// huge number in the cast and so fails the comparison. With outputsMayDiffer the output count is
// free, but must still be from 1 to kMaxOfflineChannels.
void CheckEffectChannels(AudioFilter& filter, std::size_t channels, bool outputsMayDiffer, const std::string& effect,
                         const std::string& in)
{
    const int outputs = filter.GetNumberOfOutputChannels();
    if (static_cast<std::size_t>(filter.GetNumberOfInputChannels()) != channels || outputs <= 0 ||
        static_cast<std::size_t>(outputs) > kMaxOfflineChannels ||
        (!outputsMayDiffer && static_cast<std::size_t>(outputs) != channels))
        Processing(effect + ": the effect does not take " + std::to_string(channels) + "-channel audio (" + in + ")");
}

// ---- Removing temporary files when a signal ends the process ----
//
// The handler may only do what is async-signal-safe: it reads the slots' states, unlinks the
// paths of the armed ones and leaves with _exit. A path is written while its slot is claimed
// and armed only afterwards; several jobs of one process (script jobs) hold a slot each.

namespace {

constexpr int kSlots = 32;
// A fixed array in static storage, so the handler needs neither the heap nor a lock to reach the
// path.
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 claimed, 2 armed
    char path[4096] = {};
};
TempSlot gSlots[kSlots];
// Set through OpenTerminalLine and read by the handler.
std::atomic<bool> gTerminalLine{false};
// An atomic built on a lock could block for ever in a handler that interrupted the lock's holder.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void RemoveTempFilesAndExit(int signal)
{
    // Only armed slots are looked at: the path of a claimed one may be half written.
    for (auto& slot : gSlots)
        if (slot.state.load() == 2) unlink(slot.path);
    if (gTerminalLine.load()) {
        const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    // Leaves with the status shells use for a death by signal, such as 130 for SIGINT (2) or 143
    // for SIGTERM (15). _exit runs no destructors or exit functions, which would not be
    // async-signal-safe.
    _exit(128 + signal);
}

// Every signal whose default action ends the process and that a user or the system sends to
// end a job; SIGXFSZ is ignored instead, so that a write past the size limit fails with EFBIG.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ};

// The signal actions belong to the whole process, so they are counted: the first armed path
// installs them and the last one released puts the old ones back. The mutex guards all fields, and
// the handler never takes it.
struct Handlers {
    std::mutex mutex;
    int users = 0;
    bool installed[std::size(kSignals)] = {};
    struct sigaction old[std::size(kSignals)] {};
};

Handlers& GetHandlers()
{
    static Handlers handlers;
    return handlers;
}

// Arms a slot for path; -1 when every slot is taken (the file is then removed on failure only).
int ArmTempPath(const std::string& path)
{
    // The end mark must fit as well, so the longest path taken has 4095 bytes.
    if (path.size() >= sizeof gSlots[0].path) return -1;
    int index = -1;
    for (int i = 0; i < kSlots && index < 0; ++i) {
        int expected = 0;
        // Moving from 0 to 1 in one atomic step lets two threads search at once without taking the
        // same slot.
        if (gSlots[i].state.compare_exchange_strong(expected, 1)) index = i;
    }
    if (index < 0) return -1;
    std::memcpy(gSlots[index].path, path.c_str(), path.size() + 1);
    // Must come after the copy: state 2 tells the handler that the path is complete.
    gSlots[index].state.store(2);
    Handlers& h = GetHandlers();
    std::lock_guard lock(h.mutex);
    if (h.users++ == 0) {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction old {};
            sigaction(kSignals[i], nullptr, &old);
            // A signal the caller ignores (a background job) stays ignored.
            if (old.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = kSignals[i] == SIGXFSZ ? SIG_IGN : &RemoveTempFilesAndExit;
            sigemptyset(&action.sa_mask);
            // Signals skipped above, or not installed, stay false here, so that DisarmTempPath
            // does not restore an action that was never replaced.
            h.installed[i] = sigaction(kSignals[i], &action, &h.old[i]) == 0;
        }
    }
    return index;
}

// Gives a slot back; -1 is ignored, since such a path was never counted as a user. Each index must
// be passed once only, or users would fall too low, which is why the callers set slot_ to -1 right
// after.
void DisarmTempPath(int index)
{
    if (index < 0) return;
    gSlots[index].state.store(0);
    Handlers& h = GetHandlers();
    std::lock_guard lock(h.mutex);
    if (--h.users == 0)
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            if (h.installed[i]) {
                sigaction(kSignals[i], &h.old[i], nullptr);
                h.installed[i] = false;
            }
}

// ---- Paths ----

std::string Folder(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // A bare name such as "a.wav" has no parent, and "." lets the result be opened and joined like
    // other folders.
    return parent.empty() ? "." : parent;
}

std::string Kind(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string Extension(const std::string& out)
{
    std::string ext = std::filesystem::path(out).extension().string();
    // No extension, or a lone dot as in "name.", gives an empty text. "Out.WAV" gives "wav", the
    // small-letter form that the comparisons rely on.
    if (ext.size() < 2) return {};
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Extensions of the formats that are not written.
bool NamesAnotherFormat(const std::string& ext)
{
    // An extension that is not listed is accepted, and the output is then WAVE whatever the name
    // says.
    static const char* const kOthers[] = {"aac", "ac3", "aifc", "amr", "ape", "au",  "caf", "flac", "m4a", "mka", "mp2",
                                          "mp3", "mp4", "oga", "ogg", "opus", "raw", "snd", "voc", "w64", "wma", "wv"};
    return std::find_if(std::begin(kOthers), std::end(kOthers), [&](const char* e) { return ext == e; }) != std::end(kOthers);
}

constexpr char kTempTag[] = ".zelhost-";

// Removes the temporary files of OUT that processes no longer running left behind (a job
// killed by SIGKILL or a crash, where nothing could remove them).
void RemoveStaleTempFiles(const std::string& folder, const std::string& base)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    // The name has the form .BASE.zelhost-PID-..., as the constructor of OfflineOutputFile builds
    // it. A change there must be made here too, or old files are no longer recognised.
    const std::string prefix = "." + base + kTempTag;
    const long self = static_cast<long>(getpid());
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char* digits = name.c_str() + prefix.size();
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(digits, &end, 10);
        // The process id must be a positive number followed by a dash. Zero and negative values
        // would make kill ask about process groups. Files of this process are left alone, as
        // another job may still be writing them.
        if (errno != 0 || end == digits || *end != '-' || pid <= 0 || pid == self) continue;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves that
        // it is gone; EPERM, for one, means that it runs under another user.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
}

// ---- Header bytes ----

void U16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Little-endian, lowest byte first. Only the low 32 bits are stored, so the caller must cap a
// larger value or replace it by a marker.
void U32(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void U64(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void B16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// The big-endian counterpart of U32, with the same cut to 32 bits.
void B32(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The array type admits only literals of four characters plus the end mark, so a chunk id of the
// wrong length does not compile.
void Id(std::vector<std::uint8_t>& b, const char (&id)[5])
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

// The 80-bit IEEE extended value of an integer rate, as AIFF's COMM chunk holds it.
void Extended(std::vector<std::uint8_t>& b, std::uint32_t rate)
{
    std::uint64_t mantissa = 0;
    std::uint32_t exponent = 0;
    if (rate != 0) {
        // The highest set bit gives the exponent, and the shift brings that bit to the top of the
        // mantissa. For 44100 it is bit 15: the exponent is 16383 + 15 = 16398, and the mantissa
        // is 0xAC44 followed by zeros.
        const int msb = 31 - std::countl_zero(rate);
        exponent = 16383u + static_cast<std::uint32_t>(msb);
        mantissa = static_cast<std::uint64_t>(rate) << (63 - msb);
    }
    B16(b, exponent);
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(mantissa >> (8 * i)));
}

constexpr std::uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::uint8_t kAmbisonicFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                       0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};
constexpr std::uint8_t kAmbisonicPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                     0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};

// The AIFC compression name of 32-bit float samples, as a Pascal string padded to even length.
constexpr char kFloatName[] = "\x14" "32-bit floating point";

// A write may take only part of the data or be interrupted, so it goes on until all is stored. A
// result of 0 is reported as a full disk, since errno says nothing then. error is set only on
// failure.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& error)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The buffer is flushed once it holds this much, and kMaxBlockFrames bounds what one step can add
// beyond it.
constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::size_t kMaxBlockFrames = 8192;
// The RIFF sizes and an AIFF FORM size are 32-bit.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

}  // namespace

// Hands out the flag itself: while it is true, the signal handler writes a newline to stderr
// before the process ends.
std::atomic<bool>& OpenTerminalLine()
{
    return gTerminalLine;
}

// Chooses the format from the extension of OUT as given, then follows symbolic links to the file
// that will be replaced. Nothing is created or changed on disk. A bad name or kind of file is a
// usage error; what the system refuses is a processing error.
OutputTarget ResolveOutputTarget(const std::string& out, OutputFormat& format, bool waveOnly)
{
    if (out.empty()) Usage("no output file named (an empty OUT)");
    const std::string ext = Extension(out);
    format.aiff = !waveOnly && (ext == "aif" || ext == "aiff");
    // "aifc" is among the refused names, although float audio under an .aif name is written as
    // AIFC.
    if (NamesAnotherFormat(ext) || (waveOnly && (ext == "aif" || ext == "aiff")))
        Usage(out + (waveOnly ? ": script objects write WAVE files only; give OUT a .wav name"
                              : ": the output is written as WAVE or AIFF only; give OUT a .wav or .aif name"));
    OutputTarget target;
    target.given = out;
    target.path = out;
    // Links are followed by hand because Commit renames over target.path: with the link's own
    // path, the rename would replace the link and leave the file behind it untouched.
    for (int links = 0;; ++links) {
        struct stat status {};
        if (lstat(target.path.c_str(), &status) != 0) {
            // A missing file is fine here, whether OUT is new or a link leads to a name that does
            // not exist yet. The folder is checked below.
            if (errno == ENOENT) break;
            Processing(out + ": " + Reason(errno));
        }
        if (!S_ISLNK(status.st_mode)) {
            target.exists = true;
            target.status = status;
            break;
        }
        // Forty links are followed; a further one is taken as a loop.
        if (links == 40) Processing(out + ": " + Reason(ELOOP));
        std::error_code error;
        const auto link = std::filesystem::read_symlink(target.path, error);
        if (error) Processing(out + ": " + error.message());
        // A relative link counts from the folder that holds it: /a/out.wav linking to b/c.wav
        // leads to /a/b/c.wav.
        target.path = link.is_absolute() ? link.string() : (std::filesystem::path(Folder(target.path)) / link).string();
    }
    if (target.exists && !S_ISREG(target.status.st_mode))
        Usage(out + ": " + (target.path != out ? "links to " + target.path + ", " : std::string("is ")) + Kind(target.status.st_mode) +
              "; only regular files are written");
    const std::string folder = Folder(target.path);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) Processing(out + ": the folder " + folder + " does not exist");
        Processing(out + ": " + folder + ": " + Reason(errno));
    }
    if (!S_ISDIR(status.st_mode)) Processing(out + ": " + folder + " is not a folder");
    return target;
}

// Settles the format, creates the temporary file and writes a first header. After it returns,
// Write may be called with consecutive ranges, and then Commit once.
OfflineOutputFile::OfflineOutputFile(const OutputTarget& target, const OutputSpec& wanted) : target_(target), wanted_(wanted)
{
    OutputFormat& format = wanted_.format;
    if (format.isFloat) format.bits = 32;
    if (format.bits != 16 && format.bits != 24 && format.bits != 32) Usage("the output takes 16, 24 or 32 bits per sample");
    if (wanted_.channels == 0 || wanted_.channels > kMaxOfflineChannels || wanted_.rate == 0)
        Processing(target_.given + ": no output format for " + std::to_string(wanted_.channels) + " channels at " +
                   std::to_string(wanted_.rate) + " Hz");
    sampleBytes_ = static_cast<std::size_t>(format.bits / 8);
    // The place of a label in the table is its bit number in the channel mask: labels found at
    // places 0 and 1 give a mask of 3. A label that is not in the table sets no bit.
    for (const auto& channel : wanted_.layout)
        for (std::uint32_t bit = 0; bit < std::size(zelaudiofile::kWaveChannelMaskLabels); ++bit)
            if (channel.GetLabel() == zelaudiofile::kWaveChannelMaskLabels[bit]) mask_ |= 1u << bit;
    ambisonic_ = !wanted_.layout.empty() && wanted_.layout[0].GetLabel() == zelmediatypes::kAudioChannelLabel_Ambisonic_W;
    // Ambisonic audio is marked by its sub-format GUID, which only the extensible fmt chunk can
    // hold.
    if (ambisonic_) wanted_.extensible = true;

    const std::uint64_t frameBytes = sampleBytes_ * wanted_.channels;
    if (wanted_.frames >= 0) {
        const std::uint64_t dataBytes = static_cast<std::uint64_t>(wanted_.frames) * frameBytes;
        // The 256 bytes leave room for the header, whose size also counts towards the 32-bit FORM
        // size.
        if (format.aiff && dataBytes > kMax32 - 256)
            Usage(target_.given + ": the output would pass 4 GiB, which AIFF cannot hold; give OUT a .wav name (RF64)");
        // The RIFF size leaves out the first 8 bytes of the file. A plain 16-bit header has 44, so
        // more than 4294967259 bytes of audio turn the file into RF64.
        rf64_ = !format.aiff && WaveHeader(static_cast<std::uint64_t>(wanted_.frames)).size() - 8 + dataBytes > kMax32;
    } else {
        // A negative frame count means that the length is unknown. The header then keeps room for
        // the 64-bit sizes, should the file outgrow RIFF.
        reserveRf64_ = !format.aiff;
    }

    // The temporary file: beside the target, so that the rename stays on one file system.
    const std::string folder = Folder(target_.path);
    // A long name is cut so that the tag and numbers added to it still fit the system's limit for
    // file names. The cut name must be the one passed to RemoveStaleTempFiles.
    const std::string base = std::filesystem::path(target_.path).filename().string().substr(0, 100);
    RemoveStaleTempFiles(folder, base);
    static std::atomic<unsigned> sequence{0};
    const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; fd_ < 0; ++attempt) {
        char suffix[80];
        // The process id comes first, where RemoveStaleTempFiles looks for it. The counter keeps
        // jobs of one process apart even when they read the same clock value.
        std::snprintf(suffix, sizeof suffix, "%s%ld-%llx%x", kTempTag, static_cast<long>(getpid()), stamp & 0xFFFFFFFFFFull,
                      sequence.fetch_add(1));
        temp_ = folder + "/." + base + suffix;
        // The handler knows the path before the file exists: a signal right after the file is
        // created still removes it.
        slot_ = ArmTempPath(temp_);
        // O_EXCL refuses a name that exists, so no other file is overwritten. The mode keeps the
        // unfinished file to its owner until Commit sets the final permissions.
        fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int error = errno;
            // Each try arms a slot for its own name, so the old slot is released first. Only a
            // name already in use leads to another try.
            DisarmTempPath(slot_);
            slot_ = -1;
            if (error != EEXIST || attempt == 100) {
                temp_.clear();
                Processing(target_.given + ": cannot create a file in " + folder + ": " + Reason(error));
            }
        }
    }
    // A step is added only while less than kBufferBytes is waiting, so room for one more step of
    // kMaxBlockFrames frames is enough and Write never runs past the end.
    buffer_.reset(new std::uint8_t[kBufferBytes + frameBytes * kMaxBlockFrames]);
    // Takes up the header's place before any audio. The count is the expected one, or 0 when
    // unknown; Commit writes the header again with the real count.
    if (!WriteHeader(wanted_.frames >= 0 ? static_cast<std::uint64_t>(wanted_.frames) : 0)) {
        const int error = error_;
        // The destructor does not run for an object whose constructor throws, so the descriptor,
        // the file and the slot are released here.
        Discard();
        error_ = error;
        Fail("write error");
    }
#ifdef FALLOC_FL_KEEP_SIZE
    // The whole file's blocks at once when its length is known: the writes then fill blocks
    // already the file's instead of reserving them page by page, which costs the system less.
    // The size stays that of what is written; where this fails (a file system without it, a
    // full disk) the writes report what they meet as before.
    if (wanted_.frames >= 0) {
        const std::uint64_t dataBytes = static_cast<std::uint64_t>(wanted_.frames) * frameBytes;
        // Odd data takes one pad byte more: 3 bytes per frame and 5 frames make 15 bytes of audio
        // and 16 on disk.
        const std::uint64_t length = headerBytes_ + dataBytes + (dataBytes & 1);
        if (length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            (void)fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
    }
#endif
}

OfflineOutputFile::~OfflineOutputFile()
{
    Discard();
}

// May be called again without effect, since each handle is reset once it is released.
void OfflineOutputFile::Discard()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // The slot stays armed until the file is gone, so a signal before this line still removes it.
    // After a commit the temporary name no longer exists, and nothing is unlinked.
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    DisarmTempPath(slot_);
    slot_ = -1;
}

// Always throws, through Processing. The system's reason is added only when error_ is set.
void OfflineOutputFile::Fail(const std::string& what) const
{
    Processing(target_.given + ": " + what + (error_ ? ": " + Reason(error_) : std::string()));
}

// Builds the header for the given number of frames. The chunks depend on the format alone and not
// on the count, so the length stays equal between calls. Plain 16-bit PCM takes 12 + 24 + 8 = 44
// bytes; plain float takes 2 more in fmt and 12 for fact, thus 58, or 94 with the reserved room.
std::vector<std::uint8_t> OfflineOutputFile::WaveHeader(std::uint64_t frames) const
{
    const OutputFormat& format = wanted_.format;
    const std::size_t channels = wanted_.channels;
    const std::uint64_t dataBytes = frames * sampleBytes_ * channels;
    const bool extensible = wanted_.extensible;
    const std::uint32_t fmtSize = extensible ? 40 : (format.isFloat ? 18 : 16);
    const bool fact = format.isFloat;
    // With room reserved, the choice follows the count passed in: the first header, for 0 frames,
    // is RIFF, and the last one becomes RF64 only if the audio has outgrown 32 bits.
    const bool rf64 = rf64_ || (reserveRf64_ && 4 + 36 + 8 + fmtSize + (fact ? 12 : 0) + 8 + dataBytes > kMax32);
    const bool sizeRoom = rf64 || reserveRf64_;
    std::vector<std::uint8_t> h;
    const std::uint64_t riffSize = 4 + (sizeRoom ? 36 : 0) + 8 + fmtSize + (fact ? 12 : 0) + 8 + dataBytes + (dataBytes & 1);
    Id(h, rf64 ? "RF64" : "RIFF");
    U32(h, rf64 ? kMax32 : riffSize);
    Id(h, "WAVE");
    if (sizeRoom) {
        // A room of the ds64 chunk's size, which becomes one if the file passes 4 GiB.
        if (rf64) Id(h, "ds64");
        else Id(h, "JUNK");
        // Three 64-bit values and a 32-bit table length of 0 make 28 bytes. With the 8 bytes of id
        // and size, that is the 36 counted above. JUNK has the same form, so a reader skips it and
        // the audio keeps its place.
        U32(h, 28);
        U64(h, rf64 ? riffSize : 0);
        U64(h, rf64 ? dataBytes : 0);
        U64(h, rf64 ? frames : 0);
        U32(h, 0);
    }
    Id(h, "fmt ");
    U32(h, fmtSize);
    // The standard tags: 0xFFFE for extensible, 3 for IEEE float, 1 for integer PCM.
    U16(h, extensible ? 0xFFFE : (format.isFloat ? 3 : 1));
    U16(h, static_cast<std::uint32_t>(channels));
    U32(h, wanted_.rate);
    U32(h, static_cast<std::uint64_t>(wanted_.rate) * sampleBytes_ * channels);
    U16(h, static_cast<std::uint32_t>(sampleBytes_ * channels));
    U16(h, static_cast<std::uint32_t>(format.bits));
    if (extensible) {
        // What follows is 22 bytes long: valid bits (2), channel mask (4) and GUID (16). With the
        // 16 basic bytes and this length field, fmt has 40.
        U16(h, 22);
        U16(h, static_cast<std::uint32_t>(format.bits));
        U32(h, mask_);
        const std::uint8_t* guid = ambisonic_ ? (format.isFloat ? kAmbisonicFloatSubFormat : kAmbisonicPcmSubFormat)
                                              : (format.isFloat ? kFloatSubFormat : kPcmSubFormat);
        h.insert(h.end(), guid, guid + 16);
    } else if (format.isFloat) {
        U16(h, 0);
    }
    if (fact) {
        Id(h, "fact");
        U32(h, 4);
        // The field has only 32 bits; in an RF64 file the full count stands in ds64.
        U32(h, std::min<std::uint64_t>(frames, kMax32));
    }
    Id(h, "data");
    U32(h, rf64 ? kMax32 : dataBytes);
    return h;
}

// The big-endian counterpart of WaveHeader. Float needs AIFC, because the COMM chunk of plain AIFF
// has no field for a sample encoding. The length depends on the format and not on frames.
std::vector<std::uint8_t> OfflineOutputFile::AiffHeader(std::uint64_t frames) const
{
    const OutputFormat& format = wanted_.format;
    const std::uint64_t dataBytes = frames * sampleBytes_ * wanted_.channels;
    const bool aifc = format.isFloat;
    const std::uint32_t commSize = aifc ? 18 + 4 + static_cast<std::uint32_t>(sizeof kFloatName - 1) : 18;
    const std::uint64_t formSize = 4 + (aifc ? 12 : 0) + 8 + commSize + 8 + 8 + dataBytes + (dataBytes & 1);
    std::vector<std::uint8_t> h;
    Id(h, "FORM");
    B32(h, std::min(formSize, kMax32));
    if (aifc) {
        Id(h, "AIFC");
        Id(h, "FVER");
        B32(h, 4);
        B32(h, 0xA2805140u);
    } else {
        Id(h, "AIFF");
    }
    Id(h, "COMM");
    B32(h, commSize);
    B16(h, static_cast<std::uint32_t>(wanted_.channels));
    B32(h, std::min(frames, kMax32));
    B16(h, static_cast<std::uint32_t>(format.bits));
    Extended(h, wanted_.rate);
    if (aifc) {
        Id(h, "fl32");
        h.insert(h.end(), kFloatName, kFloatName + sizeof kFloatName - 1);
    }
    Id(h, "SSND");
    // The chunk size includes the two zero fields after it, offset and block size, 8 bytes in all.
    B32(h, std::min(8 + dataBytes, kMax32));
    B32(h, 0);
    B32(h, 0);
    return h;
}

std::uint64_t OfflineOutputFile::MaxDataBytes() const
{
    if (rf64_ || reserveRf64_) return UINT64_MAX / 2;
    // The size field counts the header less 8 bytes, the data and a pad byte, so this limit keeps
    // the sum within 32 bits.
    return kMax32 - headerBytes_;
}

// Writes the header at the start of the file and leaves the offset behind the audio. Used twice,
// before the first frame and in Commit; headerBytes_ is 0 only before the first use.
bool OfflineOutputFile::WriteHeader(std::uint64_t frames)
{
    const std::vector<std::uint8_t> h = wanted_.format.aiff ? AiffHeader(frames) : WaveHeader(frames);
    // The header keeps its size whatever the frame count, so that the audio stays in place.
    if (headerBytes_ != 0 && h.size() != headerBytes_) {
        error_ = EINVAL;
        return false;
    }
    headerBytes_ = h.size();
    for (std::size_t done = 0; done < h.size();) {
        const ssize_t n = pwrite(fd_, h.data() + done, h.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // pwrite does not move the offset, so it is set here: a 94-byte header and 1000 frames of
    // float stereo put it at 8094. framesWritten_ counts buffered frames too, so the buffer must
    // be empty when this runs.
    if (lseek(fd_, static_cast<off_t>(headerBytes_ + framesWritten_ * sampleBytes_ * wanted_.channels), SEEK_SET) < 0) {
        error_ = errno;
        return false;
    }
    return true;
}

namespace {

// Stores the low kBytes bytes in two's complement: -2 in two bytes is FF FE big-endian and FE FF
// little-endian. The value must already be within range, as higher bytes are dropped.
template <int kBytes, bool kBigEndian>
void Store(std::uint8_t* out, std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < kBytes; ++i) out[kBigEndian ? kBytes - 1 - i : i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

bool OfflineOutputFile::Write(std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer)
{
    const std::size_t channels = wanted_.channels;
    // Frames must arrive in order and without gaps, since nothing is ever placed by p; it only has
    // to match the running count. An earlier error makes this and later calls answer false.
    if (error_ || fd_ < 0 || p < 0 || n < 0 || static_cast<std::uint64_t>(p) != framesWritten_ ||
        buffer.GetNumChannels() < channels || buffer.GetNumFrames() < static_cast<std::size_t>(n))
        return false;
    const std::uint64_t frameBytes = sampleBytes_ * channels;
    // Checked before anything is buffered, so a call that would pass the limit adds none of its
    // frames.
    if ((framesWritten_ + static_cast<std::uint64_t>(n)) * frameBytes > MaxDataBytes()) {
        error_ = EFBIG;
        return false;
    }
    const OutputFormat& format = wanted_.format;
    const bool big = format.aiff;
    const bool plainFloat = format.isFloat && !big;
    // The value that a sample of 1.0 scales to: 32768, 8388608 or 2147483648 for 16, 24 and 32
    // bits.
    const double full = std::ldexp(1.0, format.bits - 1);
    for (std::int64_t done = 0; done < n;) {
        // 20000 frames are handled as 8192, 8192 and 3616, which keeps each step within the spare
        // room of the buffer.
        const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(n - done, static_cast<std::int64_t>(kMaxBlockFrames)));
        std::uint8_t* bytes = buffer_.get() + bufferUsed_;
        bufferUsed_ += frames * frameBytes;
        if (plainFloat) {
            // The common case, 32-bit float WAVE: the samples' own bytes, interleaved.
            const float* planes[kMaxOfflineChannels];
            for (std::size_t ch = 0; ch < channels; ++ch) {
                planes[ch] = buffer.GetChannel(ch) + done;
                peak_ = zelaudiofile::PeakMagnitude(planes[ch], frames, peak_);
            }
            zelaudiofile::InterleaveFloatPlanes(planes, channels, frames, bytes);
        } else {
            for (std::size_t ch = 0; ch < channels; ++ch) {
                const float* plane = buffer.GetChannel(ch) + done;
                // Each plane is spread over the interleaved block: in 16-bit stereo, channel 1
                // starts at byte 2 and moves on 4 bytes per frame.
                std::uint8_t* out = bytes + ch * sampleBytes_;
                for (std::size_t i = 0; i < frames; ++i, out += frameBytes) {
                    const float x = plane[i];
                    const float magnitude = std::fabs(x);
                    if (magnitude > peak_) peak_ = magnitude;
                    if (format.isFloat) {
                        const auto bits = std::bit_cast<std::uint32_t>(x);
                        if (big) Store<4, true>(out, bits);
                        else Store<4, false>(out, bits);
                        continue;
                    }
                    // Computed in double, because float cannot hold 32-bit values such as
                    // 2147483647 exactly.
                    double v = static_cast<double>(x) * full;
                    if (format.bits < 32) {
                        // Triangular dither of one step either way, from two uniform values.
                        dither_ = dither_ * 1664525u + 1013904223u;
                        // The upper 24 bits give a value from 0 to just below 1, so a - b lies
                        // strictly between -1 and 1. dither_ runs on across channels and calls
                        // instead of starting over.
                        const double a = static_cast<double>(dither_ >> 8) * (1.0 / 16777216.0);
                        dither_ = dither_ * 1664525u + 1013904223u;
                        const double b = static_cast<double>(dither_ >> 8) * (1.0 / 16777216.0);
                        v += a - b;
                    }
                    if (!(v == v)) v = 0.0;  // NaN is written as silence
                    v = std::nearbyint(v);
                    // Rounding comes first, so 32767.4 becomes 32767 and is not counted as
                    // clipped. At 32 bits, 1.0 gives 2147483648, one step too many, and is cut and
                    // counted, while -1.0 just fits. Infinities end at the limits as well.
                    if (v > full - 1.0 || v < -full) {
                        ++clipped_;
                        v = v > 0.0 ? full - 1.0 : -full;
                    }
                    const auto s = static_cast<std::int64_t>(v);
                    switch (format.bits) {
                    case 16: big ? Store<2, true>(out, s) : Store<2, false>(out, s); break;
                    case 24: big ? Store<3, true>(out, s) : Store<3, false>(out, s); break;
                    default: big ? Store<4, true>(out, s) : Store<4, false>(out, s); break;
                    }
                }
            }
        }
        done += static_cast<std::int64_t>(frames);
        // Counts frames as soon as they are in the buffer, before they reach the file.
        framesWritten_ += frames;
        if (bufferUsed_ >= kBufferBytes && !Flush()) return false;
    }
    return true;
}

// Writes out the waiting bytes and empties the buffer even on failure; the reason is then in
// error_.
bool OfflineOutputFile::Flush()
{
    const bool ok = WriteAll(fd_, buffer_.get(), bufferUsed_, error_);
    bufferUsed_ = 0;
    return ok;
}

// Completes the file and puts it in the place of OUT. It may succeed only once. A failure throws
// and leaves committed_ false, so the destructor removes the temporary file and OUT stays as it
// was.
void OfflineOutputFile::Commit()
{
    if (committed_ || fd_ < 0) Fail("the file was already completed");
    // The flush comes first, since WriteHeader moves the offset to the end of the audio, where the
    // pad byte below goes.
    if (!Flush() || !WriteHeader(framesWritten_)) Fail("write error");
    // Chunks are of even length: odd audio (24-bit mono of an odd length) gets its pad byte.
    if ((framesWritten_ * sampleBytes_ * wanted_.channels) & 1) {
        const std::uint8_t pad = 0;
        if (!WriteAll(fd_, &pad, 1, error_)) Fail("write error");
    }
    // An earlier OUT keeps its permissions and, where allowed, its owner.
    if (target_.exists) {
        // The mask drops the file type bits and keeps the permissions along with the set-id and
        // sticky bits.
        fchmod(fd_, target_.status.st_mode & 07777);
        if (fchown(fd_, target_.status.st_uid, target_.status.st_gid) != 0) {
            // Only the owner's rights matter here; a file the user cannot give away stays theirs.
        }
    } else {
        // The umask can only be read by setting it, so it is put back at once. With a umask of 022
        // the new file gets mode 0644 in place of its temporary 0600.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    // On disk before it replaces OUT: a crash right after the rename cannot leave an empty OUT.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error_ = errno;
        Fail("write error");
    }
    const int fd = fd_;
    // Cleared before close, so that Discard does not close the same number again, even when close
    // reports an error.
    fd_ = -1;
    if (close(fd) != 0) {
        error_ = errno;
        Fail("write error");
    }
    // Both names are in one folder, so the rename swaps the file in one step: OUT is either the
    // earlier file or the complete new one.
    if (rename(temp_.c_str(), target_.path.c_str()) != 0) {
        error_ = errno;
        Fail("cannot replace " + target_.path);
    }
    // Set before the slot is released. A signal that comes after the rename only tries to unlink a
    // name that is gone.
    committed_ = true;
    DisarmTempPath(slot_);
    slot_ = -1;
    // The rename itself made durable.
    const int dir = open(Folder(target_.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Errors are ignored here: OUT is already in place, and a failure could no longer be undone.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

std::string OfflineOutputFile::PeakWarning() const
{
    // A peak of exactly 1.0 gives no warning. A peak of 2.0 gives 20 * log10(2), shown as +6.0
    // dBFS. The count of clipped samples is added for integer formats only, as float keeps values
    // above 1.0.
    if (!(peak_ > 1.0f)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f dBFS", std::isinf(peak_) ? INFINITY : 20.0 * std::log10(static_cast<double>(peak_)));
    std::string warning = target_.given + " peaks at " + (std::isinf(peak_) ? std::string("+inf dBFS") : std::string(text));
    if (!wanted_.format.isFloat)
        warning += ", " + std::to_string(clipped_) + (clipped_ == 1 ? " sample" : " samples") + " clipped";
    return warning;
}

}  // namespace zelaudiofilters::scripting
