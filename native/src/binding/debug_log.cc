#include "binding/debug_log.h"

#include <cstdlib>
#include <cstring>

namespace binding {

namespace {

const char kModule[] = "sharedmem_addon";
const char kPrefix[] = "SHAREDMEM_ADDON";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A glob of '*' and plain characters against the whole text, ASCII case
// folded. On a mismatch the last '*' takes one more character, so no
// pattern costs more than its length times the text's.
bool matches(const char* pattern, std::size_t length, const char* text) {
  std::size_t p = 0, t = 0, star = length, starText = 0;
  std::size_t textLength = std::strlen(text);
  while (t < textLength) {
    if (p < length && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < length && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star < length) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < length && pattern[p] == '*') ++p;
  return p == length;
}

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a NODE_DEBUG value names the module: its names are separated by
// commas or white space.
bool debugNamesModule(const char* nodeDebug) {
  if (!nodeDebug) return false;
  for (const char* at = nodeDebug; *at;) {
    if (isSeparator(*at)) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    while (at[length] && !isSeparator(at[length])) ++length;
    if (matches(at, length, kModule)) return true;
    at += length;
  }
  return false;
}

}  // namespace

const bool debugLogOn = debugNamesModule(std::getenv("NODE_DEBUG"));

void writeDebugLine(const std::string& text) {
  std::string line = kPrefix;
  line += ' ';
  line += std::to_string(platform::currentProcessId());
  line += ": ";
  line += text;
  line += '\n';
  // One write, so lines of different threads never interleave, and the
  // bytes as they are: no stdio buffer or text mode in between.
  platform::writeStandardError(line.data(), line.size());
}

// A name longer than this many bytes is quoted only so far, at the start of
// a character, so a huge name makes no huge line.
constexpr std::size_t kQuotedBytes = 200;

std::string quotedName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::size_t shown = name.size();
  if (shown > kQuotedBytes) {
    shown = kQuotedBytes;
    while (shown > 0 && (static_cast<unsigned char>(name[shown]) & 0xC0) == 0x80) --shown;
  }
  std::string quoted = "\"";
  for (std::size_t i = 0; i < shown; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // C1 controls (U+0080 to U+009F) are escaped as well: terminals obey them.
    bool c1 = c == 0xC2 && i + 1 < shown && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
              static_cast<unsigned char>(name[i + 1]) >= 0x80;
    unsigned code = c1 ? static_cast<unsigned char>(name[++i]) : c;
    switch (code) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (code < 0x20 || code == 0x7F || c1) {
          quoted += "\\u00";
          quoted += kHex[code >> 4];
          quoted += kHex[code & 0xF];
        } else {
          quoted += static_cast<char>(code);
        }
    }
  }
  quoted += '"';
  if (shown < name.size()) quoted += "... (" + std::to_string(name.size()) + " bytes in all)";
  return quoted;
}

std::string failureText(const platform::Failure& failure) {
  const char* step = failure.step ? failure.step : "failed";
  if (failure.code == 0) return step;
  return std::string(step) + " failed: error " + std::to_string(failure.code) + ": " +
         platform::errorText(failure.code);
}

void writeFailureLine(const char* call, const std::string& name, const std::string& why) {
  writeDebugLine(std::string(call) + ' ' + quotedName(name) + ": " + why);
}

}  // namespace binding
