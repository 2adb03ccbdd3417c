#pragma once

#include <exception>
#include <new>

#include "Errors.h"

namespace pelmora {

/// Runs one step of a run's clean-up: a failure of the step is kept in `failure` when it is
/// the first (std::bad_alloc as EOutOfMemory), so that every later step still runs. Never throws.
template <typename Step>
void CleanUpStep(std::exception_ptr& failure, Step&& step) noexcept {
  try {
    step();
  } catch (const std::bad_alloc&) {
    if (!failure) failure = std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace pelmora
