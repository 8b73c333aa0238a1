/*
 * Asks for a table's password through the active dialog seam and plugs that question into the
 * engine as its password handler. A repeated attempt shows the error box before the prompt.
 */
#include "ui/password_dialog.h"

#include <QFile>
#include <QFileInfo>

#include "engine/paradox/passwords.h"
#include "ui/dialog_seam.h"

namespace kwt::ui {

bool AskTablePassword(const std::string& path, int attempt, std::string& password) {
  if (attempt > 0) {
    MessageBoxRequest wrong;
    wrong.kind = MessageKind::Error;
    wrong.title = QStringLiteral("Fehler");
    wrong.text = QStringLiteral("Das Passwort ist falsch.");
    Dialogs().RunMessageBox(wrong);
  }
  PasswordRequest request;
  request.caption = QStringLiteral("Passwort eingeben");
  // Only the file name is shown: "/data/KUNDEN.DB" is asked for as "KUNDEN.DB".
  const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
  request.prompt = QStringLiteral("Passwort für die Tabelle %1:").arg(name);
  std::optional<QString> answer = Dialogs().RunPasswordDialog(request);
  if (!answer) return false;
  password = answer->toStdString();
  answer->fill(QChar(0));  // what Qt keeps of it
  // An empty entry confirmed with "OK" counts as no answer, just like "Abbrechen".
  return !password.empty();
}

void InstallPasswordDialog() { SetPasswordHandler(AskTablePassword); }

void RemovePasswordDialog() {
  SetPasswordHandler({});
  RemoveAllPasswords();
}

}  // namespace kwt::ui
