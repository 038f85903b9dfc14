// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/context.h"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <system_error>

#include "app/fatal.h"
#include "app/test_hooks.h"
#include "base/app_error.h"

namespace quarvel::app {

// Any std::exception raised while filling the context, including the one the test hook "context"
// forces, comes back as a Processing error instead of leaving the thread.
Result<shell::ShellContext> build_context(const shell::PageAssetSet& assets) {
  try {
    if (test_hook("context")) throw std::runtime_error("forced by the test hook");
    shell::ShellContext context;
    context.config = shell::generated_app_config();
    context.grants = shell::generated_grant_table();
    // Only the address is kept, so the asset set must outlive the context.
    context.assets = &assets;
    context.window_icon_rgba = shell::default_window_icon_rgba();
    return context;
  } catch (const std::exception& e) {
    return fail(AppError::processing(e.what()));
  }
}

namespace {

struct ThreadJob {
  const shell::PageAssetSet* assets;
  // Empty until the thread stores build_context's result; read only after the join.
  std::optional<Result<shell::ShellContext>> result;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  job->result = build_context(*job->assets);
  return nullptr;
}

}  // namespace

shell::ShellContext build_context_on_thread(const shell::PageAssetSet& assets) {
  ThreadJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A failed stack-size call skips pthread_create and reaches the same fatal line as a failed
  // create; the hook "thread" stands in EAGAIN.
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = test_hook("thread") ? EAGAIN : pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fatal("unable to create thread with 8MiB stack", os_error_text(std::error_code(rc, std::generic_category())));
  pthread_setname_np(thread, "ctx-generate");  // "creates the generated context"; 15 characters at most
  // The job lives on this stack and the thread writes into it, so the join must come before it is
  // read or this returns.
  pthread_join(thread, nullptr);
  // The error's own text is not printed, only this fixed line.
  if (!job.result || !*job.result) fatal_line("the generated context failed during its creation");
  return std::move(**job.result);
}

}  // namespace quarvel::app
