/*
 * Splits a range of n items into consecutive parts, each run on its own thread except the first,
 * which the caller runs, and tunes the allocator once for large lists. Exceptions from the parts
 * are gathered and rethrown after all threads have joined.
 */
#include "core/text/parallel.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace listora {

std::size_t PartsFor(std::size_t n, std::size_t least) {
    // hardware_concurrency may report 0, hence the floor of one. For example, 1000 items with
    // least 300 on 8 cores give min(8, 3) = 3 parts.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min(cores, n / std::max<std::size_t>(1, least)));
}

void InParts(std::size_t n, std::size_t least, const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
    const std::size_t parts = PartsFor(n, least);
    std::vector<std::exception_ptr> failed(parts);
    auto run = [&](std::size_t part) {
        try {
            // The bounds n*part/parts cover [0, n) with no gap or overlap: 1000 items in 3 parts
            // give 0-333, 333-666 and 666-1000. The catch keeps an exception from leaving a
            // thread's function, which would end the program.
            work(part, n * part / parts, n * (part + 1) / parts);
        } catch (...) {
            failed[part] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    try {
        for (std::size_t part = 1; part < parts; ++part) threads.emplace_back(run, part);
    } catch (...) {
        // No thread to be had: the parts that did not start run here.
        for (std::size_t part = threads.size() + 1; part < parts; ++part) run(part);
    }
    run(0);
    // Every thread is joined before any rethrow, so no part is still using `work` or `failed` once
    // InParts returns or throws.
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

void PrepareHeapForLargeLists() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_TOP_PAD, 64 << 20); });
}

}  // namespace listora
