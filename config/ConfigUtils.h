// The process-wide configuration record and the shared proxies over it. The record is built on
// first use (safe against concurrent first calls); loading the file is not: the first read() of
// the process must not race with another.
#pragma once

#include <memory>

#include "config/ConfigProxy.h"

namespace tq {

class ConfigUtils {
 public:
  /// A new proxy over the one process-wide record; never empty. The record is created with its
  /// defaults on the first call and the first proxy ever built loads the configuration file into
  /// it (once per process, even when the file is missing or malformed). The record lives until
  /// the process exits.
  static std::shared_ptr<ConfigProxy> read();
};

}  // namespace tq
