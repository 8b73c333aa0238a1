// Fuzz target: an index file (.PX, .Xnn/.Ynn, .XGn/.YGn): its header decoded
// and the lowest level of its B-tree read from the root.
#include <algorithm>

#include "engine/paradox/primary_index.h"
#include "engine/paradox/table_header.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kwt;
  const std::span<const uint8_t> bytes(data, size);
  fuzz::Guarded([&] { (void)DecodeHeader(bytes.first(std::min<size_t>(size, 0x10000)), size, "T.PX"); });
  const std::string path = fuzz::PutFile("T.PX", bytes);
  fuzz::Guarded([&] { (void)ReadIndexLeaves(path); });
  return 0;
}
