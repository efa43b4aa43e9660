/*
 * Reads a set of model inputs from the source tree through the program's own readers, parameters
 * first because the later reads need their calendar, and keeps one const object for the whole test
 * process.
 */
#include "model_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/global.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"

namespace {

std::shared_ptr<const ModelInputs> read_example_inputs() {
  const std::string directory = std::string(MSIRFIT_SOURCE_DIR) + "/examples/france/";
  auto inputs = std::make_shared<ModelInputs>();
  FitSettings settings;
  ::testing::internal::CaptureStderr();
  bool read = read_param(prefixed_path(directory, "input_files/parameters").c_str(), '\t',
                         directory, settings) == 0;
  if (read) {
    inputs->calendar = settings.calendar;
    // The && skips the case files once the demography fails, so the captured text ends with the
    // first failure.
    read = read_demo_data('\t', directory, inputs->calendar, inputs->demography) == 0 &&
           read_epi_data('\t', directory, inputs->calendar, inputs->observation.fit_inc,
                         inputs->cases) == 0;
  }
  // Ends the capture before the throw, so stderr is restored on failure too.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  if (!read) throw std::runtime_error("the example's inputs do not read:\n" + printed);
  inputs->gamma = settings.gamma;
  inputs->observation.distribution = settings.distribution_likelihood;
  return inputs;
}

}  // namespace

std::shared_ptr<const ModelInputs> example_inputs() {
  // If the read throws, the static stays uninitialised and the next call tries again.
  static const std::shared_ptr<const ModelInputs> inputs = read_example_inputs();
  return inputs;
}

std::unique_ptr<ModelInputs> example_inputs_copy() {
  return std::make_unique<ModelInputs>(*example_inputs());
}
