#include "core/fs.h"

#include <boost/filesystem.hpp>

namespace bfs = boost::filesystem;

namespace tarn {
namespace fs {
namespace {

// Runs one changing operation through its error_code form: boost reports "already there" and
// "nothing to remove" as a false result with no error, and we report only whether an error
// occurred. Anything the operation still throws (allocation, iterator faults) is an error too.
template <class Op>
bool succeeded(Op&& op) noexcept {
  try {
    boost::system::error_code ec;
    op(ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Paths are handed out in the generic form, "/" between the parts, on every system: Windows
// accepts it and a path never mixes separators ("C:/Users/x/TarnVistrel/config.json").
fbstring combine(const fbstring& a, const fbstring& b) {
  return (bfs::path(a) / b).generic_string();
}

fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c) {
  return (bfs::path(a) / b / c).generic_string();
}

fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c, const fbstring& d) {
  return (bfs::path(a) / b / c / d).generic_string();
}

fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c, const fbstring& d,
                 const fbstring& e) {
  return (bfs::path(a) / b / c / d / e).generic_string();
}

fbstring combine(const fbstring& a, const fbstring& b, const fbstring& c, const fbstring& d,
                 const fbstring& e, const fbstring& f) {
  return (bfs::path(a) / b / c / d / e / f).generic_string();
}

fbstring parent_path(const fbstring& p) { return bfs::path(p).parent_path().generic_string(); }

fbstring filename(const fbstring& p) { return bfs::path(p).filename().generic_string(); }

fbstring stem(const fbstring& p) { return bfs::path(p).stem().generic_string(); }

fbstring extension(const fbstring& p) { return bfs::path(p).extension().generic_string(); }

fbstring change_extension(const fbstring& p, const fbstring& ext) {
  return bfs::path(p).replace_extension(ext).generic_string();
}

bool exists(const fbstring& p) { return bfs::exists(bfs::path(p)); }

bool is_directory(const fbstring& p) { return bfs::is_directory(bfs::path(p)); }

bool create_directory(const fbstring& p) {
  return succeeded([&](boost::system::error_code& ec) { bfs::create_directory(p, ec); });
}

bool create_directories(const fbstring& p) {
  return succeeded([&](boost::system::error_code& ec) { bfs::create_directories(p, ec); });
}

bool remove(const fbstring& p) {
  return succeeded([&](boost::system::error_code& ec) { bfs::remove(p, ec); });
}

bool remove_all(const fbstring& p) {
  return succeeded([&](boost::system::error_code& ec) { bfs::remove_all(p, ec); });
}

bool rename(const fbstring& from, const fbstring& to) {
  return succeeded([&](boost::system::error_code& ec) { bfs::rename(from, to, ec); });
}

bool copy_file(const fbstring& from, const fbstring& to, bool overwrite) {
  const auto options = overwrite ? bfs::copy_options::overwrite_existing : bfs::copy_options::none;
  return succeeded([&](boost::system::error_code& ec) { bfs::copy_file(from, to, options, ec); });
}

bool copy(const fbstring& from, const fbstring& to, bool /*flag*/) {
  return succeeded([&](boost::system::error_code& ec) { bfs::copy(from, to, ec); });
}

void enum_dir(const fbstring& dir, const EnumDirCallback& callback) {
  for (bfs::directory_iterator it(dir), end; it != end; ++it) {
    if (callback) callback(it->path().generic_string());
  }
}

fbstring get_temp_dir() { return bfs::temp_directory_path().generic_string(); }

}  // namespace fs
}  // namespace tarn
