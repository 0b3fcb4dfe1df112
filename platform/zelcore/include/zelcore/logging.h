#pragma once
// Records of exceptions that were caught and handled.
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace zel::logging {

// Records a caught exception with the qualified name of the operation that caught it (and an
// optional detail). It never throws. The record goes to the trace category "exceptions".
void LogException(const std::exception& exception, const char* operation, const char* detail = nullptr);

// The number of exceptions logged so far and the last record ("operation: what"), for tests
// and diagnostics.
std::size_t GetLoggedExceptionCount();
std::string GetLastLoggedException();

}  // namespace zel::logging
