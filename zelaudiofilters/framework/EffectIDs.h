#pragma once
// Unique IDs of the HX family and their legacy IDs. They are defined in one source file whose
// initialisers build every ID before the first legacy mapping is handed to the host.
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelcore/guid.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kHalvexAnalogDelayID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexChorusFlangerID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexConvolutionReverbID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexDeEsserID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexDeHummerID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexDistortionID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexGuitarSuiteID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexMultiBandCompressorID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexPhaserID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexSimpleMasteringID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexSingleBandCompressorID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexSurroundReverbID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexTubeModeledCompressorID;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexVocalEnhancerID;

extern ZELAUDIOFILTERS_EXPORT const WString kHalvexAnalogDelayIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexChorusFlangerIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexConvolutionReverbIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexDeEsserIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexDeHummerIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexDistortionIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexGuitarSuiteIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexMultiBandCompressorIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexPhaserIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexSimpleMasteringIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexSingleBandCompressorIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexSurroundReverbIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexTubeModeledCompressorIDLegacy;
extern ZELAUDIOFILTERS_EXPORT const WString kHalvexVocalEnhancerIDLegacy;

// IDs of effects this library does not build; kept so that hosts can recognise them.
extern ZELAUDIOFILTERS_EXPORT const WString kAccusonusDenoiseId;
extern ZELAUDIOFILTERS_EXPORT const WString kAccusonusDereverbId;

}  // namespace zelaudiofilters
