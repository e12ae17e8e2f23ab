// The client program's work, with its arguments as UTF-8 on every system.
// Each system's entry point (win/main.cc, posix/main.cc) hands them over.
#ifndef SHAREDMEM_ADDON_CLIENT_CLIENT_H
#define SHAREDMEM_ADDON_CLIENT_CLIENT_H

int runClient(int argc, char** argv);

#endif
