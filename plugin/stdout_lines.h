// Standard output as the host reads it: through a pipe, each line as soon as it is written.
// One call at the start of main, before anything is written and before other threads start.
#pragma once

/// Makes every line the plugin writes to standard output reach the reader at once, with "\n"
/// as its end on every system. Lines must still be written whole, one write each.
void SendStdoutLinesAsWritten();
