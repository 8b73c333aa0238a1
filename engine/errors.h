// The engine's two exception types and its table of result codes.
//
// Every engine call that fails reports a 16-bit result code (0 = success).
// `Check` turns a non-zero code into an `EDBEngineError` carrying the German
// message for that code; the codes and their messages live in errors.cpp and
// nowhere else. File-level failures of the header patch use `EFileError`
// (the platform's stream/file error texts).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kwt {

// Result codes. Grouped by category in the high byte as the engine's
// callers expect (0x21xx system, 0x22xx not found, 0x23xx corrupt data,
// 0x24xx I/O, 0x25xx limits, 0x26xx integrity, 0x27xx invalid request,
// 0x28xx lock conflicts, 0x29xx security, 0x2Bxx capability, 0x2Cxx config).
namespace dbierr {
constexpr uint16_t kOk = 0;
constexpr uint16_t kInitFailed = 0x2101;       // engine could not be started
constexpr uint16_t kOsAccess = 0x2104;         // OS refused access
constexpr uint16_t kOsError = 0x2105;          // other OS error (errno text appended)
constexpr uint16_t kDiskFull = 0x2106;
constexpr uint16_t kEof = 0x2202;              // at end of table
constexpr uint16_t kRecNotFound = 0x2205;      // record gone (deleted meanwhile)
constexpr uint16_t kNoSuchTable = 0x2206;      // table file missing
constexpr uint16_t kNoSuchIndex = 0x220D;
constexpr uint16_t kCorruptHeader = 0x2301;    // header values out of range
constexpr uint16_t kCorruptData = 0x2302;      // block chain / record area broken
constexpr uint16_t kCorruptBlob = 0x2303;      // BLOB reference broken
constexpr uint16_t kCorruptIndex = 0x2304;
constexpr uint16_t kNotATable = 0x2305;        // file is no Paradox table
constexpr uint16_t kCorruptVal = 0x2306;       // validity-check file (.VAL) broken
constexpr uint16_t kReadError = 0x2401;
constexpr uint16_t kWriteError = 0x2402;
constexpr uint16_t kTableFull = 0x2502;        // 65535 blocks / record too big
constexpr uint16_t kRecordTooBig = 0x2503;
constexpr uint16_t kKeyViol = 0x2601;
constexpr uint16_t kRequired = 0x2604;
constexpr uint16_t kInvalidParam = 0x2702;
constexpr uint16_t kInvalidFieldType = 0x2704;
constexpr uint16_t kInvalidValue = 0x2705;     // value does not fit the field
constexpr uint16_t kNotSupported = 0x2709;     // operation not implemented for this table
constexpr uint16_t kUnknownSortOrder = 0x270A; // keyed write under an unknown collation
constexpr uint16_t kCharNotInCodepage = 0x270B;
constexpr uint16_t kTableReadOnly = 0x270C;
constexpr uint16_t kLocked = 0x2801;           // table in use by another process
constexpr uint16_t kLockedExclusive = 0x2802;  // table opened exclusively elsewhere
constexpr uint16_t kEncrypted = 0x2901;        // password-protected table
constexpr uint16_t kUnknownFileVersion = 0x2B01;
}  // namespace dbierr

// The German message of a result code, without any detail.
std::string EngineMessage(uint16_t code);

// The platform's database exception: an engine failure or a refusal of the
// dataset layer. `Code()` is 0 for refusals of the dataset layer itself.
class EDBEngineError : public std::runtime_error {
 public:
  EDBEngineError(uint16_t code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  uint16_t Code() const { return code_; }

 private:
  uint16_t code_;
};

// The platform's file and stream errors ("Datei %s kann nicht geöffnet
// werden. %s", "Stream-Lesefehler", "Stream-Schreibfehler").
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws EDBEngineError for `code`; `detail` (a path, a field name, an OS
// reason) is appended on a line of its own when not empty.
[[noreturn]] void RaiseEngine(uint16_t code, const std::string& detail = {});

// The engine result check: does nothing for 0, raises for anything else.
// When the result is that of the last direct call that failed on this
// thread, the exception carries that failure's whole message (its file and
// reason), as the engine's error context would tell it.
void Check(uint16_t result);

// Remembers the failure behind a result code for Check (see there).
void NoteFailure(uint16_t code, const std::string& message);
void ForgetFailure();

// Runs `fn` and converts an EDBEngineError into its code (0 on success),
// for the direct calls that report a result instead of throwing.
template <class Fn>
uint16_t ResultOf(Fn&& fn) {
  try {
    fn();
    ForgetFailure();
    return dbierr::kOk;
  } catch (const EDBEngineError& e) {
    const uint16_t code = e.Code() ? e.Code() : dbierr::kInvalidParam;
    NoteFailure(code, e.what());
    return code;
  }
}

// Message of an errno value in German where we know one, else strerror.
std::string OsReason(int err);

}  // namespace kwt
