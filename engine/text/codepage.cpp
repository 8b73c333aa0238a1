/*
 * Converts text between UTF-8 and numbered code pages, with iconv as the source of the mappings.
 * Codepage::Get finds the number in a table, builds one of two page classes and caches the object,
 * so callers share it. A single-byte page asks iconv about its 256 byte values once, in its
 * constructor, and afterwards works from lookup tables alone. A multi-byte page keeps two iconv
 * handles open and runs conversions through them under a mutex. On both kinds, FromUtf8 raises an
 * engine error at the first character that cannot be converted, while CanEncode runs the same
 * Encode and just reports the result.
 */
#include "engine/text/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/text/utf8.h"

namespace kwt {

namespace {

// ---------------------------------------------------------------------------
// Code page numbers and their iconv names

struct PageInfo {
  int number;
  // Picks the class in Codepage::Get: true leads to SingleBytePage, false to MultiBytePage. A page
  // using more than one byte per character must say false, since the single-byte tables are
  // indexed by one byte.
  bool singleByte;
  std::array<const char*, 3> iconvNames;  // tried in order; nullptr ends the list
};

constexpr PageInfo kPages[] = {
    {0, true, {"HP-ROMAN8", "ROMAN8", nullptr}},
    {437, true, {"CP437", "IBM437", nullptr}},
    {737, true, {"CP737", nullptr, nullptr}},
    {775, true, {"CP775", "IBM775", nullptr}},
    {850, true, {"CP850", "IBM850", nullptr}},
    {852, true, {"CP852", "IBM852", nullptr}},
    {855, true, {"CP855", "IBM855", nullptr}},
    {857, true, {"CP857", "IBM857", nullptr}},
    {860, true, {"CP860", "IBM860", nullptr}},
    {861, true, {"CP861", "IBM861", nullptr}},
    {862, true, {"CP862", "IBM862", nullptr}},
    {863, true, {"CP863", "IBM863", nullptr}},
    {864, true, {"CP864", "IBM864", nullptr}},
    {865, true, {"CP865", "IBM865", nullptr}},
    {866, true, {"CP866", "IBM866", nullptr}},
    {869, true, {"CP869", "IBM869", nullptr}},
    {874, true, {"CP874", "WINDOWS-874", nullptr}},
    {1250, true, {"CP1250", "WINDOWS-1250", nullptr}},
    {1251, true, {"CP1251", "WINDOWS-1251", nullptr}},
    {1252, true, {"CP1252", "WINDOWS-1252", nullptr}},
    {1253, true, {"CP1253", "WINDOWS-1253", nullptr}},
    {1254, true, {"CP1254", "WINDOWS-1254", nullptr}},
    {1255, true, {"CP1255", "WINDOWS-1255", nullptr}},
    {1256, true, {"CP1256", "WINDOWS-1256", nullptr}},
    {1257, true, {"CP1257", "WINDOWS-1257", nullptr}},
    {1258, true, {"CP1258", "WINDOWS-1258", nullptr}},
    {932, false, {"CP932", "WINDOWS-31J", nullptr}},
    {936, false, {"CP936", "GBK", nullptr}},
    {949, false, {"CP949", "UHC", nullptr}},
    {950, false, {"CP950", "BIG5", nullptr}},
};

// Returns a pointer into the static table, which stays valid for the life of the program, or
// nullptr for an unknown number. Codepage::Get turns the nullptr into an error.
const PageInfo* FindPage(int number) {
  for (const PageInfo& p : kPages)
    if (p.number == number) return &p;
  return nullptr;
}

std::string PageLabel(int number) {
  if (number == 0) return "HP Roman-8";
  return std::to_string(number);
}

// ---------------------------------------------------------------------------
// iconv handle

class Iconv {
 public:
  Iconv() = default;
  ~Iconv() { Close(); }
  // Not copyable: two objects with the same handle would both close it.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Opens the first of `names` that iconv knows, in the direction given.
  bool Open(const PageInfo& page, bool toUnicode, const char* unicodeName) {
    for (const char* name : page.iconvNames) {
      if (!name) break;
      // iconv_open takes the target encoding first and the source second, hence the swapped
      // arguments.
      iconv_t cd = toUnicode ? iconv_open(unicodeName, name) : iconv_open(name, unicodeName);
      if (cd != iconv_t(-1)) {
        // Overwrites cd_ without closing what it held, so Open belongs on a fresh or closed
        // object.
        cd_ = cd;
        return true;
      }
    }
    return false;
  }
  void Close() {
    // iconv_t(-1) is what iconv_open returns on failure and serves here as "no handle". Setting it
    // again below makes a second Close harmless, and lets the destructor run after a failed Open.
    if (cd_ != iconv_t(-1)) iconv_close(cd_);
    cd_ = iconv_t(-1);
  }
  // With no input and no output buffer, iconv puts the handle back into its initial shift state
  // and writes nothing.
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_ = iconv_t(-1);
};

// Why an encoding failed: either the input is no UTF-8 (at byte `pos`) or
// the character `cp` has no place in the code page.
struct EncodeFailure {
  bool invalidUtf8 = false;
  // Offset of the first byte of the offending character, counted from 0. Set for both kinds of
  // failure, whereas `cp` has a meaning only when invalidUtf8 is false.
  size_t pos = 0;
  char32_t cp = 0;
};

// `utf8` must be the same text that Encode was given, because f.pos indexes into it. The position
// is shown counting from 1, so a bad first byte is reported at position 1. Both kinds of failure
// carry the same error code and differ only in the text.
[[noreturn]] void RaiseEncodeFailure(const EncodeFailure& f, std::string_view utf8, int number) {
  char buf[160];
  if (f.invalidUtf8) {
    std::snprintf(buf, sizeof buf,
                  "Der Text ist kein gültiges UTF-8 (Byte 0x%02X an Position %zu)",
                  unsigned(static_cast<unsigned char>(utf8[f.pos])), f.pos + 1);
    RaiseEngine(dbierr::kCharNotInCodepage, buf);
  }
  std::string detail = "Zeichen ";
  // Control characters (below U+0020, U+007F, and U+0080 to U+009F) would garble the message, so
  // they appear only by number, such as (U+0009) for a tab.
  const bool printable = f.cp >= 0x20 && f.cp != 0x7F && !(f.cp >= 0x80 && f.cp < 0xA0);
  if (printable) {
    detail += '\'';
    AppendUtf8(detail, f.cp);
    detail += "' ";
  }
  std::snprintf(buf, sizeof buf, "(U+%04X)", unsigned(f.cp));
  detail += buf;
  detail += " ist im Zeichensatz " + PageLabel(number) + " nicht darstellbar";
  RaiseEngine(dbierr::kCharNotInCodepage, detail);
}

// ---------------------------------------------------------------------------
// Single-byte code pages: a table per byte, built once from iconv

class SingleBytePage final : public Codepage {
 public:
  // Build is the only writer of the tables and finishes within the constructor; that is why the
  // const methods can read them from several threads without a lock.
  explicit SingleBytePage(const PageInfo& info) : number_(info.number) { Build(info); }

  int Number() const override { return number_; }
  bool SingleByte() const override { return true; }

  std::string ToUtf8(std::string_view bytes) const override {
    if (asciiIdentity_ && AllAscii(bytes)) return std::string(bytes);
    // Adds up the lengths first so that the string is allocated once at its exact size. In code
    // page 1252 the bytes 0x41 0x80 ("A€") need 1 + 3 = 4 bytes.
    size_t total = 0;
    for (unsigned char c : bytes) total += len_[c];
    std::string out(total, '\0');
    char* p = out.data();
    for (unsigned char c : bytes) {
      std::memcpy(p, utf8_[c].data(), len_[c]);
      p += len_[c];
    }
    return out;
  }

  std::string FromUtf8(std::string_view utf8) const override {
    std::string out;
    EncodeFailure fail;
    if (!Encode(utf8, &out, fail)) RaiseEncodeFailure(fail, utf8, number_);
    return out;
  }

  bool CanEncode(std::string_view utf8) const override {
    EncodeFailure fail;
    // A null output makes Encode do the same walk and checks without building a string.
    return Encode(utf8, nullptr, fail);
  }

 private:
  static bool AllAscii(std::string_view s) {
    for (unsigned char c : s)
      if (c >= 0x80) return false;
    return true;
  }

  void Build(const PageInfo& info) {
    Iconv cd;
    if (!cd.Open(info, true, "UTF-32LE"))
      RaiseEngine(dbierr::kNotSupported,
                  "Zeichensatz " + PageLabel(info.number) + " wird von iconv nicht unterstützt");

    // What iconv says about each byte on its own; -1 = undefined.
    std::array<int64_t, 256> mapped;
    for (int b = 0; b < 256; ++b) {
      // Each byte is to be judged alone, so no state from the previous one may carry over.
      cd.Reset();
      char in = char(b);
      unsigned char outBuf[32];
      char* inp = &in;
      size_t inLeft = 1;
      char* outp = reinterpret_cast<char*>(outBuf);
      size_t outLeft = sizeof outBuf;
      // Set before the conversion so that every `continue` below leaves the byte marked as
      // undefined.
      mapped[b] = -1;
      if (iconv(cd.get(), &inp, &inLeft, &outp, &outLeft) == size_t(-1)) continue;
      // Flush: some converters hold a base letter back waiting for a
      // combining mark.
      if (iconv(cd.get(), nullptr, nullptr, &outp, &outLeft) == size_t(-1)) continue;
      // One UTF-32 character is exactly four bytes; the output length therefore tells how many
      // characters came out.
      if (inLeft != 0 || sizeof outBuf - outLeft != 4) continue;  // none or several characters
      // Assembled byte by byte because the buffer is little-endian whatever the host is: AC 20 00
      // 00 gives U+20AC.
      const char32_t cp = char32_t(outBuf[0]) | (char32_t(outBuf[1]) << 8) |
                          (char32_t(outBuf[2]) << 16) | (char32_t(outBuf[3]) << 24);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
      mapped[b] = cp;
    }

    // Every byte needs a character of its own so that it round-trips: the
    // first byte keeps a character that iconv gives twice, later ones and
    // undefined bytes get a stand-in.
    std::map<char32_t, uint8_t> used;
    std::array<char32_t, 256> cps{};
    // Needed beside `cps`, where 0 cannot mean "empty": U+0000 is a legitimate character for a
    // byte.
    std::array<bool, 256> assigned{};
    for (int b = 0; b < 256; ++b) {
      if (mapped[b] < 0) continue;
      const char32_t cp = char32_t(mapped[b]);
      if (used.count(cp)) continue;
      used[cp] = uint8_t(b);
      cps[b] = cp;
      assigned[b] = true;
    }
    for (int b = 0; b < 256; ++b) {
      if (assigned[b]) continue;
      char32_t candidates[3] = {0xF700 + char32_t(b), 0xF600 + char32_t(b), 0xF500 + char32_t(b)};
      if (b >= 0x80 && b <= 0x9F) candidates[0] = char32_t(b), candidates[1] = 0xF700 + char32_t(b);
      for (char32_t cp : candidates) {
        if (used.count(cp)) continue;
        used[cp] = uint8_t(b);
        cps[b] = cp;
        assigned[b] = true;
        break;
      }
    }

    asciiIdentity_ = true;
    for (int b = 0; b < 256; ++b) {
      std::string u;
      AppendUtf8(u, cps[b]);
      len_[b] = uint8_t(u.size());
      std::memcpy(utf8_[b].data(), u.data(), u.size());
      // A single ASCII byte with a different character is enough to turn off the shortcuts in
      // ToUtf8 and Encode for the whole page.
      if (b < 0x80 && cps[b] != char32_t(b)) asciiIdentity_ = false;
    }
    low_.fill(-1);
    for (const auto& [cp, b] : used) {
      if (cp < low_.size())
        low_[cp] = b;
      else
        high_.emplace_back(cp, b);
    }
    // `used` is ordered, so `high_` is sorted by character.
  }

  bool Encode(std::string_view utf8, std::string* out, EncodeFailure& fail) const {
    if (out) {
      out->clear();
      out->reserve(utf8.size());
    }
    size_t pos = 0;
    while (pos < utf8.size()) {
      const unsigned char c = static_cast<unsigned char>(utf8[pos]);
      // In UTF-8 a byte below 0x80 is a complete character, and here the table would give the same
      // value, so decoding and lookup can be skipped.
      if (c < 0x80 && asciiIdentity_) {
        if (out) *out += char(c);
        ++pos;
        continue;
      }
      // Kept because a successful DecodeUtf8 moves `pos` past the character, while a failed lookup
      // must report where it began.
      const size_t start = pos;
      char32_t cp;
      if (!DecodeUtf8(utf8, pos, cp)) {
        fail.invalidUtf8 = true;
        fail.pos = start;
        return false;
      }
      int b = -1;
      if (cp < low_.size()) {
        b = low_[cp];
      } else {
        auto it = std::lower_bound(high_.begin(), high_.end(), cp,
                                   [](const auto& e, char32_t v) { return e.first < v; });
        // lower_bound may stop at the next larger character or at the end, so the match has to be
        // checked.
        if (it != high_.end() && it->first == cp) b = it->second;
      }
      if (b < 0) {
        fail.cp = cp;
        fail.pos = start;
        return false;
      }
      if (out) *out += char(b);
    }
    return true;
  }

  int number_;
  bool asciiIdentity_ = false;
  // UTF-8 form of each byte's character, not terminated; only the first len_[b] chars of a row
  // count.
  std::array<std::array<char, 4>, 256> utf8_{};
  std::array<uint8_t, 256> len_{};
  std::array<int16_t, 256> low_{};                  // character < U+0100 -> byte, -1 = none
  std::vector<std::pair<char32_t, uint8_t>> high_;  // sorted
};

// ---------------------------------------------------------------------------
// Multi-byte code pages: iconv for every conversion

class MultiBytePage final : public Codepage {
 public:
  explicit MultiBytePage(const PageInfo& info) : number_(info.number) {
    if (!toUtf8_.Open(info, true, "UTF-8") || !fromUtf8_.Open(info, false, "UTF-8"))
      RaiseEngine(dbierr::kNotSupported,
                  "Zeichensatz " + PageLabel(info.number) + " wird von iconv nicht unterstützt");
    // Whether plain ASCII passes unchanged (CP932 and the like may differ).
    std::string ascii;
    // NUL is left out of the probe, so AllAsciiNoNul must refuse it too: the shortcut covers only
    // what was tested here.
    for (int b = 1; b < 0x80; ++b) ascii += char(b);
    asciiIdentity_ = ConvertToUtf8(ascii) == ascii;
  }

  int Number() const override { return number_; }
  bool SingleByte() const override { return false; }

  std::string ToUtf8(std::string_view bytes) const override {
    if (asciiIdentity_ && AllAsciiNoNul(bytes)) return std::string(bytes);
    return ConvertToUtf8(bytes);
  }

  std::string FromUtf8(std::string_view utf8) const override {
    std::string out;
    EncodeFailure fail;
    if (!Encode(utf8, &out, fail)) RaiseEncodeFailure(fail, utf8, number_);
    return out;
  }

  bool CanEncode(std::string_view utf8) const override {
    // Unlike the single-byte version, this Encode writes through `out` unconditionally, so a
    // scratch string is required even though its content is dropped.
    std::string out;
    EncodeFailure fail;
    return Encode(utf8, &out, fail);
  }

 private:
  static bool AllAsciiNoNul(std::string_view s) {
    for (unsigned char c : s)
      if (c >= 0x80 || c == 0) return false;
    return true;
  }

  // Runs `cd` over the whole input into `out`, growing it as needed, and
  // flushes the converter's state at the end. Stops at an invalid or
  // unconvertible sequence and returns false with `inp` on it and errno set.
  static bool Run(iconv_t cd, char*& inp, size_t& inLeft, std::string& out, size_t& done) {
    while (inLeft > 0) {
      // Recomputed on every pass, since a resize may move the buffer; `done`, the count of bytes
      // written, is what survives.
      char* outp = out.data() + done;
      size_t outLeft = out.size() - done;
      const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
      done = size_t(outp - out.data());
      if (r != size_t(-1)) break;
      if (errno == E2BIG) {
        // iconv has already moved `inp` past what it converted, so the loop resumes from there.
        // Doubling only helps a non-empty buffer; both callers start with at least 16 bytes.
        out.resize(out.size() * 2);
        continue;
      }
      return false;
    }
    while (true) {
      char* outp = out.data() + done;
      size_t outLeft = out.size() - done;
      const size_t r = iconv(cd, nullptr, nullptr, &outp, &outLeft);
      done = size_t(outp - out.data());
      if (r == size_t(-1) && errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      return true;
    }
  }

  std::string ConvertToUtf8(std::string_view bytes) const {
    // Held for the whole conversion, because the handle's state must not be mixed with that of
    // another thread's text.
    std::lock_guard lock(mu_);
    toUtf8_.Reset();
    std::string out(bytes.size() * 3 + 16, '\0');
    char* inp = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t done = 0;
    // Each failure consumes at least one byte of input, so the loop ends. If 0xFF starts no valid
    // sequence, the bytes 41 FF 42 come out as "A", U+FFFD, "B".
    while (!Run(toUtf8_.get(), inp, inLeft, out, done)) {
      // An invalid or truncated sequence: one replacement character for its
      // first byte (for all of it at the end of the input), then go on.
      const bool truncated = errno == EINVAL;
      if (out.size() - done < 3) out.resize(out.size() * 2);
      std::memcpy(out.data() + done, "\xEF\xBF\xBD", 3);
      done += 3;
      toUtf8_.Reset();
      if (truncated) {
        // With nothing left to read, the next Run only flushes and returns true, which ends the
        // loop.
        inLeft = 0;
      } else {
        ++inp;
        --inLeft;
      }
    }
    out.resize(done);
    return out;
  }

  bool Encode(std::string_view utf8, std::string* out, EncodeFailure& fail) const {
    // Validate first, so that broken UTF-8 is reported as such and not as
    // a character the code page lacks.
    for (size_t pos = 0; pos < utf8.size();) {
      const size_t start = pos;
      char32_t cp;
      if (!DecodeUtf8(utf8, pos, cp)) {
        fail.invalidUtf8 = true;
        fail.pos = start;
        return false;
      }
    }
    if (asciiIdentity_ && AllAsciiNoNul(utf8)) {
      *out = std::string(utf8);
      return true;
    }
    // Taken only after validation and the ASCII shortcut, neither of which touches the handle.
    std::lock_guard lock(mu_);
    fromUtf8_.Reset();
    out->assign(utf8.size() * 2 + 16, '\0');
    char* inp = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    size_t done = 0;
    if (!Run(fromUtf8_.get(), inp, inLeft, *out, done)) {
      // The character at `inp` has no place in the code page.
      size_t pos = size_t(inp - utf8.data());
      // Falls back to the start of the text so that DecodeUtf8 below has a character to read; `cp`
      // keeps U+FFFD should decoding fail.
      if (pos >= utf8.size()) pos = 0;
      size_t p = pos;
      char32_t cp = 0xFFFD;
      DecodeUtf8(utf8, p, cp);
      fail.cp = cp;
      fail.pos = pos;
      return false;
    }
    out->resize(done);
    return true;
  }

  int number_;
  bool asciiIdentity_ = false;
  mutable std::mutex mu_;  // iconv handles carry state
  mutable Iconv toUtf8_;
  mutable Iconv fromUtf8_;
};

}  // namespace

std::shared_ptr<const Codepage> Codepage::Get(int number) {
  static std::mutex mu;
  static std::map<int, std::shared_ptr<const Codepage>> cache;
  // Held while the page is built as well, so threads asking for the same number at once get one
  // shared object.
  std::lock_guard lock(mu);
  if (auto it = cache.find(number); it != cache.end()) return it->second;
  const PageInfo* info = FindPage(number);
  if (!info) RaiseEngine(dbierr::kNotSupported, "Zeichensatz " + std::to_string(number) + " ist unbekannt");
  std::shared_ptr<const Codepage> page;
  if (info->singleByte)
    page = std::make_shared<const SingleBytePage>(*info);
  else
    page = std::make_shared<const MultiBytePage>(*info);
  // Reached only when construction succeeded. An error leaves the cache unchanged, and the next
  // call for that number tries again; cached pages are kept until the program ends.
  cache.emplace(number, page);
  return page;
}

}  // namespace kwt
