#pragma once
// The core library's exception with a 32-bit result code, and the result codes it uses.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace zel {

using ResultCode = std::uint32_t;

namespace result {
inline constexpr ResultCode kSuccess = 0;
inline constexpr ResultCode kUnknownError = 0x80004005;  // an exception that carries no code
inline constexpr ResultCode kNullPointer = 0x80004003;
inline constexpr ResultCode kOutOfMemory = 0x8007000E;
inline constexpr ResultCode kInvalidArgument = 0x80070057;
inline constexpr ResultCode kFileError = 0x80070002;
}  // namespace result

class zel_exception : public std::runtime_error {
public:
    zel_exception(const std::string& text, ResultCode code) : std::runtime_error(text), code_(code) {}
    explicit zel_exception(ResultCode code);
    ResultCode GetResult() const { return code_; }

private:
    ResultCode code_;
};

namespace config {
// The result code an exception carries: its own for zel_exception, kOutOfMemory for
// std::bad_alloc, kFileError for a file exception, the value itself for a thrown integer
// (a bare result code), kUnknownError for anything else, and
// kSuccess for an empty pointer.
ResultCode ExtractResultFromException(const std::exception_ptr& exception);
// Throws zel_exception with kNullPointer, naming the type.
[[noreturn]] void DoThrowNullPtrException(const char* typeName);
}  // namespace config

}  // namespace zel
