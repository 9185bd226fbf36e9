// The lifecycle scenarios' launcher on Windows (under Wine): the machine's own files, and the
// test client kervale_client.exe as a child process (ClientProcess.h). Which process hosts the
// server cannot be told here.
#include "LifecycleLauncher.h"

#include "ClientProcess.h"

namespace kervale::testing::lifecycle {

namespace {

// Every record is written, and a few thousand messages stay in one log.
constexpr char kAllRecords[] = "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";

}  // namespace

struct Scene::Impl {
    Machine machine{kAllRecords};
};

Scene::Scene() : impl_(std::make_unique<Impl>()) {}
Scene::~Scene() = default;

struct ClientProcess::Impl {
    explicit Impl(const Labels& args, const Labels& env) : client(args, env) {}
    Client client;
};

ClientProcess::ClientProcess(const Labels& args, const Labels& env)
    : impl_(std::make_unique<Impl>(args, env)) {}
ClientProcess::~ClientProcess() = default;

unsigned long ClientProcess::pid() const { return impl_->client.pid(); }
std::string ClientProcess::expect(const std::string& prefix) { return impl_->client.expect(prefix); }
void ClientProcess::proceed() { impl_->client.proceed(); }
void ClientProcess::kill() {
    impl_->client.kill();
    impl_->client.wait();
}
int ClientProcess::wait() { return impl_->client.wait(); }

std::string faultyLibrary() { return "kervale_faulty.dll"; }

Labels waitForLabels(const Labels& expected) { return testing::waitForLabels(expected); }

bool serverRunning() { return testing::serverRunning(); }
bool waitUntilNoServer() { return testing::waitUntilNoServer(); }

std::optional<unsigned long> serverHost() { return std::nullopt; }

std::size_t threadCount(unsigned long pid) {
    return threadIds(static_cast<std::uint32_t>(pid)).size();
}

}  // namespace kervale::testing::lifecycle
