// Where the address comes from without the plugin's setting, on the systems TarnVistrel's
// settings file can be on (macOS; Linux for development and tests): that file, or its defaults.
#include <memory>

#include "config/ConfigProxy.h"
#include "config/ConfigUtils.h"
#include "config/FileSave.h"
#include "plugin/app_address.h"

AppAddress address_without_setting() {
  // The plugin never writes TarnVistrel's file: a save of the application's that a kill
  // interrupted is worked out here and left for the application's own next read to put right.
  tq::file_save::set_repair_on_read(false);
  const std::shared_ptr<tq::ConfigProxy> config = tq::ConfigUtils::read();
  // Nothing changed, so dropping the proxy writes nothing.
  return address_from_file(config->m_config.streamdeck_ip, config->m_config.streamdeck_port,
                           settings_file_in_use());
}
