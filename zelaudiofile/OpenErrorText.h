#pragma once
// Why a WAVE or AIFF file could not be opened, as short English reasons ("not a WAVE file",
// "unsupported format tag 85"), for the messages of the programs and effects that read files.
#include <string>

#include "zelaudiofile/AiffFile.h"
#include "zelaudiofile/WaveFile.h"

namespace zelaudiofile {

std::string WaveOpenStatusText(const WaveFile::OpenStatus& status);
std::string AiffOpenErrorText(const AiffFile::Error& error);

}  // namespace zelaudiofile
