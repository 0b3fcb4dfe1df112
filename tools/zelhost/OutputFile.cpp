#include "OutputFile.h"

#include "zelcore/filesupport.h"

namespace zelhost {

namespace scripting = zelaudiofilters::scripting;

OutputFile::OutputFile(const Job& job) : name_(job.options.out)
{
    const InputFile& input = *job.input;
    file_ = input.Wave() ? scripting::CreateOutputWaveFile(Wide(name_), input.Wave())
                         : scripting::CreateOutputWaveFile(Wide(name_), input.rate,
                                                           static_cast<std::uint32_t>(input.channels), input.layout);
    if (!file_) Processing(name_ + ": cannot create the output file");
}

OutputFile::~OutputFile()
{
    if (committed_) return;
    file_.reset();
    zel::filesupport::File(Wide(name_)).Delete();
}

bool OutputFile::Write(std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer)
{
    return scripting::WriteWaveFileSamples(file_, p, n, scratch_, buffer);
}

void OutputFile::Commit()
{
    const bool closed = file_->CloseDataChunk();
    file_.reset();
    if (!closed) Processing(name_ + ": write error");
    committed_ = true;
}

void WriteJobOutput(Job& job)
{
    OutputFile output(job);
    if (!RunJob(job, [&output](std::int64_t p, std::int64_t n, const dsp::AudioSubBuffer& buffer) {
            return output.Write(p, n, buffer);
        }))
        Processing(job.options.out + ": write error");
    output.Commit();
}

}  // namespace zelhost
