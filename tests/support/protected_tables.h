// Test helpers for password-protected tables: protecting a plain table
// family in place (what a Paradox program does when a password is set), and
// reading a file's blocks decrypted, straight from its bytes.
#pragma once

#include <filesystem>
#include <string>

#include "engine/ascii.h"
#include "engine/bytes.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"
#include "tests/support/fixtures.h"

namespace kwt::test {

// Puts `key` into the header bytes of a .DB/.PX/.Xnn/.Ynn image and encrypts
// its blocks with it.
inline void ProtectImage(std::string& bytes, uint32_t key, const std::string& name) {
  std::span<uint8_t> b(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  TableHeader h = DecodeHeader(b, b.size(), name);
  if (h.extended) {
    putLE32(b.data() + hdr::kEncryption2, key);
    if (h.IsDataFile()) putLE16(b.data() + hdr::kUnknown3E, 0);
  } else {
    putLE32(b.data() + hdr::kEncryption1, key);
  }
  h = DecodeHeader(b, b.size(), name);
  crypt::EncodeFileImage(key, h, b);
}

// Protects the plain table family of `db` with `password`: every member
// that a Paradox program encrypts (the .DB's blocks, the whole .MB, and the
// index files) gets the password's checksum and is encrypted with it.
inline void ProtectTable(const fs::path& db, const std::string& password) {
  const uint32_t key = crypt::PasswordChecksum(password);
  const TableFamily fam = FindFamily(db.string());
  std::vector<std::string> indexes = fam.secondary;
  if (!fam.px.empty()) indexes.push_back(fam.px);
  indexes.push_back(db.string());
  for (const std::string& p : indexes) {
    std::string bytes = ReadFile(p);
    ProtectImage(bytes, key, p);
    WriteFile(p, bytes);
  }
  if (!fam.mb.empty()) {
    std::string bytes = ReadFile(fam.mb);
    crypt::EncodeBlobBytes(key, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    WriteFile(fam.mb, bytes);
  }
}

// The key in the header of the file at `p` (0: not protected).
inline uint32_t KeyOf(const fs::path& p) {
  const std::string bytes = ReadFile(p);
  const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return DecodeHeader(b, b.size(), p.string()).EncryptionKey();
}

// The file's bytes with its blocks decrypted (the .MB: all of it).
inline std::string PlainBytes(const fs::path& p) {
  std::string bytes = ReadFile(p);
  std::span<uint8_t> b(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  const std::string ext = AsciiUpper(p.extension().string());
  if (ext == ".MB") {
    if (b.size() > 0 && b[0] != 0) {
      // Encrypted: the key comes from the .DB beside it.
      fs::path db = p;
      db.replace_extension(".DB");
      if (!fs::exists(db)) db.replace_extension(".db");
      crypt::DecodeBlobBytes(KeyOf(db), b);
    }
    return bytes;
  }
  const TableHeader h = DecodeHeader(b, b.size(), p.string());
  if (const uint32_t key = h.EncryptionKey()) crypt::DecodeFileImage(key, h, b);
  return bytes;
}

// Forgets every password for the scope of a test, and again at its end.
struct PasswordScope {
  PasswordScope() {
    RemoveAllPasswords();
    SetPasswordHandler({});
  }
  ~PasswordScope() {
    RemoveAllPasswords();
    SetPasswordHandler({});
  }
};

}  // namespace kwt::test
