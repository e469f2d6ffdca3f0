// Menus mirrored from a toolbar, Esc-to-close and safe focusing.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include "tests/ui/offscreen_app.h"
#include "ui/widgets/form_util.h"

namespace stow::ui {
namespace {

// Checks the form helpers against live but offscreen widgets. The fixture's toolbar holds one
// button for each way a button can be mirrored: tagged 1, tagged -1, untagged, and without a
// caption, plus a separator. getPopMenu builds the menu once from that bar, and PmPopup brings the
// items up to date with their buttons, so a test changes a button first, calls PmPopup next and
// only then reads the menu. The closing tests cover hint capitalisation, the Esc key and focusing,
// without the fixture.
struct MirrorFixture {
  QWidget owner;
  QToolBar* bar = new QToolBar(&owner);
  QAction* start;
  QAction* stop;
  QAction* remove;
  QAction* add;
  MirrorFixture() {
    bar->setObjectName("tbBackup");
    start = bar->addAction("Start");
    FormUtil::setTag(start, 1);
    bar->addSeparator();
    stop = bar->addAction("Stop");
    FormUtil::setTag(stop, -1);
    remove = bar->addAction("Remove");
    add = bar->addAction("");
    add->setToolTip("Add  Backup Item");
  }
};

QStringList Texts(QMenu* menu, bool only_visible) {
  QStringList out;
  for (QAction* a : menu->actions())
    if (!only_visible || a->isVisible()) out << (a->isSeparator() ? "-" : a->text());
  return out;
}

TEST(FormUtil, MirrorSkipsTagMinusOneAndUsesHintForEmptyCaption) {
  test::OffscreenApp();
  MirrorFixture f;
  QMenu* menu = FormUtil::getPopMenu(f.bar);
  EXPECT_EQ(menu->objectName(), "PmtbBackup");
  EXPECT_EQ(menu->parent(), &f.owner);
  EXPECT_EQ(Texts(menu, false), (QStringList{"Start", "-", "Remove", "Add backup item"}));
  // The toolbar's own hint is rewritten too.
  EXPECT_EQ(f.add->toolTip(), "Add backup item");

  // Items follow the buttons: a disabled button hides its item at the next opening.
  f.remove->setEnabled(false);
  // The start button has tag 1, so its new caption reaches the menu. The "Stop" expected below is
  // this button renamed; the real stop button has tag -1 and never got an item.
  f.start->setText("Stop");
  FormUtil::PmPopup(menu);
  EXPECT_EQ(Texts(menu, true), (QStringList{"Stop", "-", "Add backup item"}));
  f.remove->setEnabled(true);
  FormUtil::PmPopup(menu);
  EXPECT_EQ(Texts(menu, true).size(), 4);

  // An item runs its button's action.
  QSignalSpy spy(f.remove, &QAction::triggered);
  menu->actions()[2]->trigger();
  EXPECT_EQ(spy.count(), 1);
}

TEST(FormUtil, OnlyTagOneButtonsHaveTheirCaptionCopied) {
  test::OffscreenApp();
  MirrorFixture f;
  QMenu* menu = FormUtil::getPopMenu(f.bar);
  // The remove button has no tag, so the menu keeps the caption it was built with even after
  // PmPopup.
  f.remove->setText("Delete");
  FormUtil::PmPopup(menu);
  EXPECT_EQ(menu->actions()[2]->text(), "Remove");
}

TEST(FormUtil, SentenceCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"Add Backup Item", "Add backup item"}, {"Explorer", "Explorer"}, {"", ""}, {"  Show   Log ", "Show log"}};
  for (auto& [in, out] : cases) EXPECT_EQ(FormUtil::SentenceCase(in), out) << in;
}

TEST(FormUtil, EscClosesTheFormFromAChildAndSetFocuseIgnoresHiddenControls) {
  test::OffscreenApp();
  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* hidden = new QLineEdit(&form);
  new QVBoxLayout(&form);
  form.layout()->addWidget(edit);
  form.layout()->addWidget(hidden);
  hidden->hide();
  FormUtil::BindEseClose(&form);
  form.show();
  FormUtil::SetFocuse(hidden);  // neither throws nor takes the focus
  FormUtil::SetFocuse(nullptr);
  EXPECT_FALSE(hidden->hasFocus());
  // The key goes to the child edit and not to the form, so the form has to catch it on behalf of
  // its children.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace stow::ui
