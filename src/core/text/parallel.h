// Work over a long range cut into parts, one a core: for the passes over every record of a list
// of millions that would otherwise keep one core busy and leave the others idle.
#pragma once

#include <cstddef>
#include <functional>

namespace listora {

// How many parts InParts cuts `n` items into: at most one a core, each at least `least` items.
std::size_t PartsFor(std::size_t n, std::size_t least);

// Runs work(part, from, to) over [0, n) cut into PartsFor(n, least) consecutive parts; the
// calling thread takes the first. Returns once every part is done; the first part's exception,
// if any part threw, is rethrown then.
void InParts(std::size_t n, std::size_t least, const std::function<void(std::size_t, std::size_t, std::size_t)>& work);

// Has the allocator take memory from the system 64 MB at a time, from then on. A part of a large
// list read on a thread of its own allocates its lines from that thread's heap, which otherwise
// grows a page at a time, one system call each (31,000 for a list of a million); the price is up
// to that much free memory kept for later use, so only the reading of a file of 64 MB or more
// calls it.
void PrepareHeapForLargeLists();

}  // namespace listora
