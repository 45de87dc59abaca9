// The translation hook for the config tests: a fake tq::locale_pgettext that records its calls
// and can substitute a fixed text. Single-threaded tests only.
#pragma once

namespace tq::testing {

struct LocaleHookRecord {
  int calls = 0;
  const char* last_context = nullptr;
  const char* last_text = nullptr;
  // When not null, the hook returns this instead of the text it was given.
  const char* substitute = nullptr;
};

/// The record the hook writes to; reset it at the start of a test that inspects it.
LocaleHookRecord& locale_hook();

}  // namespace tq::testing
