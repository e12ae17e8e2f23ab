// Whose a listed process is, on Windows. A process of another user, or of
// this user in another session (a second desktop's), is not the launcher's
// game even with the game's name, and another user's process usually
// cannot be opened at all.
#include "process_owner.h"

#include <windows.h>

#include "failure.h"

namespace platform {

namespace {

// A token's user as GetTokenInformation(TokenUser) gives it: the SID after
// the TOKEN_USER that points to it.
struct TokenUserBytes {
  union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  };
};

bool readTokenUser(Handle process, TokenUserBytes& read, Failure& failed) {
  HANDLE token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return failedAt(failed, "OpenProcessToken", false);
  OwnedHandle held(token);
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, read.bytes, sizeof read.bytes, &size))
    return failedAt(failed, "GetTokenInformation", false);
  return true;
}

struct OwnUser {
  bool known = false;
  DWORD sessionId = 0;
  TokenUserBytes token{};
  Failure failure;
};

const OwnUser& ownUser() {
  static const OwnUser own = [] {
    OwnUser read;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &read.sessionId)) failedAt(read.failure, "ProcessIdToSessionId");
    else read.known = readTokenUser(GetCurrentProcess(), read.token, read.failure);
    return read;
  }();
  return own;
}

}  // namespace

bool knowOwnUser(Failure& failed) {
  const OwnUser& own = ownUser();
  if (!own.known) failed = own.failure;
  return own.known;
}

bool isOwnProcess(const ProcessRow& row) {
  const OwnUser& own = ownUser();
  if (!own.known || row.sessionId != own.sessionId) return false;
  // Still the listed process, and not one that has its id since.
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.processId));
  if (!process || startTimeOf(process.get()) != row.startTime) return false;
  TokenUserBytes theirs;
  Failure ignored;
  return readTokenUser(process.get(), theirs, ignored) && EqualSid(theirs.user.User.Sid, own.token.user.User.Sid);
}

}  // namespace platform
