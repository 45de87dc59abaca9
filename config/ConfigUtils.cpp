#include "config/ConfigUtils.h"

#include "config/FileUtils.h"
#include "core/fs.h"

namespace tq {

std::shared_ptr<ConfigProxy> ConfigUtils::read() {
  static TqConfig cfg;
  return std::make_shared<ConfigProxy>(cfg);
}

fbstring FileUtils::get_database_path(const fbstring& name) {
  fbstring folder = ConfigUtils::read()->m_config.db_override;
  if (folder.empty()) folder = get_tq_app_dir();
  // Without a home folder there is no application folder either: a bare name would place the
  // database relative to the working folder.
  if (folder.empty()) return fbstring();
  return tarn::fs::combine(folder, name);
}

}  // namespace tq
