#include "tests/support/fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/io/file_io.h"

namespace kwt::test {

namespace {

fs::path ConfiguredRoot() {
  if (const char* env = std::getenv("KWT_FIXTURES")) return env;
  return KWT_FIXTURES;
}

// A test that needs the real tables is skipped, with a message naming the
// folder, when they are not there (a clone without the shared folder beside
// it). The skip is recorded and the test left through the exception that
// GoogleTest takes for an assertion already reported; outside a test the
// path is simply returned.
void SkipWithoutFixtures(const fs::path& root) {
  std::error_code ec;
  if (fs::is_directory(root, ec)) return;
  if (!::testing::UnitTest::GetInstance()->current_test_info()) return;
  const std::string text = "the real tables are not there: " + root.string() +
                           " (the shared fixtures beside the clone, or KWT_FIXTURES / -DKWT_FIXTURES=...)";
  const ::testing::TestPartResult skip(::testing::TestPartResult::kSkip, __FILE__, __LINE__, text.c_str());
  GTEST_MESSAGE_AT_(__FILE__, __LINE__, text.c_str(), ::testing::TestPartResult::kSkip);
  throw ::testing::AssertionException(skip);
}

}  // namespace

fs::path FixturesRoot() {
  const fs::path root = ConfiguredRoot();
  SkipWithoutFixtures(root);
  return root;
}

static std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::vector<fs::path> AllFixtureTables() {
  std::vector<fs::path> out;
  const fs::path root = ConfiguredRoot();
  SkipWithoutFixtures(root);
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && Lower(e.path().extension().string()) == ".db")
      out.push_back(fs::relative(e.path(), root));
  std::sort(out.begin(), out.end());
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kwt-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path CopyTable(const fs::path& rel, const fs::path& dir) {
  const fs::path src = FixturesRoot() / rel;
  const std::string stem = Lower(src.stem().string());
  for (const auto& e : fs::directory_iterator(src.parent_path())) {
    if (!e.is_regular_file()) continue;
    if (Lower(e.path().stem().string()) != stem) continue;
    fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
    fs::permissions(dir / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
  }
  return dir / src.filename();
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

std::map<std::string, std::string> FilesIn(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = ReadFile(e.path());
  return m;
}

int RunStoppedBeforeStep(long step, const std::function<void()>& work) {
  // A thread of the parent in the middle of a close could hold a lock (of
  // the allocator, say) that the child would wait for forever.
  WaitForBackgroundCloses();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    SetWriteFault(step);
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kwt::test
