// The libFuzzer target of the whole engine: every input is a script, compiled
// and run by FuzzScript.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzScript(data, size);
  return 0;
}
