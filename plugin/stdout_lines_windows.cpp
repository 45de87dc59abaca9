#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "plugin/stdout_lines.h"

void SendStdoutLinesAsWritten() {
  // The Windows C runtime takes _IOLBF for full buffering, which held every line back until
  // the process ended. Unbuffered, each whole line the plugin writes is one write to the pipe.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Text mode would turn each "\n" into "\r\n"; the lines end as on the other systems.
  _setmode(_fileno(stdout), _O_BINARY);
}
