// A block's text as a terminal may show it: what the inspector shows.
#ifndef SHAREDMEM_ADDON_CLIENT_SHOWN_TEXT_H
#define SHAREDMEM_ADDON_CLIENT_SHOWN_TEXT_H

#include <cstddef>
#include <cstdio>

// Writes length bytes of text to out as UTF-8 with the C0 and C1 controls
// and DEL escaped (\n, \u001b, \u009b) and every byte that is not UTF-8
// as U+FFFD, so no text of a block can drive the reader's terminal.
void writeShown(std::FILE* out, const char* text, std::size_t length);

#endif
