/*
 * Picks a file extension for a block of bytes from the signature at its start, testing one format
 * after another and falling back to "bin" when none fits.
 */
#include "export/content_kind.h"

namespace kwt::exporting {

namespace {

bool StartsWith(std::string_view b, std::string_view magic, size_t at = 0) {
  // The length test must come first, since substr throws when at lies beyond the end.
  return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
}

}  // namespace

std::string ExtensionOf(std::string_view b) {
  using namespace std::string_view_literals;
  if (StartsWith(b, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (StartsWith(b, "\xFF\xD8\xFF"sv)) return "jpg";
  if (StartsWith(b, "GIF87a"sv) || StartsWith(b, "GIF89a"sv)) return "gif";
  // Two letters can easily begin ordinary text, so a minimum length is asked for as well.
  if (StartsWith(b, "BM"sv) && b.size() >= 14) return "bmp";
  // The sv suffix keeps the zero bytes inside the signature, where a plain C string would end.
  if (StartsWith(b, "II*\0"sv) || StartsWith(b, "MM\0*"sv)) return "tif";
  if (b.size() >= 128 && b[0] == '\x0A' && static_cast<unsigned char>(b[1]) <= 5 && b[2] == '\x01') return "pcx";
  if (StartsWith(b, "\xD7\xCD\xC6\x9A"sv) || StartsWith(b, "\x01\0\x09\0\0\x03"sv)) return "wmf";
  if (StartsWith(b, "\x01\0\0\0"sv) && StartsWith(b, " EMF"sv, 40)) return "emf";
  if (StartsWith(b, "\0\0\x01\0"sv) && b.size() >= 22) return "ico";
  if (StartsWith(b, "%PDF"sv)) return "pdf";
  if (StartsWith(b, "{\\rtf"sv)) return "rtf";
  if (StartsWith(b, "PK\x03\x04"sv)) return "zip";
  if (StartsWith(b, "\x1F\x8B"sv)) return "gz";
  // RIFF is a shared container; the type at offset 8 tells sound from video.
  if (StartsWith(b, "RIFF"sv) && StartsWith(b, "WAVE"sv, 8)) return "wav";
  if (StartsWith(b, "RIFF"sv) && StartsWith(b, "AVI "sv, 8)) return "avi";
  if (StartsWith(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return "ole";
  return "bin";
}

}  // namespace kwt::exporting
