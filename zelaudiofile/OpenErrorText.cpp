/*
 * Maps the result codes from opening WAVE and AIFF files to short English reasons. The two
 * functions share no state: each switches on the code it is given and returns a new string. Codes
 * that carry more information have it appended from the other fields of the result, and a code
 * without a case of its own is reported by number.
 */
#include "zelaudiofile/OpenErrorText.h"

#include <cstdint>

#include "zelcore/strings.h"

namespace zelaudiofile {

std::string WaveOpenStatusText(const WaveFile::OpenStatus& status)
{
    switch (status.code) {
    case WaveFile::kOpenFileNotFound: return "no such file";
    case WaveFile::kOpenNotWave: return "not a WAVE file";
    case WaveFile::kOpenReadError: return "read error";
    case WaveFile::kOpenNoFormat: return "no fmt chunk";
    case WaveFile::kOpenFormatTooLarge: return "fmt chunk too large";
    case WaveFile::kOpenFormatReadError: return "fmt chunk unreadable";
    case WaveFile::kOpenUnknownEncoding: return "unsupported format tag " + std::to_string(status.detail);
    case WaveFile::kOpenInvalidFormat: return "the format describes no readable audio";
    case WaveFile::kOpenMSADPCM: return "MS ADPCM is not supported";
    case WaveFile::kOpenIMAADPCM: return "IMA ADPCM is not supported";
    case WaveFile::kOpenALaw: return "A-law is not supported";
    case WaveFile::kOpenMuLaw: return "mu-law is not supported";
    case WaveFile::kOpenGSM610: return "GSM 6.10 is not supported";
    // Also reached by a success code, so callers should ask for text only after a failed open.
    default: return "cannot open (status " + std::to_string(status.code) + ")";
    }
}

std::string AiffOpenErrorText(const AiffFile::Error& error)
{
    switch (error.code) {
    case AiffFile::kFileNotFound: return "no such file";
    case AiffFile::kNotAiff: return "not an AIFF file";
    case AiffFile::kChunkReadError: return "read error";
    case AiffFile::kBadCOMM: return "missing or damaged COMM chunk";
    case AiffFile::kBadSSND: return "missing or damaged SSND chunk";
    case AiffFile::kUnknownCompression:
        // The compression type is held as a wide string, so it is converted to UTF-8 before
        // joining the narrow message.
        return "unsupported compression '" + zel::string::UTF16to8(error.compressionType) + "'";
    case AiffFile::kUnsupportedBits:
        // The COMM field is a signed 16-bit count.
        return "unsupported sample size of " + std::to_string(static_cast<std::int32_t>(error.detail)) + " bits";
    // Codes of the writing side, such as kCreateBadFormat, have no case and end here: 8 gives
    // "cannot open (AIFF error 8)".
    default: return "cannot open (AIFF error " + std::to_string(error.code) + ")";
    }
}

}  // namespace zelaudiofile
