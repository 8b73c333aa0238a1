/*
 * Guards activation of a session: its name must be set first and stays fixed until Close.
 */
#include "engine/dataset/tsession.h"

#include "engine/errors.h"

namespace kwt {

void TSession::SetSessionName(const std::string& sessionName) {
  if (active_) throw EDBEngineError(0, name_ + ": Operation bei aktiver Sitzung nicht möglich");
  sessionName_ = sessionName;
}

void TSession::Open() {
  // A repeated Open does nothing, whereas renaming while active throws.
  if (active_) return;
  if (sessionName_.empty()) throw EDBEngineError(0, name_ + ": Sitzungsname fehlt");
  active_ = true;
}

}  // namespace kwt
