// The session component `TSession`: a named engine session that a window
// activates for the duration of a command (the repair activates Session1).
// Tables named by full path work in the engine's default session whether a
// session component is active or not; the component records that a command
// holds its session and refuses what the dataset layer refuses.
#pragma once

#include <string>
#include <utility>

#include "engine/paradox/passwords.h"

namespace kwt {

class TSession {
 public:
  explicit TSession(std::string componentName = "Session1") : name_(std::move(componentName)) {}
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& SessionName() const { return sessionName_; }
  // Only while inactive ("Session1: Operation bei aktiver Sitzung nicht möglich").
  void SetSessionName(const std::string& sessionName);

  bool Active() const { return active_; }
  void SetActive(bool active) { active ? Open() : Close(); }
  // Activation needs a session name ("Session1: Sitzungsname fehlt").
  void Open();
  void Close() { active_ = false; }

  // Passwords of protected tables, kept for the run of the program (in
  // memory only) and shared by every session: see passwords.h.
  void AddPassword(const std::string& password) { kwt::AddPassword(password); }
  void RemovePassword(const std::string& password) { kwt::RemovePassword(password); }
  void RemoveAllPasswords() { kwt::RemoveAllPasswords(); }

 private:
  std::string name_;
  std::string sessionName_;
  bool active_ = false;
};

}  // namespace kwt
