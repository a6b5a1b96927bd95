#include "shell/Signals.h"

#include <cerrno>
#include <csignal>

#include "platform/Platform.h"

namespace dbms::shell {
namespace {

// The signals whose default action ends the process (with a core file or without), but SIGKILL,
// which cannot be caught, and SIGXFSZ, ignored.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Removes the temporaries, then ends the process as the signal would have: the action was reset
// to the default as the handler was entered (SA_RESETHAND), and the signal raised again, blocked
// until the handler returns, takes that action then. A fault (SIGSEGV, SIGBUS, ...) raised by an
// instruction comes again when it runs again, as the default action.
void removeTemporariesAndEnd(int signal) {
  const int error = errno;
  platform::removeTemporariesInProgress();
  (void)::raise(signal);
  errno = error;
}

// Installs the handler for signal when its action is the default one.
void handleWhenDefault(int signal) {
  struct sigaction previous {};
  if (::sigaction(signal, nullptr, &previous) != 0) return;
  if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = removeTemporariesAndEnd;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigfillset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
}

}  // namespace

void installSignalActions() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
  for (int signal : kEndingSignals) handleWhenDefault(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handleWhenDefault(signal);
}

}  // namespace dbms::shell
