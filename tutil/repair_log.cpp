/*
 * Turns the figures and losses of a rebuild into a German text report and stores it in the repair
 * folder. RecordIdentity needs the record's bytes and code page, but its result is a plain string
 * for LoggedRecord, so RepairLogText can run later without either. WriteRepairLog builds the whole
 * text in memory before it touches the disk.
 */
#include "tutil/repair_log.h"

#include <cstdio>
#include <ctime>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/field_codec.h"
#include "engine/text/codepage.h"
#include "engine/value.h"

namespace kwt::tutil {

namespace {

constexpr size_t kMaxValueText = 60;  // longer values are cut for the log

std::string ValueText(const Value& v, const Codepage& cp) {
  char buf[64];
  switch (v.kind) {
    case Value::Kind::Null: return "(leer)";
    case Value::Kind::Int: return std::to_string(v.i);
    // Fifteen significant digits keep the noise of binary fractions out: 0.1 prints as 0.1, where
    // 17 digits would give 0.10000000000000001.
    case Value::Kind::Float: std::snprintf(buf, sizeof buf, "%.15g", v.d); return buf;
    case Value::Kind::Bool: return v.b ? "wahr" : "falsch";
    case Value::Kind::Text: {
      std::string t = cp.ToUtf8(v.s);
      if (t.size() > kMaxValueText) t = t.substr(0, kMaxValueText) + "…";
      return "\"" + t + "\"";
    }
    case Value::Kind::Date: {
      int y;
      unsigned m, d;
      CivilFromDayNumber(v.i, y, m, d);
      std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", d, m, y);
      return buf;
    }
    case Value::Kind::Time:
      // v.i counts milliseconds from midnight, and what is left below a second is dropped:
      // 45296789 gives 12:34:56.
      std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(v.i / 3'600'000),
                    static_cast<long long>(v.i / 60'000 % 60), static_cast<long long>(v.i / 1000 % 60));
      return buf;
    case Value::Kind::Timestamp: std::snprintf(buf, sizeof buf, "%.0f ms", v.d); return buf;
    case Value::Kind::Bcd: return v.s;
    case Value::Kind::Bytes: return std::to_string(v.s.size()) + " Bytes";
  }
  return {};
}

std::string Now() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &local);
  return stamp;
}

}  // namespace

std::string RecordIdentity(const TableHeader& h, const uint8_t* rec, const Codepage& cp) {
  // The key is the leading fields, so primaryKeyFields must not exceed the number of fields.
  // Without a key the first field stands in; with no fields at all the identity is empty, and
  // RepairLogText then leaves out the brackets too.
  const size_t n = h.primaryKeyFields > 0 ? size_t(h.primaryKeyFields) : std::min<size_t>(1, h.fields.size());
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const FieldDesc& f = h.fields[i];
    std::string value;
    // Errors are caught field by field, so one unreadable value costs only its own text and the
    // other key fields still identify the record.
    try {
      value = IsBlobType(f.type) ? "(BLOB)" : ValueText(DecodeField(f, rec), cp);
    } catch (const EDBEngineError&) {
      value = "(nicht lesbar)";
    }
    std::string name;
    try {
      name = cp.ToUtf8(f.name);
    } catch (const EDBEngineError&) {
      name = "Feld " + std::to_string(i + 1);
    }
    out += (out.empty() ? "" : ", ") + name + " = " + value;
  }
  return out;
}

std::string RepairLogText(const RepairLogData& d) {
  std::string t = "Reparatur von " + d.table + " am " + Now() + "\n\n";
  t += "Gefundene Datensätze: " + std::to_string(d.found) + " (" + std::to_string(d.fromChain) +
       " aus der Blockkette, " + std::to_string(d.outsideChain) + " aus Blöcken außerhalb der Kette)\n";
  t += "In der reparierten Tabelle: " + std::to_string(d.kept) + "\n";
  t += "In KEYVIOL.DB (Schlüssel doppelt): " + std::to_string(d.keyViolations) + "\n";
  t += "In PROBLEM.DB (Werte nicht lesbar): " + std::to_string(d.problems) + "\n";
  t += "Verlorene BLOBs: " + std::to_string(d.blobsLost);
  if (d.recordsWithLostBlobs > 0)
    t += " (in " + std::to_string(d.recordsWithLostBlobs) + (d.recordsWithLostBlobs == 1 ? " Datensatz)" : " Datensätzen)");
  t += "\n";
  if (!d.blobFile.empty()) t += d.blobFile + "\n";
  if (!d.records.empty()) {
    t += "\nDatensätze, die etwas verloren haben (das Feld ist leer):\n";
    for (const LoggedRecord& r : d.records) {
      // The place is printed as it is and counts from 1, while FoundRecord::place counts from 0,
      // so whoever fills the entry must add one.
      t += "  Block " + std::to_string(r.block) + ", Satz " + std::to_string(r.place);
      if (!r.identity.empty()) t += " (" + r.identity + ")";
      t += " -> " + r.destination + "\n";
      for (const std::string& l : r.losses) t += "      " + l + "\n";
    }
  }
  return t;
}

void WriteRepairLog(const std::string& folder, const RepairLogData& d) {
  const std::string text = RepairLogText(d);
  // The file's name matters beyond the log: RemoveUnfinished in session.cpp takes a stamped folder
  // without it for an abandoned one and deletes it.
  TempFile f(folder + "/" + kRepairLogName);
  f.file().WriteExact(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  f.Commit(true);
}

}  // namespace kwt::tutil
