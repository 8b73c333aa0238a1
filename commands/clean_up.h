// Work that must be followed by its clean-up whether it succeeds or fails
// (a table reopened, a folder removed), with both failures reported when
// the clean-up fails too.
#pragma once

#include <exception>

namespace kwt {

// Raises `first` again with the message of `second` added (a clean-up that
// failed after the work had failed): the user learns of both.
[[noreturn]] void RaiseBoth(std::exception_ptr first, std::exception_ptr second);

// Runs `work`, then `cleanUp`, whether the work completed or raised.
template <class Work, class CleanUp>
void RunThenCleanUp(Work&& work, CleanUp&& cleanUp) {
  try {
    work();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      cleanUp();
    } catch (...) {
      RaiseBoth(failure, std::current_exception());
    }
    throw;
  }
  cleanUp();
}

}  // namespace kwt
