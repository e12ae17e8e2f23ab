// The module's own client: opens a parameter block by name, as a game client
// would, and prints it.
//
//   shr_client read NAME [--raw] [--hold MS]
//                                  print the block's fields (or its bytes as hex),
//                                  then keep the mapping open for MS milliseconds
//   shr_client watch NAME          print the bytes now and again for every line on stdin
//   shr_client poke NAME OFFSET HEX  write bytes into the block, as a peer may
// A NAME of the form hex:XXXX is the hex of the name's UTF-8 bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "layout/block_layout.h"
#include "platform.h"

namespace {

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

std::string decodeName(const std::string& arg) { return arg.compare(0, 4, "hex:") == 0 ? fromHex(arg.substr(4)) : arg; }

// Writes bytes at an offset of the block, never past its end.
bool poke(GameShrBlock* block, const char* offsetArg, const char* hexArg) {
  std::size_t offset = std::strtoul(offsetArg, nullptr, 10);
  std::string bytes = fromHex(hexArg);
  if (offset > sizeof(GameShrBlock) || bytes.size() > sizeof(GameShrBlock) - offset) return false;
  std::memcpy(reinterpret_cast<char*>(block) + offset, bytes.data(), bytes.size());
  return true;
}

void printHex(const GameShrBlock& block) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&block);
  for (std::size_t i = 0; i < sizeof(block); ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
  std::fflush(stdout);
}

void printFields(const GameShrBlock& block) {
  auto text = [](const char* label, const char* field, std::size_t width) {
    std::printf("%-14s %s\n", label, block::readText(field, width).c_str());
  };
  text("szAuthKey", block.szAuthKey, sizeof(block.szAuthKey));
  text("szIP", block.szIP, sizeof(block.szIP));
  text("szPort", block.szPort, sizeof(block.szPort));
  text("szAuthCom", block.szAuthCom, sizeof(block.szAuthCom));
  std::printf("%-14s %d\n", "iExtendParam", static_cast<int>(gameShrExtendParam(&block)));
  text("szExtendParam", block.szExtendParam, sizeof(block.szExtendParam));
  text("szWebParam", block.szWebParam, sizeof(block.szWebParam));
  text("szPlistParam", block.szPlistParam, sizeof(block.szPlistParam));
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: shr_client read NAME [--raw] [--hold MS] | watch NAME | poke NAME OFFSET HEX\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  if (command != "read" && command != "watch" && command != "poke") return usage();
  if (command == "poke" && argc < 5) return usage();

  std::u16string name = platform::toUtf16(decodeName(argv[2]));
  platform::OwnedHandle mapping = platform::openMapping(name.c_str());
  if (!mapping) {
    std::fprintf(stderr, "shr_client: no mapping named %s\n", argv[2]);
    return 2;
  }
  platform::MappedView<GameShrBlock> view = platform::mapView<GameShrBlock>(mapping.get());
  if (!view) {
    std::fprintf(stderr, "shr_client: cannot map %s\n", argv[2]);
    return 3;
  }
  int status = 0;
  if (command == "poke") {
    if (!poke(view.get(), argv[3], argv[4])) status = usage();
  } else if (command == "watch") {
    printHex(*view);
    for (std::string line; std::getline(std::cin, line);) printHex(*view);
  } else {
    bool raw = false;
    long holdMs = 0;
    for (int i = 3; i < argc; ++i) {
      std::string option = argv[i];
      if (option == "--raw") raw = true;
      else if (option == "--hold" && i + 1 < argc) holdMs = std::atol(argv[++i]);
    }
    if (raw) printHex(*view);
    else printFields(*view);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  }
  return status;
}
