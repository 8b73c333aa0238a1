/*
 * Reads the .VAL beside a table into TableRules. ReadTableRules loads and decodes the file, then
 * obtains `fieldOf`, which maps entries of the .VAL's field list to the table's fields. ReadCheck
 * fills the rules of one field, and ReadIntegrity collects the rules of the integrity section;
 * both depend on that map. An engine error on the way empties the rules and becomes the text in
 * `problem`.
 */
#include "export/val_rules.h"

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table.h"
#include "engine/paradox/val_file.h"
#include "engine/text/codepage.h"

namespace kwt::exporting {

namespace {

using namespace valfmt;

constexpr size_t kRuleSize = 0x1E0;
constexpr size_t kRuleMaster = 0xD4;
constexpr size_t kRuleFieldCount = 0x19E;
constexpr size_t kRuleChildFields = 0x1A0;
constexpr size_t kRuleMasterFields = 0x1C0;
// The child's list ends where the master's begins: (0x1C0 - 0x1A0) / 2 = 16 numbers. The master's
// 16 end exactly at 0x1E0.
constexpr size_t kRuleMaxFields = (kRuleMasterFields - kRuleChildFields) / 2;

// The NUL-terminated text at `p` within `n` bytes.
std::string CText(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// A value stored in a check record as it would be in a record; text in UTF-8.
Value StoredValue(const FieldDesc& field, const uint8_t* p, const Codepage& cp) {
  // `p` points at the value itself, not at the start of a record, so the copy's offset must be 0.
  FieldDesc at = field;
  at.offset = 0;
  Value v = DecodeField(at, p);
  if (v.kind == Value::Kind::Text) v.s = cp.ToUtf8(v.s);
  return v;
}

// The hints only tell whether a part is present, not where. The parts follow the fixed portion
// without gaps, in the order lookup, minimum, maximum, default. With a width of 8 and only maximum
// and default present, these lie at kCheckFixedSize and kCheckFixedSize + 8.
void ReadCheck(const ValCheck& c, const FieldDesc& field, const Codepage& cp, FieldRules& r) {
  const Bytes& raw = c.raw;
  const auto present = [&](int hint) { return getLE32(raw.data() + hint) != 0; };
  r.required = c.required && field.type != PxType::AutoInc;
  size_t pos = size_t(kCheckFixedSize);
  if (present(kCheckLookupHint)) {
    if (pos + size_t(kLookupSize) <= raw.size()) r.lookupTable = CText(raw.data() + pos, 26);
    pos += size_t(kLookupSize);
  }
  const size_t width = size_t(FieldWidth(field.type, field.size));
  std::optional<Value>* parts[] = {&r.minimum, &r.maximum, &r.defaultValue};
  const int hints[] = {kCheckMinimumHint, kCheckMaximumHint, kCheckDefaultHint};
  for (int i = 0; i < 3; ++i) {
    if (!present(hints[i])) continue;
    // Parts already read are kept when a later one does not fit.
    if (IsBlobType(field.type) || pos + width > raw.size()) return;
    Value v = StoredValue(field, raw.data() + pos, cp);
    if (!v.IsNull()) *parts[i] = std::move(v);
    // A blank value is not stored but still takes up its width, so the position advances either
    // way.
    pos += width;
  }
}

// The rules in which the table is the child.
std::vector<IntegrityRule> ReadIntegrity(const Bytes& section, const std::vector<int>& fieldOf, const Codepage& cp) {
  std::vector<IntegrityRule> rules;
  if (section.size() < 2) return rules;
  const size_t n = getLE16(section.data());
  // The count is trusted only as far as whole entries fit: a section of 582 bytes claiming 3 rules
  // yields one, since the second would end at 962.
  for (size_t k = 0; k < n && 2 + (k + 1) * kRuleSize <= section.size(); ++k) {
    const uint8_t* e = section.data() + 2 + k * kRuleSize;
    IntegrityRule r;
    r.name = cp.ToUtf8(CText(e, kRuleMaster));
    r.masterTable = CText(e + kRuleMaster, 80);
    const size_t count = getLE16(e + kRuleFieldCount);
    if (count == 0 || count > kRuleMaxFields || r.masterTable.empty()) continue;
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
      const int child = getLE16(e + kRuleChildFields + 2 * i);
      const int master = getLE16(e + kRuleMasterFields + 2 * i);
      if (child < 1 || size_t(child) > fieldOf.size() || master < 1) {
        ok = false;
        break;
      }
      // The child's number goes through the map (3 becomes fieldOf[2]), while the master's is
      // already a field position and only loses 1.
      r.fields.push_back(fieldOf[size_t(child - 1)]);
      r.masterFields.push_back(master - 1);
    }
    if (ok) rules.push_back(std::move(r));
  }
  return rules;
}

}  // namespace

TableRules ReadTableRules(const Table& t) {
  TableRules rules;
  const TableHeader& h = t.Header();
  // Sized before the first return, so that callers find one entry per field even without a .VAL.
  rules.fields.resize(h.fields.size());
  const std::string path = CompanionPath(t.Path(), "VAL");
  if (!FileExists(path)) return rules;
  try {
    File f(path, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    if (size > kMaxFileSize) RaiseEngine(dbierr::kCorruptVal, path);
    Bytes data(size_t(size), 0);
    f.ReadExact(0, data);
    const ValFile v = DecodeValFile(data, h.fields, path);
    std::string why;
    const std::vector<int> fieldOf = FieldsOfEntries(v, h, why);
    if (!why.empty()) {
      rules.problem = "die Gültigkeitsprüfungen passen nicht zur Tabellenstruktur (" + why + ")";
      return rules;
    }
    const Codepage& cp = t.Cp();
    for (const ValCheck& c : v.checks) {
      const size_t k = size_t(fieldOf[size_t(c.fieldIndex)]);
      ReadCheck(c, h.fields[k], cp, rules.fields[k]);
    }
    rules.integrity = ReadIntegrity(v.integrity, fieldOf, cp);
  } catch (const EDBEngineError& e) {
    // Some fields may already be filled when the error arrives, so the rules start afresh.
    rules = TableRules{};
    rules.fields.resize(h.fields.size());
    std::string what = e.what();
    for (char& c : what)
      if (c == '\n') c = ' ';
    rules.problem = "die Gültigkeitsprüfungen sind nicht lesbar (" + what + ")";
  }
  return rules;
}

}  // namespace kwt::exporting
