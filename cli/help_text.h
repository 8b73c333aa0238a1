// The help texts of kwt-cli: the overview of every command and the help of
// each one (kwt-cli help VERB, kwt-cli VERB --help).
#pragma once

#include <string>
#include <vector>

namespace kwt::cli {

struct VerbHelp {
  const char* verb;
  const char* synopsis;  // the line(s) after "Aufruf: ", without the program's name
  const char* summary;   // one line for the overview
  const char* details;   // arguments, options, exit codes; may be empty
};

// Every command, in the order the overview names them.
const std::vector<VerbHelp>& Verbs();

// The help of `verb`, null when there is no such command.
const VerbHelp* FindVerb(const std::string& verb);

// "kwt-cli --help": every command with its one line, the general options.
std::string OverviewText();

// "kwt-cli help VERB": synopsis, summary and details.
std::string VerbText(const VerbHelp& v);

// The synopsis alone ("Aufruf: kwt-cli info TABELLE.DB"), for a wrong call.
std::string UsageLine(const VerbHelp& v);

}  // namespace kwt::cli
