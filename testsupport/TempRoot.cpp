/*
 * Creates uniquely named temporary folders with mkdtemp and removes them recursively on
 * destruction, ignoring any removal error. TempRoot also points KERVALE_ROOT at its folder for its
 * lifetime, keeping any earlier value so the destructor can restore it or unset the variable. The
 * file helpers read and write whole files in binary mode.
 */
#include "TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kervale::testing {

TempRoot::TempRoot() {
    // The earlier value is copied before setenv runs, because the string getenv returns may be
    // overwritten once the environment changes.
    if (const char* old = std::getenv("KERVALE_ROOT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kervale-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern ends up naming the created
    // folder; a failure throws before KERVALE_ROOT is touched.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("KERVALE_ROOT", path_.c_str(), 1);
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kervale-scratch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TempRoot::~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (hadPrevious_)
        ::setenv("KERVALE_ROOT", previous_.c_str(), 1);
    else
        ::unsetenv("KERVALE_ROOT");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace kervale::testing
