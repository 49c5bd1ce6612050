// What every user of GMime here shares: the library's one-time start, and a holder of one GObject
// reference.
#pragma once

#include <gmime/gmime.h>

#include <mutex>

namespace listora {

// Starts GMime once for the whole program, whichever thread comes first.
inline void InitGMimeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <typename T>
struct GRef {
    T* p = nullptr;
    explicit GRef(T* ptr) : p(ptr) {}
    ~GRef() {
        if (p) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

}  // namespace listora
