// A chain started by a script ends when the script does: a script that is
// killed (SIGKILL, or a signal its trap cannot handle in time) would
// otherwise leave its chains running on every core, with no one to read them.
#pragma once

// The environment variable that asks for it: "1" ties the process to its
// parent, "0" or unset leaves it as it is.
inline constexpr const char *EXIT_WITH_PARENT_VARIABLE = "MSIRFIT_EXIT_WITH_PARENT";

// With MSIRFIT_EXIT_WITH_PARENT=1, the process gets SIGTERM when its parent
// ends, and ends at once (status 1, after a message) when the parent had
// already ended before that was set up. Returns 0, or 1 after a message on
// standard error when the variable holds anything else.
int exit_with_parent_if_asked();
