#include "OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Progress.h"

namespace zelhost {
namespace {

// ---- Removing the temporary file when the job is interrupted ----
//
// The handler may only do what is async-signal-safe: it reads a flag, unlinks a path held in
// static storage and leaves with _exit. The path is written while the flag is clear.

char gTempPath[4096];
std::atomic<bool> gArmed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void RemoveTempAndExit(int signal)
{
    if (gArmed.load()) unlink(gTempPath);
    if (gProgressLineOpen.load()) {
        const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    _exit(128 + signal);
}

constexpr int kSignals[] = {SIGINT, SIGTERM};

}  // namespace

// One temporary file at a time is known to the handler (zelhost writes one output per job).
class SignalCleanup {
public:
    explicit SignalCleanup(const std::string& path)
    {
        if (gArmed.load() || path.size() >= sizeof gTempPath) return;
        std::memcpy(gTempPath, path.c_str(), path.size() + 1);
        // Armed before the handlers go in, so that a signal arriving at any point finds the path.
        gArmed.store(true);
        owner_ = true;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction old {};
            sigaction(kSignals[i], nullptr, &old);
            // A signal the caller ignores (a background job) stays ignored.
            if (old.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = &RemoveTempAndExit;
            sigemptyset(&action.sa_mask);
            installed_[i] = sigaction(kSignals[i], &action, &old_[i]) == 0;
        }
    }
    ~SignalCleanup()
    {
        if (!owner_) return;
        gArmed.store(false);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            if (installed_[i]) sigaction(kSignals[i], &old_[i], nullptr);
    }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

private:
    bool owner_ = false;
    bool installed_[std::size(kSignals)] = {};
    struct sigaction old_[std::size(kSignals)] {};
};

namespace {

// ---- Paths ----

std::string Folder(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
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

// Extensions of the formats zelhost does not write.
bool NamesAnotherFormat(const std::string& out)
{
    static const char* const kOthers[] = {"aac", "ac3", "aif", "aifc", "aiff", "amr", "ape", "au",  "caf",
                                          "flac", "m4a", "mka", "mp2", "mp3", "mp4", "oga", "ogg", "opus",
                                          "raw", "snd", "voc", "w64", "wma", "wv"};
    std::string ext = std::filesystem::path(out).extension().string();
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find_if(std::begin(kOthers), std::end(kOthers), [&](const char* e) { return ext == e; }) != std::end(kOthers);
}

// ---- Little-endian header bytes ----

void U16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void U32(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void U64(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Id(std::vector<std::uint8_t>& b, const char (&id)[5])
{
    b.insert(b.end(), id, id + 4);
}

constexpr std::uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::uint8_t kAmbisonicFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                       0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};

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

constexpr std::size_t kBufferBytes = 1 << 20;

}  // namespace

OutputTarget ResolveOutput(const std::string& out)
{
    if (NamesAnotherFormat(out))
        Usage(out + ": zelhost writes 32-bit float WAVE only; give OUT a .wav name");
    OutputTarget target;
    target.given = out;
    target.path = out;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (lstat(target.path.c_str(), &status) != 0) {
            if (errno == ENOENT) break;
            Processing(out + ": " + SystemReason(errno));
        }
        if (!S_ISLNK(status.st_mode)) {
            target.exists = true;
            target.status = status;
            break;
        }
        if (links == 40) Processing(out + ": " + SystemReason(ELOOP));
        std::error_code error;
        const auto link = std::filesystem::read_symlink(target.path, error);
        if (error) Processing(out + ": " + error.message());
        target.path = link.is_absolute() ? link.string() : (std::filesystem::path(Folder(target.path)) / link).string();
    }
    if (target.exists && !S_ISREG(target.status.st_mode))
        Usage(out + ": " + (target.path != out ? "links to " + target.path + ", " : std::string("is ")) + Kind(target.status.st_mode) +
              "; zelhost writes only regular files");
    const std::string folder = Folder(target.path);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) Processing(out + ": the folder " + folder + " does not exist");
        Processing(out + ": " + folder + ": " + SystemReason(errno));
    }
    if (!S_ISDIR(status.st_mode)) Processing(out + ": " + folder + " is not a folder");
    return target;
}

OutputFile::OutputFile(const Job& job, const OutputTarget& target)
    : target_(target), channels_(job.outputChannels ? job.outputChannels : job.input->channels), rate_(job.input->rate)
{
    const InputFile& input = *job.input;
    const bool ownLayout = channels_ != input.channels;
    const auto& layout = ownLayout ? job.outputLayout : input.layout;
    // The input's own form: plain for a plain WAVE, for an AIFF with no layout or the standard
    // mono or stereo one; extensible with the input's mask otherwise. An output of another
    // channel count than the input is plain when mono or two-channel, else extensible.
    if (ownLayout)
        extensible_ = channels_ > 2;
    else if (input.Wave())
        extensible_ = input.Wave()->GetFormat().formatTag == 0xFFFE;
    else
        extensible_ = !layout.empty() && layout != zelmediatypes::CreateMonoChannelLayout() &&
                      layout != zelmediatypes::CreateStereoChannelLayout();
    for (const auto& channel : layout)
        for (std::uint32_t bit = 0; bit < std::size(zelaudiofile::kWaveChannelMaskLabels); ++bit)
            if (channel.GetLabel() == zelaudiofile::kWaveChannelMaskLabels[bit]) mask_ |= 1u << bit;
    ambisonic_ = !layout.empty() && layout[0].GetLabel() == zelmediatypes::kAudioChannelLabel_Ambisonic_W;
    if (ambisonic_) extensible_ = true;

    const auto frames = static_cast<std::uint64_t>(std::max<std::int64_t>(job.frames, 0));
    const std::uint64_t smallHeader = 12 + 8 + (extensible_ ? 40 : 18) + 12 + 8;
    rf64_ = smallHeader - 8 + frames * 4 * channels_ > 0xFFFFFFFFull;

    // The temporary file: beside the target, so that the rename stays on one file system.
    const std::string folder = Folder(target_.path);
    std::string base = std::filesystem::path(target_.path).filename().string().substr(0, 100);
    const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; fd_ < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".zelhost-%ld-%llx%d", static_cast<long>(getpid()), stamp & 0xFFFFFFFFFFull,
                      attempt);
        temp_ = folder + "/." + base + suffix;
        // The handler knows the path before the file exists: an interrupt right after the
        // file is created still removes it.
        cleanup_.reset();
        cleanup_ = std::make_unique<SignalCleanup>(temp_);
        fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int error = errno;
            cleanup_.reset();
            if (error != EEXIST || attempt == 100)
                Processing(target_.given + ": cannot create a file in " + folder + ": " + SystemReason(error));
        }
    }
    buffer_.reserve(kBufferBytes + 4 * channels_ * 8192);
    if (!WriteHeader(frames)) Fail("write error");
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    cleanup_.reset();
}

void OutputFile::Fail(const std::string& what) const
{
    Processing(target_.given + ": " + what + (error_ ? ": " + SystemReason(error_) : std::string()));
}

bool OutputFile::WriteHeader(std::uint64_t frames)
{
    const std::uint64_t dataBytes = frames * 4 * channels_;
    const std::uint32_t fmtSize = extensible_ ? 40 : 18;
    std::vector<std::uint8_t> h;
    const std::uint64_t riffSize = 4 + (rf64_ ? 36 : 0) + 8 + fmtSize + 12 + 8 + dataBytes;
    Id(h, rf64_ ? "RF64" : "RIFF");
    U32(h, rf64_ ? 0xFFFFFFFFull : riffSize);
    Id(h, "WAVE");
    if (rf64_) {
        Id(h, "ds64");
        U32(h, 28);
        U64(h, riffSize);
        U64(h, dataBytes);
        U64(h, frames);
        U32(h, 0);
    }
    Id(h, "fmt ");
    U32(h, fmtSize);
    U16(h, extensible_ ? 0xFFFE : 3);
    U16(h, static_cast<std::uint32_t>(channels_));
    U32(h, rate_);
    U32(h, static_cast<std::uint64_t>(rate_) * 4 * channels_);
    U16(h, static_cast<std::uint32_t>(4 * channels_));
    U16(h, 32);
    if (extensible_) {
        U16(h, 22);
        U16(h, 32);
        U32(h, mask_);
        const std::uint8_t* guid = ambisonic_ ? kAmbisonicFloatSubFormat : kFloatSubFormat;
        h.insert(h.end(), guid, guid + 16);
    } else {
        U16(h, 0);
    }
    Id(h, "fact");
    U32(h, 4);
    U32(h, std::min<std::uint64_t>(frames, 0xFFFFFFFFull));
    Id(h, "data");
    U32(h, rf64_ ? 0xFFFFFFFFull : dataBytes);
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
    if (lseek(fd_, static_cast<off_t>(headerBytes_ + framesWritten_ * 4 * channels_), SEEK_SET) < 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool OutputFile::Write(std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer)
{
    if (error_ || p < 0 || n < 0 || static_cast<std::uint64_t>(p) != framesWritten_ || buffer.GetNumChannels() < channels_)
        return false;
    const std::size_t frames = static_cast<std::size_t>(n), start = buffer_.size();
    buffer_.resize(start + frames * channels_ * 4);
    std::uint8_t* bytes = buffer_.data() + start;
    for (std::size_t ch = 0; ch < channels_; ++ch) {
        const float* plane = buffer.GetChannel(ch);
        for (std::size_t i = 0; i < frames; ++i) {
            std::uint32_t bits = std::bit_cast<std::uint32_t>(plane[i]);
            if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
            std::memcpy(bytes + (i * channels_ + ch) * 4, &bits, 4);
        }
    }
    framesWritten_ += frames;
    return buffer_.size() < kBufferBytes || Flush();
}

bool OutputFile::Flush()
{
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size(), error_);
    buffer_.clear();
    return ok;
}

void OutputFile::Commit()
{
    if (!Flush() || !WriteHeader(framesWritten_)) Fail("write error");
    // An earlier OUT keeps its permissions and, where allowed, its owner.
    if (target_.exists) {
        fchmod(fd_, target_.status.st_mode & 07777);
        if (fchown(fd_, target_.status.st_uid, target_.status.st_gid) != 0) {
            // Only the owner's rights matter here; a file the user cannot give away stays theirs.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        error_ = errno;
        Fail("write error");
    }
    if (rename(temp_.c_str(), target_.path.c_str()) != 0) {
        error_ = errno;
        Fail("cannot replace " + target_.path);
    }
    committed_ = true;
}

void WriteJobOutput(Job& job, const OutputTarget& target)
{
    OutputFile output(job, target);
    if (!RunJob(job, [&output](std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer) {
            return output.Write(p, n, buffer);
        }))
        output.Fail("write error");
    output.Commit();
}

}  // namespace zelhost
