// Encryption of password-protected Paradox tables.
//
// The header of a protected table holds a 32-bit checksum of the password
// (the key). Its low 16 bits drive a byte cipher that works on 256-byte
// chunks: a fixed permutation of the chunk's positions (the third
// substitution table) combined with an XOR of three table values that
// depend on the position and on four parameters a, b, c, d:
//
//   data and index blocks  a, b = key bytes 0, 1; c = chunk within the
//                          block; d = block number (1-based) mod 256;
//   the .MB file           the whole file from offset 0, every chunk with
//                          a, b as above, c = a + 1, d = b + 1.
//
// File headers of .DB/.PX/.Xnn/.Ynn files stay plain. Anybody can decrypt
// with the key from the header; the password only matters for honouring the
// protection, by comparing its checksum with the key (PasswordChecksum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kwt {

class File;
struct TableHeader;

namespace crypt {

constexpr size_t kChunk = 256;

struct ChunkParams {
  uint8_t a = 0, b = 0, c = 0, d = 0;
};

// One chunk, `in` and `out` kChunk bytes each and not overlapping.
void EncodeChunk(const uint8_t* in, uint8_t* out, ChunkParams p);  // plain -> stored
void DecodeChunk(const uint8_t* in, uint8_t* out, ChunkParams p);  // stored -> plain

// The checksum of a password (its bytes in the table's code page); 0 for an
// empty password, which means "not protected".
uint32_t PasswordChecksum(std::string_view password);

// A data or index block (block number `blockNo`, 1-based), in place. The
// whole chunks of `block` are transformed; a shorter rest stays as it is.
void DecodeBlock(uint32_t key, uint32_t blockNo, std::span<uint8_t> block);
void EncodeBlock(uint32_t key, uint32_t blockNo, std::span<uint8_t> block);
// The same from `in` into `out` (same size, not overlapping).
void EncodeBlockTo(uint32_t key, uint32_t blockNo, std::span<const uint8_t> in, std::span<uint8_t> out);

// Bytes of a .MB file, in place; `bytes` starts at a chunk boundary of the
// file, whole chunks are transformed.
void DecodeBlobBytes(uint32_t key, std::span<uint8_t> bytes);
void EncodeBlobBytes(uint32_t key, std::span<uint8_t> bytes);

// Encrypts the blocks of a whole file image (header of h.headerSize bytes,
// then blocks of h.BlockSize() bytes numbered from 1) in place.
void EncodeFileImage(uint32_t key, const TableHeader& h, std::span<uint8_t> image);
void DecodeFileImage(uint32_t key, const TableHeader& h, std::span<uint8_t> image);

// Reads the first out.size() bytes (at most kChunk) of block `no` of the
// file `f` whose header is `h`, decrypted when the file is encrypted.
// Returns how many bytes were read: fewer at the end of the file (an
// encrypted block reads only when its first chunk is there whole).
size_t ReadBlockStart(const File& f, const TableHeader& h, uint32_t no, std::span<uint8_t> out);

}  // namespace crypt
}  // namespace kwt
