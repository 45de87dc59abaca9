// Translations of the plugin's texts, read once from the language file "<language>.json" in the
// plugin folder. Meant for the main thread: the process-wide localizer is a plain static pointer
// set once, without a lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

class ESDLocalizer {
 public:
  /// Creates the process-wide localizer for `languageCode` unless one exists; a second call,
  /// whatever its language, changes nothing. The localizer lives until the process ends.
  static void Initialize(const std::string& languageCode);

  /// The translation of `text` through the process-wide localizer; `text` itself before
  /// Initialize or when the table has no string for it.
  static std::string GetLocalizedString(const std::string& text);

  /// Loads the object "Localization" of the file AddPathComponent(GetPluginPath(),
  /// languageCode + ".json"). An empty code, a code holding "/" or a NUL byte, no plugin
  /// folder, a missing or unreadable file, invalid JSON or no "Localization" object leave the
  /// table empty; nothing is reported.
  explicit ESDLocalizer(const std::string& languageCode);

  /// The table's string for `text`, else `text` itself. Names match exactly.
  ///   {"Localization":{"Hello":"Hallo","N":5}}: "Hello" -> "Hallo", "N" -> "N", "x" -> "x"
  std::string GetLocalizedStringIntern(const std::string& text) const;

  /// The process-wide localizer; null until Initialize has run. Never destroyed.
  static ESDLocalizer* sLocalizer;

 private:
  nlohmann::json m_localizationTable;  // null, or the "Localization" object
};
