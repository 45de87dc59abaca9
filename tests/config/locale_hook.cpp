#include "tests/config/locale_hook.h"

#include "config/tq_enums.h"

namespace tq {

namespace testing {

LocaleHookRecord& locale_hook() {
  static LocaleHookRecord record;
  return record;
}

}  // namespace testing

// The one definition of the hook in the config tests binary; by default it returns the text
// itself, as the plugin's hook does.
const char* locale_pgettext(const char* context, const char* text) {
  auto& record = testing::locale_hook();
  ++record.calls;
  record.last_context = context;
  record.last_text = text;
  return record.substitute != nullptr ? record.substitute : text;
}

}  // namespace tq
