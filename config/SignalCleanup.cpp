#include "config/SignalCleanup.h"

#include <cstring>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace covergrid {

#ifndef _WIN32

namespace {

// The files a signal removes: a lock file, three temporaries and room to
// spare. A slot is in use when its first byte is not 0; the handler reads the
// slots only, so registering holds the signals back.
constexpr int slotCount = 8;
constexpr std::size_t slotSize = 4096;
char slots[slotCount][slotSize];

volatile sig_atomic_t endBySignal = 0;

extern "C" void removeAndEnd(int s) {
  for (auto& slot : slots)
    if (slot[0] != '\0') unlink(slot);
  if (!endBySignal) _exit(128 + s);
  // Blocked inside its handler: delivered, with its default action, on return.
  signal(s, SIG_DFL);
  raise(s);
}

const int cleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : cleanedSignals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &old_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void installSignalCleanup(SignalEnd end) {
  endBySignal = end == SignalEnd::bySignal;
  struct sigaction action {};
  action.sa_handler = removeAndEnd;
  sigemptyset(&action.sa_mask);
  for (int s : cleanedSignals) sigaddset(&action.sa_mask, s);
  // A signal ignored from the start (nohup, a background job) stays ignored.
  for (int s : cleanedSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  }
  // Its default action would end the process at once, leaving the files behind.
  signal(SIGXFSZ, SIG_IGN);
}

int removeOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= slotSize) return -1;
  const SignalsHeld held;
  for (int k = 0; k < slotCount; ++k)
    if (slots[k][0] == '\0') {
      std::memcpy(slots[k], path.c_str(), path.size() + 1);
      return k;
    }
  return -1;
}

void forgetOnSignal(int slot) {
  if (slot < 0 || slot >= slotCount) return;
  const SignalsHeld held;
  slots[slot][0] = '\0';
}

#else

SignalsHeld::SignalsHeld() {}
SignalsHeld::~SignalsHeld() {}
void installSignalCleanup(SignalEnd) {}
int removeOnSignal(const std::string&) { return -1; }
void forgetOnSignal(int) {}

#endif

}  // namespace covergrid
