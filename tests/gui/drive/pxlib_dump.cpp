// The records of a Paradox table as pxlib reads them, for the drive scripts:
// "records N" (the header's count), "fields" and the field names, then one
// line per record in table order, its values in the canonical forms of
// tests/interop/pxlib_peer.h separated by tabs. Bytes below 0x20, above
// 0x7E and the backslash are written as \xHH.
//
//   g++ -std=c++20 -I REPO tests/gui/drive/pxlib_dump.cpp tests/interop/pxlib_peer.cpp -lpx -o pxlib_dump
//   pxlib_dump TABLE.DB
#include <cstdio>
#include <exception>
#include <string>

#include "tests/interop/pxlib_peer.h"

namespace {

std::string Escaped(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pxlib_dump TABLE.DB\n");
    return 2;
  }
  try {
    const kwt::test::PeerHeader header = kwt::test::PxlibReadHeader(argv[1]);
    const kwt::test::PeerTable table = kwt::test::PxlibRead(argv[1]);
    std::printf("records %ld\n", header.numRecords);
    std::string names = "fields";
    for (const auto& f : table.fields) names += "\t" + Escaped(f.name);
    std::printf("%s\n", names.c_str());
    for (const auto& record : table.records) {
      std::string line;
      for (size_t i = 0; i < record.size(); ++i) line += (i ? "\t" : "") + Escaped(record[i]);
      std::printf("%s\n", line.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxlib: %s\n", e.what());
    return 1;
  }
  return 0;
}
