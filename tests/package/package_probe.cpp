// Test helper that runs from a copy placed inside an installed plugin bundle and reports what the
// host link sees from there, one line each on standard output:
//   package_probe LANG TEXT...
//     first line: ESDUtilities::GetPluginPath()
//     then, after ESDLocalizer::Initialize(LANG), ESDLocalizer::GetLocalizedString(TEXT) per TEXT
#include <iostream>

#include "hostlink/ESDLocalizer.h"
#include "hostlink/ESDUtilities.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: package_probe LANG TEXT...\n";
    return 2;
  }
  std::cout << ESDUtilities::GetPluginPath() << "\n";
  ESDLocalizer::Initialize(argv[1]);
  for (int i = 2; i < argc; ++i) std::cout << ESDLocalizer::GetLocalizedString(argv[i]) << "\n";
  return 0;
}
