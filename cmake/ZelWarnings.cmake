# One interface target carries the warning set, sanitizer flags and floating-point rules;
# every target of the project links it.
add_library(zel_warnings INTERFACE)
target_compile_options(zel_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion
  -Wno-double-promotion -ffp-contract=off)
if(ZEL_WERROR)
  target_compile_options(zel_warnings INTERFACE -Werror)
endif()
if((ZEL_SANITIZE OR ZEL_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's object-size warnings misfire on sanitizer-instrumented code at -O1.
  target_compile_options(zel_warnings INTERFACE -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds
    -Wno-maybe-uninitialized)
endif()
if(ZEL_SANITIZE)
  target_compile_options(zel_warnings INTERFACE -fsanitize=address,undefined
    -fsanitize=float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zel_warnings INTERFACE -fsanitize=address,undefined -fsanitize=float-cast-overflow)
endif()
if(ZEL_TSAN)
  target_compile_options(zel_warnings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zel_warnings INTERFACE -fsanitize=thread)
endif()
