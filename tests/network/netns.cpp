#include "tests/network/netns.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"

namespace tarn::testing {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kPrefix = "tarn-net-";

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a command (never through a shell) and collects what it wrote; a command that hangs is
// reported as failed after 20 s.
CommandResult run(const std::string& program, const std::vector<std::string>& args) {
  CommandResult result;
  ChildProcess child;
  if (!child.start(program, args)) {
    result.output = child.error();
    return result;
  }
  const std::optional<int> status = child.wait(std::chrono::seconds(20));
  result.status = status ? *status : -1;
  for (const std::string& line : child.lines()) result.output += line + "\n";
  if (!status) result.output += "(still running after 20 s)\n";
  return result;
}

void run_or_throw(const std::string& program, const std::vector<std::string>& args) {
  const CommandResult result = run(program, args);
  if (result.status == 0) return;
  std::string line = program;
  for (const std::string& arg : args) line += " " + arg;
  throw std::runtime_error(line + " failed (" + std::to_string(result.status) +
                           "): " + result.output);
}

void remove_namespace(const std::string& name) {
  run(NetworkPair::kIp, {"netns", "delete", name});
  std::error_code ignored;
  stdfs::remove_all(stdfs::path("/etc/netns") / name, ignored);
}

// A test process killed by its timeout cannot remove its namespaces; the next one does.
void remove_orphans() {
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::string(kPrefix).size());
    const pid_t owner = static_cast<pid_t>(std::atol(rest.c_str()));
    if (owner <= 0 || owner == ::getpid()) continue;
    if (::kill(owner, 0) != 0 && errno == ESRCH) remove_namespace(name);
  }
}

std::string unique_name(const char* role) {
  static std::atomic<int> counter{0};
  return kPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + role;
}

}  // namespace

std::string network_namespaces_unavailable() {
  static const std::string reason = [] {
    if (::geteuid() != 0) return std::string("needs root to make network namespaces");
    for (const char* tool : {NetworkPair::kIp, kNft}) {
      if (::access(tool, X_OK) != 0) {
        return std::string(tool) + " is missing (scripts/install-deps installs it)";
      }
    }
    const std::string probe = unique_name("probe");
    const CommandResult made = run(NetworkPair::kIp, {"netns", "add", probe});
    if (made.status != 0) return "ip netns add fails: " + made.output;
    const CommandResult listed =
        run(NetworkPair::kIp, {"netns", "exec", probe, kNft, "list", "ruleset"});
    remove_namespace(probe);
    if (listed.status != 0) return "nft does not run in a namespace: " + listed.output;
    return std::string();
  }();
  return reason;
}

void in_namespace(const std::string& name, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread thread([&] {
    try {
      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open namespace " + name);
      const int entered = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      if (entered != 0) throw std::runtime_error("cannot enter namespace " + name);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

NetworkPair::NetworkPair() : m_plugin(unique_name("plugin")), m_app(unique_name("app")) {
  remove_orphans();
  try {
    run_or_throw(kIp, {"netns", "add", m_plugin});
    m_made_plugin = true;
    run_or_throw(kIp, {"netns", "add", m_app});
    m_made_app = true;
    // Made inside the namespaces, so no interface of this machine's own namespace is touched
    // and each end can have the same plain name.
    run_or_throw(kIp, {"-n", m_plugin, "link", "add", "eth0", "type", "veth", "peer", "name",
                       "eth0", "netns", m_app});
    for (const auto& [name, address] :
         {std::pair<std::string, const char*>{m_plugin, kPluginAddress}, {m_app, kAppAddress}}) {
      run_or_throw(kIp, {"-n", name, "addr", "add", std::string(address) + "/24", "dev", "eth0"});
      run_or_throw(kIp, {"-n", name, "link", "set", "eth0", "up"});
      run_or_throw(kIp, {"-n", name, "link", "set", "lo", "up"});
    }
  } catch (...) {
    if (m_made_app) remove_namespace(m_app);
    if (m_made_plugin) remove_namespace(m_plugin);
    throw;
  }
}

NetworkPair::~NetworkPair() {
  remove_namespace(m_app);
  remove_namespace(m_plugin);
}

std::vector<std::string> NetworkPair::exec_in(const std::string& name,
                                              const std::vector<std::string>& command) const {
  std::vector<std::string> args = {"netns", "exec", name};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

void NetworkPair::write_etc(const std::string& name, const std::string& file,
                            const std::string& content) {
  const stdfs::path folder = stdfs::path("/etc/netns") / name;
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  std::ofstream out(folder / file, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (ec || !out) throw std::runtime_error("cannot write " + (folder / file).string());
}

void NetworkPair::apply_rules(const std::string& input, const std::string& output) {
  // Declaring, deleting and declaring the table again replaces it in one transaction, so a
  // fault never passes through a moment without rules or with both.
  std::string rules =
      "table inet tarnfault\n"
      "delete table inet tarnfault\n"
      "table inet tarnfault {\n"
      "  chain input {\n"
      "    type filter hook input priority 0; policy accept;\n"
      "    " +
      input +
      "\n"
      "  }\n"
      "  chain output {\n"
      "    type filter hook output priority 0; policy accept;\n"
      "    " +
      output +
      "\n"
      "  }\n"
      "}\n";
  const stdfs::path file =
      stdfs::temp_directory_path() / (m_app + "-" + std::to_string(::getpid()) + ".nft");
  std::ofstream(file) << rules;
  const CommandResult result = run(kIp, exec_in(m_app, {kNft, "-f", file.string()}));
  std::error_code ignored;
  stdfs::remove(file, ignored);
  if (result.status != 0) throw std::runtime_error("nft refused the rules: " + result.output);
}

void NetworkPair::partition() { apply_rules("iifname \"eth0\" drop", "oifname \"eth0\" drop"); }

void NetworkPair::reset_tcp(int port) {
  apply_rules("iifname \"eth0\" tcp dport " + std::to_string(port) + " reject with tcp reset", "");
}

void NetworkPair::lose(int percent) {
  const std::string share = std::to_string(percent);
  apply_rules("iifname \"eth0\" numgen random mod 100 < " + share + " drop",
              "oifname \"eth0\" numgen random mod 100 < " + share + " drop");
}

void NetworkPair::heal() { apply_rules("", ""); }

struct SwallowingNameServer::Impl {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> queries{0};
  std::thread thread;
};

SwallowingNameServer::SwallowingNameServer(const std::string& name)
    : m_impl(std::make_unique<Impl>()) {
  in_namespace(name, [this] {
    m_impl->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_impl->fd < 0 ||
        ::bind(m_impl->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("cannot bind 127.0.0.1:53 for the silent name server");
    }
  });
  m_impl->thread = std::thread([impl = m_impl.get()] {
    char buffer[1500];
    while (!impl->stop) {
      pollfd ready{impl->fd, POLLIN, 0};
      // A short poll, so that the destructor's stop is seen soon.
      if (::poll(&ready, 1, 50) <= 0) continue;
      if (::recv(impl->fd, buffer, sizeof(buffer), 0) >= 0) ++impl->queries;
    }
  });
}

SwallowingNameServer::~SwallowingNameServer() {
  m_impl->stop = true;
  if (m_impl->thread.joinable()) m_impl->thread.join();
  if (m_impl->fd >= 0) ::close(m_impl->fd);
}

int SwallowingNameServer::queries() const { return m_impl->queries; }

}  // namespace tarn::testing
