// fuzz_input: what one fuzz input does to the engine. The libFuzzer targets
// and the replay test of the regression corpus call the same functions, so an
// input that once failed under the fuzzer fails the same way in the ordinary
// test build.
//
// Both functions return normally for every input the engine handles
// correctly, whatever the script does. A fault shows as a crash, a sanitizer
// report, an exception that escapes the host API, a hang, or a broken
// invariant, which aborts with a line on standard error.
#pragma once

#include <cstddef>
#include <cstdint>

// Compiles the bytes as a script and runs it when it compiled, the way a host
// runs a script it does not trust: a stop from another thread after a short
// time, the engine's time-out behind it, a data-size limit, bounded output,
// dialogs that answer without asking anyone, and includes that read no file.
void FuzzScript(const std::uint8_t *data, std::size_t size);

// Reads the bytes as tokens the way the compiler does (with lookahead and
// compiler switches) to the end or to the first lexical error.
void FuzzTokenizer(const std::uint8_t *data, std::size_t size);

// Names of the two entry functions, as the regression corpus is organised:
// tests/fuzz/regressions/<name>/.
inline constexpr const char *ScriptEntryName = "script";
inline constexpr const char *TokenizerEntryName = "tokenizer";
