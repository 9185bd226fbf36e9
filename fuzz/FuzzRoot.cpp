/*
 * Gives the fuzz run one private machine root: the first call to hostFile, direct or through
 * putFile or Server, makes a temporary folder, points KERVALE_ROOT at it and removes it at exit.
 * Server wires a zeroed area and a fixed clock into a fresh server state.
 */
#include "FuzzRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kervale::fuzz {

namespace {

bool fixedTime(platform::CivilTime& out) {
    out = platform::CivilTime{2024, 3, 5, 9, 7, 3, 2};
    return true;
}

std::string makeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kervale-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("KERVALE_ROOT", pattern.c_str(), 1);
    // atexit takes a captureless lambda, so the path is kept in a static the lambda can name.
    static const std::string removeAtExit = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removeAtExit, ignored);
    });
    return pattern;
}

const std::string& root() {
    static const std::string path = makeRoot();
    return path;
}

}  // namespace

std::string hostFile(const std::string& relative) { return root() + "/" + relative; }

void putFile(const std::string& relative, const void* data, std::size_t size) {
    const std::filesystem::path path = hostFile(relative);
    std::error_code ignored;
    // Null data deletes the file; a missing file raises no error.
    if (data == nullptr) {
        std::filesystem::remove(path, ignored);
        return;
    }
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

Server::Server() : area(std::make_unique<SharedArea>()) {
    hostFile("");  // the root exists before anything asks for it
    state.area = area.get();
    state.clock.localTime = &fixedTime;
}

}  // namespace kervale::fuzz
