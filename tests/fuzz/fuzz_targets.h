// The fuzz targets: each takes one input and aborts (through the check below) when a property of
// the code under test does not hold. libFuzzer drives them in the fuzz build; the ordinary tests
// replay the seed corpus and every kept finding through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace listora::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
    const char* name;
    Target run;
};

// Every target, by name (the corpus folder of each is tests/fuzz/corpus/<name>).
const NamedTarget* Targets(std::size_t& count);

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

#define LISTORA_FUZZ_CHECK(cond)                   \
    do {                                           \
        if (!(cond)) ::listora::fuzz::Fail(#cond); \
    } while (0)

}  // namespace listora::fuzz
