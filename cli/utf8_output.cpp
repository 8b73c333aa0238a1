/*
 * Swaps the stream's buffer for one that collects text in pending_ and passes on its complete
 * part, made valid, after each write; the destructor sends the rest before the original buffer
 * returns.
 */
#include "cli/utf8_output.h"

#include "engine/text/utf8.h"

namespace kwt::cli {

ValidUtf8Output::ValidUtf8Output(std::ostream& stream)
    : stream_(stream), original_(stream.rdbuf()), buffer_(original_) {
  stream_.rdbuf(&buffer_);
}

ValidUtf8Output::~ValidUtf8Output() {
  buffer_.Emit(true);
  stream_.rdbuf(original_);
  original_->pubsync();
}

void ValidUtf8Output::Buffer::Emit(bool all) {
  const size_t keep = all ? 0 : IncompleteUtf8Tail(pending_);
  const size_t ready = pending_.size() - keep;
  if (ready == 0) return;
  const std::string out = ValidUtf8(std::string_view(pending_).substr(0, ready));
  target_->sputn(out.data(), std::streamsize(out.size()));
  pending_.erase(0, ready);
}

ValidUtf8Output::Buffer::int_type ValidUtf8Output::Buffer::overflow(int_type c) {
  // A call with eof carries no character, so nothing is queued, and not_eof reports success
  // because eof as the result would mean failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  Emit(false);
  return c;
}

std::streamsize ValidUtf8Output::Buffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, size_t(n));
  Emit(false);
  return n;
}

int ValidUtf8Output::Buffer::sync() {
  Emit(false);
  return target_->pubsync();
}

}  // namespace kwt::cli
