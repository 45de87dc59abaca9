// Two "computers" for tests: two network namespaces of this machine joined by a veth pair with
// private addresses, made by the test and removed when it ends, and the faults of a real network
// between them (a silent partition, resets, random loss) made with nftables on the second one.
// Needs root, iproute2 and nftables. A NetworkPair is used from one thread; in_namespace runs its
// work on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::testing {

/// Why namespaces cannot be made here ("not root", "no nft", the failing command's output), or
/// "" when they can. Checks once per process by making and removing a namespace.
std::string network_namespaces_unavailable();

/// Runs `work` on a new thread that has entered the network namespace `name` and waits for it;
/// a socket created there stays in that namespace (a listener of the plugin's host, say).
/// Rethrows what `work` throws; throws std::runtime_error when the namespace cannot be entered.
void in_namespace(const std::string& name, const std::function<void()>& work);

/// The two namespaces: "plugin" (the plugin and its host) at kPluginAddress and "app" (the
/// application) at kAppAddress, on one /24 of their own.
///
///   NetworkPair net;                               // throws std::runtime_error when it cannot
///   ChildProcess app;
///   app.start(kIp, net.exec_in(net.app(), {server, NetworkPair::kAppAddress, "4475"}));
///   net.partition();                               // every packet dropped, both ways
///   net.heal();
class NetworkPair {
 public:
  static constexpr const char* kPluginAddress = "10.231.0.1";
  static constexpr const char* kAppAddress = "10.231.0.2";
  static constexpr const char* kIp = "/usr/sbin/ip";

  /// Makes both namespaces, the link and the addresses, loopback up in each. Namespaces left
  /// behind by a test process that no longer runs are removed first. Throws std::runtime_error
  /// with the failing command's output.
  NetworkPair();
  /// Removes both namespaces (and with them the link) and their files under /etc/netns.
  ~NetworkPair();
  NetworkPair(const NetworkPair&) = delete;
  NetworkPair& operator=(const NetworkPair&) = delete;

  const std::string& plugin() const { return m_plugin; }
  const std::string& app() const { return m_app; }

  /// The arguments for kIp that run `command` (program and arguments) inside namespace `name`,
  /// with that namespace's files under /etc/netns bind-mounted over /etc.
  std::vector<std::string> exec_in(const std::string& name,
                                   const std::vector<std::string>& command) const;

  /// Writes /etc/netns/<name>/<file> (for example "hosts" or "resolv.conf"); programs started
  /// with exec_in afterwards see it as /etc/<file>. Throws std::runtime_error when it cannot.
  void write_etc(const std::string& name, const std::string& file, const std::string& content);

  /// Faults on the application's side of the link, each replacing the one before; heal() ends
  /// them. Throws std::runtime_error when nft refuses the rules.
  void partition();          ///< every packet dropped both ways, without a word
  void reset_tcp(int port);  ///< every TCP segment to `port` answered with a reset
  void lose(int percent);    ///< each packet dropped at random, both ways, with `percent` %
  void heal();

 private:
  void apply_rules(const std::string& input, const std::string& output);

  std::string m_plugin;
  std::string m_app;
  bool m_made_plugin = false;
  bool m_made_app = false;
};

/// A UDP socket on 127.0.0.1:53 inside namespace `name` that reads every query and answers none:
/// a name server that never replies, for a resolv.conf naming 127.0.0.1.
class SwallowingNameServer {
 public:
  /// Throws std::runtime_error when the socket cannot be bound.
  explicit SwallowingNameServer(const std::string& name);
  /// Stops reading and joins the thread.
  ~SwallowingNameServer();
  SwallowingNameServer(const SwallowingNameServer&) = delete;
  SwallowingNameServer& operator=(const SwallowingNameServer&) = delete;

  /// Queries read so far.
  int queries() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tarn::testing
