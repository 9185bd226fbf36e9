// What the benchmark programs share: loading the library under test and a message to send.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kervale.h"

namespace kervale::bench {

using GravaLogEntry = int32_t (*)(const void*);

// Loads the library in this process (after KERVALE_ROOT is set) and gives GravaLog; ends the
// program when it cannot be loaded.
inline GravaLogEntry loadLibrary(const std::string& path) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        std::_Exit(2);
    }
    return reinterpret_cast<GravaLogEntry>(::dlsym(library, "GravaLog"));
}

// A type-13 message of `unit` with this label and an amount of 1, so that every message
// rewrites the tally block too, as real traffic does.
inline LogMessage benchMessage(const char* unit, const char* label) {
    LogMessage m{};
    m.msgType = KERVALE_TYPE_13;
    std::memcpy(m.unit, unit, 3);
    m.amount = 1;
    std::memcpy(m.label, label, std::min(std::strlen(label), sizeof m.label));
    return m;
}

}  // namespace kervale::bench
