#pragma once
// The files zelhost reads (WAVE, AIFF and AIFC): the library's offline input, which the script
// objects read through too, so that both make the same checks and give the same messages.
#include "zelaudiofilters/scripting/OfflineFiles.h"

namespace zelhost {

using zelaudiofile::WaveFile;
using zelaudiofilters::scripting::AiffErrorText;
using zelaudiofilters::scripting::OpenStatusText;
using InputFile = zelaudiofilters::scripting::OfflineInputFile;

}  // namespace zelhost
