// Test helper: makes the core logger write into memory so a test can read the lines back.
// One per test, on the test's thread; the logger is shut down again when it goes away.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"

namespace tarn::testing {

class CapturedLog {
 public:
  // start_logger adopts a registered "console" logger as it is, so no file is opened or created.
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("console", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    core::start_logger((std::filesystem::temp_directory_path() / "captured.log").string(),
                       core::LogLevel::Trace);
  }
  ~CapturedLog() { core::shutdown_logger(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  /// Every line written so far, without line ends.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(m_out.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream m_out;
};

}  // namespace tarn::testing
