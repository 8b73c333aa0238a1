// Positioned reads through a window of a file, so that neighbouring reads
// come without another system call. The bytes of a protected table's file
// are decrypted on the way: a .DB block by block behind its header, a .MB
// as a whole.
#pragma once

#include <cstdint>

#include "engine/bytes.h"
#include "engine/io/file_io.h"

namespace kwt::tutil {

// How the bytes of a file are encrypted.
struct Cipher {
  uint32_t key = 0;  // 0: plain
  bool blob = false;  // a .MB (else a .DB)
  uint64_t base = 0;  // .DB: header size
  uint64_t unit = 0;  // .DB: block size
};

class FileWindow {
 public:
  // `size`: the file's size as taken; `window`: bytes read at a time.
  FileWindow(const File& f, uint64_t size, size_t window, Cipher cipher = {});
  // The bytes [off, off + n), valid until the next call; null when they do
  // not all lie in the file.
  const uint8_t* At(uint64_t off, size_t n);

 private:
  const File& f_;
  uint64_t size_;
  size_t cap_;
  Cipher c_;
  Bytes buf_;
  uint64_t at_ = 0;
  size_t len_ = 0;
};

}  // namespace kwt::tutil
