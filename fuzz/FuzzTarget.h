#pragma once
// One fuzz target per parser of outside input. Each target file defines
// LLVMFuzzerTestOneInput and checks what must hold for any input: no crash, no
// undefined behaviour, and round trips that are stable. With -DTARVIO_FUZZ=ON
// (clang) each target is a libFuzzer program; otherwise it links ReplayMain,
// which runs the target's seed corpus and the known reproducers as a test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that must hold: a broken one aborts, which both the fuzzer and
// the replay driver report with the input that broke it.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
