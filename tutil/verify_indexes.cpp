// The verification of the indexes beside a table (.PX, secondary indexes)
// and of its .VAL.
#include "tutil/verifier.h"

namespace kwt::tutil {

namespace verify_detail {

// Goes from the file's header to its entries, and returns as soon as a failure leaves the later
// comparisons without a basis. Every finding has the severity kIndexOnly, since the index can be
// rebuilt from the table.
void Verifier::CheckPrimaryIndex() {
  const std::string pxName = fam_.px.empty() ? FilePart(CompanionPath(path_, "PX")) : FilePart(fam_.px);
  const auto add = [&](int64_t block, std::string text) {
    Add(pxName, block, 0, kPrimaryKind, vt::kIndexOnly, std::move(text));
  };
  const bool keyed = h_.primaryKeyFields > 0;
  if (!keyed) return;  // an unkeyed table ignores a .PX
  // The family search leaves px empty both for a missing file and for one it did not take as an
  // index, so the file's existence decides between the two messages.
  if (fam_.px.empty()) {
    if (FileExists(CompanionPath(path_, "PX")))
      add(0, "die Datei des Primärindex ist keine Indexdatei");
    else
      add(0, "der Primärindex (.PX) der Tabelle mit Schlüssel fehlt");
    return;
  }
  TableHeader px;
  try {
    File f(fam_.px, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
    f.ReadExact(0, head);
    px = DecodeHeader(head, size, fam_.px);
  } catch (const EDBEngineError& e) {
    add(0, "der Kopf des Primärindex ist nicht lesbar: " + Reason(e));
    return;
  }
  if (px.fileType != FileType::PrimaryIndex) {
    add(0, "die Datei ist kein Primärindex (Dateityp " + std::to_string(int(px.fileType)) + ")");
    return;
  }
  // Key fields are the first fields of the table, in the same order. Equal counts are required
  // first, which keeps the loop within the table's key fields.
  bool fits = px.numFields == h_.primaryKeyFields;
  for (int i = 0; fits && i < px.numFields; ++i)
    fits = px.fields[size_t(i)].type == h_.fields[size_t(i)].type && px.fields[size_t(i)].size == h_.fields[size_t(i)].size;
  if (!fits) {
    add(0, "die Schlüsselfelder des Primärindex passen nicht zu denen der Tabelle");
    return;
  }
  // A differing sort order or a change count of 0 does not end the check, as the entries can still
  // be compared with the blocks.
  if (px.sortOrder != h_.sortOrder)
    add(0, "der Primärindex hat die Sortierfolge " + Hex(px.sortOrder) + ", die Tabelle " + Hex(h_.sortOrder));
  if (px.indexChangeCount == 0 && h_.changeCount1 != 0)
    add(0, "der Änderungszähler des Primärindex (Offset 0x2C) ist 0: der Index gilt als ungültig");
  // Against a broken chain the index cannot be judged; the rebuild
  // follows anyway.
  if (chainDamaged_) return;
  std::vector<IndexEntry> leaves;
  try {
    leaves = ReadIndexLeaves(fam_.px);
  } catch (const EDBEngineError& e) {
    add(0, "der Primärindex ist nicht lesbar: " + Reason(e));
    return;
  }
  if (keys_)
    for (size_t i = 1; i < leaves.size(); ++i)
      if (t_->CompareRecordKeys(reinterpret_cast<const uint8_t*>(leaves[i - 1].key.data()),
                                reinterpret_cast<const uint8_t*>(leaves[i].key.data())) > 0) {
        add(0, "die Einträge des Primärindex sind bei Eintrag " + std::to_string(i + 1) + " nicht aufsteigend geordnet");
        return;
      }
  // Chain and leaves are walked side by side. Empty blocks have no entry: a chain of block 3 (10
  // records), 5 (none) and 4 (7 records) needs the entries 3/10 and 4/7. The first mismatch ends
  // the check, because one missing entry would shift all those after it.
  size_t leaf = 0;
  for (size_t i = 0; i < chain_.size(); ++i) {
    const ChainBlock& c = chain_[i];
    if (c.count == 0) continue;
    if (leaf >= leaves.size()) {
      add(c.no, "der Primärindex verweist nicht auf Datenblock " + std::to_string(c.no) + " (" +
                    Count(leaves.size(), "Verweis", "Verweise") + " für " + std::to_string(NonEmptyBlocks()) +
                    " Datenblöcke)");
      return;
    }
    // leaf is raised here, so the message below counts entries from 1.
    const IndexEntry& e = leaves[leaf++];
    const std::string where = "Verweis " + std::to_string(leaf) + " des Primärindex";
    if (e.child != c.no) {
      add(c.no, where + " zeigt auf Block " + std::to_string(e.child) + " statt auf Block " + std::to_string(c.no));
      return;
    }
    if (e.count != c.count) {
      add(c.no, where + " zählt " + std::to_string(e.count) + " Datensätze in Block " + std::to_string(c.no) +
                    ", der Block hält " + std::to_string(c.count));
      return;
    }
    // The first keys are stored per chain block, empty ones included, hence the offset by i and
    // not by leaf.
    if (std::memcmp(e.key.data(), firstKeys_.data() + i * kw_, kw_) != 0) {
      add(c.no, where + ": der Schlüssel weicht vom ersten Datensatz des Blocks " + std::to_string(c.no) + " ab");
      return;
    }
  }
  // Reached only when every filled block matched its entry, so any difference left is surplus
  // entries.
  if (leaf != leaves.size())
    add(0, "der Primärindex hat " + Count(leaves.size(), "Verweis", "Verweise") + ", die Tabelle " +
               std::to_string(leaf) + " belegte Datenblöcke");
}

// Takes the X files first, then tree files without their X file, then the files the family search
// put aside as damaged. xs counts the X files alone, because only they move the progress.
void Verifier::CheckSecondaryIndexes() {
  const std::vector<std::string>& files = fam_.secondary;
  const size_t xs = size_t(std::count_if(files.begin(), files.end(), [](const std::string& f) { return IsXFile(f); }));
  size_t done = 0;
  for (const std::string& x : files) {
    if (!IsXFile(x)) continue;
    const std::string xName = FilePart(x);
    SecondaryIndexDef def;
    bool fits = true;
    try {
      // Reads the definition against the table's fields; an error here means the index no longer
      // fits, and the comparison with the data is skipped.
      def = ReadSecondaryIndexDef(*t_, x);
    } catch (const EDBEngineError& e) {
      fits = false;
      Add(xName, 0, 0, kSecondaryKind, vt::kIndexOnly, "die Indexdatei passt nicht mehr zur Tabelle: " + Reason(e));
    }
    // Against the data only when the engine reads the chain as it is.
    if (fits && table_ && !chainDamaged_) {
      try {
        // An empty string means that index and data agree.
        std::string problem = VerifySecondaryIndexStreaming(*table_, x, false);
        if (!problem.empty()) {
          // A unique index over repeated values: the rebuild would refuse it.
          const bool data = problem.find(" ist eindeutig, aber ") != std::string::npos;
          if (!def.maintained && !data) problem = "nicht gepflegter Index veraltet: " + problem;
          Add(xName, 0, 0, kSecondaryKind, data ? vt::kDamaged : vt::kIndexOnly, std::move(problem));
        }
      } catch (const EDBEngineError& e) {
        // A sort order without a collation here cannot be compared;
        // other failures are the table's (reported above).
        if (e.Code() != dbierr::kUnknownSortOrder && e.Code() != dbierr::kNotSupported)
          Add(xName, 0, 0, kSecondaryKind, vt::kIndexOnly, "der Index lässt sich nicht prüfen: " + Reason(e));
      }
    }
    ++done;
    // Spreads 65 to 98 over the X files: three of them give 76, 87 and 98.
    Progress(65 + int(done * 33 / std::max<size_t>(xs, 1)));
  }
  for (const std::string& y : files) {
    if (IsXFile(y)) continue;
    // An X file listed as damaged counts as present too. It gets its own finding below, and its
    // tree file is not reported as lacking a definition.
    const auto isItsX = [&](const std::string& x) { return IsXFile(x) && YPathFor(x) == y; };
    const bool hasX = std::any_of(files.begin(), files.end(), isItsX) ||
                      std::any_of(fam_.damaged.begin(), fam_.damaged.end(), isItsX);
    if (!hasX)
      Add(FilePart(y), 0, 0, kSecondaryKind, vt::kIndexOnly,
          "zur Baumdatei fehlt die X-Datei mit der Definition des Index");
  }
  for (const std::string& d : fam_.damaged) {
    if (IsBlobFileName(d)) continue;  // the walk of the .MB tells about it
    Add(FilePart(d), 0, 0, kSecondaryKind, vt::kIndexOnly, "die Datei ist keine lesbare Indexdatei");
  }
}

// Looks at the file name only, so a dot in a directory name does not count. The extension matches
// in either case: "a.mb" is one, a name without a dot is not.
bool Verifier::IsBlobFileName(const std::string& path) {
  const std::string name = FilePart(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return AsciiUpper(name.substr(dot + 1)) == "MB";
}

void Verifier::CheckValFile() {
  // Only two states give findings: outdated checks count as kIndexOnly, an unreadable file as
  // kDamaged.
  const ValChecks v = ReadValChecks(path_, h_);
  const std::string valName = FilePart(CompanionPath(path_, "VAL"));
  if (v.state == ValState::OutOfDate)
    Add(valName, 0, 0, kValKind, vt::kIndexOnly, "die Gültigkeitsprüfungen sind veraltet: " + v.problem);
  else if (v.state == ValState::Damaged)
    Add(valName, 0, 0, kValKind, vt::kDamaged, "die Datei der Gültigkeitsprüfungen ist nicht lesbar: " + Reason(v.problem));
  // Stops at 99, as Finish reports the 100.
  Progress(99);
}

}  // namespace verify_detail

}  // namespace kwt::tutil
