// The libFuzzer target of the tokenizer alone: every input is a source text,
// read as tokens by FuzzTokenizer. Much faster than compiling and running, so
// it goes deeper into the scanner's corners in the same time.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzTokenizer(data, size);
  return 0;
}
