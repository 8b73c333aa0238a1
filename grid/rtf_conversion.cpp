#include "grid/rtf_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>

#include "engine/dataset/row_access.h"
#include "engine/errors.h"
#include "engine/text/codepage.h"
#include "grid/rtf_reader.h"

namespace kwt {

QString TempFolderFrom(const QString& answer) {
  qsizetype from = 0;
  qsizetype to = answer.size();
  auto blank = [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; };
  while (from < to && blank(answer.at(from))) ++from;
  while (to > from && blank(answer.at(to - 1))) --to;
  QString folder = answer.mid(from, to - from);
  if (folder.isEmpty()) return QStringLiteral("/tmp/");
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString SystemTempFolder() { return TempFolderFrom(QDir::tempPath()); }

namespace {

const char kLoadFailed[] = "Das Laden des Streams ist misslungen";
const char kSaveFailed[] = "Das Speichern des Streams ist misslungen";

// The conversion file, open for reading and writing.
class ConversionFile {
 public:
  explicit ConversionFile(const QString& path) : path_(path.toStdString()) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) Refuse(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
      Refuse("Die Datei gehört einem anderen Benutzer oder ist keine gewöhnliche Datei");
  }
  ~ConversionFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ConversionFile(const ConversionFile&) = delete;
  ConversionFile& operator=(const ConversionFile&) = delete;

  // Replaces the content: written over the old one, then cut to its
  // length (cutting a file to nothing before writing it anew makes some
  // file systems write it out at once, which costs milliseconds per cell).
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EFileError(kSaveFailed);
      done += size_t(n);
    }
    if (::ftruncate(fd_, off_t(bytes.size())) != 0) throw EFileError(kSaveFailed);
  }

  std::string Read() {
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw EFileError(kLoadFailed);
    std::string bytes;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EFileError(kLoadFailed);
      if (n == 0) break;
      bytes.append(buf, size_t(n));
    }
    return bytes;
  }

 private:
  [[noreturn]] void Refuse(const std::string& reason) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw EFileError("Datei " + path_ + " kann nicht erstellt werden. " + reason);
  }

  std::string path_;
  int fd_ = -1;
};

std::string WithCrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += "\r\n";
  }
  return s;
}

}  // namespace

std::vector<std::string> ConvertRichText(const std::vector<std::string>& lines, int codepage, const QString& path) {
  ConversionFile file(path);
  // a: the memo's lines in the table's code page (a line that the code page
  // cannot hold goes as UTF-8, which the reader then takes byte by byte).
  std::shared_ptr<const Codepage> cp;
  try {
    cp = Codepage::Get(codepage);
  } catch (const EDBEngineError&) {
    cp = Codepage::Get(kAnsiCodepage);
  }
  std::string stored;
  for (const std::string& l : lines) {
    stored += cp->CanEncode(l) ? cp->FromUtf8(l) : l;
    stored += "\r\n";
  }
  file.Write(stored);
  // b, c: read as rich text (plain text when it is none), save the plain text.
  const RtfPlainText plain = RtfToPlainText(file.Read(), cp->Number());
  std::vector<std::string> plainLines = MemoLines(plain.text);
  file.Write(WithCrLf(plainLines));
  // d: the plain text's lines.
  return MemoLines(file.Read());
}

}  // namespace kwt
