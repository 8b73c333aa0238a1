/*
 * Reads and writes Paradox tables through pxlib and converts cells between record bytes and
 * canonical strings, so that another reader's results can be compared as text. Each entry point
 * creates an ErrorLog and then a PxDoc, in that order, because pxlib keeps a pointer to the log
 * and can still report while the document is freed. Reading checks the file's length, lets pxlib
 * parse the header and cuts each record into fields by their widths. Writing validates and encodes
 * the rows in memory before it opens the file. Failures leave as exceptions, and those raised
 * after a pxlib call carry the collected messages.
 */
#include "tests/interop/pxlib_peer.h"

// paradox.h declares C functions without extern "C" of its own.
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kwt::test {

namespace {

// --- field types -------------------------------------------------------------

struct TypeInfo {
  // The letter used in PeerField::type.
  char letter;
  int code;   // pxlib's pxf* constant = the type byte of the header
  int width;  // bytes in the record; 0 = given by the size byte
};

// Searched by code when reading and by letter when writing, so both must stay unique: the first
// match wins. Only the writer uses the widths here; the reader takes them from the file's header.
constexpr TypeInfo kTypes[] = {
    {'A', pxfAlpha, 0},       {'D', pxfDate, 4},         {'S', pxfShort, 2},
    {'I', pxfLong, 4},        {'$', pxfCurrency, 8},     {'N', pxfNumber, 8},
    {'L', pxfLogical, 1},     {'M', pxfMemoBLOb, 0},     {'B', pxfBLOb, 0},
    {'F', pxfFmtMemoBLOb, 0}, {'O', pxfOLE, 0},          {'G', pxfGraphic, 0},
    {'T', pxfTime, 4},        {'@', pxfTimestamp, 8},    {'+', pxfAutoInc, 4},
    {'#', pxfBCD, 17},        {'Y', pxfBytes, 0},
};

// Null for a code that isn't in the table; PxlibRead turns that into an exception, because without
// a type the cell can't be decoded.
const TypeInfo* TypeByCode(int code) {
  for (const auto& t : kTypes)
    if (t.code == code) return &t;
  return nullptr;
}

const TypeInfo* TypeByLetter(char letter) {
  for (const auto& t : kTypes)
    if (t.letter == letter) return &t;
  return nullptr;
}

// The test for 0 is needed because strchr also finds the terminating NUL of its string.
bool IsBlob(char letter) { return letter != 0 && std::strchr("MBFOG", letter) != nullptr; }

// --- pxlib handles -----------------------------------------------------------

// pxlib reports problems through a callback; the default one prints and may
// exit. This one only collects the texts for the exception message.
struct ErrorLog {
  // In the order pxlib reported them, warnings included; Describe appends them to exception texts.
  std::vector<std::string> messages;
  bool had_error = false;  // anything above a warning
};

// Called from pxlib's C code; data is the ErrorLog pointer that PxDoc passed to PX_new3.
void RecordPxlibError(pxdoc_t*, int level, const char* msg, void* data) {
  auto* log = static_cast<ErrorLog*>(data);
  if (log == nullptr) return;
  try {
    log->messages.emplace_back(msg != nullptr ? msg : "(no text)");
  } catch (...) {
    // Never let an exception cross pxlib's C frames.
  }
  // Stands after the try block so that an error is still noted when storing its text failed for
  // lack of memory.
  if (level != PX_Warning) log->had_error = true;
}

std::string Describe(const std::string& what, const std::filesystem::path& db,
                     const ErrorLog& log) {
  std::string s = what + " " + db.string();
  for (const auto& m : log.messages) s += "; pxlib: " + m;
  return s;
}

// Owns a pxlib document and the FILE it works on. pxlib's own PX_open_file
// opens the table read-write ("rb+"), which must never happen to a fixture,
// so the peer always opens the FILE itself and hands it over.
class PxDoc {
 public:
  // The log must outlive this object, as PX_delete may still call the handler. The null arguments
  // leave pxlib with its default memory functions.
  explicit PxDoc(ErrorLog* log) : doc_(PX_new3(RecordPxlibError, nullptr, nullptr, nullptr, log)) {
    if (doc_ == nullptr) throw std::runtime_error("pxlib: PX_new3 failed");
  }
  // The document goes first because pxlib may still write to the FILE while it is freed. The null
  // tests cover a file that was never opened and a PxDoc already finished.
  ~PxDoc() {
    if (doc_ != nullptr) PX_delete(doc_);
    if (fp_ != nullptr) std::fclose(fp_);
  }
  // A copy would free the same document and close the same FILE twice.
  PxDoc(const PxDoc&) = delete;
  PxDoc& operator=(const PxDoc&) = delete;

  pxdoc_t* get() const { return doc_; }

  // For one call per object, since a second would overwrite fp_ without closing the first FILE. On
  // failure fp_ stays null and the destructor has nothing to close.
  void Open(const std::filesystem::path& path, const char* mode) {
    fp_ = std::fopen(path.c_str(), mode);
    if (fp_ == nullptr) {
      throw std::runtime_error("pxlib peer: cannot open " + path.string() + ": " +
                               std::strerror(errno));
    }
  }
  FILE* file() const { return fp_; }

  // Frees the document (pxlib writes back what it still caches) and closes
  // the file; returns false when the close reports a write error.
  bool Finish() {
    // Needs a successful Open before it. Both pointers are cleared so that the destructor doesn't
    // release them again, and get() returns null from here on.
    PX_delete(doc_);
    doc_ = nullptr;
    // Buffered data may reach the disk only now, so a full disk can first show up in this result.
    const int rc = std::fclose(fp_);
    fp_ = nullptr;
    return rc == 0;
  }

  // Memory handed out by pxlib goes back through pxlib.
  void Free(void* p) const {
    // Goes through the document's own free function, so it must be called before Finish.
    if (p != nullptr) doc_->free(doc_, p);
  }

 private:
  pxdoc_t* doc_;
  FILE* fp_ = nullptr;
};

// --- reading -----------------------------------------------------------------

bool AllZero(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Turns one field of a record into its canonical string; p must point to width readable bytes.
// Types that aren't compared are sorted out first, then blanks, so the switch sees non-blank
// values.
std::string DecodeValue(const PxDoc& doc, char type, unsigned char* p, int width) {
  char* const data = reinterpret_cast<char*>(p);
  if (IsBlob(type)) return kPeerSkip;
  // For BCD only blankness is compared: a clear 0x40 bit in the first byte means blank, and other
  // values are skipped.
  if (type == '#') return (p[0] & 0x40) == 0 ? kPeerNull : kPeerSkip;
  // An alpha field is blank when its first byte is zero, whatever follows. Other types need zeros
  // throughout; a short 0 is stored as 80 00 and so isn't taken for a blank.
  if (type == 'A' ? p[0] == 0 : AllZero(p, width)) return kPeerNull;

  switch (type) {
    case 'A': {
      char* v = nullptr;
      const int rc = PX_get_data_alpha(doc.get(), data, width, &v);
      if (rc <= 0 || v == nullptr) return kPeerNull;
      // Text shorter than the field ends at a NUL, while text that fills it has none, so the
      // search stops at width. The copy is made before pxlib's buffer is freed.
      std::string s(v, strnlen(v, static_cast<size_t>(width)));
      doc.Free(v);
      return s;
    }
    case 'Y': {
      char* v = nullptr;
      const int rc = PX_get_data_bytes(doc.get(), data, width, &v);
      if (rc > 0 && v != nullptr) {
        // Takes the full width, unlike alpha, because zero bytes belong to the value.
        std::string s(v, static_cast<size_t>(width));
        doc.Free(v);
        return HexBytes(s);
      }
      // pxlib calls every value with a zero first byte blank; the bytes are
      // the value all the same.
      return HexBytes(std::string(data, static_cast<size_t>(width)));
    }
    case 'S': {
      short v = 0;
      // A result of zero or less covers blanks as well as failures, so both read as null here and
      // in the numeric cases below.
      if (PX_get_data_short(doc.get(), data, width, &v) <= 0) return kPeerNull;
      return std::to_string(v);
    }
    case 'I':
    case '+':
    case 'D':
    case 'T': {
      // Dates and times stay the stored integers, without conversion to a calendar form, as
      // Canonical does for our engine.
      long v = 0;
      if (PX_get_data_long(doc.get(), data, width, &v) <= 0) return kPeerNull;
      return std::to_string(v);
    }
    case 'N':
    case '$':
    case '@': {
      double v = 0;
      if (PX_get_data_double(doc.get(), data, width, &v) <= 0) return kPeerNull;
      return FormatDouble(v);
    }
    case 'L': {
      char v = 0;
      if (PX_get_data_byte(doc.get(), data, width, &v) <= 0) return kPeerNull;
      if (v == 1) return "true";
      if (v == 0) return "false";
      // An odd byte is shown in hex instead of being counted as true, so it stays visible in a
      // comparison.
      return "?" + HexBytes(std::string(data, 1));
    }
    default:
      return kPeerSkip;
  }
}

// --- writing -----------------------------------------------------------------

[[noreturn]] void BadValue(const PeerField& f, const std::string& value, const char* why) {
  // Throws invalid_argument for the caller's bad input; trouble with pxlib or the file is a
  // runtime_error. As it never returns, callers go on without an else.
  throw std::invalid_argument("PxlibWrite: field '" + f.name + "' (" + std::string(1, f.type) +
                              "): value '" + value + "' " + why);
}

long long ParseInteger(const PeerField& f, const std::string& s, long long lo, long long hi) {
  long long v = 0;
  const char* end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, v);
  // The entire string must be consumed: "12x", " 12" and "+5" are all refused. A number too large
  // for long long also ends here, not at the range test.
  if (s.empty() || r.ec != std::errc() || r.ptr != end) BadValue(f, s, "is not an integer");
  if (v < lo || v > hi) BadValue(f, s, "is out of range (the lowest value would read as blank)");
  return v;
}

double ParseDouble(const PeerField& f, const std::string& s) {
  double v = 0;
  const char* end = s.data() + s.size();
  // from_chars ignores the C locale, so the decimal point is a dot everywhere, matching
  // FormatDouble.
  const auto r = std::from_chars(s.data(), end, v);
  if (s.empty() || r.ec != std::errc() || r.ptr != end) BadValue(f, s, "is not a number");
  return v;
}

// Accepts both letter cases, though HexBytes writes lower case; -1 marks anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one value into its place in the record buffer, without touching a file. out must point to
// width zeroed bytes, because a null value is expressed by leaving them alone.
void EncodeValue(PxDoc& doc, const PeerField& f, int width, const std::string& value, char* out) {
  if (value == kPeerNull) return;  // the record buffer is zeroed: blank
  switch (f.type) {
    case 'A': {
      // The text is passed as a C string, so "ab", NUL, "c" would be stored as just "ab".
      if (value.find('\0') != std::string::npos) BadValue(f, value, "contains a NUL byte");
      // A text exactly as long as the field is allowed: DecodeValue needs no terminator.
      if (value.size() > static_cast<size_t>(width)) BadValue(f, value, "is longer than the field");
      PX_put_data_alpha(doc.get(), out, width, const_cast<char*>(value.c_str()));
      break;
    }
    case 'S':
      // The range leaves out -32768: with its sign bit flipped it would be stored as 00 00, the
      // pattern of a blank. The 4-byte types below leave out their lowest value for the same
      // reason.
      PX_put_data_short(doc.get(), out, 2,
                        static_cast<short>(ParseInteger(f, value, -32767, 32767)));
      break;
    case 'I':
    case '+':
    case 'D':
    case 'T':
      PX_put_data_long(doc.get(), out, 4,
                       static_cast<int>(ParseInteger(f, value, -2147483647LL, 2147483647LL)));
      break;
    case 'N':
    case '$':
    case '@':
      PX_put_data_double(doc.get(), out, 8, ParseDouble(f, value));
      break;
    case 'L':
      if (value != "true" && value != "false") BadValue(f, value, "is neither true nor false");
      PX_put_data_byte(doc.get(), out, 1, value == "true" ? 1 : 0);
      break;
    case 'Y': {
      // Checked before the loop so that value[2 * i + 1] stays inside the string. For a width of
      // 3, "0a1bff" gives the bytes 0A 1B FF.
      if (value.size() != 2 * static_cast<size_t>(width))
        BadValue(f, value, "does not have two hex digits for every byte of the field");
      std::string bytes(static_cast<size_t>(width), '\0');
      for (int i = 0; i < width; ++i) {
        const int hi = HexDigit(value[2 * i]);
        const int lo = HexDigit(value[2 * i + 1]);
        if (hi < 0 || lo < 0) BadValue(f, value, "is not hex");
        bytes[i] = static_cast<char>(hi * 16 + lo);
      }
      PX_put_data_bytes(doc.get(), out, width, bytes.data());
      break;
    }
    default:
      BadValue(f, value, "cannot be written");
  }
}

}  // namespace

// Seventeen significant digits tell any two different finite doubles apart: 0.1 gives
// 0.10000000000000001. The longest result is far below 64 characters, so the conversion can't run
// out of room.
std::string FormatDouble(double v) {
  char buf[64];
  // to_chars with general format and a precision is printf's %.17g, without
  // depending on the C locale's decimal point.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

// Two lower-case digits per byte, so 0A FF gives "0aff" and an empty input an empty string. The
// unsigned loop variable keeps the index into kDigits from going negative.
std::string HexBytes(const std::string& raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    s += kDigits[c >> 4];
    s += kDigits[c & 0x0F];
  }
  return s;
}

namespace {

// Opens `db` read-only in `doc` and lets pxlib read its header.
void OpenForReading(PxDoc& doc, const std::filesystem::path& db, const ErrorLog& log) {
  doc.Open(db, "rb");
  // pxlib does not check its header reads: on a file shorter than the header
  // it would go on with uninitialised bytes.
  {
    unsigned char head[4] = {};
    const size_t got = std::fread(head, 1, sizeof head, doc.file());
    // The header size is little-endian in bytes 2 and 3: 00 08 gives 2048, and a file of 1000
    // bytes is then refused.
    const long header_size = head[2] | head[3] << 8;
    // The tests run in order: seek to the end, measure, go back to the start for pxlib. The
    // minimum of 0x78 catches a header whose own size field is too small, such as 0.
    if (got < sizeof head || std::fseek(doc.file(), 0, SEEK_END) != 0 ||
        std::ftell(doc.file()) < std::max(header_size, 0x78L) ||
        std::fseek(doc.file(), 0, SEEK_SET) != 0) {
      throw std::runtime_error("pxlib peer: " + db.string() + " is shorter than its header");
    }
  }
  if (PX_open_fp(doc.get(), doc.file()) < 0)
    throw std::runtime_error(Describe("pxlib cannot open", db, log));
}

}  // namespace

// Copies the values out of pxlib's header, the table name included, because that header is freed
// with the document on return.
PeerHeader PxlibReadHeader(const std::filesystem::path& db) {
  ErrorLog log;
  PxDoc doc(&log);
  OpenForReading(doc, db, log);
  const pxhead_t* h = doc.get()->px_head;
  if (h == nullptr) throw std::runtime_error(Describe("pxlib reads no header from", db, log));
  PeerHeader out;
  // The cast keeps a byte from 0x80 up positive: 0xB7 is 183, not -73.
  out.fileType = static_cast<unsigned char>(h->px_filetype);
  out.recordSize = h->px_recordsize;
  out.headerSize = h->px_headersize;
  // The header counts block size in units of 1024 bytes, so 2 becomes 2048.
  out.blockSize = h->px_maxtablesize * 1024;
  out.fileVersion = h->px_fileversion;
  out.numRecords = h->px_numrecords;
  out.numFields = h->px_numfields;
  out.primaryKeyFields = h->px_primarykeyfields;
  out.fileBlocks = h->px_fileblocks;
  out.firstBlock = h->px_firstblock;
  out.lastBlock = h->px_lastblock;
  out.codepage = h->px_doscodepage;
  out.sortOrder = static_cast<unsigned char>(h->px_sortorder);
  out.autoInc = h->px_autoinc;
  out.writeProtected = h->px_writeprotected;
  if (h->px_tablename != nullptr) out.tableName = h->px_tablename;
  return out;
}

// Reads the field list, then the records by number from 0. A table without records gives an empty
// list, but an unknown type or an unreadable record throws, so no partial table is returned.
PeerTable PxlibRead(const std::filesystem::path& db) {
  ErrorLog log;
  PxDoc doc(&log);
  OpenForReading(doc, db, log);

  const int num_fields = PX_get_num_fields(doc.get());
  const int num_records = PX_get_num_records(doc.get());
  const int record_size = PX_get_recordsize(doc.get());
  const pxfield_t* pf = PX_get_fields(doc.get());
  if (num_fields <= 0 || num_records < 0 || record_size <= 0 || pf == nullptr)
    throw std::runtime_error(Describe("pxlib reads no usable header from", db, log));

  PeerTable table;
  std::vector<int> widths;
  int total = 0;
  for (int i = 0; i < num_fields; ++i) {
    const int code = static_cast<unsigned char>(pf[i].px_ftype);
    const TypeInfo* t = TypeByCode(code);
    if (t == nullptr) {
      throw std::runtime_error(Describe("unknown field type code " + std::to_string(code) + " in",
                                        db, log));
    }
    PeerField f;
    f.name = pf[i].px_fname != nullptr ? pf[i].px_fname : "";
    f.type = t->letter;
    // The size reported for BCD comes from px_fdc, while the bytes it takes in the record are
    // still px_flen; that is why widths is kept apart from the field sizes.
    f.size = t->code == pxfBCD ? pf[i].px_fdc : pf[i].px_flen;
    table.fields.push_back(f);
    widths.push_back(pf[i].px_flen);
    if (pf[i].px_flen <= 0) throw std::runtime_error(Describe("field of width 0 in", db, log));
    total += pf[i].px_flen;
  }
  // Keeps the field pointers inside the record buffer: widths of 10, 4 and 8 need 22 bytes, so a
  // record size of 20 is refused.
  if (total > record_size)
    throw std::runtime_error(Describe("fields wider than the record size in", db, log));

  std::vector<unsigned char> rec(static_cast<size_t>(record_size));
  for (int r = 0; r < num_records; ++r) {
    // A short read at the end of a cut-off file leaves the rest as zeros.
    std::fill(rec.begin(), rec.end(), 0);
    if (PX_get_record(doc.get(), r, reinterpret_cast<char*>(rec.data())) == nullptr) {
      throw std::runtime_error(
          Describe("pxlib cannot read record " + std::to_string(r) + " of", db, log));
    }
    std::vector<std::string> values;
    values.reserve(table.fields.size());
    // Fields lie one after another without gaps: widths of 10, 4 and 8 start at 0, 10 and 14.
    int offset = 0;
    for (size_t i = 0; i < table.fields.size(); ++i) {
      values.push_back(DecodeValue(doc, table.fields[i].type, rec.data() + offset, widths[i]));
      offset += widths[i];
    }
    table.records.push_back(std::move(values));
  }
  return table;
}

// Creates db, replacing an existing file, and appends rows in the given order. Input is checked
// before the file is opened; a pxlib failure after that point leaves an incomplete file behind.
void PxlibWrite(const std::filesystem::path& db, const std::vector<PeerField>& fields,
                const std::vector<std::vector<std::string>>& rows) {
  if (fields.empty()) throw std::invalid_argument("PxlibWrite: a table needs at least one field");

  std::vector<int> widths;
  int record_size = 0;
  for (const auto& f : fields) {
    const TypeInfo* t = TypeByLetter(f.type);
    if (t == nullptr || IsBlob(f.type) || f.type == '#')
      throw std::invalid_argument("PxlibWrite: field type '" + std::string(1, f.type) +
                                  "' is not supported");
    if (f.name.find('\0') != std::string::npos)
      throw std::invalid_argument("PxlibWrite: field name contains a NUL byte");
    int width = t->width;
    // Types without a fixed width take it from f.size. For the others the size may be 0 or the
    // true width: 'I' accepts 0 and 4, but not 5.
    if (width == 0) {
      if (f.size < 1 || f.size > 255)
        throw std::invalid_argument("PxlibWrite: field '" + f.name + "' needs a size of 1-255");
      width = f.size;
    } else if (f.size != 0 && f.size != width) {
      throw std::invalid_argument("PxlibWrite: field '" + f.name + "' of type " +
                                  std::string(1, f.type) + " has width " + std::to_string(width));
    }
    widths.push_back(width);
    record_size += width;
  }

  ErrorLog log;
  // Created this early because the PX_put_data functions need a document; no file is attached to
  // it yet.
  PxDoc doc(&log);

  // Encode every row before the file is touched, so bad input leaves nothing.
  std::vector<std::vector<char>> records;
  for (size_t r = 0; r < rows.size(); ++r) {
    // Must come before the encoding loop, which indexes the row by field number.
    if (rows[r].size() != fields.size()) {
      throw std::invalid_argument("PxlibWrite: row " + std::to_string(r) + " has " +
                                  std::to_string(rows[r].size()) + " values for " +
                                  std::to_string(fields.size()) + " fields");
    }
    std::vector<char> rec(static_cast<size_t>(record_size), 0);
    int offset = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      EncodeValue(doc, fields[i], widths[i], rows[r][i], rec.data() + offset);
      offset += widths[i];
    }
    records.push_back(std::move(rec));
  }

  const std::string table_name = db.filename().string();
  if (table_name.size() > 260) throw std::invalid_argument("PxlibWrite: file name too long");

  // pxlib keeps the field array and frees it (and the names) itself, so both
  // come from its allocator.
  pxdoc_t* px = doc.get();
  // Until PX_create_fp takes the array over, this function has to free it and its names on each
  // way out.
  auto* pxf = static_cast<pxfield_t*>(
      px->malloc(px, fields.size() * sizeof(pxfield_t), "kwt peer: field array"));
  if (pxf == nullptr) throw std::runtime_error("pxlib: out of memory");
  for (size_t i = 0; i < fields.size(); ++i) {
    pxf[i].px_fname = PX_strdup(px, fields[i].name.c_str());
    // TypeByLetter can't return null here, since the first loop refused unknown letters.
    pxf[i].px_ftype = static_cast<char>(TypeByLetter(fields[i].type)->code);
    pxf[i].px_flen = widths[i];
    pxf[i].px_fdc = 0;
  }

  try {
    // "wb+" empties an existing file, so nothing that depends on the caller's rows may fail after
    // this.
    doc.Open(db, "wb+");
  } catch (...) {
    for (size_t i = 0; i < fields.size(); ++i) doc.Free(pxf[i].px_fname);
    doc.Free(pxf);
    throw;
  }
  // Creates a table of the kind without a primary index.
  if (PX_create_fp(px, pxf, static_cast<int>(fields.size()), doc.file(),
                   pxfFileTypNonIndexDB) < 0) {
    // px_head shows who owns the field array after a failure. Once it is set the destructor frees
    // the array through PX_delete, and freeing it here too would be a double free.
    if (px->px_head == nullptr) {  // not yet owned by the document
      for (size_t i = 0; i < fields.size(); ++i) doc.Free(pxf[i].px_fname);
      doc.Free(pxf);
    }
    throw std::runtime_error(Describe("pxlib cannot create", db, log));
  }
  if (PX_set_tablename(px, table_name.c_str()) < 0)
    throw std::runtime_error(Describe("pxlib cannot set the table name of", db, log));
  // Without rows the loop is skipped and the file holds a table with no records.
  for (auto& rec : records) {
    if (PX_put_record(px, rec.data()) < 0)
      throw std::runtime_error(Describe("pxlib cannot append a record to", db, log));
  }
  // Comes before the test of had_error because pxlib writes its cached data while the document is
  // freed and may report errors then. px must not be used after this call.
  if (!doc.Finish()) throw std::runtime_error(Describe("error while closing", db, log));
  // Catches errors that pxlib reported through the callback alone, without a failing return value.
  if (log.had_error) throw std::runtime_error(Describe("pxlib reported errors writing", db, log));
}

}  // namespace kwt::test
