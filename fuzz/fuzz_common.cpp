#include "fuzz/fuzz_common.h"

#include <unistd.h>

#include <filesystem>

#include "engine/io/file_io.h"

namespace kwt::fuzz {

namespace fs = std::filesystem;

namespace {

// Under KWT_FUZZ_SCRATCH when set (fuzz/run.sh points it at a folder it
// removes afterwards: a process that libFuzzer ends after a finding never
// runs the destructor below), else on /dev/shm, else in the temp folder.
std::string MakeScratch() {
  std::error_code ec;
  const char* env = std::getenv("KWT_FUZZ_SCRATCH");
  std::string base = env && *env                            ? std::string(env)
                     : fs::is_directory("/dev/shm", ec) ? std::string("/dev/shm")
                                                        : fs::temp_directory_path().string();
  std::string tmpl = base + "/kwt-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  return tmpl;
}

struct Scratch {
  std::string path = MakeScratch();
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const std::string& ScratchDir() {
  static Scratch s;
  return s.path;
}

std::string PutFile(const std::string& name, std::span<const uint8_t> bytes) {
  const std::string path = ScratchDir() + "/" + name;
  File f(path, File::Mode::Create);
  if (!bytes.empty()) f.WriteExact(0, bytes);
  f.Close();
  return path;
}

void DropFile(const std::string& name) {
  std::error_code ec;
  fs::remove(ScratchDir() + "/" + name, ec);
}

}  // namespace kwt::fuzz
