// Packing and index regeneration killed at random moments leave a table that
// opens with every record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/cli_commands.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/table.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

using namespace kwt;
using kwt::test::TempDir;
using kwt::test::DumpOf;
namespace fs = std::filesystem;

namespace {

// Runs `kwt-cli args...` and kills it after `delay` (if it still runs).
// Returns true when the process was killed before it finished.
bool RunAndKill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  const std::string cli = std::string(KWT_BIN_DIR) + "/kwt-cli";
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cli.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;  // finished by itself
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

}  // namespace

TEST(RewriteKill, KilledPackOrRegenerationLeavesEveryRecord) {
  TempDir dir;
  const fs::path p = dir / "Gross.DB";
  cli::Create(p.string(), "*Nr:I, Name:A40, Notiz:M10");
  {
    TTable t("T");
    t.SetTableName(p.string());
    t.Open();
    for (int i = 0; i < 30000; ++i) {
      t.Append();
      t.Fields(0).SetAsInteger(i * 7 % 30011);
      t.Fields(1).SetAsString("Name " + std::to_string(i));
      if (i % 10 == 0) t.Fields(2).SetAsString(std::string(size_t(i % 300), 'n'));
      t.Post();
    }
    // Holes for the pack to reclaim.
    t.First();
    for (int i = 0; i < 3000 && !t.Eof(); ++i) {
      t.Delete();
      for (int k = 0; k < 5 && !t.Eof(); ++k) t.Next();
    }
    t.Close();
  }
  const std::string expected = DumpOf(p);
  std::mt19937 rng(4711);
  int killedCount = 0;
  for (int round = 0; round < 16; ++round) {
    const char* cmd = round % 2 ? "reindex" : "pack";
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng));
    killedCount += RunAndKill({cmd, p.string()}, delay) ? 1 : 0;
    SCOPED_TRACE(std::string(cmd) + " round " + std::to_string(round));
    ASSERT_EQ(DumpOf(p), expected);
  }
  // Leftover temporary files of killed runs do not belong to the table.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.find(".kwt-") != std::string::npos) fs::remove(e.path());
  }
  // A completed pack at the end still gives the same records.
  ASSERT_FALSE(RunAndKill({"pack", p.string()}, std::chrono::seconds(20)));
  EXPECT_EQ(DumpOf(p), expected);
  std::cout << killedCount << " of 16 runs were killed part-way\n";
}
