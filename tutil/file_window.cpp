/*
 * Serves byte ranges of a file from one buffer, reading and decrypting a new window whenever a
 * range lies outside the held one.
 */
#include "tutil/file_window.h"

#include <algorithm>

#include "engine/paradox/table_crypt.h"

namespace kwt::tutil {

FileWindow::FileWindow(const File& f, uint64_t size, size_t window, Cipher cipher)
    : f_(f), size_(size), cap_(window), c_(cipher) {
  if (c_.key != 0 && c_.blob) c_.unit = crypt::kChunk;
}

// The returned pointer holds only until a later call refills the buffer.
const uint8_t* FileWindow::At(uint64_t off, size_t n) {
  // Subtracting keeps a huge n from overflowing the sum.
  if (off > size_ || n > size_ - off) return nullptr;
  if (len_ != 0 && off >= at_ && off + n <= at_ + len_) return buf_.data() + (off - at_);
  uint64_t from = off;
  size_t want = size_t(std::min<uint64_t>(std::max(cap_, n), size_ - off));
  if (c_.key != 0 && off >= c_.base) {
    // Decryption starts at unit boundaries: with base 2048 and unit 4096, offset 7000 reads from
    // 6144.
    from = c_.base + (off - c_.base) / c_.unit * c_.unit;
    const uint64_t end = std::min<uint64_t>(size_, c_.base + (off + want - c_.base + c_.unit - 1) / c_.unit * c_.unit);
    want = size_t(end - from);
  }
  if (buf_.size() < want) buf_.resize(want);
  len_ = f_.ReadSome(from, std::span<uint8_t>(buf_.data(), want));
  at_ = from;
  if (c_.key != 0 && off >= c_.base) {
    if (c_.blob) {
      crypt::DecodeBlobBytes(c_.key, std::span<uint8_t>(buf_.data(), len_));
    } else {
      // Block numbers count from 1 at the base.
      for (size_t at = 0; at < len_; at += size_t(c_.unit))
        crypt::DecodeBlock(c_.key, uint32_t((from + at - c_.base) / c_.unit + 1),
                           std::span<uint8_t>(buf_.data() + at, std::min<size_t>(size_t(c_.unit), len_ - at)));
    }
  }
  // Emptying the window makes the next call read again.
  if (len_ < n + (off - from)) {  // the file shrank meanwhile
    len_ = 0;
    return nullptr;
  }
  return buf_.data() + (off - from);
}

}  // namespace kwt::tutil
