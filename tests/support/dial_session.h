// A plugin executable driven through a dial and the touch strip the way a host does, against an
// application that starts only after the dial has appeared. Checks what the application received
// and what the plugin told the host. Shared by the tests of the native executable and of the
// bundled one.
#pragma once

#include <string>
#include <vector>

namespace tarn::testing {

struct DialSetup {
  std::string program;          ///< the plugin executable
  std::string working_folder;   ///< "" for ours
  std::string home;             ///< an empty folder: the application's settings are written in it
  std::string language = "en";  ///< the host's language ("-info")
  int action = 1;               ///< the number of the action on the dials
  /// What the dial's display must show: the title, the image's identifier
  /// ("images/actions/<image>.svg"), and the value while the application is away.
  std::string title;
  std::string image;
  std::string offline;
};

/// Runs the session and returns what went wrong, one line each ("" when nothing), followed by
/// the plugin's output and the frames each peer received when something did:
///   - a dial that appears while the application is away gets one setFeedback: the title, the
///     greyed image and the offline value;
///   - a push with the application away shows the host's alert on the dial, with one log line;
///   - when the application starts, the dial gets one setFeedback with the image and an empty
///     value, without a press;
///   - a push delivers the action's number once; releasing and turning deliver nothing; a tap
///     and a long tap on the touch strip deliver it once each;
///   - a dial that disappeared gets nothing more, and the visible one is told when the
///     application goes away again; no setFeedback is ever repeated.
std::string run_dial_session(const DialSetup& setup);

}  // namespace tarn::testing
