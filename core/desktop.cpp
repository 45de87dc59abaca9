#include "core/desktop.h"

#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "core/platform/desktop.h"
#include "core/platform/file_dialog.h"
#include "core/utils.h"

namespace tarn {
namespace core {
namespace {

// Takes over a path from the dialog library and releases its copy.
fbstring take_path(nfdchar_t* path) {
  std::unique_ptr<nfdchar_t, decltype(&std::free)> owned(path, &std::free);
  return fbstring(owned.get());
}

const char* or_null(const fbstring& text) { return text.empty() ? nullptr : text.c_str(); }

// Percent-encodes a path for a file URL, keeping the separators.
fbstring encode_path(const fbstring& path) {
  fbstring out;
  for (char c : path) out += c == '/' ? fbstring("/") : utils::url_encode(fbstring(1, c));
  return out;
}

}  // namespace

namespace file_dialogs {

bool open(const fbstring& filter_list, fbstring& out_path, const fbstring& default_path,
          void* /*opaque*/) {
  nfdchar_t* chosen = nullptr;
  if (NFD_OpenDialog(filter_list.c_str(), or_null(default_path), &chosen) != NFD_OKAY) {
    return false;
  }
  out_path = take_path(chosen);
  return true;
}

bool save(const fbstring& ext, fbstring& out_path, const fbstring& default_path, void* /*opaque*/) {
  nfdchar_t* chosen = nullptr;
  if (NFD_SaveDialog(ext.c_str(), or_null(default_path), &chosen) != NFD_OKAY) return false;
  fbstring path = take_path(chosen);
  const fbstring suffix = "." + ext;
  if (path.size() < suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    path += suffix;
  }
  out_path = path;
  return true;
}

bool open_folder(fbstring& path) {
  nfdchar_t* chosen = nullptr;
  if (NFD_PickFolder(path.c_str(), &chosen) != NFD_OKAY) return false;
  path = take_path(chosen);
  return true;
}

}  // namespace file_dialogs

namespace utils {

void open_url(const fbstring& url) {
  if (!platform::looks_like_url(url)) return;
  platform::open_with_default_app(url);
}

void open_folder(const fbstring& path) {
  if (path.empty()) return;
  fbstring absolute = platform::absolute_path(path);
  if (absolute.empty()) return;
  // A Windows path starts with its drive ("C:/x"): the URL's path still starts with "/".
  if (absolute[0] != '/') absolute = "/" + absolute;
  open_url("file://" + encode_path(absolute));
}

fbstring mailto_url(const fbstring& to, const fbstring& subject, const fbstring& body) {
  return "mailto:" + to + "?subject=" + subject + "&body=" + url_encode(body);
}

void send_email(const fbstring& to, const fbstring& subject, const fbstring& body) {
  open_url(mailto_url(to, subject, body));
}

void run_in_main_thread(std::function<void()> fn) {
  platform::main_queue_post([fn = std::move(fn)] { fn(); });
}

std::size_t drain_main_queue(std::chrono::milliseconds max_wait) {
  return platform::main_queue_drain(max_wait);
}

void set_thread_name(const char* name) { platform::set_current_thread_name(name); }

}  // namespace utils

void* load_module(const fbstring& path) {
  std::string why;
  void* handle = platform::load_library(path, &why);
  if (handle == nullptr) log()->error("load_input_source_driver: {}", why);
  return handle;
}

void* get_proc_addr(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return platform::library_symbol(handle, name);
}

void unload_module(void* handle) { platform::free_library(handle); }

PerfTimerMs::~PerfTimerMs() {
  m_out = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - m_start).count());
}

bool PerfTimerMs::elapsed(time_point start, std::uint32_t ms) {
  auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
  return whole > static_cast<decltype(whole)>(ms);
}

PerfTimerMcs::~PerfTimerMcs() {
  m_out = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::microseconds>(PerfTimerMs::clock::now() - m_start)
          .count());
}

std::int32_t DTrace::s_tab = 0;

fbstring DTrace::get_ident() {
  if (s_tab <= 0) return fbstring();
  return fbstring(static_cast<std::size_t>(s_tab < 16 ? s_tab : 16), ' ');
}

}  // namespace core
}  // namespace tarn
