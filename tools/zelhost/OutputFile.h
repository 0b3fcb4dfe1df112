#pragma once
// The 32-bit float WAVE file apply and convert write. Until Commit succeeds the file is not
// kept: a job that fails or throws leaves no output behind.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Job.h"

namespace zelhost {

class OutputFile {
public:
    // Creates job.options.out for job's input (its rate, channels and layout).
    explicit OutputFile(const Job& job);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Write(std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer);
    // Completes the file; a processing failure when that fails.
    void Commit();

private:
    std::string name_;
    std::shared_ptr<WaveFile> file_;
    std::vector<std::uint8_t> scratch_;
    bool committed_ = false;
};

// The pass of job written to job.options.out.
void WriteJobOutput(Job& job);

}  // namespace zelhost
