/*
 * Starts one-shot jobs on detached threads and tells the frame loop when they end. start_detached
 * packs the thread name and the body into one heap object that passes to the new thread; run_start
 * names the thread, runs the body and frees the object. The wake-up is a single process-wide
 * atomic pointer, written by set_wake and read by the job threads.
 */
#include <tarnwick_app/task.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include <tarnwick_core/lang.hpp>

namespace tarnwick::task {

namespace {

std::atomic<WakeFn> installed_wake{nullptr};

struct Start {
  std::string name;
  std::move_only_function<void()> body;
};

void* run_start(void* arg) {
  // Takes over the object that start_detached releases, so the name and the body are freed once
  // the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

void set_wake(WakeFn wake) { installed_wake.store(wake, std::memory_order_release); }

std::string SpawnError::text() const { return std::strerror(code); }

std::string no_result_text() {
  return std::string(tarnwick_core::lang::text("The background job ended without a result.",
                                               "El trabajo en segundo plano terminó sin resultado."));
}

std::string thread_name(std::string_view label) {
  std::string name = "tarnwick-";
  name.append(label);
  // Linux keeps 15 bytes; never cut inside a UTF-8 sequence.
  if (name.size() > 15) {
    // name[cut] is the first byte dropped, so stepping back over continuation bytes keeps
    // characters whole: the label "audioé" makes 16 bytes, cut goes from 15 to 14 and
    // "tarnwick-audio" remains.
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

namespace detail {

std::expected<void, SpawnError> start_detached(std::string_view label, std::move_only_function<void()> body) {
  auto start = std::make_unique<Start>(Start{thread_name(label), std::move(body)});
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(SpawnError{e});
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int e = pthread_create(&thread, &attr, run_start, start.get());
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(SpawnError{e});
  start.release();  // the thread owns it now
  return {};
}

void wake() {
  if (WakeFn w = installed_wake.load(std::memory_order_acquire)) w();
}

void report_abort(std::string_view label) {
  std::string what = "unknown error";
  try {
    // Rethrows the exception being handled, so report_abort may only be called from inside a catch
    // block; elsewhere this would terminate the program.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "tarnwick: the background job %.*s was aborted: %s\n", static_cast<int>(label.size()),
               label.data(), what.c_str());
}

}  // namespace detail

}  // namespace tarnwick::task
