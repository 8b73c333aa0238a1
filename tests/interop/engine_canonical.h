// Our engine's side of the comparisons with pxlib: a decoded value and a
// table's field list in the canonical forms of pxlib_peer.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/field_codec.h"
#include "engine/paradox/table.h"
#include "tests/interop/pxlib_peer.h"

namespace kwt::test {

// The peer's canonical string for a value our engine decoded. `raw` is the
// field's first byte in the record (only Logical needs it: any byte other
// than 0x80 reads as true, the peer names the odd ones).
inline std::string Canonical(PxType type, const Value& v, uint8_t raw) {
  if (IsBlobType(type)) return kPeerSkip;
  if (v.IsNull()) return kPeerNull;
  switch (v.kind) {
    case Value::Kind::Text: return v.s;
    case Value::Kind::Int:
    case Value::Kind::Date:
    case Value::Kind::Time: return std::to_string(v.i);
    case Value::Kind::Float:
    case Value::Kind::Timestamp: return FormatDouble(v.d);
    case Value::Kind::Bool:
      if (!v.b) return "false";
      return raw == 0x81 ? "true" : "?" + HexBytes(std::string(1, char(raw)));
    case Value::Kind::Bytes: return HexBytes(v.s);
    case Value::Kind::Bcd: return kPeerSkip;  // pxlib decodes BCD wrongly
    case Value::Kind::Null: break;
  }
  return kPeerNull;
}

inline std::vector<PeerField> FieldList(const Table& t) {
  std::vector<PeerField> out;
  for (const FieldDesc& f : t.Fields()) out.push_back({f.name, TypeLetter(f.type), f.size});
  return out;
}

}  // namespace kwt::test
