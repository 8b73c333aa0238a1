// Where a command reports how far it got: the status text (the main
// window's Label1), a percentage (ProgressBar1) and a chance for the user
// interface to process pending messages.
#pragma once

#include <string>

namespace kwt {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void SetPosition(int percent) = 0;
  virtual void ProcessMessages() = 0;
};

// A sink that shows nothing.
class NullProgress : public ProgressSink {
 public:
  void SetText(const std::string&) override {}
  void SetPosition(int) override {}
  void ProcessMessages() override {}
};

// While a large table is checked before a command rewrites it: the text,
// the percentage of its records walked, pending messages.
inline void ShowCheckProgress(ProgressSink& sink, int percent) {
  sink.SetText("Tabelle wird geprüft");
  sink.SetPosition(percent);
  sink.ProcessMessages();
}

// "12 von 480" and 12 * 100 / 480 %, then pending messages (once per record).
inline void ShowRecordProgress(ProgressSink& sink, int recNo, int count) {
  sink.SetText(std::to_string(recNo) + " von " + std::to_string(count));
  sink.SetPosition(count > 0 ? int(int64_t(recNo) * 100 / count) : 0);
  sink.ProcessMessages();
}

}  // namespace kwt
