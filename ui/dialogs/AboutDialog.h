#pragma once
// The About box: the program's picture, a line with the maker's name linking to the
// maker's site, "Hostwarden V3.03" linking to the program's page there, and the support
// address linking to a mail to it. The links are always underlined. Every box starts
// with its links unvisited.
#include <QDialog>
#include <QPushButton>
#include <array>

#include "engine/Version.h"
#include "ui/widgets/LinkLabel.h"

namespace hw {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  // The project's home page and the program's page below it.
  static constexpr const char* kMakerSite = kHomePage;
  static inline const QString kProgramPage = QString::fromLatin1(kHomePage) + QStringLiteral("hostwarden/");
  static constexpr const char* kSupportAddress = "support@hostwarden.example.org";

  // The maker, the program and the support link, in that order.
  const std::array<LinkLabel*, 3>& links() const { return links_; }
  QPushButton* okButton() const { return ok_; }

 private:
  std::array<LinkLabel*, 3> links_{};
  QPushButton* ok_;
};

}  // namespace hw
