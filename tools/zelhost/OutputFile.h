#pragma once
// The 32-bit float WAVE file apply and convert write, in the safe form: the audio goes to a
// temporary file beside OUT, which is renamed onto OUT only when the whole job succeeded. A
// job that fails, throws or is interrupted (SIGINT, SIGTERM) leaves no partial file, and an
// earlier OUT stays untouched.
//
// The file carries the input's channel layout: a plain `fmt ` for an input with a plain one
// (and for mono or stereo AIFF), else the extensible form with the input's channel mask; and a
// `fact` chunk, as a WAVE of float samples should. Files of 4 GiB or more are written as RF64.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Job.h"

namespace zelhost {

// Where OUT really goes: a symbolic link is followed to its target (which is replaced; the
// link stays).
struct OutputTarget {
    std::string given;  // OUT as given, for messages
    std::string path;   // the file that is replaced or created
    bool exists = false;
    struct stat status {};
};

// Refuses, before any work: an OUT whose extension names another format, an existing OUT
// that is not a regular file (exit 1), and an OUT whose folder does not exist (exit 2).
OutputTarget ResolveOutput(const std::string& out);

class SignalCleanup;

class OutputFile {
public:
    // Creates the temporary file and writes the header for job's input and frame count.
    OutputFile(const Job& job, const OutputTarget& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Frames [p, p + n) of every channel; frames come in order.
    bool Write(std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer);
    // Completes the file and renames it onto OUT; a processing failure naming the system's
    // reason when that fails.
    void Commit();
    // A processing failure: "OUT: what", with the system's reason of a failed write.
    [[noreturn]] void Fail(const std::string& what) const;

private:
    bool Flush();
    bool WriteHeader(std::uint64_t frames);

    OutputTarget target_;
    std::string temp_;
    int fd_ = -1;
    std::size_t channels_ = 0;
    std::uint32_t rate_ = 0;
    bool extensible_ = false, ambisonic_ = false, rf64_ = false;
    std::uint32_t mask_ = 0;
    std::uint64_t headerBytes_ = 0, framesWritten_ = 0;
    std::vector<std::uint8_t> buffer_;
    int error_ = 0;  // errno of the first failed write
    std::unique_ptr<SignalCleanup> cleanup_;
    bool committed_ = false;
};

// The pass of job written to job.options.out.
void WriteJobOutput(Job& job, const OutputTarget& target);

}  // namespace zelhost
