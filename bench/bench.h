// The benchmarks of every area, each run beside its yardstick in the same binary.
// A benchmark is named "<figure>/<role>": the role "ours" (or "ours-<variant>") measures our code,
// any other role a yardstick doing the same work per iteration; the ratio report compares them.
// Registration happens once, from main, before any benchmark runs.
#pragma once

namespace tarn::bench {

void register_base64();
void register_aes();
void register_memcpy();
void register_json();
void register_string_fmt();
void register_config();
void register_tasks();

}  // namespace tarn::bench
