// The tables the benchmark programs measure on, made in one place: where
// they lie, how many records they hold, and the customer tables most of the
// programs read, written once and reused by later runs.
//
// KWT_BENCH_RECORDS sets the number of records of the large tables (default
// 1000000); the tables lie in KWT_BENCH_DIR (default: the system's
// temporary folder), in a folder of their own per program and size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/paradox/table_create.h"

namespace kwt::bench {

namespace fs = std::filesystem;

// KWT_BENCH_RECORDS, or 1000000 when it is not set to a positive number.
long Records();

// The folder `name` below KWT_BENCH_DIR (else the temporary folder).
fs::path Folder(const std::string& name);

// Makes sure the folder `dir` holds what `build` writes there: unless the
// file READY in it names `mark` (bump the mark when the content changes),
// the folder is emptied, `build` runs, and READY is written last (a run cut
// short writes the tables anew).
void EnsureFolder(const fs::path& dir, const std::string& mark, const std::function<void()>& build);

// The text of the memo of record `i`: most fit the 10-byte leader, every
// tenth goes to the .MB; `lineBreak` separates its sentences.
std::string MemoText(long i, const std::string& lineBreak);

// The customer table of the engine benchmarks: Nr:I, Name:A30, Wert:N,
// Datum:D, Betrag:$ (with `aktiv` also Aktiv:L), Notiz:M10, written with the
// engine's Table. Keyed on Nr (in 4096-byte blocks: index entries carry
// block numbers up to 32767) when `keyed`. Names are "Kunde Müller Nr. <n>",
// <n> the record number, or scattered over the records when `scattered`.
struct Customers {
  bool keyed = false;
  bool scattered = false;
  bool aktiv = false;
  std::string memoBreak = " ";  // between the memo's sentences
};
void WriteCustomers(const fs::path& db, long records, const Customers& how);

// Creates the table `db` with `fields`, keyed on the first `keyFields`, in
// blocks of `blockSize` bytes (0: the engine's setting).
void CreateTable(const fs::path& db, const std::vector<NewField>& fields, int keyFields, int blockSize);

// Appends `records` records to `db` through the dataset layer: `fill` sets
// the fields of record `i` (0-based) after Append, Post stores it.
void AppendRecords(const fs::path& db, long records, const std::function<void(TTable&, long)>& fill);

// Writes the secondary index `name` over `fields` (numbers) of `db`.
void AddSecondaryIndex(const fs::path& db, const std::string& name, const std::vector<int>& fields, bool maintained);

}  // namespace kwt::bench
