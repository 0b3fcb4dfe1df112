#include "zelaudiofilters/framework/EffectIDs.h"

namespace zelaudiofilters {
namespace {
using zel::utility::Guid;

bool AddMappings()
{
    const std::pair<const WString*, const WString*> pairs[] = {
        {&kHalvexAnalogDelayIDLegacy, &kHalvexAnalogDelayID},
        {&kHalvexChorusFlangerIDLegacy, &kHalvexChorusFlangerID},
        {&kHalvexConvolutionReverbIDLegacy, &kHalvexConvolutionReverbID},
        {&kHalvexDeEsserIDLegacy, &kHalvexDeEsserID},
        {&kHalvexDeHummerIDLegacy, &kHalvexDeHummerID},
        {&kHalvexDistortionIDLegacy, &kHalvexDistortionID},
        {&kHalvexGuitarSuiteIDLegacy, &kHalvexGuitarSuiteID},
        {&kHalvexMultiBandCompressorIDLegacy, &kHalvexMultiBandCompressorID},
        {&kHalvexPhaserIDLegacy, &kHalvexPhaserID},
        {&kHalvexSimpleMasteringIDLegacy, &kHalvexSimpleMasteringID},
        {&kHalvexSingleBandCompressorIDLegacy, &kHalvexSingleBandCompressorID},
        {&kHalvexSurroundReverbIDLegacy, &kHalvexSurroundReverbID},
        {&kHalvexTubeModeledCompressorIDLegacy, &kHalvexTubeModeledCompressorID},
        {&kHalvexVocalEnhancerIDLegacy, &kHalvexVocalEnhancerID},
    };
    auto& manager = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance();
    for (const auto& [legacy, current] : pairs) manager.AddLegacyToCurrentIDMapping(*legacy, *current);
    return true;
}
}  // namespace

const WString kHalvexAnalogDelayID = Guid(0xC4AD21D8, 0x9748, 0x4D79, 0xB4, 0xA3, 0xD8, 0x8A, 0xB7, 0xE4, 0xBE, 0x34).AsString();
const WString kHalvexChorusFlangerID = Guid(0x1FFC7DD8, 0xDF1B, 0x475B, 0xBF, 0xF6, 0xF5, 0x24, 0x0A, 0xA6, 0xA0, 0x97).AsString();
const WString kHalvexConvolutionReverbID = Guid(0x99C2E75F, 0x0BDB, 0x48D8, 0x8B, 0x51, 0x2B, 0xAC, 0x2E, 0x26, 0xB2, 0xCF).AsString();
const WString kHalvexDeEsserID = Guid(0xFFBE710F, 0xCD69, 0x4139, 0xAD, 0x26, 0x65, 0x60, 0x36, 0x16, 0xD9, 0xD4).AsString();
const WString kHalvexDeHummerID = Guid(0x25F78ADC, 0x442B, 0x4221, 0x8A, 0x59, 0xD1, 0x9D, 0x3B, 0xF1, 0x46, 0x87).AsString();
const WString kHalvexDistortionID = Guid(0x9B66AB13, 0x4D1B, 0x469A, 0x88, 0xC6, 0xB8, 0x07, 0xFC, 0xF1, 0xDF, 0x16).AsString();
const WString kHalvexGuitarSuiteID = Guid(0xC23A8ACB, 0xAFFC, 0x4FF4, 0x9C, 0xA6, 0x2B, 0x56, 0x0B, 0x34, 0x0A, 0x56).AsString();
const WString kHalvexMultiBandCompressorID = Guid(0x3981E750, 0xC8AE, 0x40A2, 0x88, 0x9F, 0x41, 0xA0, 0x1C, 0x7E, 0xFA, 0x03).AsString();
const WString kHalvexPhaserID = Guid(0xD7CA44F4, 0x7AC1, 0x4243, 0xA7, 0x9E, 0x59, 0xE2, 0x83, 0xB7, 0x1C, 0xCA).AsString();
const WString kHalvexSimpleMasteringID = Guid(0x094E8ED0, 0x1FCC, 0x4BEC, 0xAC, 0x4A, 0xB3, 0x58, 0xC4, 0xCE, 0x1F, 0x27).AsString();
const WString kHalvexSingleBandCompressorID = Guid(0x2DA3E2BC, 0x5005, 0x481C, 0xBB, 0xEB, 0x76, 0x89, 0xD3, 0x16, 0x9E, 0xDF).AsString();
const WString kHalvexSurroundReverbID = Guid(0x6E496BA0, 0x3DBC, 0x4C41, 0xA2, 0x72, 0x70, 0x71, 0xDA, 0xFF, 0x0D, 0x95).AsString();
const WString kHalvexTubeModeledCompressorID = Guid(0xF527FD12, 0x24BF, 0x411F, 0xA4, 0x6E, 0x5B, 0x99, 0x7C, 0xEC, 0x32, 0xD4).AsString();
const WString kHalvexVocalEnhancerID = Guid(0x82882ADC, 0x18CB, 0x475B, 0xB2, 0x37, 0x59, 0x75, 0x76, 0xA5, 0xE7, 0x07).AsString();

const WString kHalvexAnalogDelayIDLegacy = L"3:5653545a 6e414441 6e616c6f 67204465";
const WString kHalvexChorusFlangerIDLegacy = L"3:5653545a 6e434643 686f7275 732f466c";
const WString kHalvexConvolutionReverbIDLegacy = L"3:5653545a 6e435243 6f6e766f 6c757469";
const WString kHalvexDeEsserIDLegacy = L"3:5653545a 6e414444 65457373 65720000";
const WString kHalvexDeHummerIDLegacy = L"3:5653545a 6e414444 6548756d 6d657200";
const WString kHalvexDistortionIDLegacy = L"3:5653545a 6e575344 6973746f 7274696f";
const WString kHalvexGuitarSuiteIDLegacy = L"3:5653545a 6e475347 75697461 72205375";
const WString kHalvexMultiBandCompressorIDLegacy = L"3:5653545a 6e4d434d 756c7469 62616e64";
const WString kHalvexPhaserIDLegacy = L"3:5653545a 6e506850 68617365 72000000";
const WString kHalvexSimpleMasteringIDLegacy = L"3:5653545a 6e534d4d 61737465 72696e67";
const WString kHalvexSingleBandCompressorIDLegacy = L"3:5653545a 6e534353 696e676c 652d6261";
const WString kHalvexSurroundReverbIDLegacy = L"3:5653545a 6e435253 7572726f 756e6420";
const WString kHalvexTubeModeledCompressorIDLegacy = L"3:5653545a 6e544354 7562652d 6d6f6465";
const WString kHalvexVocalEnhancerIDLegacy = L"3:5653545a 6e564556 6f63616c 20456e68";

const WString kAccusonusDenoiseId = Guid(0xC6762838, 0xE451, 0x4D22, 0x9C, 0x90, 0xB0, 0xEA, 0xA7, 0x34, 0x60, 0x5A).AsString();
const WString kAccusonusDereverbId = Guid(0xAEB0B5EA, 0x5024, 0x4F02, 0x80, 0x97, 0x81, 0xF8, 0xFD, 0x7A, 0xBA, 0x92).AsString();

namespace {
// Built last in this file, after every ID above.
const bool sLegacyMappingsAdded = AddMappings();
}  // namespace

}  // namespace zelaudiofilters
