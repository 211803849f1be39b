// Clang thread-safety annotations (abseil style) and a mutex that carries them. The clang build checks
// them with -Wthread-safety (target thread_safety_check compiles just the sources that use them); on other
// compilers the macros expand to nothing.
//
//   class Cache {
//     base::Mutex mutex_;
//     std::map<int, int> values_ GUARDED_BY(mutex_);
//     void purge() REQUIRES(mutex_);
//    public:
//     int get(int k) { base::MutexLock lock(mutex_); ... }
//   };
#pragma once

#include <mutex>

#if defined(__clang__)
#define KRX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KRX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KRX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KRX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KRX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KRX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KRX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KRX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KRX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KRX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KRX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KRX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KRX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace krx::base {

/// std::mutex with the capability annotation, so that members can be GUARDED_BY it. Meets the Lockable
/// requirements (std::unique_lock and std::condition_variable_any work with it).
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

/// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace krx::base
