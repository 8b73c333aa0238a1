/*
 * Ties a utility session to an object's lifetime, with every engine result passed through Check.
 */
#include "tableutil/bde_util.h"

#include "engine/errors.h"

namespace kwt {

TBDEUtil::TBDEUtil() { Check(TUInit(&SessionHandle)); }

TBDEUtil::~TBDEUtil() noexcept(false) { Check(TUExit(SessionHandle)); }

void TBDEUtil::RegisterProgress() {
  Check(DbiRegisterCallBack(nullptr, cbGENPROGRESS, 0, kProgressBufferSize, ProgressBuffer, ProgressCallback));
}

void TBDEUtil::UnregisterProgress() {
  // The null function in place of ProgressCallback ends the routing.
  Check(DbiRegisterCallBack(nullptr, cbGENPROGRESS, 0, kProgressBufferSize, ProgressBuffer, nullptr));
}

}  // namespace kwt
