// A condition that ends the fit. The layers below the application throw it
// with the whole message the process prints on standard error before it
// exits with status 1; only the application catches it.
#pragma once

#include <stdexcept>
#include <string>

class FitError : public std::runtime_error {
 public:
  explicit FitError(const std::string &message) : std::runtime_error(message) {}
};

// A model run that cannot go on (its population, its seeding or its
// integrator): a chain rejects the candidate it was made for, while a failed
// start still ends the fit with the message.
class RunFailed : public FitError {
 public:
  explicit RunFailed(const std::string &message) : FitError(message) {}
};

// Throws a FitError whose message is `format` filled in as printf does.
[[noreturn]] void throw_fit_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
