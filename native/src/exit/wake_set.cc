#include "exit/wake_set.h"

#include <mutex>

namespace {

// Every running wait's event in the process, and whether it is ending.
// Made once and never freed: a thread may still reach it while the
// process's statics are torn down.
struct ProcessWakes {
  std::mutex lock;
  std::set<platform::Handle> all;
  bool ending = false;
};

ProcessWakes& processWakes() {
  static ProcessWakes* wakes = new ProcessWakes;
  return *wakes;
}

}  // namespace

void RunningWaits::add(platform::Handle wake) {
  ProcessWakes& process = processWakes();
  std::lock_guard<std::mutex> hold(process.lock);
  wakes.insert(wake);
  process.all.insert(wake);
  if (process.ending) platform::setWakeEvent(wake);
}

void RunningWaits::remove(platform::Handle wake) {
  ProcessWakes& process = processWakes();
  std::lock_guard<std::mutex> hold(process.lock);
  wakes.erase(wake);
  process.all.erase(wake);
}

void RunningWaits::wakeOwn() {
  std::lock_guard<std::mutex> hold(processWakes().lock);
  for (platform::Handle wake : wakes) platform::setWakeEvent(wake);
}

void RunningWaits::wakeProcess() {
  ProcessWakes& process = processWakes();
  std::lock_guard<std::mutex> hold(process.lock);
  process.ending = true;
  for (platform::Handle wake : process.all) platform::setWakeEvent(wake);
}
