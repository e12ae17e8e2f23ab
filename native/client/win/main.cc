// The entry on Windows: wmain (linked with -municode) takes the command line
// as UTF-16, so a name reaches the client whole, whatever the ANSI code page.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "../client.h"

namespace {

// A lone surrogate becomes U+FFFD, as in a name the module is given; an
// argument that cannot be converted becomes empty. Null when out of memory.
char* toUtf8(const wchar_t* arg) {
  int size = WideCharToMultiByte(CP_UTF8, 0, arg, -1, nullptr, 0, nullptr, nullptr);
  char* utf8 = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (utf8 && (size <= 0 || WideCharToMultiByte(CP_UTF8, 0, arg, -1, utf8, size, nullptr, nullptr) <= 0))
    utf8[0] = '\0';
  return utf8;
}

}  // namespace

// The arguments live until the program ends; 70 when there is no memory for them.
extern "C" int wmain(int argc, wchar_t** argv) {
  // A name on standard input comes as its bytes, with no text mode's end at
  // a Ctrl-Z.
  _setmode(_fileno(stdin), _O_BINARY);
  char** args = static_cast<char**>(std::calloc(argc + 1, sizeof(char*)));
  if (!args) return 70;
  for (int i = 0; i < argc; ++i)
    if (!(args[i] = toUtf8(argv[i]))) return 70;
  return runClient(argc, args);
}
