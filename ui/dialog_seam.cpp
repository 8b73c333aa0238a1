/*
 * Holds one process-wide seam pointer; while it is null, requests reach a QtDialogs that is built
 * on first use.
 */
#include "ui/dialog_seam.h"

#include "ui/qt_dialogs.h"

namespace kwt::ui {

namespace {

DialogSeam* g_installed = nullptr;

}  // namespace

DialogSeam& Dialogs() {
  if (g_installed) return *g_installed;
  static QtDialogs real;
  return real;
}

DialogSeam* SetDialogs(DialogSeam* seam) {
  DialogSeam* previous = g_installed;
  g_installed = seam;
  return previous;
}

}  // namespace kwt::ui
