/*
 * Judges a table family on disk against its own header, memo file and indexes, and separately
 * collects the records that can still be read. Both entry points open the table read-only and pass
 * each record to RecordProblem, so a record is reported and dropped for the same reasons. The
 * check goes from the header's count over the file's tail, memo file and records to the indexes,
 * gathering findings instead of stopping at the first. The salvage goes by the file's size and so
 * also reaches records the header does not count.
 */
#include "engine/dbase/dbf_check.h"

#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/paradox/family.h"

namespace kwt::dbase {

namespace {

using Sev = DbfFinding::Severity;

// The records the file holds whole (behind the header's count too).
uint32_t PhysicalRecords(const DbfHeader& h, uint64_t size) {
  // Rounds down, so a torn record is not counted: header 100, records of 20 and a size of 155 give
  // 55 / 20 = 2. The cap comes before the cast, which would otherwise wrap.
  return size > h.headerLength ? uint32_t(std::min<uint64_t>((size - h.headerLength) / h.recordLength, UINT32_MAX)) : 0;
}

// Why record `rec` is not intact (empty: it is); `memos` gets the contents.
std::string RecordProblem(DbfTable& t, const uint8_t* rec, std::string& field,
                          std::vector<std::pair<int, std::string>>* memos) {
  const DbfHeader& h = t.Header();
  if (rec[0] != kActiveFlag && rec[0] != kDeletedFlag) {
    field.clear();
    return "Das Löschkennzeichen ist weder ' ' noch '*'.";
  }
  for (size_t i = 0; i < h.fields.size(); ++i) {
    // Set before decoding, so that a return or an exception leaves the failing field's name with
    // the caller.
    field = h.fields[i].name;
    try {
      const Value v = DecodeValue(h, int(i), rec);
      if (IsMemoType(h.fields[i].type, h.flavour) && !v.IsNull()) {
        if (!t.Memo()) return "Der Satz verweist auf ein Memo, aber die Memodatei fehlt.";
        const std::string p = t.Memo()->Problem(uint32_t(v.i));
        if (!p.empty()) return "Memo in Block " + std::to_string(v.i) + ": " + p;
        // Contents are read only on request; the check passes nullptr and stops at Problem().
        // Inside the try, a failed read becomes this record's problem too.
        if (memos) memos->emplace_back(int(i), t.ReadMemo(rec, int(i)));
      }
    } catch (const EDBEngineError& e) {
      return e.what();
    }
  }
  field.clear();
  return {};
}

}  // namespace

std::vector<DbfFinding> CheckDbfFamily(const std::string& path, const DbfOpenOptions& options) {
  std::vector<DbfFinding> out;
  NoAtimeReads noAtime;
  DbfTable t(path, OpenMode::SharedReadOnly, options);
  const DbfHeader& h = t.Header();
  const std::string db = t.Path();
  const File f(db, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  const uint32_t physical = PhysicalRecords(h, size);
  if (h.recordCount > physical)
    out.push_back({db, 0, {}, "Der Tabellenkopf nennt " + std::to_string(h.recordCount) + " Sätze, die Datei enthält nur " +
                                  std::to_string(physical) + ".", Sev::Error});
  else if (physical > h.recordCount)
    out.push_back({db, 0, {}, "Hinter den " + std::to_string(h.recordCount) + " gezählten Sätzen liegen " +
                                  std::to_string(physical - h.recordCount) + " weitere ganze Sätze.", Sev::Error});
  const uint64_t dataEnd = h.headerLength + uint64_t(t.RecordCount()) * h.recordLength;
  // With header 100, records of 20 and three of them, dataEnd is 160. A size of 161 ending in 0x1A
  // brings no finding, 162 with two markers a doubled one, and 170 with other bytes a torn record
  // 4 (10 of 20 bytes).
  if (h.recordCount <= physical) {
    uint8_t tail[2] = {};
    const size_t got = size > dataEnd ? f.ReadSome(dataEnd, tail) : 0;
    const uint64_t behind = size - dataEnd;
    if (got > 0 && tail[0] != kEofMarker && physical == h.recordCount)
      // Bytes behind the last whole record that are no end marker: a record
      // whose writing was cut short.
      out.push_back({db, physical + 1, {}, "Der letzte Satz ist unvollständig (" + std::to_string(size - dataEnd) + " von " +
                                               std::to_string(h.recordLength) + " Bytes).", Sev::Error});
    else if (got == 0 || tail[0] != kEofMarker)
      out.push_back({db, 0, {}, "Das Dateiende-Zeichen (0x1A) hinter dem letzten Satz fehlt.", Sev::Warning});
    else if (behind == 2 && tail[1] == kEofMarker)
      out.push_back({db, 0, {}, "Das Dateiende-Zeichen steht doppelt.", Sev::Warning});
    else if (behind > 1 && physical == h.recordCount)
      out.push_back({db, 0, {}, "Hinter dem Dateiende-Zeichen liegen " + std::to_string(behind - 1) + " weitere Bytes.", Sev::Warning});
  } else if ((size - h.headerLength) % h.recordLength > 1) {
    // A remainder of one byte is passed over, as it may be just the end marker.
    out.push_back({db, physical + 1, {}, "Der letzte Satz ist unvollständig.", Sev::Error});
  }
  // Reported once for the file; records that refer to a memo get their own finding below.
  if (h.HasMemoFields() && !t.Memo())
    out.push_back({t.MemoPath(), 0, {}, "Die Memodatei fehlt.", Sev::Error});
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    std::string field;
    const std::string p = RecordProblem(t, t.Record(r), field, nullptr);
    if (!p.empty()) out.push_back({db, r, field, p, Sev::Error});
  }
  const IndexSet& ix = t.Indexes();
  for (const std::string& p : ix.FileProblems()) out.push_back({ix.MdxPath(), 0, {}, p, Sev::Error});
  // Stays empty when ComputeEntries throws, and the comparison below is then skipped for all
  // indexes.
  std::vector<std::vector<KeyEntry>> computed;
  bool computable = true;
  for (const DbfIndex& i : ix.Indexes())
    if (!i.problem.empty()) {
      out.push_back({i.file, 0, {}, i.problem, Sev::Warning});
      computable = false;
    }
  try {
    computed = ix.ComputeEntries([&](const std::function<void(uint32_t, const uint8_t*)>& each) {
      for (uint32_t r = 1; r <= t.RecordCount(); ++r) each(r, t.Record(r));
    });
  } catch (const EDBEngineError&) {
    computable = false;  // damaged values are reported above
  }
  for (size_t i = 0; i < ix.Indexes().size() && !computed.empty(); ++i) {
    const DbfIndex& d = ix.Indexes()[i];
    // Already reported above with its reason.
    if (!d.problem.empty()) continue;
    // One try per index, so an unreadable one does not keep the others from being compared.
    try {
      const auto stored = ix.StoredEntries(i);
      // Equal sizes are required before the pairwise loop, which indexes both lists with k. Order
      // counts: the same entries in another sequence are a mismatch.
      bool same = stored.size() == computed[i].size();
      for (size_t k = 0; same && k < stored.size(); ++k)
        same = stored[k].recno == computed[i][k].recno && stored[k].key == computed[i][k].key;
      if (!same)
        out.push_back({d.file, 0, {}, "Der Index " + d.def.name + " stimmt nicht mit den Sätzen überein (" +
                                          std::to_string(stored.size()) + " Einträge, " + std::to_string(computed[i].size()) +
                                          " erwartet).", Sev::Error});
    } catch (const EDBEngineError& e) {
      out.push_back({d.file, 0, {}, e.what(), Sev::Error});
    }
  }
  (void)computable;
  return out;
}

Salvage SalvageDbf(const std::string& path, const DbfOpenOptions& options) {
  Salvage s;
  NoAtimeReads noAtime;
  DbfTable t(path, OpenMode::SharedReadOnly, options);
  const DbfHeader& h = t.Header();
  const File f(t.Path(), File::Mode::ReadOnly);
  const uint32_t physical = PhysicalRecords(h, f.Size());
  Bytes rec(h.recordLength);
  for (uint32_t r = 1; r <= physical; ++r) {
    // Read from the file by offset, since the loop runs to the physical count and not to the
    // header's.
    f.ReadExact(h.RecordOffset(r), rec);
    SalvagedRecord sr;
    std::string field;
    const std::string p = RecordProblem(t, rec.data(), field, &sr.memos);
    if (!p.empty()) {
      s.dropped.push_back({t.Path(), r, field, p, Sev::Error});
      // Leaves sr behind with any memos gathered before the failing field, so no half-read record
      // gets into the result.
      continue;
    }
    // The original number is kept, so dropped records leave gaps: if 2 of 3 is damaged, 1 and 3
    // remain.
    sr.recno = r;
    sr.bytes = rec;
    s.records.push_back(std::move(sr));
  }
  return s;
}

}  // namespace kwt::dbase
