/*
 * Joins two failures into one exception whose text holds both messages.
 */
#include "commands/clean_up.h"

#include <stdexcept>
#include <string>

#include "engine/errors.h"

namespace kwt {

void RaiseBoth(std::exception_ptr first, std::exception_ptr second) {
  std::string more;
  try {
    std::rethrow_exception(second);
  } catch (const std::exception& e) {
    more = e.what();
  } catch (...) {
  }
  // Without a message from the second failure there is nothing to add, so the first goes on
  // unchanged.
  if (more.empty()) std::rethrow_exception(first);
  try {
    // The engine's types are caught before std::exception to keep their type and code.
    std::rethrow_exception(first);
  } catch (const EDBEngineError& e) {
    throw EDBEngineError(e.Code(), std::string(e.what()) + "\n\nDanach beim Aufräumen: " + more);
  } catch (const EFileError& e) {
    throw EFileError(std::string(e.what()) + "\n\nDanach beim Aufräumen: " + more);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "\n\nDanach beim Aufräumen: " + more);
  }
}

}  // namespace kwt
