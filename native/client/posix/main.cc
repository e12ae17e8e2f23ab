// The entry on POSIX: the arguments are the bytes the caller passed, which
// for a block's name are its UTF-8.
#include "../client.h"

int main(int argc, char** argv) { return runClient(argc, argv); }
