// Attacks on a user's logging in real processes: links and a held lock in the root, special and
// huge configuration files, a machine key that looks like the tally heading, a full file system.
// Each client must return promptly and leave every file outside its log untouched.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "TempRoot.h"

namespace kervale::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bound of a client that must not wait for what an attacker holds: a load pays the gate's bound
// (1 s) once; the rest is slack for a loaded machine.
constexpr auto kPrompt = std::chrono::seconds(8);

using Victims = kervale::testing::ScratchFolder;

const std::string kVictimContent(100 * 1024, 'v');

class SecurityTest : public ::testing::Test {
  protected:
    void configure(const std::string& text) { writeFile(root.file("C/WINDOWS/QUENDAL.INI"), text); }
    std::string log() const { return readFile(root.file("C/VANTEX/VANTEX.LOG")); }

    // Runs a client to its end; gives its exit status and how long its calls took. With
    // `logged`, the client is kept until the log holds that text (its exit would read what waits
    // for a bounded time only).
    int run(std::vector<std::string> args, Clock::duration& took, const std::string& logged = "") const {
        const Clock::time_point start = Clock::now();
        args.push_back("hold");
        Client client(args);
        if (client.expect("holding") != "holding") return -1;
        took = Clock::now() - start;
        if (!logged.empty()) waitForText(logged);
        client.proceed();
        return client.wait();
    }

    // Polls the log (bounded) until it holds `text`.
    std::string waitForText(const std::string& text) const {
        std::string content;
        waitUntil([&] {
            content = log();
            return content.find(text) != std::string::npos;
        });
        return content;
    }

    TempRoot root;
    Victims victims;
};

TEST_F(SecurityTest, LinksInTheRootAreNeverFollowed) {
    struct Case {
        const char* at;      // under the root
        const char* target;  // in the victims' folder
        bool existing;
    } cases[] = {
        {".kernel/LogVarGlobal", "area", true},   {".kernel/EventServLog", "event", true},
        {".kernel/MutexLog", "mutex", true},      {".kernel/gate", "gate", true},
        {"C/VANTEX/VANTEX.LOG", "log", true},     {"C/VANTEX/VANTEX.LOG", "absent-log", false},
        {".kernel/LogVarGlobal", "absent-area", false},
    };
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        fs::create_directories(fs::path(root.file(c.at)).parent_path());
        ::chmod(root.file(".kernel").c_str(), 0700);
        const std::string target = victims.file(c.target);
        if (c.existing) writeFile(target, kVictimContent);
        fs::remove(root.file(c.at));  // made by an earlier case's clients
        fs::create_symlink(target, root.file(c.at));

        Clock::duration took{};
        EXPECT_EQ(run({"send", "ATTACKED"}, took), 0);
        EXPECT_LT(took, kPrompt);
        if (c.existing)
            EXPECT_EQ(readFile(target), kVictimContent);
        else
            EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(fs::is_symlink(root.file(c.at)));  // left alone, not replaced

        fs::remove(root.file(c.at));  // once the link is gone, logging works again
        EXPECT_EQ(run({"send", "AFTER"}, took, "AFTER"), 0);
        EXPECT_NE(log().find("AFTER"), std::string::npos);
        fs::remove(root.file("C/VANTEX/VANTEX.LOG"));
    }
}

TEST_F(SecurityTest, ALockHeldOnTheGateDelaysALoadByItsBoundOnly) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    fs::create_directories(root.file(".kernel"));
    ::chmod(root.file(".kernel").c_str(), 0700);
    const int gate = ::open(root.file(".kernel/gate").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(::flock(gate, LOCK_EX), 0);
    Clock::duration took{};
    EXPECT_EQ(run({"send", "BLOCKED", "send", "BLOCKED2"}, took), 0);
    EXPECT_LT(took, kPrompt);
    ::close(gate);
    EXPECT_EQ(run({"send", "FREE"}, took, "FREE"), 0);
    EXPECT_NE(log().find("FREE"), std::string::npos);
}

TEST_F(SecurityTest, SpecialFilesAsConfigurationGiveTheDefaultsAtOnce) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
    } cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = root.file("C/WINDOWS/QUENDAL.INI");
        fs::create_directories(fs::path(ini).parent_path());
        c.make(ini);
        Clock::duration took{};
        // A fault: written in the default mode (XEVENTOS) too.
        EXPECT_EQ(run({"--no-config", "message", "15", "0x81", "IMP", "1", "FAULT", "-", "message",
                       "15", "0x81", "IMP", "1", "FAULT2", "-"}, took, "FAULT2"), 0);
        EXPECT_LT(took, kPrompt);
        const std::string text = log();
        EXPECT_NE(text.find("INFORMACOES DA MAQUINA:\r\nNAO EXISTE:\r\nConfiguracao do VANTEX:\r\n"
                            "TIPO    = XEVENTOS\r\nEVENTOS = 5\r\nTAMANHO = 100KB\r\n"),
                  std::string::npos) << text.substr(0, 400);
        EXPECT_NE(text.find("IMP          2\r\n"), std::string::npos);
        fs::remove(ini);
        fs::remove(root.file("C/VANTEX/VANTEX.LOG"));
    }
}

// The 1 GB case of this attack is a manual check (README): the bound makes its size irrelevant.
TEST_F(SecurityTest, AHugeConfigurationIsReadUpToItsBoundOnly) {
    constexpr std::size_t kBound = 1024 * 1024;
    std::string text = "[VANTEX]\r\nTIPO=TODOS\r\n[MAQUINA]\r\nEARLY=1\r\n";
    const std::string filler = "; " + std::string(97, '-') + "\r\n";
    while (text.size() + filler.size() < kBound - 10) text += filler;
    text += ";" + std::string(kBound - 10 - text.size() - 3, '-') + "\r\n";
    text += "LATE=cut in the middle of its value\r\n";  // straddles the bound
    while (text.size() < 4 * kBound) text += filler;
    text += "[VANTEX]\r\nTAMANHO=1000\r\n";
    configure(text);
    Clock::duration took{};
    EXPECT_EQ(run({"--no-config", "send", "ONE"}, took, "ONE"), 0);
    EXPECT_LT(took, kPrompt);
    const std::string log = this->log();
    EXPECT_NE(log.find("INFORMACOES DA MAQUINA:\r\nEARLY=1\r\nConfiguracao do VANTEX:\r\n"
                       "TIPO    = TODOS\r\n"),
              std::string::npos) << log.substr(0, 400);
    EXPECT_NE(log.find("TAMANHO = 100KB\r\n"), std::string::npos);
    EXPECT_EQ(log.find("LATE"), std::string::npos);
    EXPECT_EQ(log.find("INVALIDO"), std::string::npos);
}

TEST_F(SecurityTest, AMachineKeyLikeTheTallyHeadingKeepsTheTotals) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n[MAQUINA]\r\nPerif. Registrador=Caixa 7\r\n"
              "Perif. Registrador\r\n");
    Clock::duration took{};
    ASSERT_EQ(run({"message", "13", "0", "IMP", "2", "A", "-", "message", "13", "0", "IMP", "3",
                   "B", "-"}, took, "|           B|"), 0);
    // A new life reads the totals back from the existing log and goes on counting.
    ASSERT_EQ(run({"message", "13", "0", "IMP", "4", "C", "-"}, took, "|           C|"), 0);
    const std::string text = log();
    EXPECT_NE(text.find("Perif. Registrador=Caixa 7\r\nConfiguracao do VANTEX:"), std::string::npos);
    EXPECT_NE(text.find("\r\nPerif. Registrador\r\nIMP          9\r\n"), std::string::npos) << text;
}

// Processes that write the root differently still meet: one server, one log.
TEST_F(SecurityTest, OneFolderSpelledSeveralWaysIsOneMachine) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    fs::create_directory_symlink(root.path(), victims.file("alias"));
    const std::string base = root.path().substr(root.path().rfind('/') + 1);
    const std::string spellings[] = {root.path() + "/", "/" + root.path(),
                                     fs::path(root.path()).parent_path().string() + "/./" + base,
                                     victims.file("alias")};
    const std::string debug = victims.file("debug");
    ::setenv("KERVALE_DEBUG", debug.c_str(), 1);  // says where each server starts
    ::setenv("KERVALE_ROOT", (root.path() + "//.").c_str(), 1);
    Client host({"send", "HOST", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"HOST"});
    const pid_t hostPid = serverHost();
    EXPECT_EQ(hostPid, host.pid());
    std::vector<std::string> labels{"HOST"};
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        ::setenv("KERVALE_ROOT", spelling.c_str(), 1);
        const std::string label = "S" + std::to_string(labels.size());
        Clock::duration took{};
        EXPECT_EQ(run({"send", label}, took), 0);
        labels.push_back(label);
    }
    ::setenv("KERVALE_ROOT", root.path().c_str(), 1);
    ::unsetenv("KERVALE_DEBUG");
    EXPECT_EQ(serverHost(), hostPid);
    const std::vector<std::string> logged = waitForLabels(labels);
    EXPECT_EQ(logged, labels);
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
    const std::string report = readFile(debug);
    std::size_t starts = 0;
    for (std::size_t at = report.find("server started"); at != std::string::npos;
         at = report.find("server started", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << report;  // nobody started a second server
}

// A process with no root at all (no variable, no home in the password database) does not log,
// and never uses the one name all such processes would share.
TEST_F(SecurityTest, NoRootAtAllMeansNoLoggingAndNoSharedName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
    const passwd* nobody = ::getpwuid(65534);
    if (nobody == nullptr || fs::exists(nobody->pw_dir)) GTEST_SKIP() << "uid 65534 has a home here";
    const std::string library = faultyLibrary();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        ::unsetenv("KERVALE_ROOT");
        ::unsetenv("XDG_STATE_HOME");
        ::unsetenv("HOME");
        void* handle = ::dlopen(library.c_str(), RTLD_NOW);
        auto gravaLog = handle != nullptr
                            ? reinterpret_cast<std::int32_t (*)(const void*)>(::dlsym(handle, "GravaLog"))
                            : nullptr;
        if (gravaLog == nullptr) ::_exit(11);
        unsigned char message[296] = {13};
        for (int i = 0; i < 3; ++i)
            if (gravaLog(message) != 1) ::_exit(12);
        // The name every process without a root once shared: the hash of an empty path.
        const std::string text = readFile("/proc/net/unix");
        ::_exit(text.find("kervale-cbf29ce484222325") == std::string::npos ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A set-user-ID or set-group-ID program that logs, run by another user: no variable of its
// environment chooses a file or folder. The root comes from the effective user's home (here one
// that does not exist, so the program logs nothing), and nothing is made or written where the
// environment points, although the program's privilege could write there.
TEST_F(SecurityTest, APrivilegedProgramTakesNoPathFromItsEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-ID program of another user";
    const passwd* nobody = ::getpwuid(65534);
    if (nobody == nullptr || fs::exists(nobody->pw_dir)) GTEST_SKIP() << "uid 65534 has a home here";
    constexpr uid_t kInvoker = 65533;
    const passwd* invoker = ::getpwuid(kInvoker);
    if (invoker != nullptr && fs::exists(invoker->pw_dir)) GTEST_SKIP() << "uid 65533 has a home here";
    struct Case {
        const char* name;
        mode_t bit;
        uid_t owner;  // of the program and of what only it may write
        gid_t group;
        mode_t targetMode;
    } cases[] = {{"set-user-ID", S_ISUID, 65534, 0, 0700}, {"set-group-ID", S_ISGID, 0, 65534, 0070}};
    const char* variables[] = {"KERVALE_ROOT", "XDG_STATE_HOME", "HOME"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder place;
        ::chmod(place.path().c_str(), 0755);
        const std::string program = place.file("client");
        const std::string library = place.file("libkervale.so");
        fs::copy_file(clientProgram(), program);
        fs::copy_file(libraryFile(), library);
        ::chmod(library.c_str(), 0755);
        ASSERT_EQ(::chown(program.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(program.c_str(), 0755 | c.bit), 0);
        const std::string target = place.file("target");
        fs::create_directory(target);
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ::chmod(target.c_str(), c.targetMode);
        // Each variable that names the root is tried alone (a set one hides those after it).
        for (std::size_t named = 0; named < 3; ++named) {
            SCOPED_TRACE(variables[named]);
            std::vector<std::string> environment{"KERVALE_DEBUG=" + target + "/debug"};
            const char* suffixes[] = {"/root\nFORGED", "/state", "/home"};
            for (std::size_t k = named; k < 3; ++k)
                environment.push_back(std::string(variables[k]) + "=" + target + suffixes[k]);
            const pid_t child = ::fork();
            if (child == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                if (null < 0 || ::dup2(null, 1) < 0 || ::setgroups(0, nullptr) != 0 ||
                    ::setresgid(kInvoker, kInvoker, kInvoker) != 0 ||
                    ::setresuid(kInvoker, kInvoker, kInvoker) != 0)
                    ::_exit(10);
                std::vector<std::string> args{program, "--library", library, "--no-config", "send", "PRIVILEGED"};
                std::vector<char*> argv, envp;
                for (std::string& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                for (std::string& e : environment) envp.push_back(e.data());
                envp.push_back(nullptr);
                ::execve(program.c_str(), argv.data(), envp.data());
                ::_exit(11);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            std::vector<std::string> made;
            for (const auto& entry : fs::recursive_directory_iterator(target)) made.push_back(entry.path());
            EXPECT_TRUE(made.empty()) << made.front();
            for (const auto& entry : fs::directory_iterator(target)) fs::remove_all(entry.path());
        }
    }
}

// No text can begin a diagnostic line of its own: a control character in a path is escaped.
TEST_F(SecurityTest, NoControlCharacterReachesTheDiagnosticChannel) {
    const std::string debug = victims.file("debug");
    for (const char* control : {"\n", "\r", "\x1b[2J"}) {
        const std::string weird = victims.file(std::string("root") + control + "FORGED");
        Client client({"--no-config", "send", "X"}, {"KERVALE_ROOT=" + weird, "KERVALE_DEBUG=" + debug});
        EXPECT_EQ(client.wait(), 0);
    }
    const std::string text = readFile(debug);
    ASSERT_NE(text.find("FORGED"), std::string::npos) << "the paths are named";
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_EQ(text.compare(start, 8, "kervale["), 0) << text.substr(start, end - start);
    for (const char c : text) EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F);
}

// The root on a file system that is full: the kernel objects cannot get their blocks, so the
// client logs nothing, but lives (a sparse mapping would kill it with SIGBUS at its first call).
TEST_F(SecurityTest, AFullFileSystemNeverKillsTheClient) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    if (::mount("tmpfs", victims.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{victims.path()};
    const std::string full = victims.file("root");
    fs::create_directories(full + "/.kernel");
    fs::create_directories(full + "/C/WINDOWS");
    writeFile(full + "/C/WINDOWS/QUENDAL.INI", "[VANTEX]\r\nTIPO=TODOS\r\n");
    {
        const int fill = ::open(victims.file("fill").c_str(), O_WRONLY | O_CREAT, 0600);
        char block[4096] = {};
        while (::write(fill, block, sizeof block) > 0) {
        }
        ::close(fill);
    }
    ::setenv("KERVALE_ROOT", full.c_str(), 1);
    Clock::duration took{};
    const int status = run({"--no-config", "send", "FULL", "send", "FULL2"}, took);
    ::setenv("KERVALE_ROOT", root.path().c_str(), 1);
    EXPECT_EQ(status, 0);  // -1: killed by a signal
    EXPECT_LT(took, kPrompt);
}

}  // namespace
}  // namespace kervale::testing
