// The linux-x64 module loads wherever the official Node binary does: glibc
// 2.28 and later. The glibc it is built on gives newer versions of a few
// symbols that the module and the static C++ runtime call. The link wraps
// those references (-Wl,--wrap=NAME, see CMakeLists.txt) and these bind them
// to what glibc 2.28 already has.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#define COMPAT extern "C" __attribute__((visibility("hidden")))

// Before 2.34 these lived in libpthread (which node loads) at 2.2.5; glibc
// still has them at that version.
extern "C" int oldPthreadOnce(pthread_once_t*, void (*)());
__asm__(".symver oldPthreadOnce,pthread_once@GLIBC_2.2.5");
extern "C" int oldPthreadKeyCreate(pthread_key_t*, void (*)(void*));
__asm__(".symver oldPthreadKeyCreate,__pthread_key_create@GLIBC_2.2.5");
// The process watcher's thread.
extern "C" int oldPthreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
__asm__(".symver oldPthreadCreate,pthread_create@GLIBC_2.2.5");
extern "C" int oldPthreadAttrSetStackSize(pthread_attr_t*, size_t);
__asm__(".symver oldPthreadAttrSetStackSize,pthread_attr_setstacksize@GLIBC_2.2.5");
extern "C" int oldPthreadSigmask(int, const sigset_t*, sigset_t*);
__asm__(".symver oldPthreadSigmask,pthread_sigmask@GLIBC_2.2.5");
// And how it keeps the module loaded; libdl's before 2.34.
extern "C" int oldDladdr(const void*, Dl_info*);
__asm__(".symver oldDladdr,dladdr@GLIBC_2.2.5");
extern "C" void* oldDlopen(const char*, int);
__asm__(".symver oldDlopen,dlopen@GLIBC_2.2.5");

COMPAT int __wrap_pthread_once(pthread_once_t* once, void (*init)()) { return oldPthreadOnce(once, init); }

COMPAT int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return oldPthreadKeyCreate(key, destructor);
}

COMPAT int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                                 void* argument) {
  return oldPthreadCreate(thread, attributes, run, argument);
}

COMPAT int __wrap_pthread_attr_setstacksize(pthread_attr_t* attributes, size_t size) {
  return oldPthreadAttrSetStackSize(attributes, size);
}

COMPAT int __wrap_pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  return oldPthreadSigmask(how, set, old);
}

COMPAT int __wrap_dladdr(const void* address, Dl_info* info) { return oldDladdr(address, info); }

COMPAT void* __wrap_dlopen(const char* file, int mode) { return oldDlopen(file, mode); }

// The C++ runtime skips atomic reference counts while this is nonzero; zero
// (as if threads ran) is always correct.
extern "C" {
__attribute__((visibility("hidden"))) char __wrap___libc_single_threaded = 0;
}

// fstat and fstatat became symbols of their own in 2.33. They go straight
// to the kernel, which is right only where the kernel's struct stat is
// glibc's: x86-64, the port's one arch. Another arch needs its own here.
#if !defined(__x86_64__)
#error "the raw fstat calls below assume x86-64's struct stat"
#endif
COMPAT int __wrap_fstat(int fd, struct stat* st) { return static_cast<int>(syscall(SYS_fstat, fd, st)); }
COMPAT int __wrap_fstat64(int fd, struct stat* st) { return static_cast<int>(syscall(SYS_fstat, fd, st)); }
COMPAT int __wrap_fstatat(int dir, const char* path, struct stat* st, int flags) {
  return static_cast<int>(syscall(SYS_newfstatat, dir, path, st, flags));
}

// The unwinder (2.35's _dl_find_object): the loaded object that holds pc,
// and its exception frame header, found as the unwinder did before.
namespace {

struct FindObject {
  uintptr_t pc;
  dl_find_object* result;
  bool found;
};

int findObject(dl_phdr_info* info, size_t, void* data) {
  FindObject& find = *static_cast<FindObject*>(data);
  uintptr_t low = UINTPTR_MAX, high = 0;
  bool holds = false;
  const ElfW(Phdr)* frameHeader = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_GNU_EH_FRAME) frameHeader = &segment;
    if (segment.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + segment.p_vaddr, end = start + segment.p_memsz;
    holds = holds || (find.pc >= start && find.pc < end);
    if (start < low) low = start;
    if (end > high) high = end;
  }
  if (!holds) return 0;
  find.result->dlfo_flags = 0;
  find.result->dlfo_map_start = reinterpret_cast<void*>(low);
  find.result->dlfo_map_end = reinterpret_cast<void*>(high);
  find.result->dlfo_link_map = nullptr;
  find.result->dlfo_eh_frame = frameHeader ? reinterpret_cast<void*>(info->dlpi_addr + frameHeader->p_vaddr) : nullptr;
  find.found = true;
  return 1;
}

}  // namespace

COMPAT int __wrap__dl_find_object(void* pc, dl_find_object* result) {
  FindObject find{reinterpret_cast<uintptr_t>(pc), result, false};
  dl_iterate_phdr(findObject, &find);
  return find.found ? 0 : -1;
}
