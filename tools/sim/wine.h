// The Wine installation that runs the bundle's Windows executable on this machine: a prefix (a
// private one made for the run, its wine server kept running while this object lives so that
// each plugin start costs the program's own time, not Wine's; or the one WINEPREFIX names).
// Single-threaded set-up code.
#pragma once

#include <optional>
#include <string>

namespace tarn::sim {

/// Debian's wine64 loader: `wine64` on PATH, else /usr/lib/wine/wine64; "" when neither is there.
std::string find_wine64();

class WineRun {
 public:
  /// Makes the prefix below `temp_root` ("wine-prefix", with `wineboot -i`: a few seconds) with
  /// its wine server started as persistent, unless WINEPREFIX names an existing prefix, which is
  /// used as it is. std::nullopt, after saying why on stderr, when wine64 is missing or the
  /// prefix cannot be made.
  static std::optional<WineRun> start(const std::string& temp_root);

  /// Stops the wine server of a prefix it made (one WINEPREFIX named is left as it was).
  ~WineRun();
  WineRun(WineRun&& other) noexcept;
  WineRun& operator=(WineRun&&) = delete;
  WineRun(const WineRun&) = delete;

  /// A script at `path` that runs `exe` under this prefix, with the arguments it is given and
  /// Wine's own messages off. Returns false when it cannot be written.
  bool write_launcher(const std::string& path, const std::string& exe) const;

  const std::string& prefix() const { return m_prefix; }

 private:
  WineRun(std::string wine64, std::string prefix, bool owned)
      : m_wine64(std::move(wine64)), m_prefix(std::move(prefix)), m_owned(owned) {}

  std::string m_wine64;
  std::string m_prefix;
  bool m_owned = false;
};

}  // namespace tarn::sim
