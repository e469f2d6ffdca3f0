/*
 * Shows the state held in PreviewView() as one of seven stacked pages and sends timer ticks back
 * to it. SetPreviewFile picks the page from the extension and hands the path to the view; later
 * changes come in through PreviewStatusChanged, which updates timer, progress and status and lets
 * ShowPages refill the pages when the content version has moved. The text page adds a search whose
 * history is read in the constructor and written in the destructor. Two file-level variables track
 * the first window made and whether it is open, while the view's observer is the window made last.
 */
#include "ui/widgets/preview_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/app_data.h"
#include "core/date_time.h"
#include "core/ini_file.h"
#include "core/my_file_path.h"
#include "core/my_size.h"
#include "platform/preview_point.h"
#include "restore/preview/preview_util.h"
#include "ui/widgets/form_util.h"
#include "ui/widgets/icons.h"

namespace stow::ui {
namespace {

// The settings section and key of the search history; changing either loses the history already
// saved. The second also serves as the combo box's object name.
constexpr char kSection[] = "frmPreView";
constexpr char kSearchControl[] = "cbbSearchName";

TfrmPreView* g_preview = nullptr;
bool g_preview_open = false;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Changes only A to Z, so the byte length stays the same and the bytes of UTF-8 letters outside
// ASCII are left alone. NextClicked relies on that length to size the selection.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

QTreeWidget* ValueList(const char* name, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
  list->setRootIsDecorated(false);
  list->setColumnWidth(0, 100);
  return list;
}

// Replaces all rows. The items are made with the list as parent, so the list owns them and clear()
// deletes them.
void FillValues(QTreeWidget* list, const std::vector<std::pair<std::string, std::string>>& values) {
  list->clear();
  for (const auto& [key, value] : values) new QTreeWidgetItem(list, {Q(key), Q(value)});
}

QString DateText(core::TDateTime local) {
  return QDateTime::fromSecsSinceEpoch(core::DateTimeToUnix(local, false))
      .toString(QLocale().dateTimeFormat(QLocale::ShortFormat));
}

}  // namespace

// The tests run in this order and the first match wins; a file that none of them claims is shown
// as text.
TPreviewPage PreviewPageOf(const std::string& FilePath) {
  using namespace restore::preview;
  if (MyPictureUtil::getIsPictureFile(FilePath)) return TPreviewPage::kPicture;
  if (MyPreviewUtil::getIsDocFile(FilePath)) return TPreviewPage::kDoc;
  if (MyPreviewUtil::getIsExcelFile(FilePath)) return TPreviewPage::kExcel;
  if (MyPreviewUtil::getIsCompressFile(FilePath)) return TPreviewPage::kZip;
  if (MyPreviewUtil::getIsExeFile(FilePath)) return TPreviewPage::kExe;
  if (MyPreviewUtil::getIsMusicFile(FilePath)) return TPreviewPage::kMusic;
  return TPreviewPage::kText;
}

// Builds all the pages up front, then loads the history, and registers with the view last, when
// each widget that PreviewStatusChanged touches exists.
TfrmPreView::TfrmPreView(std::string IniPath, QWidget* parent) : QDialog(parent), ini_path_(std::move(IniPath)) {
  setObjectName(QStringLiteral("frmPreView"));
  setWindowTitle(QStringLiteral("Preview"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(462, 403);

  auto* title = new QWidget(this);
  title->setObjectName(QStringLiteral("plPreviewTitle"));
  title->setFixedHeight(47);
  img_ = new QLabel(title);
  img_->setObjectName(QStringLiteral("ImgPreview"));
  img_->setFixedSize(32, 32);
  path_ = new QLineEdit(title);
  path_->setObjectName(QStringLiteral("edtPreviewPath"));
  path_->setReadOnly(true);
  auto* title_lay = new QHBoxLayout(title);
  title_lay->addWidget(img_);
  title_lay->addWidget(path_);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("PcMain"));
  // Appends a page to the stack and returns its empty layout. The calls below must keep the order
  // of TPreviewPage, because the enum value is used directly as the stack index: kExcel is 3 and
  // tsExcel is the fourth page added.
  auto page = [&](const char* name) {
    auto* w = new QWidget(pages_);
    w->setObjectName(QString::fromLatin1(name));
    pages_->addWidget(w);
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    return lay;
  };
  picture_ = new QLabel;
  picture_->setObjectName(QStringLiteral("ilPicture"));
  picture_->setMinimumSize(100, 100);
  picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  page("tsPirture")->addWidget(picture_);

  QVBoxLayout* text = page("tsText");
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Search: ")));
  search_ = new QComboBox;
  search_->setObjectName(QString::fromLatin1(kSearchControl));
  search_->setEditable(true);
  // Typed text is not added to the list by the box itself; the entries come from history_ through
  // RefreshHistory.
  search_->setInsertPolicy(QComboBox::NoInsert);
  search_->setAccessibleName(QStringLiteral("Search"));
  search_->installEventFilter(this);
  bar->addWidget(search_, 1);
  next_ = new QPushButton(QStringLiteral("Next"));
  next_->setObjectName(QStringLiteral("btnNext"));
  connect(next_, &QPushButton::clicked, this, &TfrmPreView::NextClicked);
  bar->addWidget(next_);
  text->addLayout(bar);
  not_find_ = new QLabel(QStringLiteral("Search text does not exist"));
  not_find_->setObjectName(QStringLiteral("plSearchNotFind"));
  not_find_->hide();
  text->addWidget(not_find_);
  memo_ = new QPlainTextEdit;
  memo_->setObjectName(QStringLiteral("mmoPreview"));
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Enter in the read-only memo is caught too, so after a hit the user can go on to the next one
  // without returning to the search box.
  memo_->installEventFilter(this);
  text->addWidget(memo_);

  doc_ = new QTextEdit;
  doc_->setObjectName(QStringLiteral("reDoc"));
  doc_->setReadOnly(true);
  doc_->setAcceptRichText(false);
  page("tsDoc")->addWidget(doc_);

  excel_ = new QTreeWidget;
  excel_->setObjectName(QStringLiteral("LvExcel"));
  excel_->setRootIsDecorated(false);
  excel_->setSelectionBehavior(QAbstractItemView::SelectRows);
  page("tsExcel")->addWidget(excel_);

  zip_ = new QTreeWidget;
  zip_->setObjectName(QStringLiteral("LvZip"));
  zip_->setRootIsDecorated(false);
  zip_->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("File Size"), QStringLiteral("File Date")});
  zip_->setColumnWidth(0, 240);
  zip_->setColumnWidth(1, 100);
  zip_->setColumnWidth(2, 100);
  page("tsZip")->addWidget(zip_);

  exe_ = ValueList("veExe", this);
  page("tsExe")->addWidget(exe_);
  music_ = ValueList("veMusic", this);
  page("tsMusic")->addWidget(music_);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("pbPreview"));
  progress_->hide();
  status_panel_ = new QWidget(this);
  status_panel_->setObjectName(QStringLiteral("plStatus"));
  status_ = new QLabel(status_panel_);
  status_->setObjectName(QStringLiteral("lbStatus"));
  auto* status_lay = new QHBoxLayout(status_panel_);
  status_lay->addWidget(status_);
  status_panel_->hide();

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(5, 5, 5, 5);
  lay->addWidget(title);
  lay->addWidget(pages_, 1);
  lay->addWidget(progress_);
  lay->addWidget(status_panel_);

  tmr_progress_ = new QTimer(this);
  tmr_progress_->setObjectName(QStringLiteral("tmrProgress"));
  tmr_progress_->setInterval(1000);
  // One tick per start. PreviewStatusChanged starts it again when the view still wants ticks, so
  // the view decides whether the ticking goes on.
  tmr_progress_->setSingleShot(true);
  connect(tmr_progress_, &QTimer::timeout, this, [] { PreviewView().TimerFired(); });

  FormUtil::BindEseClose(this);
  // The history is a convenience: settings that can't be read must not keep the window from
  // opening.
  try {
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    history_.Read(ini, kSection, kSearchControl);
  } catch (...) {
  }
  RefreshHistory();
  // The first window stays the program's window even if others are made, whereas the observer
  // below is taken over by each new one.
  if (!g_preview) g_preview = this;
  PreviewView().Observer = this;
  // The view may already hold content. shown_version_ starts at the largest 64-bit value, so this
  // first call fills the pages for any other version.
  PreviewStatusChanged();
}

TfrmPreView::~TfrmPreView() {
  // Cleared only when still ours; a window made later may have registered itself, and it must go
  // on receiving changes.
  if (PreviewView().Observer == this) PreviewView().Observer = nullptr;
  if (g_preview == this) {
    g_preview = nullptr;
    // Reset here because a hide done by the base destructor no longer reaches this class's
    // hideEvent. For the same reason, deleting an open window doesn't emit PreviewClosed.
    g_preview_open = false;
  }
  try {
    // The default settings file is written only with the consent of ConfirmWriteIni; a path given
    // to the constructor is written without asking. Exceptions stop here, since one leaving a
    // destructor would end the program.
    if (ini_path_.empty() && !core::MyIniFile::ConfirmWriteIni()) return;
    core::TIniFile ini(ini_path_.empty() ? core::MyIniFile::getIniFilePath() : ini_path_);
    history_.Write(ini, kSection, kSearchControl);
    ini.UpdateFile();
  } catch (...) {
  }
}

void TfrmPreView::SetPreviewFile(const std::string& FilePath) {
  path_->setText(Q(FilePath));
  setWindowTitle(Q(core::MyFileInfo::getFileName(FilePath)) + QStringLiteral(" - Preview"));
  // The icon for the extension. It stays unless the content brings an icon of its own, which
  // ShowPages then draws over it.
  img_->setPixmap(MyIcon().Icon(MyIcon().getIconByFileExt(FilePath)).pixmap(32, 32));
  pages_->setCurrentIndex(static_cast<int>(PreviewPageOf(FilePath)));
  not_find_->hide();
  PreviewView().SetPreviewFile(FilePath);
}

TPreviewPage TfrmPreView::Page() const { return static_cast<TPreviewPage>(pages_->currentIndex()); }

void TfrmPreView::SetIniPosition(QWidget* Caller) {
  // Without a caller there is nothing to align with, so only the size is set and the position is
  // left as it is.
  if (!Caller) {
    resize(kPreviewWindowWidth, kPreviewWindowHeight);
    show();
    raise();
    return;
  }
  const QRect r = Caller->frameGeometry();
  ShowBeside(r.left(), r.top());
}

void TfrmPreView::ShowBeside(int Left, int Top) {
  resize(kPreviewWindowWidth, kPreviewWindowHeight);
  // The window goes to the left of the given edge: with Left at 800 and a width of 476, x is 324.
  move(Left - kPreviewWindowWidth, Top);
  show();
  raise();
}

void TfrmPreView::PreviewStatusChanged() {
  const TPreviewView& view = PreviewView();
  // A running timer is left alone. Restarting it on every change would push the tick back each
  // time, and with changes less than a second apart it would not fire.
  if (view.TimerEnabled && !tmr_progress_->isActive()) tmr_progress_->start();
  if (!view.TimerEnabled) tmr_progress_->stop();
  // A range of 0 to 0 is Qt's busy indicator; otherwise the bar counts in percent.
  progress_->setRange(0, view.ProgressMarquee ? 0 : 100);
  progress_->setVisible(view.ProgressVisible);
  status_->setText(Q(view.StatusText));
  status_panel_->setVisible(view.StatusVisible);
  ShowPages();
}

// Refills every page, not just the visible one, so pages of another kind don't keep the content of
// an earlier file.
void TfrmPreView::ShowPages() {
  const TPreviewView& view = PreviewView();
  // Status faces leave the pages alone: reloading the memo would drop its selection.
  if (view.ContentVersion == shown_version_) return;
  shown_version_ = view.ContentVersion;
  memo_->setPlainText(Q(view.Text));
  ShowPicture(picture_, view.PictureStream, true, Qt::white);
  // Unlike the picture page, an empty stream is skipped here, as drawing it would blank the icon
  // set by SetPreviewFile.
  if (!view.ExeIconStream.empty()) ShowPicture(img_, view.ExeIconStream, false, palette().color(QPalette::Window));
  doc_->setPlainText(Q(view.WordText));

  excel_->clear();
  const int count = static_cast<int>(view.ExcelColumns.size());
  // At least one column is kept; with no columns the header is hidden instead. The width loop then
  // doesn't run, so there is no division by zero. For a list 420 wide with 4 columns, each gets
  // (420 - 20) / 4 = 100.
  excel_->setColumnCount(std::max(count, 1));
  QStringList headers;
  for (const std::string& c : view.ExcelColumns) headers << Q(c);
  excel_->setHeaderLabels(headers);
  excel_->header()->setVisible(count > 0);
  for (int i = 0; i < count; ++i) excel_->setColumnWidth(i, (excel_->width() - 20) / count);
  for (const auto& row : view.ExcelRows) {
    QStringList cells;
    for (const std::string& cell : row) cells << Q(cell);
    new QTreeWidgetItem(excel_, cells);
  }

  zip_->clear();
  for (const TPreviewZipRow& r : view.ZipRows) {
    auto* item = new QTreeWidgetItem(zip_);
    item->setText(0, Q(r.Name));
    // A folder row has no size text; its second column stays blank.
    if (r.IsFolder) {
      item->setIcon(0, MyIcon().Icon(ShellIcon::kFolder));
    } else {
      item->setIcon(0, MyIcon().Icon(MyIcon().getIconByFileExt(r.Name)));
      item->setText(1, Q(core::MySize::getFileSizeStr(r.Size)));
    }
    item->setText(2, DateText(r.Date));
  }
  FillValues(exe_, view.ExeValues);
  FillValues(music_, view.MusicValues);
}

// Draws an encoded image on a canvas filled with the back colour. With keep_space the canvas is
// the fixed preview box and FindPreviewPoint places the image in it; without, the image is
// stretched over the label's whole size. An empty or undecodable stream leaves the plain canvas,
// which also wipes the previous picture.
void TfrmPreView::ShowPicture(QLabel* target, const std::string& stream, bool keep_space, const QColor& back) {
  const QSize box = keep_space ? QSize(platform::kPreviewBoxWidth, platform::kPreviewBoxHeigh) : target->size();
  QPixmap canvas(box);
  canvas.fill(back);
  QImage image;
  if (!stream.empty() &&
      image.loadFromData(reinterpret_cast<const uchar*>(stream.data()), static_cast<int>(stream.size()))) {
    QPainter p(&canvas);
    if (keep_space) {
      platform::TInputParams in;
      in.SourceWidth = image.width();
      in.SourceHeigh = image.height();
      in.DesWidth = box.width();
      in.DesHeigh = box.height();
      in.IsKeepSpace = true;
      const platform::TOutputParams out = platform::MyPictureUtil::FindPreviewPoint(in);
      p.drawImage(QRect(out.ShowX, out.ShowY, out.ShowWidth, out.ShowHeigh), image);
    } else {
      p.drawImage(QRect(QPoint(0, 0), box), image);
    }
  }
  target->setPixmap(canvas);
}

// The search works on UTF-8 bytes, but the memo's cursor counts UTF-16 units, so positions are
// converted on the way in and again on the way out.
void TfrmPreView::NextClicked() {
  const std::string s = LowerAscii(search_->currentText().toStdString());
  const QString qtext = memo_->toPlainText();
  const std::string t = qtext.toStdString();
  const QTextCursor cur = memo_->textCursor();
  const size_t sel_start = static_cast<size_t>(qtext.left(cur.selectionStart()).toUtf8().size());
  const size_t sel_len = static_cast<size_t>(cur.selectedText().toUtf8().size());
  const std::optional<size_t> at = PreviewFindNext(t, s, sel_start, sel_len);
  if (!at) {
    not_find_->show();
    return;
  }
  // The length of the decoded text before the hit is the cursor position. In "é abc" the hit for
  // "abc" is at byte 3, as é takes two bytes; the prefix decodes to 2 units, so 2 to 5 is
  // selected.
  const int from = static_cast<int>(QString::fromUtf8(t.data(), static_cast<qsizetype>(*at)).size());
  const int len = static_cast<int>(QString::fromUtf8(t.data() + *at, static_cast<qsizetype>(s.size())).size());
  QTextCursor sel(memo_->document());
  sel.setPosition(from);
  sel.setPosition(from + len, QTextCursor::KeepAnchor);
  memo_->setTextCursor(sel);
  // The focus moves to the memo, where Enter triggers the next search through eventFilter.
  FormUtil::SetFocuse(memo_);
  not_find_->hide();
  // Only a text that was found enters the history, and in its lower-case form.
  history_.Add(s);
  RefreshHistory();
}

void TfrmPreView::RefreshHistory() {
  // Clearing an editable combo box also empties its edit field, so the typed text is saved and put
  // back.
  const QString typed = search_->currentText();
  search_->clear();
  for (const std::string& item : history_.Items()) search_->addItem(Q(item));
  search_->setCurrentText(typed);
}

bool TfrmPreView::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == search_ || watched == memo_) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Goes through the button so that Enter and a mouse click take the same path. The event is
      // consumed, which keeps the dialog from handling Enter itself.
      next_->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmPreView::showEvent(QShowEvent* event) {
  if (g_preview == this) g_preview_open = true;
  open_ = true;
  QDialog::showEvent(event);
}

void TfrmPreView::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Pairs the signal with a preceding show: a hide that arrives when the window isn't marked open
  // is ignored.
  if (!open_) return;
  open_ = false;
  // Both flags are down before the signal goes out, so a slot that asks getIsPreviewOpen gets
  // false.
  if (g_preview == this) g_preview_open = false;
  emit PreviewClosed();
}

TfrmPreView* FrmPreView() { return g_preview; }
bool getIsPreviewOpen() { return g_preview_open; }

}  // namespace stow::ui
