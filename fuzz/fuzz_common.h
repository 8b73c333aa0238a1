// Helpers shared by the fuzz targets: a scratch folder for the files the
// readers open, and the rule which exceptions count as a clean refusal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

#include "engine/errors.h"

namespace kwt::fuzz {

// A folder of this process (see MakeScratch), removed at a normal exit.
const std::string& ScratchDir();

// Writes `bytes` to `ScratchDir()/name` and returns the full path.
std::string PutFile(const std::string& name, std::span<const uint8_t> bytes);
// Removes `ScratchDir()/name` if it exists.
void DropFile(const std::string& name);

// Runs `fn`. The engine's own exceptions are the expected answer to bad
// input; anything else escaping a reader is a fault and aborts the run so
// that libFuzzer records the input.
template <class Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const EDBEngineError&) {
  } catch (const EFileError&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected exception: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "unexpected exception of unknown type\n");
    std::abort();
  }
}

// A view on the fuzzer's input with bounded little-endian reads.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Left() const { return size_ - pos_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(U8()) << (8 * i);
    return v;
  }
  // The next `n` bytes (fewer when the input ends earlier).
  std::span<const uint8_t> Take(size_t n) {
    n = n < Left() ? n : Left();
    std::span<const uint8_t> s(data_ + pos_, n);
    pos_ += n;
    return s;
  }
  std::span<const uint8_t> Rest() { return Take(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace kwt::fuzz
