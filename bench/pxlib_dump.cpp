// The reference for kwt-cli dump: a table read with pxlib, a third-party
// Paradox library, and written as CSV on stdout, as a dump program built on
// it does (one pass over the records, each field formatted with printf).
// Alpha, the integer types, numbers, dates, times and logicals; other
// fields are left empty.
//
//   kwt_pxlib_dump TABLE.DB > table.csv
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Returns 2 for wrong arguments and 1 when the table cannot be opened or a record cannot be read;
// in the latter case the rows before it have already been printed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kwt_pxlib_dump TABLE.DB\n");
    return 2;
  }
  pxdoc_t* doc = PX_new();
  if (!doc || PX_open_file(doc, argv[1]) < 0) {
    std::fprintf(stderr, "pxlib cannot open %s\n", argv[1]);
    return 1;
  }
  const int records = PX_get_num_records(doc);
  const int nf = PX_get_num_fields(doc);
  const pxfield_t* fields = PX_get_fields(doc);
  // The buffer is static because stdout still uses it when it is flushed after main returns.
  // setvbuf has to come before the first output.
  static char out[1 << 16];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  for (int i = 0; i < nf; ++i) std::printf("%s%s", i ? "," : "", fields[i].px_fname);
  std::printf("\r\n");
  char* rec = static_cast<char*>(std::malloc(size_t(PX_get_recordsize(doc))));
  for (int r = 0; r < records; ++r) {
    if (!PX_get_record(doc, r, rec)) {
      std::fprintf(stderr, "pxlib cannot read record %d\n", r);
      return 1;
    }
    // `p` walks through the record, in which the fields lie back to back, each px_flen bytes long.
    char* p = rec;
    for (int i = 0; i < nf; ++i) {
      if (i) std::putchar(',');
      const int len = fields[i].px_flen;
      switch (fields[i].px_ftype) {
        case pxfAlpha: {
          char* s = nullptr;
          // The getters return a positive value only when there is data, so a null field leaves
          // its column empty.
          if (PX_get_data_alpha(doc, p, len, &s) > 0 && s) {
            // Only text with a comma, quote or line break is quoted, and inner quotes are doubled:
            // a"b becomes "a""b".
            const bool quote = std::strpbrk(s, ",\"\r\n") != nullptr;
            if (quote) std::putchar('"');
            for (const char* c = s; *c; ++c) {
              if (*c == '"') std::putchar('"');
              std::putchar(*c);
            }
            if (quote) std::putchar('"');
            // pxlib allocated the string, so it is released with the document's own free function.
            doc->free(doc, s);
          }
          break;
        }
        case pxfShort: {
          short v = 0;
          if (PX_get_data_short(doc, p, len, &v) > 0) std::printf("%d", v);
          break;
        }
        case pxfLong:
        case pxfAutoInc: {
          long v = 0;
          if (PX_get_data_long(doc, p, len, &v) > 0) std::printf("%ld", v);
          break;
        }
        case pxfDate: {
          long v = 0;
          if (PX_get_data_long(doc, p, len, &v) > 0) {
            int y, m, d;
            // The offset turns the stored day number into a serial day number: day 1 becomes
            // 1721426, which is 0001-01-01.
            PX_SdnToGregorian(v + 1721425, &y, &m, &d);
            std::printf("%04d-%02d-%02d", y, m, d);
          }
          break;
        }
        case pxfTime: {
          long v = 0;
          // The value is in milliseconds since midnight: 45296000 gives 12, 754 % 60 = 34 and
          // 45296 % 60 = 56, so 12:34:56. Fractions of a second are dropped.
          if (PX_get_data_long(doc, p, len, &v) > 0)
            std::printf("%02ld:%02ld:%02ld", v / 3600000, v / 60000 % 60, v / 1000 % 60);
          break;
        }
        case pxfNumber:
        case pxfCurrency: {
          double v = 0;
          if (PX_get_data_double(doc, p, len, &v) > 0) std::printf("%g", v);
          break;
        }
        case pxfLogical: {
          char v = 0;
          if (PX_get_data_byte(doc, p, len, &v) > 0) std::printf("%s", v ? "true" : "false");
          break;
        }
        // Other types print nothing, but their comma is already out, so the columns stay aligned
        // with the header.
        default: break;
      }
      // This stands outside the switch because null and unsupported fields take up their bytes
      // too.
      p += len;
    }
    std::printf("\r\n");
  }
  std::free(rec);
  PX_close(doc);
  PX_delete(doc);
  return 0;
}
