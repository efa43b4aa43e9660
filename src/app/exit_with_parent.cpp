#include "app/exit_with_parent.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int exit_with_parent_if_asked() {
  const char *value = std::getenv(EXIT_WITH_PARENT_VARIABLE);
  if (value == nullptr || std::strcmp(value, "0") == 0) return 0;
  if (std::strcmp(value, "1") != 0) {
    std::fprintf(stderr, "msirfit: %s takes 1 (end with the process that started it) or 0, not '%s'\n",
                 EXIT_WITH_PARENT_VARIABLE, value);
    return 1;
  }
  const pid_t parent = getppid();
  // SIGTERM, not SIGKILL: the chain's checkpoint is written whole after every
  // iteration, so a chain ended either way resumes where it stopped.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    std::perror("msirfit: prctl(PR_SET_PDEATHSIG)");
    return 1;
  }
  // The parent may have ended between the start and the line above, when the
  // signal was not yet asked for: the process has been handed to another one.
  if (getppid() != parent || parent == 1) {
    std::fprintf(stderr, "msirfit: the process that started it has ended; nothing was run\n");
    return 1;
  }
  return 0;
}
