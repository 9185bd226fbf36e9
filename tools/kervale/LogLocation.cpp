#include "LogLocation.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kervale::tools {

namespace {

std::string machineRoot() {
    if (const char* root = std::getenv("KERVALE_ROOT"); root != nullptr && *root != '\0') return root;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0')
        return std::string(state) + "/kervale";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::string(home) + "/.local/state/kervale";
    return "";
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The value of [VANTEX] DRIVER as the profile reader gives it; "C" when the key is absent.
std::string configuredDrive(const std::string& root) {
    std::ifstream file(root + "/C/WINDOWS/QUENDAL.INI", std::ios::binary);
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        const std::string text = trimmed(line);
        if (!text.empty() && text.front() == '[') {
            const std::size_t close = text.find(']');
            inSection = close != std::string::npos && sameWord(trimmed(text.substr(1, close - 1)), "VANTEX");
            continue;
        }
        const std::size_t equals = text.find('=');
        if (inSection && equals != std::string::npos && sameWord(trimmed(text.substr(0, equals)), "DRIVER"))
            return trimmed(text.substr(equals + 1));
    }
    return "C";
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool findLogs(LogLocation& out, std::string& why) {
    const std::string root = machineRoot();
    if (root.empty()) {
        why = "no machine root: set KERVALE_ROOT (or HOME)";
        return false;
    }
    const std::string drive = configuredDrive(root);
    std::string folder;
    if (drive.empty()) {
        folder = root + "/C/";  // an empty drive puts the log in the root folder of drive C
    } else if (std::isalpha(static_cast<unsigned char>(drive[0])) && static_cast<unsigned char>(drive[0]) < 0x80) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
        const std::string driveFolder = root + "/" + letter;
        if (letter != 'C' && !isFolder(driveFolder)) {
            why = "the configured drive " + std::string(1, letter) + " does not exist (" + driveFolder + ")";
            return false;
        }
        folder = driveFolder + "/VANTEX/";
    } else {
        why = "the configured drive is not a letter (QUENDAL.INI, [VANTEX] DRIVER)";
        return false;
    }
    out.current = folder + "VANTEX.LOG";
    out.previous = folder + "VANTEX.ANT";
    return true;
}

}  // namespace kervale::tools
