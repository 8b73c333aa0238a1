// A utility session of the table utility library, and the engine's progress
// reports routed to ProgressCallback (tableutil/binding.h) while it works.
#pragma once

#include <cstdint>

#include "engine/dataset/dbi.h"
#include "tableutil/binding.h"

namespace kwt {

class TBDEUtil {
 public:
  // Opens a utility session: TUInit into SessionHandle, through Check (a
  // failure raises the engine's exception and yields no object).
  TBDEUtil();
  // Closes it: TUExit of SessionHandle, through Check. It raises on
  // failure, so destroy the object where no other exception is on its way
  // (explicitly, never by unwinding).
  virtual ~TBDEUtil() noexcept(false);
  TBDEUtil(const TBDEUtil&) = delete;
  TBDEUtil& operator=(const TBDEUtil&) = delete;

  // Routes the engine's progress reports (callback type 23, no cursor,
  // client data 0, this ProgressBuffer) to ProgressCallback / stops that;
  // both through Check.
  void RegisterProgress();
  void UnregisterProgress();

  uint8_t ProgressBuffer[kProgressBufferSize] = {};
  TUHandle SessionHandle = 0;
};

}  // namespace kwt
