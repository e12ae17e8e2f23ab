// The wait for a block's clear: pending among its environment's waits,
// as an exit wait is, and settled through the same thread-safe
// function, abort signals and teardown. What watches for its end is a look
// at the block held under its name, by isGameShrCleared's rule, which the
// module's ticker thread makes every kLookMs for every pending wait of the
// process at once. The ticker runs while any such wait is pending: the last
// one to leave stops it and waits for its thread, before its environment
// can go.
#ifndef SHAREDMEM_ADDON_WAIT_CLEARED_WAIT_H
#define SHAREDMEM_ADDON_WAIT_CLEARED_WAIT_H

#include <napi.h>

#include <cstdint>
#include <string>

#include "wait/exit_workers.h"

// How often the ticker looks at the blocks of the pending waits.
constexpr uint32_t kLookMs = 10;

class BlockClearedWorker : public ProcessExitWorker {
 public:
  BlockClearedWorker(Napi::Env env, std::string key, const WaitOptions& options);
  ~BlockClearedWorker() override;
  static Napi::Value start(Napi::Env env, std::string key, const WaitOptions& options);

 protected:
  bool startWatching(const platform::WatchPlan& plan, platform::WatchOutcome& atOnce) override;
  void stopWatching() override;
  std::string callText() const override;
  std::string settledText() const override;

 private:
  static void lookAll();

  std::string key_;
  uint64_t look_ = 0;  // its entry among the looks; 0 before they had one, or after
};

#endif
