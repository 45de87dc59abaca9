// Fault injection for the configuration save: this test binary's own definitions of the system
// calls a save makes stand in front of the C library's. While armed, the calls on one folder
// (paths in it, descriptors opened there) are counted, and chosen ones fail with a chosen error,
// write only part of their bytes, or end the process right after they returned or in the middle
// of a write. Disarmed, every call goes straight through. Calls of the C library's own internals
// (opendir, fopen) and flock are not seen. Arm and disarm from one thread, around a call that
// makes the system calls on that thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tq::testing {

struct Faults {
  enum class Kind {
    none,         // count only
    fail,         // the call fails with `error`, changing nothing
    short_write,  // a write or pwrite writes half its bytes (at least one) and returns that
    exit_after,   // the call is made, then the process ends at once (_exit(kExitStatus))
    exit_inside,  // a write or pwrite writes half its bytes (at least one), then the process ends
                  // as exit_after (a kill in the middle of a write); other calls as exit_after
  };
  static constexpr int kExitStatus = 77;

  std::string folder;  // calls on this folder and the paths in it
  Kind kind = Kind::none;
  int first = 0;  // the first call (1-based) that `kind` applies to; 0: none
  int count = 1;  // how many calls from `first` on
  int error = 0;  // for `fail`, and for `then_fail`
  // Every call after the `count` chosen ones fails with `error` (a disk that has just filled up).
  bool then_fail = false;
  // Creating a file that is not there yet fails with EACCES (not counted): a folder that
  // refuses new files, where only the file itself can be written.
  bool refuse_new_files = false;
  // When set, the name of every counted call is appended, in order ("open", "pwrite"...).
  std::vector<std::string>* trace = nullptr;
  // Runs before each readlink on the folder (not counted), e.g. to change the link.
  std::function<void(const char* path)> before_readlink;
};

/// Arms `faults` until disarm().
void arm(Faults faults);
/// Disarms; returns the number of calls counted while armed.
int disarm();

}  // namespace tq::testing
