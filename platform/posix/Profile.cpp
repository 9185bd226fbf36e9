// Initialization files read as the Windows profile calls read them:
// - lines end with LF or CR LF; blanks around section lines, names and values are removed;
// - "[name]" opens a section (up to the last "]"); only the first section of a name is used;
// - "name=value" is a key; lines starting with ";" and lines without "=" are not keys;
// - names match without regard to case; the first of two equal keys wins;
// - a value in matching quotes loses them; values and lists are cut to the caller's buffer.
#include "Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Diagnostics.h"
#include "FileSystem.h"
#include "posix/MachineRoot.h"
#include "posix/RobustOpen.h"

namespace kervale::platform {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A C string ends at its first NUL: so does any text taken from the file.
std::string_view cString(std::string_view text) { return text.substr(0, text.find('\0')); }

// At most this much of a file is read; what lies beyond is ignored, cut back to the last whole
// line so that no key is taken with half its value.
constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

// The last file read, kept while it stays the same file, unchanged: a configuration asks for a
// dozen keys, and each would read the file again. Guarded by a try-lock, never waited for (a
// child forked while another thread held it reads the file itself).
struct CachedFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
    std::string text;
};
// Never destroyed: a server thread may still read the configuration while its host process runs
// its exit handlers.
union NeverDestroyed {
    NeverDestroyed() : file() {}
    ~NeverDestroyed() {}
    CachedFile file;
};
NeverDestroyed cachedHolder;
CachedFile& cached = cachedHolder.file;
std::atomic_flag cachedBusy = ATOMIC_FLAG_INIT;

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file changed within the last moments may change again within the same tick of the file
// system's clock, keeping its size and times: its text is read again rather than trusted.
bool settled(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_mtim.tv_sec > 2 && now.tv_sec - st.st_ctim.tv_sec > 2;
}

bool sameFile(const CachedFile& c, const char* path, const struct stat& st) {
    return c.size >= 0 && settled(st) && c.path == path && c.device == st.st_dev && c.inode == st.st_ino &&
           c.size == st.st_size && sameTime(c.modified, st.st_mtim) &&
           sameTime(c.changed, st.st_ctim);
}

// Reads up to kMaxProfileBytes, in chunks (a small file costs a small buffer). False on a read
// error (nothing is kept then).
bool readBounded(int fd, const char* path, std::string& text) {
    text.clear();
    char chunk[16 * 1024];
    std::size_t got = 0;
    while (got < kMaxProfileBytes) {
        const std::size_t want =
            kMaxProfileBytes - got < sizeof chunk ? kMaxProfileBytes - got : sizeof chunk;
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure(lastSystemError(), "read %.300s", path);
            text.clear();
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    if (got == kMaxProfileBytes) {
        char more;
        ssize_t n;
        do {
            n = ::read(fd, &more, 1);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            const std::size_t lastLine = text.rfind('\n');
            text.resize(lastLine == std::string::npos ? 0 : lastLine + 1);
            diagnostic("%.300s is longer than %zu bytes: the rest is ignored", path,
                       kMaxProfileBytes);
        }
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // UTF-8 mark
    return true;
}

// A name without a directory lies in the Windows directory. Nothing is kept from a file that
// cannot be read, or that is not a regular file of the user (a FIFO, a device, a link).
void loadFile(const char* file, std::string& text) noexcept {
    if (file == nullptr || file[0] == '\0') return;
    char systemPath[1024];
    const bool bare = std::strpbrk(file, "/\\:") == nullptr;
    const int n = std::snprintf(systemPath, sizeof systemPath, "%s%s", bare ? "C:/WINDOWS/" : "",
                                file);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof systemPath) return;
    char path[posix::kPathSize];
    if (!lookUpHostPath(systemPath, path, sizeof path)) return;  // reading creates nothing
    posix::OpenStatus status;
    const posix::Descriptor fd = posix::openRegular(path, O_RDONLY, status);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return;
    const bool mine = !cachedBusy.test_and_set(std::memory_order_acquire);
    try {
        if (mine && sameFile(cached, path, st)) {
            text = cached.text;
        } else if (readBounded(fd.get(), path, text) && mine) {
            cached.size = -1;  // invalid until every field is set
            cached.path = path;
            cached.device = st.st_dev;
            cached.inode = st.st_ino;
            cached.modified = st.st_mtim;
            cached.changed = st.st_ctim;
            cached.text = text;
            cached.size = st.st_size;
        }
    } catch (...) {  // out of memory: the defaults apply
        text.clear();
        if (mine) cached.size = -1;
    }
    if (mine) cachedBusy.clear(std::memory_order_release);
}

// Walks the file line by line. onSection sees every section name; onKey sees the keys of the
// first section named `section` (none when `section` is null) and may return false to stop.
template <class OnSection, class OnKey>
void walk(std::string_view text, const char* section, OnSection onSection, OnKey onKey) {
    enum { before, inside, after } place = before;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;

        const std::size_t close = line.rfind(']');
        if (line.front() == '[' && close != std::string_view::npos && close > 0) {
            const std::string_view name = line.substr(1, close - 1);
            onSection(name);
            if (place == inside) place = after;
            if (place == before && section != nullptr && sameName(cString(name), section))
                place = inside;
            continue;
        }
        if (place != inside || line.front() == ';') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (!onKey(trim(line.substr(0, equals)), trim(line.substr(equals + 1)))) return;
    }
}

std::uint32_t copyText(std::string_view text, char* out, std::uint32_t outSize) {
    text = cString(text);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    const std::size_t n = text.size() < outSize ? text.size() : outSize - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<std::uint32_t>(n);
}

// Appends names to a list: each ended by a NUL, one more NUL after the last. A list that does
// not fit is cut, its last name shortened, and still ends with two NULs.
class NameList {
  public:
    NameList(char* out, std::uint32_t outSize) : out_(out), size_(outSize) {}

    bool add(std::string_view name) {
        if (cut_) return false;
        name = cString(name);
        if (name.empty()) return true;  // an empty name would end the list early
        if (length_ + name.size() + 2 > size_) {
            const std::size_t room = size_ - 2 > length_ ? size_ - 2 - length_ : 0;
            std::memcpy(out_ + length_, name.data(), room);
            length_ += room;
            cut_ = true;
            return false;
        }
        std::memcpy(out_ + length_, name.data(), name.size());
        length_ += name.size();
        out_[length_++] = '\0';
        ++count_;
        return true;
    }

    std::uint32_t finish() {
        if (cut_) {
            out_[size_ - 2] = '\0';
            out_[size_ - 1] = '\0';
            return size_ - 2;
        }
        out_[length_] = '\0';
        return static_cast<std::uint32_t>(length_);
    }

    bool empty() const { return count_ == 0 && !cut_; }

  private:
    char* out_;
    std::uint32_t size_;
    std::size_t length_ = 0;
    std::size_t count_ = 0;
    bool cut_ = false;
};

}  // namespace

std::uint32_t profileString(const char* section, const char* key, const char* defaultValue,
                            char* out, std::uint32_t outSize, const char* file) {
    if (out == nullptr || outSize == 0) return 0;
    // Windows drops trailing blanks of the default.
    std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);

    std::string text;  // stays empty without a file: every request then gives the default
    loadFile(file, text);

    if (section == nullptr || key == nullptr) {
        if (outSize < 2) {
            out[0] = '\0';
            return 0;
        }
        NameList list(out, outSize);
        if (section == nullptr)
            walk(text, nullptr, [&](std::string_view name) { list.add(name); },
                 [](std::string_view, std::string_view) { return true; });
        else
            walk(text, section, [](std::string_view) {},
                 [&](std::string_view name, std::string_view) { return list.add(name); });
        if (!list.empty()) return list.finish();
        // Nothing listed: the default, followed by the list's second NUL where it fits.
        const std::uint32_t n = copyText(fallback, out, outSize);
        if (n + 1 < outSize) out[n + 1] = '\0';
        return n;
    }

    bool found = false;
    std::uint32_t n = 0;
    walk(text, section, [](std::string_view) {},
         [&](std::string_view name, std::string_view value) {
             if (!sameName(cString(name), key)) return true;
             n = copyText(value, out, outSize);
             found = true;
             return false;
         });
    return found ? n : copyText(fallback, out, outSize);
}

std::uint32_t profileInt(const char* section, const char* key, int defaultValue,
                         const char* file) {
    char text[32];
    if (key == nullptr || profileString(section, key, "", text, sizeof text, file) == 0)
        return static_cast<std::uint32_t>(defaultValue);
    // Leading blanks, an optional sign and the leading digits, wrapping modulo 2^32; no digits
    // give 0.
    const char* p = text;
    while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}

}  // namespace kervale::platform
