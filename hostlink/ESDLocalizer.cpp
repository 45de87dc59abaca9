#include "hostlink/ESDLocalizer.h"

#include <fstream>

#include "hostlink/EPLJSONUtils.h"
#include "hostlink/ESDUtilities.h"

ESDLocalizer* ESDLocalizer::sLocalizer = nullptr;

void ESDLocalizer::Initialize(const std::string& languageCode) {
  if (sLocalizer != nullptr) return;
  sLocalizer = new ESDLocalizer(languageCode);
}

std::string ESDLocalizer::GetLocalizedString(const std::string& text) {
  if (sLocalizer == nullptr) return text;
  return sLocalizer->GetLocalizedStringIntern(text);
}

ESDLocalizer::ESDLocalizer(const std::string& languageCode) {
  try {
    const std::string pluginFolder = ESDUtilities::GetPluginPath();
    if (languageCode.empty() || pluginFolder.empty()) return;
    // The code comes from the host's message: it names a file in the plugin folder and nothing
    // else, so a code that would reach into another folder loads no table.
    if (languageCode.find_first_of(std::string("/\0", 2)) != std::string::npos) return;
    std::ifstream file(ESDUtilities::AddPathComponent(pluginFolder, languageCode + ".json"),
                       std::ios::binary);
    if (!file) return;
    const nlohmann::json document = nlohmann::json::parse(file);
    EPLJSONUtils::GetObjectByName(document, "Localization", m_localizationTable);
  } catch (...) {
    // A file that cannot be read or parsed means no translations: every text stays as it is.
  }
}

std::string ESDLocalizer::GetLocalizedStringIntern(const std::string& text) const {
  return EPLJSONUtils::GetStringByName(m_localizationTable, text, text);
}
