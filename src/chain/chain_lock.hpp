// One writer per chain: an advisory lock (flock) on output_files/lock, held
// until the process ends. The kernel drops it when its holder dies, however
// it dies, so a killed chain never keeps its own resume out.
#pragma once

#include <string>

// Takes the lock of the output directory `directory`, or throws FitError when
// another process holds it. When the lock file
// cannot be created the directory cannot take files either: the first result
// file reports that, so the chain goes on here without a lock.
void lock_chain(const std::string &directory);
