#pragma once
// The files a run must not leave behind when a signal ends it (a lock file,
// temporary files), and the file-size limit met as a failed write. POSIX
// only; on other systems these do nothing.
#ifndef _WIN32
#include <signal.h>
#endif

#include <string>

namespace covergrid {

// How the process ends after such a signal: with exit status 128 + signal,
// or killed by the signal itself, as without the cleanup (a shell script
// running the program then stops as it would have).
enum class SignalEnd { exitStatus, bySignal };

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored already) remove
// every file registered with removeOnSignal and end the process as `end`
// says. SIGXFSZ is ignored: a write beyond the file-size limit (ulimit -f)
// then fails with EFBIG and is reported as any failed write.
void installSignalCleanup(SignalEnd end = SignalEnd::exitStatus);

// Registers path for removal by such a signal; returns its slot, or -1 when
// all slots are taken. forgetOnSignal(slot) ends the registration (-1 is ignored).
int removeOnSignal(const std::string& path);
void forgetOnSignal(int slot);

// Holds back SIGINT, SIGTERM and SIGHUP for the object's life: a signal that
// arrives meanwhile takes effect when it ends.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
#ifndef _WIN32
  sigset_t old_;
#endif
};

}  // namespace covergrid
