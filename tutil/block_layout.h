// Where the blocks of a .DB lie: behind a header of how many bytes, and how
// large each is. A header whose size or block-size byte is noise still
// decodes, and reading the blocks where it says would find garbage (or
// half of the records, each block read as the first half of a larger one).
// The blocks themselves tell: the data blocks of a table are linked both
// ways (each block's next names a block whose previous names it), and at
// the true layout nearly every block that holds anything is so linked.
#pragma once

#include <cstdint>

#include "engine/io/file_io.h"

namespace kwt::tutil {

struct BlockLayout {
  uint32_t headerSize = 0;
  uint32_t blockSize = 0;
  bool operator==(const BlockLayout&) const = default;
};

// The layout of the .DB `f` (`size` bytes) for records of `recordSize`
// bytes, blocks encrypted with `key` (0: plain): `stored` when its blocks
// link up there, else the header size (a multiple of 2048, or `stored`'s)
// and block size under which most blocks do; `stored` when no layout does
// better. With `alignedHeader` (tables of level 4 and later, whose header
// size is a multiple of 2048) a stored header size that is none is noise;
// without it (level 3, whose header ends where its contents end) the sizes
// around `contentSize`, the bytes the header's contents take, are tried.
BlockLayout FindBlockLayout(const File& f, uint64_t size, int recordSize, BlockLayout stored, uint32_t key,
                            bool alignedHeader, uint32_t contentSize);

}  // namespace kwt::tutil
