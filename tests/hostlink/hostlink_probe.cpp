// Test helper run from a copy placed in a temporary folder: reports what the plugin folder search
// and the localizer see from there. Each argument group is one command; each result is one line
// "[text]" on standard output.
//   path                    -> [ESDUtilities::GetPluginPath()]
//   mv FROM TO              -> renames FROM to TO, prints nothing
//   init LANG               -> ESDLocalizer::Initialize(LANG), prints nothing
//   loc TEXT                -> [ESDLocalizer::GetLocalizedString(TEXT)]
//   intern LANG TEXT        -> [ESDLocalizer(LANG).GetLocalizedStringIntern(TEXT)]
#include <cstdio>
#include <iostream>
#include <string>

#include "hostlink/ESDLocalizer.h"
#include "hostlink/ESDUtilities.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing argument after " << command << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (command == "path") {
      std::cout << "[" << ESDUtilities::GetPluginPath() << "]\n";
    } else if (command == "mv") {
      const std::string from = next();
      const std::string to = next();
      if (std::rename(from.c_str(), to.c_str()) != 0) {
        std::perror("rename");
        return 2;
      }
    } else if (command == "init") {
      ESDLocalizer::Initialize(next());
    } else if (command == "loc") {
      std::cout << "[" << ESDLocalizer::GetLocalizedString(next()) << "]\n";
    } else if (command == "intern") {
      const std::string language = next();
      const std::string text = next();
      std::cout << "[" << ESDLocalizer(language).GetLocalizedStringIntern(text) << "]\n";
    } else {
      std::cerr << "unknown command " << command << "\n";
      return 2;
    }
  }
  return 0;
}
