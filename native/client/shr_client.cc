// The module's own client: opens a parameter block by name, as a game client
// would, and prints it, through the block as include/game_shr.h gives it.
//
//   shr_client read NAME [--raw] [--hold MS]
//                                  print the block's fields (or its bytes as hex),
//                                  then keep the mapping open for MS milliseconds
//   shr_client watch NAME          print the bytes now and again for every line on stdin
//   shr_client poke NAME OFFSET HEX  write bytes into the block, as a peer may
// A NAME of the form hex:XXXX is the hex of the name's UTF-8 bytes; a NAME of
// - is read from standard input, its UTF-8 bytes to the end (read and poke),
// which no command line's length limits.
//
// Output goes through C stdio: the C++ streams alone make a program of this
// size a megabyte.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client.h"
#include "game_shr.h"
#include "platform.h"
#include "shown_text.h"

namespace {

struct Free {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using Owned = std::unique_ptr<T[], Free>;

// The bytes of a hex text into out (room for strlen(hex) / 2 bytes); gives
// their count. A last odd digit is left out.
std::size_t fromHex(const char* hex, unsigned char* out) {
  std::size_t count = 0;
  for (; hex[0] && hex[1]; hex += 2) {
    const char pair[3] = {hex[0], hex[1], '\0'};
    out[count++] = static_cast<unsigned char>(std::strtol(pair, nullptr, 16));
  }
  return count;
}

// All of standard input, zero-terminated; null when out of memory.
Owned<char> readInput() {
  std::size_t size = 0, room = 4096;
  Owned<char> text(static_cast<char*>(std::malloc(room)));
  while (text) {
    size += std::fread(text.get() + size, 1, room - 1 - size, stdin);
    if (size < room - 1) break;
    char* larger = static_cast<char*>(std::realloc(text.get(), room * 2));
    if (!larger) return nullptr;
    text.release();
    text.reset(larger);
    room *= 2;
  }
  if (text) text[size] = '\0';
  return text;
}

// The UTF-8 name an argument stands for: the argument itself, the bytes of a
// hex:XXXX argument, or standard input for -; it ends at its first zero
// byte. Null when out of memory.
Owned<char> nameText(const char* arg) {
  if (std::strcmp(arg, "-") == 0) return readInput();
  bool hex = std::strncmp(arg, "hex:", 4) == 0;
  std::size_t length = std::strlen(arg);
  Owned<char> text(static_cast<char*>(std::malloc(length + 1)));
  if (!text) return nullptr;
  if (hex) text[fromHex(arg + 4, reinterpret_cast<unsigned char*>(text.get()))] = '\0';
  else std::memcpy(text.get(), arg, length + 1);
  return text;
}

// The UTF-16 name of a UTF-8 one; empty when it is empty or cannot be
// converted, as platform::toUtf16 makes it.
Owned<char16_t> decodeName(const char* utf8) {
  int units = platform::utf8ToUtf16(utf8, nullptr, 0);
  Owned<char16_t> name(static_cast<char16_t*>(std::malloc(sizeof(char16_t) * (units > 0 ? units : 1))));
  if (name && (units <= 0 || platform::utf8ToUtf16(utf8, name.get(), units) <= 0)) name[0] = u'\0';
  return name;
}

// Writes bytes at an offset of the block, never past its end.
bool poke(GameShrBlock* block, const char* offsetArg, const char* hexArg) {
  std::size_t offset = std::strtoul(offsetArg, nullptr, 10);
  std::size_t count = std::strlen(hexArg) / 2;
  if (offset > sizeof(GameShrBlock) || count > sizeof(GameShrBlock) - offset) return false;
  unsigned char bytes[sizeof(GameShrBlock)];
  fromHex(hexArg, bytes);
  std::memcpy(reinterpret_cast<char*>(block) + offset, bytes, count);
  return true;
}

void printHex(const GameShrBlock& block) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&block);
  char line[2 * sizeof(GameShrBlock) + 1];
  for (std::size_t i = 0; i < sizeof(block); ++i) {
    line[2 * i] = kDigits[bytes[i] >> 4];
    line[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  line[sizeof line - 1] = '\n';
  std::fwrite(line, 1, sizeof line, stdout);
  std::fflush(stdout);
}

void printText(const char* label, const char* field, std::size_t width) {
  std::printf("%-14s ", label);
  writeShown(stdout, field, gameShrTextLength(field, width));
  std::putchar('\n');
}

// Each field under its record name, from the record's table; the reserved
// bytes are no field.
#define PRINT_FIELD_text(block, member) printText(#member, (block).member, sizeof((block).member));
#define PRINT_FIELD_int32(block, member) \
  std::printf("%-14s %ld\n", #member, static_cast<long>(gameShrLoadInt32(&(block).member)));
#define PRINT_FIELD_reserved(block, member)
#define PRINT_FIELD(member, parameter, kind, offset, width) PRINT_FIELD_##kind(block, member)

void printFields(const GameShrBlock& block) {
  GAME_SHR_FIELDS(PRINT_FIELD)
  std::fflush(stdout);
}

#undef PRINT_FIELD_text
#undef PRINT_FIELD_int32
#undef PRINT_FIELD_reserved
#undef PRINT_FIELD

// The bytes again for every line on stdin, the last one also when it has no
// line end.
void watch(const GameShrBlock& block) {
  printHex(block);
  bool pending = false;
  for (int c; (c = std::getchar()) != EOF;) {
    pending = c != '\n';
    if (!pending) printHex(block);
  }
  if (pending) printHex(block);
}

int usage() {
  std::fprintf(stderr, "usage: shr_client read NAME [--raw] [--hold MS] | watch NAME | poke NAME OFFSET HEX\n"
                       "  NAME: the block's name, hex:XXXX (its UTF-8 as hex), or - (on standard input)\n");
  return 64;
}

// A failure that names the block, its name shown as its texts are.
int named(const char* what, const char* name, int status) {
  std::fprintf(stderr, "shr_client: %s", what);
  writeShown(stderr, name, std::strlen(name));
  std::fputc('\n', stderr);
  return status;
}

}  // namespace

int runClient(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* command = argv[1];
  bool read = std::strcmp(command, "read") == 0;
  bool watching = std::strcmp(command, "watch") == 0;
  bool poking = std::strcmp(command, "poke") == 0;
  if (!read && !watching && !poking) return usage();
  if (poking && argc < 5) return usage();
  // watch reads its lines there.
  if (watching && std::strcmp(argv[2], "-") == 0) return usage();

  Owned<char> text = nameText(argv[2]);
  Owned<char16_t> name = text ? decodeName(text.get()) : nullptr;
  if (!name) {
    std::fprintf(stderr, "shr_client: out of memory\n");
    return 70;
  }
  platform::Failure failed;
  platform::OwnedHandle mapping = platform::openMapping(name.get(), failed);
  if (!mapping) return named("no mapping named ", text.get(), 2);
  platform::MappedView<GameShrBlock> view = platform::mapView<GameShrBlock>(mapping.get(), failed);
  if (!view) return named("cannot map ", text.get(), 3);
  int status = 0;
  if (poking) {
    if (!poke(view.get(), argv[3], argv[4])) status = usage();
  } else if (watching) {
    watch(*view);
  } else {
    bool raw = false;
    long holdMs = 0;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--raw") == 0) raw = true;
      else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) holdMs = std::atol(argv[++i]);
    }
    if (raw) printHex(*view);
    else printFields(*view);
    // At most 2^31 - 1 ms, so never Sleep's INFINITE.
    if (holdMs > 0) platform::sleepFor(static_cast<uint32_t>(holdMs < 0x7FFFFFFFL ? holdMs : 0x7FFFFFFFL));
  }
  return status;
}
