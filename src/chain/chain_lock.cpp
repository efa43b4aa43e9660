#include "chain/chain_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fit_error.hpp"


void lock_chain(const std::string &directory) {
  const std::string path = directory + "/lock";
  // Never closed: the lock lasts as long as the process (and any child that
  // shares the open file).
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK)
    throw_fit_error(
        "msirfit: another process is running the chain in %s (it holds %s); this one "
        "stops before writing anything\n",
        directory.c_str(), path.c_str());
  throw_fit_error("msirfit: cannot lock %s: %s\n", path.c_str(), std::strerror(errno));
}
