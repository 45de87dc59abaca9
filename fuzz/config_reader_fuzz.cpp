// Configuration reader: the input as the configuration file under a temporary HOME, read into a
// record, written back, and read again. Reading must never throw or crash, and the second read
// of what was written must give the same record: both records write byte-identical files.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "config/ConfigProxy.h"
#include "config/FileUtils.h"
#include "core/fs.h"
#include "fuzz/fuzz_check.h"

namespace tq {
// The configuration code's translation hook; the reader never shows display texts.
const char* locale_pgettext(const char*, const char* text) { return text; }
}  // namespace tq

namespace {

std::string g_config_path;
std::string g_copy_path;

void write_file(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  FUZZ_CHECK(out.good());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One temporary HOME for the whole run, set before any application path is computed and
  // cached. The configuration file and its written copy live in the application's folder. A
  // memory file system when there is one: every save ends with an fsync.
  char in_memory[] = "/dev/shm/tarn-config-fuzz-XXXXXX";
  char on_disk[] = "/tmp/tarn-config-fuzz-XXXXXX";
  char* home = mkdtemp(in_memory);
  if (home == nullptr) home = mkdtemp(on_disk);
  FUZZ_CHECK(home != nullptr);
  FUZZ_CHECK(setenv("HOME", home, 1) == 0);
  const std::string app_dir = tq::FileUtils::get_tq_app_dir();
  FUZZ_CHECK(tarn::fs::create_directories(app_dir));
  g_config_path = tq::FileUtils::get_tarn_vistrel_config_path();
  g_copy_path = app_dir + "/written.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_file(g_config_path, reinterpret_cast<const char*>(data), size);
  const tq::TqConfig first = tq::ConfigProxy::read_tarn_vistrel_config();

  tq::ConfigProxy::save_config_in(first, g_config_path);
  const std::string written = read_file(g_config_path);
  FUZZ_CHECK(!written.empty());

  const tq::TqConfig second = tq::ConfigProxy::read_tarn_vistrel_config();
  tq::ConfigProxy::save_config_in(second, g_copy_path);
  const std::string rewritten = read_file(g_copy_path);
  if (rewritten != written) {
    std::fprintf(stderr, "first write:\n%s\nsecond write:\n%s\n", written.c_str(),
                 rewritten.c_str());
  }
  FUZZ_CHECK(rewritten == written);
  return 0;
}
