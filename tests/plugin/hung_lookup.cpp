// Preloaded into the plugin by the deadline tests: a name lookup of any name ending in
// ".hang.test" never returns (a DNS server that swallows the query); every other lookup goes to
// the system's own getaddrinfo.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  static const char kSuffix[] = ".hang.test";
  const std::size_t suffix = sizeof(kSuffix) - 1;
  if (node != nullptr) {
    const std::size_t length = std::strlen(node);
    if (length >= suffix && std::strcmp(node + length - suffix, kSuffix) == 0) {
      for (;;) pause();
    }
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}
