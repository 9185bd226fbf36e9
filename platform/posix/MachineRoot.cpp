/*
 * Finds the machine root, the private folder that holds this program's shared files, from
 * KERVALE_ROOT, XDG_STATE_HOME, HOME or the password database, in that order. The path is made
 * absolute, canonicalised with realpath and checked together with every folder above it.
 * resolveRoot can create the root when asked, and remembers the last result in the process-wide
 * `resolved`. passwordHome remembers its lookup in `databaseHome` in the same way. Both caches sit
 * behind ProcessLock try-locks that are never waited for, so a thread that finds one busy does the
 * work without the cache. lookAtRoot runs the same checks but only reports, and rootHash turns the
 * canonical path into a 64-bit tag.
 */
#include "MachineRoot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Diagnostics.h"
#include "Environment.h"
#include "FileSystem.h"
#include "ProcessLock.h"

namespace kervale::platform::posix {

namespace {

// The last root resolved in this process. Guarded by a try-lock, never waited for: a thread
// that finds it busy resolves the root itself (a child forked while another thread held it finds
// it free).
struct ResolvedRoot {
    // Compared with a freshly computed wantedRoot, so a changed KERVALE_ROOT misses the cache, and
    // so does a changed current directory under a relative root.
    char wanted[kPathSize];     // the absolute path as written, the key
    char canonical[kPathSize];  // what it resolved to
    // Device and inode pin the folder itself: a root renamed away and replaced by another folder
    // at the same path fails the check in resolveRoot.
    dev_t device;
    ino_t inode;
    // Starts false through zero-initialisation; resolveRoot clears it when the cached folder no
    // longer matches.
    bool valid;
};
ResolvedRoot resolved{};
ProcessLock resolvedBusy;

class TryLock {
  public:
    // Takes the lock only if it is free, and the destructor releases only a lock that was actually
    // taken.
    TryLock() : held_(resolvedBusy.try_lock()) {}
    ~TryLock() {
        if (held_) resolvedBusy.unlock();
    }
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;
    bool held() const { return held_; }

  private:
    bool held_;
};

// The home folder of the effective user in the password database, looked up once per user (the
// database is a file, or a service, and the root is named at every message).
struct DatabaseHome {
    // The key of the cache, so a process that changes its effective user looks the home up again.
    uid_t user;
    bool found;
    // `valid` says an entry exists; `found` may be false, so a failed lookup is cached as well.
    bool valid;
    char path[kPathSize];
};
DatabaseHome databaseHome{};
ProcessLock databaseHomeBusy;

bool passwordHome(char* out, std::size_t outSize) {
    const uid_t user = ::geteuid();
    // When busy, the lookup below runs without reading or writing the cache.
    const bool mine = databaseHomeBusy.try_lock();
    if (mine && databaseHome.valid && databaseHome.user == user) {
        const bool found = databaseHome.found;
        const int n = found ? std::snprintf(out, outSize, "%s", databaseHome.path) : -1;
        databaseHomeBusy.unlock();
        return found && n > 0 && static_cast<std::size_t>(n) < outSize;
    }
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no bound; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // Only an absolute home counts: an empty or relative pw_dir is treated as no home.
    const bool found = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &result) == 0 &&
                       result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/';
    const int n = found ? std::snprintf(out, outSize, "%s", result->pw_dir) : -1;
    if (mine) {
        databaseHome.user = user;
        // Marked found only when the path fit in kPathSize, so a truncated home is never served
        // from the cache.
        databaseHome.found = found && std::snprintf(databaseHome.path, sizeof databaseHome.path,
                                                    "%s", result->pw_dir) < static_cast<int>(kPathSize);
        databaseHome.valid = true;
        databaseHomeBusy.unlock();
    }
    return found && n > 0 && static_cast<std::size_t>(n) < outSize;
}

// The root as the environment (or the password database) names it, made absolute. A privileged
// process reads none of the variables (Environment.h): its root lies in its effective user's home.
bool wantedRoot(char* out, std::size_t outSize) {
    int n = -1;
    // For example, with only XDG_STATE_HOME=/s set the root is "/s/kervale"; with only HOME=/h it
    // is "/h/.local/state/kervale".
    const char* root = pathSetting("KERVALE_ROOT");
    const char* state = pathSetting("XDG_STATE_HOME");
    const char* home = pathSetting("HOME");
    char home_[kPathSize];
    if (root != nullptr && root[0] != '\0')
        n = std::snprintf(out, outSize, "%s", root);
    else if (state != nullptr && state[0] != '\0')
        n = std::snprintf(out, outSize, "%s/kervale", state);
    else if (home != nullptr && home[0] != '\0')
        n = std::snprintf(out, outSize, "%s/.local/state/kervale", home);
    else if (passwordHome(home_, sizeof home_))
        n = std::snprintf(out, outSize, "%s/.local/state/kervale", home_);
    else {
        failure(0, privilegedProcess()
                       ? "no machine root: a privileged process reads none of KERVALE_ROOT, "
                         "XDG_STATE_HOME and HOME, and the password database gives no home; logging is off"
                       : "no machine root: KERVALE_ROOT, XDG_STATE_HOME and HOME are unset and the "
                         "password database gives no home; logging is off");
        return false;
    }
    // Covers both an snprintf error (negative) and a truncated path.
    if (n <= 0 || static_cast<std::size_t>(n) >= outSize) {
        failure(ENAMETOOLONG, "machine root path too long");
        return false;
    }
    // For example, "logs" taken from /home/u becomes "/home/u/logs".
    if (out[0] != '/') {  // a relative root is taken from the current directory
        char cwd[kPathSize];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            failure(lastSystemError(), "machine root %.200s: current directory", out);
            return false;
        }
        char relative[kPathSize];
        // A copy is needed because `out` is both a source and the destination of the next
        // snprintf, and overlapping arguments are not allowed there.
        std::snprintf(relative, sizeof relative, "%s", out);
        n = std::snprintf(out, outSize, "%s/%s", cwd, relative);
        if (n <= 0 || static_cast<std::size_t>(n) >= outSize) {
            failure(ENAMETOOLONG, "machine root path too long");
            return false;
        }
    }
    return true;
}

// Creates a missing folder and its parents, private to the user; nothing is checked here.
bool createPlain(const char* path) {
    char buffer[kPathSize];
    const int n = std::snprintf(buffer, sizeof buffer, "%s", path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    // Starts after the first character so that a leading '/' never yields mkdir(""). For "/a/b" it
    // makes "/a" here and then "/a/b" below; folders that already exist are accepted.
    for (char* p = buffer + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (::mkdir(buffer, 0700) != 0 && errno != EEXIST) return false;
        *p = '/';
    }
    return ::mkdir(buffer, 0700) == 0 || errno == EEXIST;
}

// A folder above the root: the user's or the administrator's, and nobody else may rename what
// it holds (not writable by group or others, unless sticky).
bool safeAncestor(const struct stat& status, uid_t user) {
    // A root-owned sticky folder of mode 1777 passes; a folder of this user with mode 0775 fails.
    const bool owner = status.st_uid == user || status.st_uid == 0;
    const bool sticky = (status.st_mode & S_ISVTX) != 0;
    return S_ISDIR(status.st_mode) && owner && ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || sticky);
}

// What is wrong with a root that exists: a reason and a fix, in a few words each.
struct RootProblem {
    char reason[512] = "";
    char fix[512] = "";
};

// Checks a canonical root and every folder above it. False, with what is wrong, when it fails.
bool rootPasses(const char* canonical, struct stat& status, RootProblem& problem) {
    const uid_t user = ::geteuid();
    // The checks run in order and the first one that fails fills in both the reason and the fix.
    if (::lstat(canonical, &status) != 0) {
        char text[200];
        systemErrorText(lastSystemError(), text, sizeof text);
        std::snprintf(problem.reason, sizeof problem.reason, "it cannot be looked at: %s", text);
        std::snprintf(problem.fix, sizeof problem.fix, "check the path (KERVALE_ROOT)");
        return false;
    }
    // Only the permission bits are kept for the messages, so a 0755 folder prints as "755".
    const unsigned mode = static_cast<unsigned>(status.st_mode & 07777);
    if (!S_ISDIR(status.st_mode)) {
        std::snprintf(problem.reason, sizeof problem.reason, "it is not a folder");
        std::snprintf(problem.fix, sizeof problem.fix, "set KERVALE_ROOT to a folder of your own");
        return false;
    }
    if (status.st_uid != user) {
        std::snprintf(problem.reason, sizeof problem.reason, "it belongs to user %lu, not to this user (%lu)",
                      static_cast<unsigned long>(status.st_uid), static_cast<unsigned long>(user));
        std::snprintf(problem.fix, sizeof problem.fix,
                      "set KERVALE_ROOT to a folder of your own, or give this one to user %lu (chown)",
                      static_cast<unsigned long>(user));
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(problem.reason, sizeof problem.reason, "group or others may write to it (mode %03o)", mode);
        std::snprintf(problem.fix, sizeof problem.fix, "chmod go-w %.400s", canonical);
        return false;
    }
    char above[kPathSize];
    std::snprintf(above, sizeof above, "%s", canonical);
    // Each pass cuts off the last component: "/home/u/kervale" checks "/home/u", then "/home",
    // then "/".
    for (char* slash = std::strrchr(above, '/'); slash != nullptr; slash = std::strrchr(above, '/')) {
        // When only the leading slash is left, the cut falls after it so that "/" itself is
        // checked, and the break below ends the walk.
        if (slash == above) slash[1] = '\0';  // "/" itself
        else *slash = '\0';
        struct stat parent {};
        if (::lstat(above, &parent) != 0 || !safeAncestor(parent, user)) {
            std::snprintf(problem.reason, sizeof problem.reason,
                          "it lies in %.300s, which another user can change (owner %lu, mode %03o)", above,
                          static_cast<unsigned long>(parent.st_uid), static_cast<unsigned>(parent.st_mode & 07777));
            std::snprintf(problem.fix, sizeof problem.fix,
                          "use a root whose folders above it only you or the administrator can change "
                          "(set KERVALE_ROOT)");
            return false;
        }
        if (slash == above) break;
    }
    return true;
}

bool trustedRoot(const char* canonical, struct stat& status) {
    RootProblem problem;
    if (rootPasses(canonical, status, problem)) return true;
    failure(0, "machine root %.200s: %s; logging is off", canonical, problem.reason);
    return false;
}

bool sameFolder(const struct stat& a, const ResolvedRoot& b) {
    // Owner and mode are checked again because they can change while device and inode stay the
    // same.
    return a.st_dev == b.device && a.st_ino == b.inode && privateFolder(a, ::geteuid());
}

}  // namespace

bool privateFolder(const struct stat& status, uid_t user) {
    return S_ISDIR(status.st_mode) && status.st_uid == user &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// The root, checked; created when missing if `create` says so.
bool resolveRoot(char* out, std::size_t outSize, bool create) {
    char wanted[kPathSize];
    if (!wantedRoot(wanted, sizeof wanted)) return false;

    // Fails when the canonical path does not fit in `out`.
    auto give = [&](const char* canonical) {
        const int n = std::snprintf(out, outSize, "%s", canonical);
        return n > 0 && static_cast<std::size_t>(n) < outSize;
    };
    {
        TryLock lock;
        // A cache hit skips realpath and the walk over the folders above; only the root folder
        // itself is looked at again.
        if (lock.held() && resolved.valid && std::strcmp(resolved.wanted, wanted) == 0) {
            struct stat now {};
            if (::lstat(resolved.canonical, &now) == 0 && sameFolder(now, resolved))
                return give(resolved.canonical);
            resolved.valid = false;  // replaced or changed: resolved and checked again
        }
    }

    struct stat status {};
    // Here stat only decides whether to create the root; rootPasses later overwrites `status` with
    // an lstat of the canonical path.
    if (::stat(wanted, &status) != 0) {
        if (!create) return false;
        if (!createPlain(wanted)) {
            failure(lastSystemError(), "machine root %.200s cannot be made; logging is off", wanted);
            return false;
        }
    }
    char canonical[kPathSize];
    // Symlinks and ".." are resolved first, so the checks and the cache apply to the real folder.
    if (::realpath(wanted, canonical) == nullptr) {
        failure(lastSystemError(), "machine root %.200s", wanted);
        return false;
    }
    if (!trustedRoot(canonical, status)) return false;

    // A second try-lock: if it is busy, the checked result is still returned but not remembered.
    TryLock lock;
    if (lock.held()) {
        std::snprintf(resolved.wanted, sizeof resolved.wanted, "%s", wanted);
        std::snprintf(resolved.canonical, sizeof resolved.canonical, "%s", canonical);
        resolved.device = status.st_dev;
        resolved.inode = status.st_ino;
        resolved.valid = true;
    }
    return give(canonical);
}

}  // namespace

bool machineRoot(char* out, std::size_t outSize) { return resolveRoot(out, outSize, true); }

bool existingMachineRoot(char* out, std::size_t outSize) { return resolveRoot(out, outSize, false); }

// Creates nothing and reports no failure; every outcome is written into `look` as a state, a
// reason and a fix.
void lookAtRoot(platform::MachineRootLook& look) {
    using State = platform::MachineRootLook::State;
    // Cleared first so that nothing from an earlier look remains.
    look = platform::MachineRootLook{};
    char wanted[kPathSize];
    if (!wantedRoot(wanted, sizeof wanted)) {
        look.state = State::none;
        std::snprintf(look.reason, sizeof look.reason,
                      "KERVALE_ROOT, XDG_STATE_HOME and HOME are unset and the password database gives no home");
        std::snprintf(look.fix, sizeof look.fix, "set KERVALE_ROOT to a folder of your own");
        return;
    }
    // Holds the wanted path until realpath succeeds, so a failure still shows what was tried;
    // %.1000s bounds the copy.
    std::snprintf(look.path, sizeof look.path, "%.1000s", wanted);
    struct stat status {};
    if (::stat(wanted, &status) != 0) {
        const int error = lastSystemError();
        char text[200];
        systemErrorText(error, text, sizeof text);
        // Only ENOENT means missing, since the first program that logs creates the root; any other
        // error makes the root unusable.
        look.state = error == ENOENT ? State::missing : State::unusable;
        if (error == ENOENT) {
            std::snprintf(look.reason, sizeof look.reason, "it does not exist");
            std::snprintf(look.fix, sizeof look.fix,
                          "the first program that logs creates it (kervale send, kervale serve); if you "
                          "meant another root, check KERVALE_ROOT");
        } else {
            std::snprintf(look.reason, sizeof look.reason, "it cannot be reached: %s", text);
            std::snprintf(look.fix, sizeof look.fix, "check the path (KERVALE_ROOT)");
        }
        return;
    }
    char canonical[kPathSize];
    if (::realpath(wanted, canonical) == nullptr) {
        char text[200];
        systemErrorText(lastSystemError(), text, sizeof text);
        look.state = State::unusable;
        std::snprintf(look.reason, sizeof look.reason, "it cannot be resolved: %s", text);
        std::snprintf(look.fix, sizeof look.fix, "check the path (KERVALE_ROOT)");
        return;
    }
    std::snprintf(look.path, sizeof look.path, "%.1000s", canonical);
    RootProblem problem;
    if (!rootPasses(canonical, status, problem)) {
        look.state = State::unusable;
        std::snprintf(look.reason, sizeof look.reason, "%s", problem.reason);
        std::snprintf(look.fix, sizeof look.fix, "%s", problem.fix);
        return;
    }
    look.state = State::usable;
}

// On a cache hit, gives the cached path and identity without checking anything again. On a miss it
// falls back to machineRoot, and device and inode stay zero.
bool lastMachineRoot(char* out, std::size_t outSize, dev_t& device, ino_t& inode) {
    device = 0;
    inode = 0;
    char wanted[kPathSize];
    if (!wantedRoot(wanted, sizeof wanted)) return false;
    {
        TryLock lock;
        if (lock.held() && resolved.valid && std::strcmp(resolved.wanted, wanted) == 0) {
            const int n = std::snprintf(out, outSize, "%s", resolved.canonical);
            device = resolved.device;
            inode = resolved.inode;
            return n > 0 && static_cast<std::size_t>(n) < outSize;
        }
    }
    return machineRoot(out, outSize);
}

std::uint64_t rootHash() {
    char root[kPathSize];
    if (!machineRoot(root, sizeof root)) return 0;
    // 64-bit FNV-1a over the canonical path, so two spellings of the same root give the same hash.
    // 0 is returned only when there is no root, and abstractName treats 0 as no name.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* p = root; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace kervale::platform::posix
