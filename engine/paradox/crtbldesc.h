// The table restructure descriptor `CRTblDesc`: 682 bytes, packed,
// little-endian, with 32-bit addresses in its array fields. The engine's
// restructure call and the table utility library read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kwt {

namespace crt {
constexpr int kSize = 682;
constexpr int kTableName = 0;      // 261 bytes, NUL-terminated
constexpr int kTableNameLen = 261;
constexpr int kDriverType = 261;   // 32 bytes
constexpr int kDriverTypeLen = 32;
constexpr int kAuxTableName = 293; // 261 bytes
constexpr int kPackFlag = 620;     // u16, 0xFFFF = pack
constexpr int kFieldCount = 622;   // u16
constexpr int kFieldDescs = 628;   // u32 address, FieldCount x 62 bytes
constexpr int kIndexCount = 632;
constexpr int kIndexDescs = 638;   // IndexCount x 893 bytes
constexpr int kSecurityCount = 642;
constexpr int kSecurityDescs = 648;  // x 1064
constexpr int kValCheckCount = 652;
constexpr int kValCheckDescs = 658;  // x 1219
constexpr int kRefIntCount = 662;
constexpr int kRefIntDescs = 668;    // x 373
constexpr int kOptParamCount = 672;
constexpr int kOptParamDescs = 674;  // x 62
constexpr int kOptData = 678;        // OptParamCount x 128 bytes
constexpr int kFieldDescSize = 62;
constexpr int kIndexDescSize = 893;
constexpr int kSecurityDescSize = 1064;
constexpr int kValCheckDescSize = 1219;
constexpr int kRefIntDescSize = 373;
constexpr int kOptParamDescSize = 62;
constexpr int kOptDataSize = 128;
constexpr uint16_t kPackTrue = 0xFFFF;
constexpr const char* kParadox = "PARADOX";
}  // namespace crt

// Decoded view of a descriptor (the arrays stay where their addresses point).
struct CRTblDesc {
  std::string tableName;      // bytes as stored (OEM)
  std::string driverType;
  std::string auxTableName;
  uint16_t packFlag = 0;
  uint16_t fieldCount = 0;
  uint32_t fieldDescs = 0;
  uint16_t indexCount = 0;
  uint32_t indexDescs = 0;
  uint16_t securityCount = 0;
  uint32_t securityDescs = 0;
  uint16_t valCheckCount = 0;
  uint32_t valCheckDescs = 0;
  uint16_t refIntCount = 0;
  uint32_t refIntDescs = 0;
  uint16_t optParamCount = 0;
  uint32_t optParamDescs = 0;
  uint32_t optData = 0;
  // Bytes of the reserved areas (554..619, the gaps after the counts) that
  // are not zero; a descriptor asking for something we do not read.
  bool reservedBytesSet = false;

  bool IsPackOnly() const;
};

using CRTblDescBytes = std::array<uint8_t, crt::kSize>;

CRTblDesc DecodeCRTblDesc(const uint8_t* bytes);
// Sets all 682 bytes. A name that does not fit its field with the
// terminating zero raises EDBEngineError (kInvalidParam) before a byte is set.
void EncodeCRTblDesc(const CRTblDesc& d, uint8_t* bytes);

}  // namespace kwt
