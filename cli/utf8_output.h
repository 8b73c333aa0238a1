// kwt-cli's messages as valid UTF-8: a filter over an output stream that
// passes valid characters as they are and shows each byte that is no part
// of one (a file name in another encoding) as "\xNN" (engine/text/utf8.h). Text
// that arrives in pieces is taken whole: a character split between two
// writes is kept back until its last byte comes.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace kwt::cli {

class ValidUtf8Output {
 public:
  // Filters everything written to `stream` from now on, until this object
  // ends; then what is kept back is written (escaped) and the stream's own
  // buffer is put back.
  explicit ValidUtf8Output(std::ostream& stream);
  ~ValidUtf8Output();
  ValidUtf8Output(const ValidUtf8Output&) = delete;
  ValidUtf8Output& operator=(const ValidUtf8Output&) = delete;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::streambuf* target) : target_(target) {}
    // Writes what is complete; with `all`, also what is kept back.
    void Emit(bool all);

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    std::streambuf* target_;
    std::string pending_;
  };

  std::ostream& stream_;
  std::streambuf* original_;
  Buffer buffer_;
};

}  // namespace kwt::cli
