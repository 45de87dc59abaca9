#include <cstdio>

#include "plugin/stdout_lines.h"

void SendStdoutLinesAsWritten() {
  // Line buffering, even into a pipe: a write that ends a line goes out with it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}
