/*
 * Holds the passwords of this process in one shared Store and tests them against the key in a
 * table's header. When no stored password fits, CheckPassword raises kEncrypted, which makes
 * OpenWithPassword call AskForPassword and try again; ForgetLastPassword takes out a password that
 * did not help before the next question. lastAsked carries that state between the calls, so a
 * wrong guess can go without touching passwords given earlier.
 */
#include "engine/paradox/passwords.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/bytes.h"
#include "engine/io/file_io.h"
#include "engine/paradox/settings.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "engine/text/sort_order.h"

namespace kwt {

namespace {

// explicit_bzero is not optimised away, as a memset just before a clear could be; clear() alone
// would leave the characters in the buffer.
void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

class Store {
 public:
  ~Store() { Clear(); }
  // Returns whether it was new.
  bool Add(std::string_view pw) {
    std::lock_guard lock(m_);
    for (const std::string& p : items_)
      if (p == pw) return false;
    items_.emplace_back(pw);
    return true;
  }
  void Remove(std::string_view pw) {
    std::lock_guard lock(m_);
    for (auto it = items_.begin(); it != items_.end();) {
      if (*it == pw) {
        Wipe(*it);
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void Clear() {
    std::lock_guard lock(m_);
    for (std::string& p : items_) Wipe(p);
    items_.clear();
    Wipe(lastAsked);
  }
  // Runs fn while m_ is held, so fn must not call back into the Store: std::mutex is not
  // recursive.
  template <class Fn>
  bool Any(Fn&& fn) {
    std::lock_guard lock(m_);
    return std::any_of(items_.begin(), items_.end(), fn);
  }
  void SetHandler(PasswordHandler h) {
    std::lock_guard lock(m_);
    handler_ = std::move(h);
  }
  // Returns a copy, so the handler runs without m_ held and a long dialog does not block other
  // callers.
  PasswordHandler Handler() {
    std::lock_guard lock(m_);
    return handler_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> items_;
  PasswordHandler handler_;

 public:
  std::string lastAsked;  // added by AskForPassword, until the next ask
};

Store& Passwords() {
  static Store s;
  return s;
}

// The code page the table's text, and so its password, is stored in.
int CodepageOf(const TableHeader& h) {
  if (h.extended) return h.codePage ? h.codePage : Settings().level3Codepage;
  return Level3Codepage(h.sortOrder, Settings().level3Codepage);
}

}  // namespace

void AddPassword(std::string_view password) {
  if (!password.empty()) Passwords().Add(password);
}
void RemovePassword(std::string_view password) { Passwords().Remove(password); }
void RemoveAllPasswords() { Passwords().Clear(); }

bool PasswordOpens(const TableHeader& h, std::string_view password) {
  const uint32_t key = h.EncryptionKey();
  if (key == 0 || password.empty()) return false;
  // The password's bytes in the table's code page; a password that code page
  // cannot hold is compared as it was given.
  std::string bytes;
  try {
    bytes = Codepage::Get(CodepageOf(h))->FromUtf8(password);
  } catch (const EDBEngineError&) {
    bytes.assign(password);
  }
  // The bytes as given are tried even when the conversion worked, so a non-ASCII password matches
  // in either form.
  const bool match = crypt::PasswordChecksum(bytes) == key || crypt::PasswordChecksum(password) == key;
  Wipe(bytes);
  return match;
}

bool PasswordMissing(const TableHeader& h) {
  if (!h.Encrypted()) return false;
  return !Passwords().Any([&](const std::string& p) { return PasswordOpens(h, p); });
}

void CheckPassword(const TableHeader& h, const std::string& path) {
  if (PasswordMissing(h)) RaiseEngine(dbierr::kEncrypted, "Datei: " + path);
}

void SetPasswordHandler(PasswordHandler handler) { Passwords().SetHandler(std::move(handler)); }

bool AskForPassword(const std::string& path, int attempt) {
  const PasswordHandler h = Passwords().Handler();
  if (!h) return false;
  std::string pw;
  const bool given = h(path, attempt, pw);
  Store& s = Passwords();
  Wipe(s.lastAsked);
  // Only a password that was new is remembered. If the user retypes a stored one, Add returns
  // false, lastAsked stays empty and ForgetLastPassword leaves the stored one alone.
  if (given && !pw.empty() && s.Add(pw)) s.lastAsked = pw;
  Wipe(pw);
  return given;
}

void ForgetLastPassword() {
  Store& s = Passwords();
  if (s.lastAsked.empty()) return;
  // Remove gets a view of lastAsked itself, so the wipe has to come after it.
  s.Remove(s.lastAsked);
  Wipe(s.lastAsked);
}

void RequirePassword(const std::string& path) {
  OpenWithPassword(path, [&] {
    TableHeader h;
    try {
      File f(path, File::Mode::ReadOnly);
      const uint64_t size = f.Size();
      Bytes head(size_t(std::min<uint64_t>(size, 0x10000)));
      f.ReadExact(0, head);
      h = DecodeHeader(head, size, path);
    } catch (const EDBEngineError&) {
      return;  // not readable as a table: the caller's checks say why
    }
    // Stands outside the try: inside it, the kEncrypted raised here would be swallowed and nobody
    // would be asked.
    CheckPassword(h, path);
  });
}

}  // namespace kwt
