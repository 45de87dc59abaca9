// Plugin folder lookup, "/"-path joining and splitting, and sleeping for the host link. Meant for
// the main thread: GetPluginPath caches its result in a plain static without a lock; the other
// functions are stateless.
#pragma once

#include <string>

namespace ESDUtilities {

/// The plugin folder: the nearest folder, starting with the one that holds the running
/// executable and going up, whose name has the extension "sdPlugin" (the text after the last
/// "." that is not the name's first character; exact case). Example: an executable
/// "/p/com.x.sdPlugin/bin/linux/plugin" gives "/p/com.x.sdPlugin". The first result found is
/// kept in `sPluginPath` and returned from then on; "" when there is none, and then the next
/// call searches again.
std::string GetPluginPath();

/// Joins with exactly one "/" where the two meet, unless that would need removing more than
/// one:
///   "a/" + "/b" -> "a/b"    "a" + "b" -> "a/b"    "a/" + "b" -> "a/b"    "a" + "/b" -> "a/b"
///   "" + "b" -> "b"         "a" + "" -> "a/"      "a//" + "/b" -> "a//b"
std::string AddPathComponent(const std::string& path, const std::string& component);

/// The folder that holds `path`, ignoring trailing "/"s:
///   "/a/b/c" -> "/a/b"    "/a/b//" -> "/a"    "/a" -> "/"    "/" -> "/"    "a" -> ""
///   "a/b" -> "a"          "/a//b" -> "/a"
std::string GetFolderPath(const std::string& path);

/// Sleeps the calling thread for `milliseconds` (nothing when it is 0 or negative).
void DoSleep(int milliseconds);

}  // namespace ESDUtilities
