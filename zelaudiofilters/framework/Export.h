#pragma once
// Symbols of the library's exported interface; everything else stays hidden.
#define ZELAUDIOFILTERS_EXPORT __attribute__((visibility("default")))
