// One libFuzzer program per target: LISTORA_FUZZ_TARGET names it at build time.
#include <cstring>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const listora::fuzz::Target target = [] {
        std::size_t count = 0;
        const listora::fuzz::NamedTarget* all = listora::fuzz::Targets(count);
        for (std::size_t i = 0; i < count; ++i)
            if (std::strcmp(all[i].name, LISTORA_FUZZ_TARGET) == 0) return all[i].run;
        listora::fuzz::Fail("unknown target " LISTORA_FUZZ_TARGET);
    }();
    return target(data, size);
}
