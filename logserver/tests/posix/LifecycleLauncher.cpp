// The lifecycle scenarios' launcher on Linux: a private machine root per scene, and the test
// client kervale_client as a child process (ProcessSupport.h).
#include "LifecycleLauncher.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "ProcessSupport.h"
#include "TempRoot.h"

namespace kervale::testing::lifecycle {

// The client writes a configuration that logs every record where none exists.
struct Scene::Impl {
    TempRoot root;
};

Scene::Scene() : impl_(std::make_unique<Impl>()) {}
// The destructor is defaulted here rather than in the header because std::unique_ptr<Impl> needs
// Impl to be a complete type wherever it is destroyed.
Scene::~Scene() = default;

struct ClientProcess::Impl {
    // The client process starts as soon as Impl is built, so a ClientProcess owns a live child
    // from construction on.
    explicit Impl(const Labels& args, const Labels& env) : client(args, env) {}
    Client client;
};

ClientProcess::ClientProcess(const Labels& args, const Labels& env)
    : impl_(std::make_unique<Impl>(args, env)) {}
ClientProcess::~ClientProcess() = default;

unsigned long ClientProcess::pid() const { return static_cast<unsigned long>(impl_->client.pid()); }
std::string ClientProcess::expect(const std::string& prefix) { return impl_->client.expect(prefix); }
void ClientProcess::proceed() { impl_->client.proceed(); }
// Waiting after SIGKILL reaps the child before kill returns, and its status is dropped, so later
// checks never see a half-dead process.
void ClientProcess::kill() {
    impl_->client.signal(SIGKILL);
    impl_->client.wait();
}
int ClientProcess::wait() { return impl_->client.wait(); }

std::string faultyLibrary() { return testing::faultyLibrary(); }

Labels waitForLabels(const Labels& expected) { return testing::waitForLabels(expected); }

// testing::serverHost gives -1 when no server is found; any other value counts as a running server
// here.
bool serverRunning() { return testing::serverHost() != -1; }

// Polls every 5 ms until the server is gone, giving up with false once kPatience has passed.
bool waitUntilNoServer() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (serverRunning()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::optional<unsigned long> serverHost() {
    const pid_t host = testing::serverHost();
    // Only a positive pid is a host: -1, meaning no server, becomes nullopt.
    return host > 0 ? std::optional<unsigned long>(static_cast<unsigned long>(host)) : std::nullopt;
}

std::size_t threadCount(unsigned long pid) {
    return static_cast<std::size_t>(testing::threadCount(static_cast<pid_t>(pid)));
}

}  // namespace kervale::testing::lifecycle
