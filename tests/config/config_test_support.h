// Helpers for the configuration tests: a temporary home folder, whole-file reads and writes, the
// lines the process logger wrote, and a field-by-field comparison of records. Single-threaded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/TqConfig.h"

namespace tq::testing {

/// A fresh folder set as HOME for the life of the object (the previous HOME comes back after),
/// with the application's folder already created. Create it before anything computes a path:
/// the application's paths are cached for the rest of the process.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  /// The home folder itself.
  const std::string& home() const { return m_home; }
  /// HOME/Library/Application Support/TarnVistrel (created).
  std::string app_dir() const;
  /// The current configuration file, app_dir()/config_1_10.json.
  std::string config_path() const;

 private:
  std::string m_home;
  std::string m_previous_home;
  bool m_had_home = false;
};

/// Whole file as bytes; "" when it cannot be read.
std::string read_text(const std::string& path);
/// Writes (replaces) the file; fails the test when it cannot.
void write_text(const std::string& path, const std::string& text);
/// Names in a folder (not recursive), sorted.
std::vector<std::string> list_dir(const std::string& dir);

/// Starts the process logger at `level` on a file in `folder`; `lines()` shuts it down and
/// returns the messages it wrote, without the time and thread prefix.
class LogCapture {
 public:
  LogCapture(const std::string& folder, tarn::core::LogLevel level);
  ~LogCapture();
  std::vector<std::string> lines();

 private:
  std::string m_path;
};

/// The reference file of a default record, written by hand from the settings tables.
std::string default_config_text();

/// `text` (by default the reference file) with the member `key` given the raw JSON `json` instead
/// ("5000", "\"abc\"", "{\"a\": \"1\"}"...), or without that member when `json` is null.
std::string config_text_with(const std::string& key, const char* json,
                             std::string text = default_config_text());

/// Expects every field of `actual` to equal the one of `expected`, naming the key on failure.
void expect_same_record(const TqConfig& actual, const TqConfig& expected);

}  // namespace tq::testing
