// Where the address comes from without the plugin's setting, on Windows: nowhere. TarnVistrel
// has no Windows version, so there is no settings file of its own here, and its default
// (localhost) would leave the keys waiting for an application that cannot be on this computer.
#include "plugin/app_address.h"

AppAddress address_without_setting() { return no_address(); }
