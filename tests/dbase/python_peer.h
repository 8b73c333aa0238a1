// Debian's Python dBase readers as test peers, run as child processes:
// python3-dbfread (reads dBase III/IV and FoxPro tables) and python3-dbf
// (reads and writes dBase III tables). Each value comes back in one
// canonical text form that the tests build from our values too.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kwt::test {

constexpr char kPython[] = "/usr/bin/python3";

// Runs `script` with `args`; its stdout, or nothing when it failed.
inline std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = std::string(kPython) + " -c '" + script + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

inline bool HasPythonModule(const std::string& module) {
  return RunPython("import " + module, {}).has_value();
}

// The canonical form of a value (Python side): None "~", bool T/F, numbers
// "%.15g", dates ISO, text as is, bytes as hex; fields joined by 0x1F,
// records by newline, text hex-encoded as UTF-8 to survive any byte.
constexpr char kCanon[] = R"PY(
import sys, datetime, decimal
def canon(v):
    if v is None: return "~"
    if isinstance(v, bool): return "T" if v else "F"
    if isinstance(v, (int, float, decimal.Decimal)): return "%.15g" % float(v)
    if isinstance(v, datetime.datetime): return v.isoformat()
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, (bytes, bytearray)): return "b:" + bytes(v).hex()
    return str(v)
def emit(values):
    print("\x1f".join(canon(v).encode("utf-8").hex() for v in values))
)PY";

// dbfread's records of `path` (deleted ones too, marked by a first value
// "*" or " "): one line per record, nothing when the peer failed.
inline std::optional<std::vector<std::string>> DbfreadRecords(const std::string& path, const std::string& encoding,
                                                               bool memos) {
  const std::string script = std::string(kCanon) + R"PY(
import dbfread
t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], ignore_missing_memofile=True, load=True,
                char_decode_errors="strict", recfactory=None)
memo = sys.argv[3] == "1"
keep = [memo or f.type not in "MGBP" for f in t.fields]
rows = [(" ", r) for r in t.records] + [("*", r) for r in t.deleted]
for flag, r in rows:
    emit([flag] + [v for (n, v), k in zip(r, keep) if k])
)PY";
  const auto out = RunPython(script, {path, encoding, memos ? "1" : "0"});
  if (!out) return std::nullopt;
  std::vector<std::string> lines;
  size_t s = 0;
  while (s < out->size()) {
    const size_t e = out->find('\n', s);
    lines.push_back(out->substr(s, e - s));
    s = e == std::string::npos ? out->size() : e + 1;
  }
  return lines;
}

inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

}  // namespace kwt::test
